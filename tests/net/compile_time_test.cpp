// Every reader in constant expressions, as a program would use it; and the
// compile-time results against the run-time ones for the same texts.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "address_text.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net {
namespace {

using namespace literals;

// These checks run in the compiler, so a failure stops the build, and a reader that took a step
// not allowed in a constant expression would not compile here.
static_assert(parse_ipv4_address("192.0.2.1")->bytes == std::array<std::uint8_t, 4>{192, 0, 2, 1});
// A leading zero is refused, and the error's kind names the reader that was called.
static_assert(parse_ipv4_address("192.0.2.01").error().kind() == AddressKind::Ipv4);

static_assert(parse_ipv6_address("::1") == detail::kIpv6Loopback);
static_assert(parse_ipv6_address("::1%1").error().kind() == AddressKind::Ipv6);

// Index 1 is the IPv6 alternative: a mapped address keeps its family until unmapped() is applied.
static_assert(parse_ip_address("::ffff:192.0.2.1")->index() == 1);
static_assert(unmapped(*parse_ip_address("::ffff:192.0.2.1")) == IpAddress{"192.0.2.1"_ipv4});
static_assert(parse_ip_address("192.0.2.1:80").error().kind() == AddressKind::Ip);

static_assert(parse_socket_address_v4("127.0.0.1:8793")->port == 8793);
// The socket readers for one family refuse the other, and their error names the family asked for.
static_assert(parse_socket_address_v4("[::1]:1").error().kind() == AddressKind::SocketV4);

static_assert(parse_socket_address_v6("[fe80::1%3]:80")->scope_id == 3);
static_assert(parse_socket_address_v6("1.2.3.4:1").error().kind() == AddressKind::SocketV6);

static_assert(parse_socket_address("127.0.0.1:8793") == SocketAddress{"127.0.0.1:8793"_socket_v4});
// The port is not optional.
static_assert(parse_socket_address("127.0.0.1").error().kind() == AddressKind::Socket);

// The literals, and the predicates and ordering on them.
static_assert(is_loopback("127.0.0.1"_ip) && is_loopback("::1"_ip) && !is_loopback("::2"_ip));
static_assert(is_link_local("fe80::1"_ipv6) && is_multicast("ff02::1"_ipv6));
static_assert(is_ipv4_mapped("::ffff:0:0"_ipv6) && !is_ipv4_mapped("::fffe:0:0"_ipv6));
static_assert("255.255.255.255"_ip < "::"_ip);
// An address without a scope has scope 0 and so comes before scope 1.
static_assert("[::1]:80"_socket_v6 < "[::1%1]:80"_socket_v6);
static_assert(std::hash<Ipv4Address>{}("1.2.3.4"_ipv4) != std::hash<Ipv4Address>{}("1.2.3.5"_ipv4));

// The prefix readers and the questions of a network, at compile time.
static_assert(parse_ipv4_prefix("192.0.2.77/24")->length() == 24);
// A prefix keeps the host bits it was written with; masked() is what clears them.
static_assert(parse_ipv4_prefix("192.0.2.77/24")->address() == "192.0.2.77"_ipv4);
static_assert(parse_ipv4_prefix("192.0.2.0/33").error().kind() == PrefixKind::Ipv4);
static_assert(parse_ipv6_prefix("2001:db8::/32")->length() == 32);
static_assert(parse_ipv6_prefix("1.2.3.4/24").error().kind() == PrefixKind::Ipv6);
static_assert(parse_ip_prefix("::/0") == IpPrefix{"::/0"_ipv6_prefix});
static_assert(parse_ip_prefix("::/08").error().kind() == PrefixKind::Ip);
static_assert(masked("192.0.2.77/24"_ipv4_prefix) == "192.0.2.0/24"_ipv4_prefix);
// A /127 leaves one host bit, so ffff becomes fffe.
static_assert(masked("2001:db8::ffff/127"_prefix) == "2001:db8::fffe/127"_prefix);
// An address of the other family is simply not contained; asking is no error.
static_assert(contains("10.0.0.0/8"_prefix, "10.1.2.3"_ip) &&
              !contains("10.0.0.0/8"_prefix, "::"_ip));
static_assert(contains("10.0.0.0/8"_ipv4_prefix, "10.128.0.0/9"_ipv4_prefix));
static_assert(!overlaps("10.0.0.0/25"_ipv4_prefix, "10.0.0.128/25"_ipv4_prefix));
static_assert(last_address("10.0.0.0/8"_ipv4_prefix) == "10.255.255.255"_ipv4);
static_assert(ipv4_netmask(24) == "255.255.255.0"_ipv4 &&
              netmask_length("255.255.128.0"_ipv4) == 17);
// A mask with a gap in its ones has no length, and a length above 128 has no mask.
static_assert(!netmask_length("255.0.255.0"_ipv4) && !ipv6_netmask(129));
// The lower 64 bits are all ones, so the carry must cross into the upper half.
static_assert(next_address("::ffff:ffff:ffff:ffff"_ipv6) == "0:0:0:1::"_ipv6);
static_assert(!next_address("255.255.255.255"_ipv4) && !previous_address("::"_ipv6));
static_assert(*subnets("10.0.0.0/8"_ipv4_prefix, 9)->begin() == "10.0.0.0/9"_ipv4_prefix);
// With equal addresses the shorter prefix comes first; the line below shows that family outranks
// both address and length.
static_assert("10.0.0.0/8"_ipv4_prefix < "10.0.0.0/9"_ipv4_prefix);
static_assert("255.255.255.255/32"_prefix < "::/0"_prefix);

// The zero run of a long number is read byte by byte at compile time and a
// block at a time at run time; the two must agree.
constexpr std::string_view kLongPort =
    "1.2.3.4:"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000008793";
// 65536 is one more than a port can hold, so the zeros before it must not hide the overflow.
constexpr std::string_view kLongPortTooLarge =
    "[::1]:"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000065536";
// 4294967295 is the largest 32-bit value, which a scope must still take after any number of zeros.
constexpr std::string_view kLongScope =
    "[::1%"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "04294967295]:0";
static_assert(parse_socket_address(kLongPort) == SocketAddress{"1.2.3.4:8793"_socket_v4});
static_assert(!parse_socket_address(kLongPortTooLarge));
static_assert(parse_socket_address_v6(kLongScope)->scope_id == 4294967295U);

// The constexpr variables force evaluation by the compiler, and the same calls in the EXPECT lines
// are ordinary ones. For the port that is too large, both sides hold an error, so the errors are
// compared as well.
TEST(CompileTime, AgreesWithRunTime) {
  constexpr auto long_port = parse_socket_address(kLongPort);
  constexpr auto long_too_large = parse_socket_address(kLongPortTooLarge);
  constexpr auto long_scope = parse_socket_address(kLongScope);
  // Five groups and an IPv4 tail worth two make seven, so the :: stands for a single zero group.
  constexpr auto mixed = parse_ip_address("1:2:3:4:5::1.2.3.4");
  EXPECT_EQ(parse_socket_address(kLongPort), long_port);
  EXPECT_EQ(parse_socket_address(kLongPortTooLarge), long_too_large);
  EXPECT_EQ(parse_socket_address(kLongScope), long_scope);
  EXPECT_EQ(parse_ip_address("1:2:3:4:5::1.2.3.4"), mixed);
}

TEST(Literals, YieldTheParsedValue) {
  EXPECT_EQ("10.0.0.1"_ipv4, *parse_ipv4_address("10.0.0.1"));
  EXPECT_EQ("2001:db8::1"_ipv6, *parse_ipv6_address("2001:db8::1"));
  EXPECT_EQ("::ffff:10.0.0.1"_ip, *parse_ip_address("::ffff:10.0.0.1"));
  EXPECT_EQ("10.0.0.1:443"_socket_v4, *parse_socket_address_v4("10.0.0.1:443"));
  EXPECT_EQ("[2001:db8::1%2]:443"_socket_v6, *parse_socket_address_v6("[2001:db8::1%2]:443"));
  EXPECT_EQ("[::1]:8793"_socket, *parse_socket_address("[::1]:8793"));
  EXPECT_EQ("10.0.0.0/8"_prefix, *parse_ip_prefix("10.0.0.0/8"));
  EXPECT_EQ("10.0.0.1/8"_ipv4_prefix, *parse_ipv4_prefix("10.0.0.1/8"));
  EXPECT_EQ("2001:db8::/32"_ipv6_prefix, *parse_ipv6_prefix("2001:db8::/32"));
}

}  // namespace
}  // namespace zephryn::net
