#include <cstdio>
#include <variant>
#include <zephryn/net/socket_address.hpp>

int main() {
  const auto parsed = zephryn::net::parse_socket_address("[::1]:8793");
  if (!parsed) return 1;
  const auto* v6 = std::get_if<zephryn::net::SocketAddressV6>(&*parsed);
  zephryn::net::SocketAddressV6 expected;
  expected.address[15] = 1;
  expected.port = 8793;
  if (v6 == nullptr || *v6 != expected) return 1;
  std::puts("parsed [::1]:8793");
  return 0;
}
