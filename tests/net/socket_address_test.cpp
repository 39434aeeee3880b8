/*
 * Runs tables of texts through the socket address readers and checks both the verdict and the
 * value. An accepted row goes first through parse_socket_address, then through the two single-form
 * readers and the bare-address readers, so that a text belongs to one form alone. A rejected row
 * must fail under all three socket readers, each with its own error kind. judge returns an empty
 * text when a reader did what was expected and a finding otherwise, which is why its result is
 * compared with "".
 */
#include "zephryn/net/socket_address.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "judge.hpp"

namespace zephryn::net {
namespace {

// The error is a constant of a one-byte type; its texts are known.
static_assert(diagnostic(AddressKind::Socket) == "AddrParseError(Socket)");
// The compiler evaluates both checks, so a changed text stops the build instead of failing a test.
static_assert(AddrParseError{AddressKind::Socket}.message() == "invalid socket address syntax");

using testing_support::form_of;
using testing_support::judge;
using testing_support::parse_exact;

SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                 std::uint16_t port) {
  // The inner braces fill the address and its byte array; the return then converts the form to the
  // variant that the rows hold.
  return SocketAddressV4{{{a, b, c, d}}, port};
}

SocketAddress v6(std::array<std::uint16_t, 8> groups, std::uint16_t port,
                 std::uint32_t scope_id = 0) {
  // flow_info keeps its default, so the comparison also requires the reader to leave it there. A
  // scope_id of 0 stands for a text without "%".
  SocketAddressV6 a;
  a.address = testing_support::ipv6_of_groups(groups);
  a.port = port;
  a.scope_id = scope_id;
  return a;
}

struct Accepted {
  std::string text;
  SocketAddress value;
};

// GoogleTest finds this overload through the argument's namespace. It prints the text alone; the
// failing check adds the value that was read.
void PrintTo(const Accepted& row, std::ostream* os) { *os << row.text; }

class SocketAcceptedTest : public testing::TestWithParam<Accepted> {};

TEST_P(SocketAcceptedTest, YieldsTheWholeValue) {
  const auto result = parse_exact(GetParam().text, parse_socket_address);
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(result.has_value()) << GetParam().text;
  EXPECT_EQ(*result, GetParam().value) << to_text(*result);
}

// The reader of the value's form yields the same value; the reader of the
// other form and the bare-address readers reject the text.
TEST_P(SocketAcceptedTest, IsReadByTheReaderOfItsFormAlone) {
  const std::string& text = GetParam().text;
  const std::optional<SocketAddress> value = GetParam().value;
  EXPECT_EQ(judge("v4", parse_exact(text, parse_socket_address_v4), AddressKind::SocketV4,
                  form_of<SocketAddressV4>(value)),
            "");
  EXPECT_EQ(judge("v6", parse_exact(text, parse_socket_address_v6), AddressKind::SocketV6,
                  form_of<SocketAddressV6>(value)),
            "");
  // A bare address has no place for a port, and each reader reports its own kind, not that of the
  // socket readers.
  EXPECT_EQ(parse_exact(text, parse_ip_address).error(), AddrParseError{AddressKind::Ip});
  EXPECT_EQ(parse_exact(text, parse_ipv4_address).error(), AddrParseError{AddressKind::Ipv4});
  EXPECT_EQ(parse_exact(text, parse_ipv6_address).error(), AddrParseError{AddressKind::Ipv6});
}

// Leading zeros of a port must not count against its width: this run followed by "7" is port 7,
// while followed by "65536" it is rejected for its value.
const std::string kLongZeros(100'000, '0');

// Covers both ends of the port range, 0 and 65535. A leading zero does not make a port octal:
// "08793" is 8793.
INSTANTIATE_TEST_SUITE_P(
    Ipv4, SocketAcceptedTest,
    testing::Values(Accepted{"127.0.0.1:8793", v4(127, 0, 0, 1, 8793)},
                    Accepted{"0.0.0.0:0", v4(0, 0, 0, 0, 0)},
                    Accepted{"255.255.255.255:65535", v4(255, 255, 255, 255, 65535)},
                    Accepted{"1.2.3.4:08793", v4(1, 2, 3, 4, 8793)},
                    Accepted{"1.2.3.4:" + kLongZeros + "7", v4(1, 2, 3, 4, 7)},
                    Accepted{"1.2.3.4:" + kLongZeros, v4(1, 2, 3, 4, 0)},
                    Accepted{"10.199.249.100:65530", v4(10, 199, 249, 100, 65530)}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, SocketAcceptedTest,
    testing::Values(Accepted{"[::1]:8793", v6({0, 0, 0, 0, 0, 0, 0, 1}, 8793)},
                    Accepted{"[::]:80", v6({0, 0, 0, 0, 0, 0, 0, 0}, 80)},
                    Accepted{"[fe80::1%3]:80", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 80, 3)},
                    Accepted{"[::ffff:1.2.3.4]:0", v6({0, 0, 0, 0, 0, 0xffff, 0x102, 0x304}, 0)},
                    Accepted{"[::1.2.3.4]:80", v6({0, 0, 0, 0, 0, 0, 0x102, 0x304}, 80)},
                    Accepted{"[1:2:3:4:5:6:1.2.3.4]:80", v6({1, 2, 3, 4, 5, 6, 0x102, 0x304}, 80)},
                    Accepted{"[1:2:3:4:5::1.2.3.4]:80", v6({1, 2, 3, 4, 5, 0, 0x102, 0x304}, 80)},
                    Accepted{"[1:2:3:4:5:6:7::]:80", v6({1, 2, 3, 4, 5, 6, 7, 0}, 80)},
                    Accepted{"[1::3:4:5:6:7:8]:80", v6({1, 0, 3, 4, 5, 6, 7, 8}, 80)},
                    Accepted{"[::2:3:4:5:6:7:8]:80", v6({0, 2, 3, 4, 5, 6, 7, 8}, 80)},
                    Accepted{"[1:2:3:4:5:6:7:8]:80", v6({1, 2, 3, 4, 5, 6, 7, 8}, 80)},
                    Accepted{"[1:2::7:8]:80", v6({1, 2, 0, 0, 0, 0, 7, 8}, 80)},
                    Accepted{"[0001::]:80", v6({1, 0, 0, 0, 0, 0, 0, 0}, 80)},
                    Accepted{"[::FFFF:A:b]:80", v6({0, 0, 0, 0, 0, 0xffff, 0xa, 0xb}, 80)},
                    Accepted{"[::1%0]:80", v6({0, 0, 0, 0, 0, 0, 0, 1}, 80)},
                    Accepted{"[::1%4294967295]:80", v6({0, 0, 0, 0, 0, 0, 0, 1}, 80, 4294967295)},
                    Accepted{"[::1%00000000000000000001]:80", v6({0, 0, 0, 0, 0, 0, 0, 1}, 80, 1)},
                    Accepted{"[1:2:3:4:5:6:7:8%1]:80", v6({1, 2, 3, 4, 5, 6, 7, 8}, 80, 1)},
                    Accepted{"[::1.2.3.4%1]:2", v6({0, 0, 0, 0, 0, 0, 0x102, 0x304}, 2, 1)},
                    Accepted{"[::1]:00080", v6({0, 0, 0, 0, 0, 0, 0, 1}, 80)},
                    // A scope is a decimal number, never URI-decoded ("%25" is not "%").
                    Accepted{"[fe80::1%253]:80", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 80, 253)},
                    // A group of decimal digits that is not followed by "." is hexadecimal.
                    Accepted{"[::1234:5678]:1", v6({0, 0, 0, 0, 0, 0, 0x1234, 0x5678}, 1)}));

struct Rejected {
  std::string text;
};

// PrintToString quotes the text and escapes control bytes, so a trailing blank, line end or NUL
// shows in the output.
void PrintTo(const Rejected& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class SocketRejectedTest : public testing::TestWithParam<Rejected> {};

// Every socket reader rejects the text, each with its own kind.
TEST_P(SocketRejectedTest, IsASocketAddressErrorOfEveryReader) {
  const std::string& text = GetParam().text;
  // An empty optional as the expected value means that the reader must fail, with the kind given.
  EXPECT_EQ(judge("socket", parse_exact(text, parse_socket_address), AddressKind::Socket,
                  std::optional<SocketAddress>{}),
            "");
  EXPECT_EQ(judge("v4", parse_exact(text, parse_socket_address_v4), AddressKind::SocketV4,
                  std::optional<SocketAddressV4>{}),
            "");
  EXPECT_EQ(judge("v6", parse_exact(text, parse_socket_address_v6), AddressKind::SocketV6,
                  std::optional<SocketAddressV6>{}),
            "");
}

// A plain literal becomes a std::string that ends at its first NUL, so a row with a NUL inside
// must be passed as a std::string with its length.
std::vector<Rejected> rows(std::initializer_list<std::string> texts) {
  std::vector<Rejected> out;
  for (const auto& t : texts) out.push_back({t});
  return out;
}

// A port needs its colon and at least one digit, and the address before it may not be empty.
INSTANTIATE_TEST_SUITE_P(NothingOrNoPort, SocketRejectedTest,
                         testing::ValuesIn(rows({"", "127.0.0.1", "[::1]", "1.2.3.4:", "[::1]:",
                                                 ":80", "[]:80", "[::1]80"})));

INSTANTIATE_TEST_SUITE_P(HostNamesAndOtherForms, SocketRejectedTest,
                         testing::ValuesIn(rows({"localhost:8793", "::1:80", "[1.2.3.4]:80",
                                                 "127.1:80", "2130706433:80", "0x7f.0.0.1:80",
                                                 "127.0.0.1/8:80", "[v1.x]:80"})));

// Unlike a port, an octet may not have a leading zero, even if its value fits: "0255" fails
// although 255 is in range.
INSTANTIATE_TEST_SUITE_P(BadOctets, SocketRejectedTest,
                         testing::ValuesIn(rows({"01.2.3.4:1", "1.2.3.00:1", "1.2.3.0255:1",
                                                 "256.1.1.1:1", "1.2.3.999:1", "1.2.3:80",
                                                 "1.2.3.4.5:80", "1..3.4:80", ".1.2.3.4:80",
                                                 "1.2.3.4.:80"})));

// 65536 has as many digits as the largest port, so counting digits is not enough, and cut to 16
// bits it would pass as 0.
INSTANTIATE_TEST_SUITE_P(BadPorts, SocketRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4:65536", "[::1]:65536", "1.2.3.4:+80",
                                                 "1.2.3.4:-80", "1.2.3.4:0x50", "1.2.3.4:99999",
                                                 // Values that would wrap to 81 in 32 or 64 bits.
                                                 "1.2.3.4:4294967377",
                                                 "1.2.3.4:18446744073709551697", "[::1]:4294967377",
                                                 "1.2.3.4:" + kLongZeros + "65536"})));

// Blanks are not skipped anywhere, not even before a number, where strtol would skip them.
INSTANTIATE_TEST_SUITE_P(Blanks, SocketRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4:80 ", " 1.2.3.4:80", "[ ::1]:80",
                                                 "[::1] :80", "[::1]: 80", "1.2.3.4 :80",
                                                 "1.2.3.4:\t80"})));

// The explicit lengths count the NUL, as in 10 characters and a NUL for 11. A reader that stopped
// at the NUL would accept the first two of these.
INSTANTIATE_TEST_SUITE_P(
    BytesLeftOver, SocketRejectedTest,
    testing::ValuesIn(rows({"1.2.3.4:80:90", "[::1]:80x", "[::1]]:80", "1.2.3.4:80\n",
                            "1.2.3.4:80\r\n", std::string("1.2.3.4:80\0", 11),
                            std::string("[::1]:80\0", 9), std::string("1.2.3.4\0:80", 11)})));

// 4294967296 would wrap to 0 in 32 bits and 18446744073709551617 to 1 in 64 bits. The scope stands
// inside the brackets and is made of digits only, without a sign or an interface name.
INSTANTIATE_TEST_SUITE_P(BadScopes, SocketRejectedTest,
                         testing::ValuesIn(rows({"[::1%]:80", "[::1%eth0]:80",
                                                 "[::1%4294967296]:80", "[::1%3", "[::1% 1]:80",
                                                 "[::1%+1]:80", "[::1%-1]:80", "[::1%0x1]:80",
                                                 "[::1%1%2]:80", "[::1%18446744073709551617]:80",
                                                 "[::1]%1:80", "1.2.3.4%1:80"})));

// "::" must stand for at least one group, so it cannot join eight written ones, and it may occur
// once, since two would leave their lengths open.
INSTANTIATE_TEST_SUITE_P(BadCompression, SocketRejectedTest,
                         testing::ValuesIn(rows({"[1:2:3:4:5:6:7:8::]:80", "[::1:2:3:4:5:6:7:8]:80",
                                                 "[1::2::3]:80", "[1:2:3:4:5:6:7]:80",
                                                 "[1:2:3:4:5:6:7:8:9]:80", "[:1::]:80", "[1:]:80",
                                                 "[:::]:80", "[1:::2]:80", "[::1:]:80"})));

// The dotted part must come last and counts as two groups: five groups before it make 7, too few,
// and seven make 9, too many. Six groups with "::" already make 8, which leaves nothing for "::"
// to stand for.
INSTANTIATE_TEST_SUITE_P(
    BadEmbeddedIpv4, SocketRejectedTest,
    testing::ValuesIn(rows({"[1:2:3:4:5:1.2.3.4]:80", "[1.2.3.4::]:80", "[1:2:3:4:5:6::1.2.3.4]:80",
                            "[1:2:3:4:5:6:7:1.2.3.4]:80", "[::1.2.3.4:5]:80",
                            "[::ffff:01.2.3.4]:80", "[::ffff:1.2.3]:80", "[::ffff:256.2.3.4]:80",
                            "[::1.2.3.4.5]:80", "[::a.2.3.4]:80"})));

// A group has at most four digits whatever its value, so five zeros fail.
INSTANTIATE_TEST_SUITE_P(BadGroups, SocketRejectedTest,
                         testing::ValuesIn(rows({"[12345::]:80", "[::00000]:1", "[::g]:80",
                                                 "[::-1]:80", "[::+1]:80"})));

// Bytes above 0x7f are neither digits nor separators, whether they come first, inside the port or
// after it. Where char is signed they are negative.
INSTANTIATE_TEST_SUITE_P(NonAscii, SocketRejectedTest,
                         testing::ValuesIn(rows({"\xef\xbc\x91.2.3.4:80", "1.2.3.4:8\xd9\xa0",
                                                 "[::1]:80\xc2\xa0", "\xff"})));

}  // namespace
}  // namespace zephryn::net
