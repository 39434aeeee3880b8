// Compiled, never run, by literal_compile_test.cmake: with LITERAL_CASE
// undefined it must compile; with each case defined it must fail, because
// a malformed address literal is a compile error.
#include "zephryn/net/socket_address.hpp"

using namespace zephryn::net::literals;

// Well-formed literals of every kind compile.
[[maybe_unused]] constexpr auto kIp = "::1"_ip;
[[maybe_unused]] constexpr auto kIpv4 = "127.0.0.1"_ipv4;
[[maybe_unused]] constexpr auto kIpv6 = "fe80::1"_ipv6;
[[maybe_unused]] constexpr auto kSocketV4 = "127.0.0.1:8793"_socket_v4;
[[maybe_unused]] constexpr auto kSocketV6 = "[fe80::1%3]:80"_socket_v6;
[[maybe_unused]] constexpr auto kSocket = "[::1]:8793"_socket;
[[maybe_unused]] constexpr auto kPrefix = "10.0.0.0/8"_prefix;
[[maybe_unused]] constexpr auto kIpv4Prefix = "192.0.2.1/24"_ipv4_prefix;
[[maybe_unused]] constexpr auto kIpv6Prefix = "2001:db8::/32"_ipv6_prefix;

#if LITERAL_CASE == 1
[[maybe_unused]] constexpr auto kBad = "127.0.0.1:87930"_socket;  // port past 65535
#elif LITERAL_CASE == 2
[[maybe_unused]] constexpr auto kBad = "[::1]:80"_socket_v4;  // the other form
#elif LITERAL_CASE == 3
[[maybe_unused]] constexpr auto kBad = "1.2.3.4:80"_socket_v6;  // the other form
#elif LITERAL_CASE == 4
[[maybe_unused]] constexpr auto kBad = "01.2.3.4"_ipv4;  // leading zero
#elif LITERAL_CASE == 5
[[maybe_unused]] constexpr auto kBad = "fe80::1%3"_ipv6;  // a scope
#elif LITERAL_CASE == 6
[[maybe_unused]] constexpr auto kBad = "localhost"_ip;  // a host name
#elif LITERAL_CASE == 7
[[maybe_unused]] constexpr auto kBad = "10.0.0.0/33"_prefix;  // past the width
#elif LITERAL_CASE == 8
[[maybe_unused]] constexpr auto kBad = "10.0.0.0/08"_ipv4_prefix;  // leading zero
#elif LITERAL_CASE == 9
[[maybe_unused]] constexpr auto kBad = "fe80::1%3/64"_ipv6_prefix;  // a scope
#endif
