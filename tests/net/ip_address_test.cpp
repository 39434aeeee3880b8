// The bare-address readers: parse_ip_address, parse_ipv4_address and
// parse_ipv6_address, and what tells every reader apart from the others.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "judge.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net {
namespace {

using testing_support::form_of;
using testing_support::judge;
using testing_support::parse_exact;

// Returns the variant rather than Ipv4Address, so rows of both families fit the one Accepted type.
IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Ipv4Address{{a, b, c, d}};
}

IpAddress v6(std::array<std::uint16_t, 8> groups) {
  return testing_support::ipv6_of_groups(groups);
}

struct Accepted {
  std::string text;
  IpAddress value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Accepted; without it a failing row would be shown as raw bytes.
void PrintTo(const Accepted& row, std::ostream* os) { *os << row.text; }

class BareAcceptedTest : public testing::TestWithParam<Accepted> {};

// parse_ip_address yields the value, the reader of its family yields the
// same, and the reader of the other family rejects the text.
TEST_P(BareAcceptedTest, YieldsTheWholeValueFromTheReadersOfItsFamily) {
  const std::string& text = GetParam().text;
  // Optional because judge is given the wanted outcome: a value here, an empty optional where the
  // text must be rejected, as in BareRejectedTest.
  const std::optional<IpAddress> value = GetParam().value;
  EXPECT_EQ(judge("ip", parse_exact(text, parse_ip_address), AddressKind::Ip, value), "");
  // For an IPv6 row there is no Ipv4Address to want, so this same line then expects a rejection of
  // kind Ipv4.
  EXPECT_EQ(judge("ipv4", parse_exact(text, parse_ipv4_address), AddressKind::Ipv4,
                  form_of<Ipv4Address>(value)),
            "");
  EXPECT_EQ(judge("ipv6", parse_exact(text, parse_ipv6_address), AddressKind::Ipv6,
                  form_of<Ipv6Address>(value)),
            "");
}

TEST_P(BareAcceptedTest, IsNoSocketAddress) {
  const std::string& text = GetParam().text;
  EXPECT_EQ(parse_exact(text, parse_socket_address).error(), AddrParseError{AddressKind::Socket});
  EXPECT_EQ(parse_exact(text, parse_socket_address_v4).error(),
            AddrParseError{AddressKind::SocketV4});
  EXPECT_EQ(parse_exact(text, parse_socket_address_v6).error(),
            AddrParseError{AddressKind::SocketV6});
}

INSTANTIATE_TEST_SUITE_P(Ipv4, BareAcceptedTest,
                         testing::Values(Accepted{"127.0.0.1", v4(127, 0, 0, 1)},
                                         Accepted{"0.0.0.0", v4(0, 0, 0, 0)},
                                         Accepted{"255.255.255.255", v4(255, 255, 255, 255)},
                                         Accepted{"10.199.249.100", v4(10, 199, 249, 100)}));

// "::" may stand for a single zero group, at the end (1:2:3:4:5:6:7::) or inside (1::3:4:5:6:7:8),
// as well as for a longer run: in 1:2::7:8 it fills 8 - 4 = 4 groups.
INSTANTIATE_TEST_SUITE_P(
    Ipv6, BareAcceptedTest,
    testing::Values(Accepted{"::1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
                    Accepted{"::", v6({0, 0, 0, 0, 0, 0, 0, 0})},
                    Accepted{"fe80::1", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1})},
                    Accepted{"1:2:3:4:5:6:7:8", v6({1, 2, 3, 4, 5, 6, 7, 8})},
                    Accepted{"1:2:3:4:5:6:7::", v6({1, 2, 3, 4, 5, 6, 7, 0})},
                    Accepted{"1::3:4:5:6:7:8", v6({1, 0, 3, 4, 5, 6, 7, 8})},
                    Accepted{"1:2::7:8", v6({1, 2, 0, 0, 0, 0, 7, 8})},
                    Accepted{"0001::", v6({1, 0, 0, 0, 0, 0, 0, 0})},
                    Accepted{"::FFFF:A:b", v6({0, 0, 0, 0, 0, 0xffff, 0xa, 0xb})},
                    Accepted{"::1234:5678", v6({0, 0, 0, 0, 0, 0, 0x1234, 0x5678})}));

// An embedded IPv4 address stays in the IPv6 family.
INSTANTIATE_TEST_SUITE_P(
    EmbeddedIpv4, BareAcceptedTest,
    testing::Values(Accepted{"::ffff:1.2.3.4", v6({0, 0, 0, 0, 0, 0xffff, 0x102, 0x304})},
                    Accepted{"::1.2.3.4", v6({0, 0, 0, 0, 0, 0, 0x102, 0x304})},
                    Accepted{"1:2:3:4:5:6:1.2.3.4", v6({1, 2, 3, 4, 5, 6, 0x102, 0x304})},
                    Accepted{"1:2:3:4:5::1.2.3.4", v6({1, 2, 3, 4, 5, 0, 0x102, 0x304})},
                    Accepted{"::255.255.255.255", v6({0, 0, 0, 0, 0, 0, 0xffff, 0xffff})}));

struct Rejected {
  std::string text;
};

// PrintToString quotes and escapes the text, so that a NUL, a tab or a blank at the end can be
// seen in a failure.
void PrintTo(const Rejected& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class BareRejectedTest : public testing::TestWithParam<Rejected> {};

// Every bare reader rejects the text, each with its own kind.
TEST_P(BareRejectedTest, IsAnErrorOfEveryBareReader) {
  const std::string& text = GetParam().text;
  EXPECT_EQ(
      judge("ip", parse_exact(text, parse_ip_address), AddressKind::Ip, std::optional<IpAddress>{}),
      "");
  EXPECT_EQ(judge("ipv4", parse_exact(text, parse_ipv4_address), AddressKind::Ipv4,
                  std::optional<Ipv4Address>{}),
            "");
  EXPECT_EQ(judge("ipv6", parse_exact(text, parse_ipv6_address), AddressKind::Ipv6,
                  std::optional<Ipv6Address>{}),
            "");
}

// The list holds std::string, not char pointers, so that a row with a NUL inside keeps its full
// length.
std::vector<Rejected> rows(std::initializer_list<std::string> texts) {
  std::vector<Rejected> out;
  for (const auto& t : texts) out.push_back({t});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Nothing, BareRejectedTest, testing::ValuesIn(rows({"", ".", ":", "[]"})));

// Brackets, a scope or a port belong to the socket readers.
INSTANTIATE_TEST_SUITE_P(SocketParts, BareRejectedTest,
                         testing::ValuesIn(rows({"[::1]", "::1%1", "fe80::1%3", "::1%eth0",
                                                 "1.2.3.4%1", "1.2.3.4:80", "[::1]:80", "[1.2.3.4]",
                                                 "1.2.3.4:"})));

// 2130706433 is 127 * 2^24 + 1, the loopback address as one number. Like 127.1 and 0x7f.0.0.1 it
// is a form that inet_aton takes and these readers do not.
INSTANTIATE_TEST_SUITE_P(HostNamesAndOtherForms, BareRejectedTest,
                         testing::ValuesIn(rows({"localhost", "127.1", "2130706433", "0x7f.0.0.1",
                                                 "127.0.0.1/8", "v1.x", "::1/128"})));

// A leading zero is an error even when the number is in range, since other parsers read it as
// octal; "00" is rejected where "0" is fine.
INSTANTIATE_TEST_SUITE_P(BadOctets, BareRejectedTest,
                         testing::ValuesIn(rows({"01.2.3.4", "1.2.3.00", "1.2.3.0255", "256.1.1.1",
                                                 "1.2.3.999", "1.2.3", "1.2.3.4.5", "1..3.4",
                                                 ".1.2.3.4", "1.2.3.4.", "+1.2.3.4", "1.-2.3.4"})));

INSTANTIATE_TEST_SUITE_P(Blanks, BareRejectedTest,
                         testing::ValuesIn(rows({" 1.2.3.4", "1.2.3.4 ", "1.2. 3.4", " ::1", "::1 ",
                                                 ":: 1", "::1\n", "1.2.3.4\t"})));

// The explicit lengths 8 and 4 count the NUL. Without them the string would end before it and the
// row would be a good address.
INSTANTIATE_TEST_SUITE_P(BytesLeftOver, BareRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4x", "::1]",
                                                 "::1:", "1.2.3.4::", std::string("1.2.3.4\0", 8),
                                                 std::string("::1\0", 4)})));

// "::" must stand for at least one group, so eight written groups leave it no room; seven groups
// without it are too few, and two of them would be ambiguous.
INSTANTIATE_TEST_SUITE_P(BadCompression, BareRejectedTest,
                         testing::ValuesIn(rows({"1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8",
                                                 "1::2::3", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9",
                                                 ":1::", "1:", ":::", "1:::2", ":"})));

// An embedded IPv4 address must come last and counts as two groups: 5 + 2 = 7 is too few without
// "::", 6 + 2 = 8 leaves "::" nothing to fill, and 7 + 2 = 9 is too many.
INSTANTIATE_TEST_SUITE_P(BadEmbeddedIpv4, BareRejectedTest,
                         testing::ValuesIn(rows({"1:2:3:4:5:1.2.3.4", "1.2.3.4::",
                                                 "1:2:3:4:5:6::1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4",
                                                 "::1.2.3.4:5", "::ffff:01.2.3.4", "::ffff:1.2.3",
                                                 "::ffff:256.2.3.4"})));

// A group has at most four digits, whatever its value: "::00000" is rejected though it is zero.
INSTANTIATE_TEST_SUITE_P(BadGroups, BareRejectedTest,
                         testing::ValuesIn(rows({"12345::", "::00000", "::g", "::-1", "::+1"})));

INSTANTIATE_TEST_SUITE_P(NonAscii, BareRejectedTest,
                         testing::ValuesIn(rows({"\xef\xbc\x91.2.3.4", "::\xd9\xa0", "\xff"})));

// Which of the six readers accept a text: what tells them apart.
enum Reader : unsigned {
  // One bit for each reader, so that a set of them is a single number: kIp | kIpv6 is 5.
  kIp = 1,
  kIpv4 = 2,
  kIpv6 = 4,
  kSocket = 8,
  kSocketV4 = 16,
  kSocketV6 = 32,
};

unsigned readers_accepting(const std::string& text) {
  // The parentheses are needed, because ?: binds more loosely than |.
  return (parse_ip_address(text) ? kIp : 0U) | (parse_ipv4_address(text) ? kIpv4 : 0U) |
         (parse_ipv6_address(text) ? kIpv6 : 0U) | (parse_socket_address(text) ? kSocket : 0U) |
         (parse_socket_address_v4(text) ? kSocketV4 : 0U) |
         (parse_socket_address_v6(text) ? kSocketV6 : 0U);
}

TEST(Readers, EachAcceptsItsOwnKindAlone) {
  struct Row {
    std::string text;
    unsigned readers;
  };
  // "::1:80" is the trap among these rows: without brackets the 80 is a last group, 0x80, and not
  // a port, so the bare readers take it and the socket readers do not.
  for (const Row& row :
       {Row{"::1", kIp | kIpv6}, Row{"1.2.3.4", kIp | kIpv4}, Row{"[::1]:1", kSocket | kSocketV6},
        Row{"1.2.3.4:1", kSocket | kSocketV4}, Row{"[::1%1]:1", kSocket | kSocketV6},
        Row{"::1%1", 0}, Row{"[::1]", 0}, Row{"::1:80", kIp | kIpv6}, Row{"", 0}}) {
    EXPECT_EQ(readers_accepting(row.text), row.readers) << row.text;
  }
}

}  // namespace
}  // namespace zephryn::net
