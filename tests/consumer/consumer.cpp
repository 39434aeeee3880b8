// Uses the installed address library as another project would: reads a
// listen address, prints it back, binds it, and reads back what the
// kernel bound; with a literal, a predicate and a prefix on the way. On
// Linux and, cross-built with mingw, on Windows.
// usage: consumer [ADDRESS]   (default [::1]:0, falling back to 127.0.0.1:0)
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>
#include <zephryn/net/prefix_set.hpp>
#include <zephryn/net/sockaddr.hpp>
#include <zephryn/net/socket_address.hpp>
#include <zephryn/net/text.hpp>

namespace net = zephryn::net;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { close(s); }
#endif

// Binds `text` and prints what was bound; false if the machine cannot.
bool bind_and_print(const char* text) {
  const auto address = net::parse_socket_address(text);
  if (!address) {
    std::fprintf(stderr, "%s: %.*s\n", text, static_cast<int>(address.error().message().size()),
                 address.error().message().data());
    return false;
  }
  const net::SockaddrStorage os = net::to_sockaddr(*address);
  const Socket s = ::socket(os.storage.ss_family, SOCK_STREAM, 0);
  if (s == kNoSocket || ::bind(s, os.get(), os.length) != 0) {
    if (s != kNoSocket) close_socket(s);
    return false;
  }
  net::SockaddrStorage bound;
  bound.length = sizeof bound.storage;
  const bool named = ::getsockname(s, bound.get(), &bound.length) == 0;
  close_socket(s);
  const auto read = named ? net::from_sockaddr(bound) : std::unexpected(net::SockaddrError::Length);
  if (!read) return false;
  std::printf("asked for %s, bound %s\n", net::to_string(*address).c_str(),
              net::to_string(*read).c_str());
  return true;
}

int run(int argc, char** argv) {
  using namespace net::literals;
  constexpr net::SocketAddressV6 loopback = "[::1]:8793"_socket_v6;
  static_assert(net::is_loopback(loopback.address) && loopback.port == 8793);
  const std::vector<net::IpPrefix> local{"127.0.0.0/8"_prefix, "::1/128"_prefix};
  if (!net::contains(local, "127.0.0.1"_ip)) return 1;
  if (argc > 1) return bind_and_print(argv[1]) ? 0 : 1;
  return bind_and_print("[::1]:0") || bind_and_print("127.0.0.1:0") ? 0 : 1;
}

int main(int argc, char** argv) {
#ifdef _WIN32
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  const int status = run(argc, argv);
  WSACleanup();
  return status;
#else
  return run(argc, argv);
#endif
}
