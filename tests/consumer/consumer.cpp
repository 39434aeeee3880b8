// Uses the installed address library as another project would: reads a
// listen address, prints it back, binds it, and reads back what the
// kernel bound; with a literal and a predicate on the way.
// usage: consumer [ADDRESS]   (default [::1]:0, falling back to 127.0.0.1:0)
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <zephryn/net/sockaddr.hpp>
#include <zephryn/net/socket_address.hpp>
#include <zephryn/net/text.hpp>

namespace net = zephryn::net;

// Binds `text` and prints what was bound; false if the machine cannot.
bool bind_and_print(const char* text) {
  const auto address = net::parse_socket_address(text);
  if (!address) {
    std::fprintf(stderr, "%s: %.*s\n", text, static_cast<int>(address.error().message().size()),
                 address.error().message().data());
    return false;
  }
  const net::SockaddrStorage os = net::to_sockaddr(*address);
  const int s = ::socket(os.storage.ss_family, SOCK_STREAM, 0);
  if (s < 0 || ::bind(s, os.get(), os.length) != 0) {
    if (s >= 0) ::close(s);
    return false;
  }
  net::SockaddrStorage bound;
  bound.length = sizeof bound.storage;
  const bool named = ::getsockname(s, bound.get(), &bound.length) == 0;
  ::close(s);
  const auto read = named ? net::from_sockaddr(bound) : std::unexpected(net::SockaddrError::Length);
  if (!read) return false;
  std::printf("asked for %s, bound %s\n", net::to_string(*address).c_str(),
              net::to_string(*read).c_str());
  return true;
}

int main(int argc, char** argv) {
  using namespace net::literals;
  constexpr net::SocketAddressV6 loopback = "[::1]:8793"_socket_v6;
  static_assert(net::is_loopback(loopback.address) && loopback.port == 8793);
  if (argc > 1) return bind_and_print(argv[1]) ? 0 : 1;
  return bind_and_print("[::1]:0") || bind_and_print("127.0.0.1:0") ? 0 : 1;
}
