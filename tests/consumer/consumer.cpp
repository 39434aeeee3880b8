// Uses the installed address library as another project would: a reader
// at run time, a literal checked at compile time, and a predicate.
#include <cstdio>
#include <variant>
#include <zephryn/net/socket_address.hpp>

int main() {
  using namespace zephryn::net::literals;
  const auto parsed = zephryn::net::parse_socket_address("[::1]:8793");
  if (!parsed) return 1;
  const auto* v6 = std::get_if<zephryn::net::SocketAddressV6>(&*parsed);
  constexpr zephryn::net::SocketAddressV6 expected = "[::1]:8793"_socket_v6;
  static_assert(expected.address.bytes[15] == 1 && expected.port == 8793);
  if (v6 == nullptr || *v6 != expected || !zephryn::net::is_loopback(v6->address)) return 1;
  std::puts("parsed [::1]:8793");
  return 0;
}
