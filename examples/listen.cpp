// Listens on the address its command line names and prints the address
// the operating system reports back: with port 0, the port it chose.
//
//   $ listen 127.0.0.1:0
//   listening on 127.0.0.1:40413
//   $ listen '[::1]:8080'
//   listening on [::1]:8080
//
// usage: listen ADDRESS   (a.b.c.d:port, [ipv6]:port or [ipv6%scope]:port)
// Exit status 0 once it listened, 1 when the address is not one or the
// system refuses it (a port in use, an address of no interface).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <iostream>
#include <string>
#include <zephryn/net/sockaddr.hpp>
#include <zephryn/net/socket_address.hpp>
#include <zephryn/net/text.hpp>

namespace net = zephryn::net;

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
std::string last_error() { return "Winsock error " + std::to_string(WSAGetLastError()); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { close(s); }
std::string last_error() { return std::strerror(errno); }
#endif

int fail(const std::string& what) {
  std::cerr << "listen: " << what << '\n';
  return 1;
}

int listen_on(const char* text) {
  const auto address = net::parse_socket_address(text);
  if (!address) {
    return fail(std::string{"not a socket address: "} + text + " (" +
                std::string{address.error().message()} + ")");
  }
  const std::string asked = net::to_string(*address);
  const net::SockaddrStorage os = net::to_sockaddr(*address);
  const Socket s = socket(os.storage.ss_family, SOCK_STREAM, 0);
  if (s == kNoSocket) return fail("cannot make a socket for " + asked + ": " + last_error());
  if (bind(s, os.get(), os.length) != 0 || listen(s, 16) != 0) {
    const std::string error = last_error();
    close_socket(s);
    return fail("cannot listen on " + asked + ": " + error);
  }
  // What the system bound: the port it chose for port 0.
  net::SockaddrStorage bound;
  bound.length = sizeof bound.storage;
  const bool named = getsockname(s, bound.get(), &bound.length) == 0;
  close_socket(s);
  const auto actual = net::from_sockaddr(bound);
  if (!named || !actual) return fail("the system reports no address for " + asked);
  std::cout << "listening on " << net::to_string(*actual) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: listen ADDRESS\n";
    return 1;
  }
#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return fail("cannot start Winsock");
  const int status = listen_on(argv[1]);
  WSACleanup();
  return status;
#else
  return listen_on(argv[1]);
#endif
}
