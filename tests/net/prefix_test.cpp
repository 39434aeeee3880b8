// Prefixes: the three readers, the checked ways to make one, and every
// question a prefix answers, at the edges where mask arithmetic goes
// wrong (the ends of the space and the byte and word boundaries).
#include "zephryn/net/prefix.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ranges>
#include <string>
#include <unordered_set>
#include <vector>

#include "judge.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net {
namespace {

using namespace literals;
using testing_support::form_of;
using testing_support::judge;
using testing_support::must;
using testing_support::parse_exact;

// ---- Reading

struct Accepted {
  std::string text;
  IpPrefix value;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's text when a
// case fails, instead of a dump of the struct's bytes.
void PrintTo(const Accepted& row, std::ostream* os) { *os << row.text; }

// Builds an expected value through make_prefix, so the length has to lie in 0 to 32. The rows
// below call this while the suites are being set up, not inside a test body.
Ipv4Prefix v4(std::array<std::uint8_t, 4> bytes, int length) {
  return must(make_prefix(Ipv4Address{bytes}, length));
}

Ipv6Prefix v6(std::array<std::uint16_t, 8> groups, int length) {
  return must(make_prefix(testing_support::ipv6_of_groups(groups), length));
}

class PrefixAcceptedTest : public testing::TestWithParam<Accepted> {};

// parse_ip_prefix yields the value, the reader of its family the same, and
// the reader of the other family rejects the text.
TEST_P(PrefixAcceptedTest, YieldsTheWholeValueFromTheReadersOfItsFamily) {
  const std::string& text = GetParam().text;
  // Held as an optional so that all three checks have one shape: form_of turns it into the
  // optional of one family, which is empty when the row belongs to the other, and an empty
  // expectation means the reader has to fail.
  const std::optional<IpPrefix> value = GetParam().value;
  // judge answers with a text that is empty on agreement, so comparing it with "" puts its
  // complaint straight into the failure report.
  EXPECT_EQ(judge("ip", parse_exact(text, parse_ip_prefix), PrefixKind::Ip, value), "");
  EXPECT_EQ(judge("ipv4", parse_exact(text, parse_ipv4_prefix), PrefixKind::Ipv4,
                  form_of<Ipv4Prefix>(value)),
            "");
  EXPECT_EQ(judge("ipv6", parse_exact(text, parse_ipv6_prefix), PrefixKind::Ipv6,
                  form_of<Ipv6Prefix>(value)),
            "");
}

// The slash and length have to make the address readers fail too. A reader that stopped at the
// slash and still succeeded would let a prefix pass for an address.
TEST_P(PrefixAcceptedTest, IsNoAddress) {
  EXPECT_FALSE(parse_exact(GetParam().text, parse_ip_address).has_value());
  EXPECT_FALSE(parse_exact(GetParam().text, parse_socket_address).has_value());
}

// The lengths cover both ends (0 and 32), a whole byte (8 and 24) and cuts inside a byte (9, 10
// and 29), with one and two digits.
INSTANTIATE_TEST_SUITE_P(Ipv4, PrefixAcceptedTest,
                         testing::Values(Accepted{"0.0.0.0/0", v4({0, 0, 0, 0}, 0)},
                                         Accepted{"255.255.255.255/32",
                                                  v4({255, 255, 255, 255}, 32)},
                                         Accepted{"10.0.0.0/8", v4({10, 0, 0, 0}, 8)},
                                         // The address is kept as written, host bits and all.
                                         Accepted{"192.0.2.77/24", v4({192, 0, 2, 77}, 24)},
                                         Accepted{"255.255.255.255/0", v4({255, 255, 255, 255}, 0)},
                                         Accepted{"1.2.3.4/9", v4({1, 2, 3, 4}, 9)},
                                         Accepted{"1.2.3.4/10", v4({1, 2, 3, 4}, 10)},
                                         Accepted{"1.2.3.4/29", v4({1, 2, 3, 4}, 29)}));

// Lengths count from the front of all 128 bits even when the text ends in dotted form, so the
// mapped row has /96 and not /0. The FFFF row shows that hex digits are read in either case.
INSTANTIATE_TEST_SUITE_P(
    Ipv6, PrefixAcceptedTest,
    testing::Values(Accepted{"::/0", v6({0, 0, 0, 0, 0, 0, 0, 0}, 0)},
                    Accepted{"::1/128", v6({0, 0, 0, 0, 0, 0, 0, 1}, 128)},
                    Accepted{"::ffff:1.2.3.4/96", v6({0, 0, 0, 0, 0, 0xffff, 0x102, 0x304}, 96)},
                    Accepted{"2001:db8::/32", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, 32)},
                    Accepted{"fe80::1/64", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 64)},
                    Accepted{"1:2:3:4:5:6:7:8/127", v6({1, 2, 3, 4, 5, 6, 7, 8}, 127)},
                    Accepted{"1:2:3:4:5:6:1.2.3.4/100", v6({1, 2, 3, 4, 5, 6, 0x102, 0x304}, 100)},
                    Accepted{"FFFF::/9", v6({0xffff, 0, 0, 0, 0, 0, 0, 0}, 9)},
                    // A length of two digits after a group of digits only.
                    Accepted{"::12/12", v6({0, 0, 0, 0, 0, 0, 0, 0x12}, 12)}));

struct Rejected {
  std::string text;
};

// PrintToString quotes and escapes the text, so the empty row, the tab and the embedded zero bytes
// stay visible in a failure report.
void PrintTo(const Rejected& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class PrefixRejectedTest : public testing::TestWithParam<Rejected> {};

// Each reader is judged against an empty optional and its own PrefixKind, so a row has to fail in
// all three readers, whichever family its text resembles.
TEST_P(PrefixRejectedTest, IsAnErrorOfEveryPrefixReader) {
  const std::string& text = GetParam().text;
  EXPECT_EQ(
      judge("ip", parse_exact(text, parse_ip_prefix), PrefixKind::Ip, std::optional<IpPrefix>{}),
      "");
  EXPECT_EQ(judge("ipv4", parse_exact(text, parse_ipv4_prefix), PrefixKind::Ipv4,
                  std::optional<Ipv4Prefix>{}),
            "");
  EXPECT_EQ(judge("ipv6", parse_exact(text, parse_ipv6_prefix), PrefixKind::Ipv6,
                  std::optional<Ipv6Prefix>{}),
            "");
}

// The elements are std::string and not const char*, so a row built with an explicit length keeps
// its embedded zero byte. A plain literal would be cut at the first one.
std::vector<Rejected> rows(std::initializer_list<std::string> texts) {
  std::vector<Rejected> out;
  for (const auto& t : texts) out.push_back({t});
  return out;
}

// Either side of the slash may be missing, or both. An absent length is an error and does not
// stand for 0 or for the full width.
INSTANTIATE_TEST_SUITE_P(Nothing, PrefixRejectedTest,
                         testing::ValuesIn(rows({"", "/", "/8", "//", "1.2.3.4/", "::/"})));

// One past the width, and the lengths a value-only check would let pass.
INSTANTIATE_TEST_SUITE_P(LengthPastTheWidth, PrefixRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4/33", "::/129", "1.2.3.4/99", "::/999",
                                                 "1.2.3.4/100", "::/1000", "1.2.3.4/256",
                                                 "::/384"})));

// Without their leading zeros these lengths would all be in range (032 is 32, 0128 is 128), so
// only the spelling can reject them. A single 0 is the one length that may begin with a zero.
INSTANTIATE_TEST_SUITE_P(LeadingZero, PrefixRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4/08", "1.2.3.4/00", "1.2.3.4/032",
                                                 "::/0128", "::/000", "::/08", "::/064"})));

// A run of digits is judged whole: many digits fail, whatever their value.
INSTANTIATE_TEST_SUITE_P(ManyDigits, PrefixRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4/1000000000000000000000000000024",
                                                 "::/99999999999999999999999999",
                                                 "1.2.3.4/0000000000000000000008"})));

// Nothing is trimmed or skipped, neither around the text nor beside the slash, and a length has no
// sign, not even for zero.
INSTANTIATE_TEST_SUITE_P(SignsAndBlanks, PrefixRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4/+8", "1.2.3.4/-0", "1.2.3.4/ 8",
                                                 "1.2.3.4 /8", "1.2.3.4/8 ", " 1.2.3.4/8",
                                                 "1.2.3.4/0x8", "::/\t8"})));

// A length is a plain decimal count of bits. Turning a mask into a length is the work of
// netmask_length, not of the readers.
INSTANTIATE_TEST_SUITE_P(Netmasks, PrefixRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4/255.255.255.0", "1.2.3.4/0.0.0.255",
                                                 "::/ffff::", "1.2.3.4/255"})));

// A scope names an interface, not a network; brackets belong to sockets.
INSTANTIATE_TEST_SUITE_P(ScopesAndBrackets, PrefixRejectedTest,
                         testing::ValuesIn(rows({"fe80::1%3/64", "fe80::1/64%3", "[::1]/128",
                                                 "[::1/128]", "1.2.3.4:80/8", "[::1]:80/8"})));

// Here the length is fine and the address is not, except in the last two rows, which have no
// slash: a bare address is not read as a prefix of full width.
INSTANTIATE_TEST_SUITE_P(Addresses, PrefixRejectedTest,
                         testing::ValuesIn(rows({"01.2.3.4/8", "1.2.3/8", "256.0.0.0/8",
                                                 "1.2.3.4.5/8", "1::2::3/64", "::g/8",
                                                 "localhost/8", "1.2.3.4", "::1"})));

INSTANTIATE_TEST_SUITE_P(TrailingBytes, PrefixRejectedTest,
                         testing::ValuesIn(rows({"1.2.3.4/8/8", "1.2.3.4//8", "1.2.3.4/8.",
                                                 "::/64:", std::string("1.2.3.4/8\0", 10),
                                                 std::string("1.2.3.4\0/8", 10),
                                                 "1.2.3.4/\xef\xbc\x98"})));

// The distinguishing rows: each family's text is the other reader's error.
TEST(PrefixReaders, EachFamilyRejectsTheOther) {
  // The error carries the kind of the reader that was called, not the family the text seems to
  // have: valid IPv4 text still gives Ipv6 here.
  EXPECT_EQ(parse_ipv6_prefix("1.2.3.4/24").error(), PrefixParseError{PrefixKind::Ipv6});
  EXPECT_EQ(parse_ipv4_prefix("::/0").error(), PrefixParseError{PrefixKind::Ipv4});
  // An IPv4 length is no limit of the IPv6 reader, nor the other way round.
  EXPECT_TRUE(parse_ipv6_prefix("::/33").has_value());
  // The general reader picks the limit from the family of the text. 33 fits into 128 bits, but not
  // into the 32 of an IPv4 address.
  EXPECT_FALSE(parse_ip_prefix("1.2.3.4/33").has_value());
}

TEST(PrefixParseError, NamesTheReaderThatFailed) {
  struct Row {
    PrefixKind kind;
    std::string_view diagnostic;
    std::string_view message;
  };
  for (const Row& row :
       {Row{PrefixKind::Ip, "PrefixParseError(Ip)", "invalid IP prefix syntax"},
        Row{PrefixKind::Ipv4, "PrefixParseError(Ipv4)", "invalid IPv4 prefix syntax"},
        Row{PrefixKind::Ipv6, "PrefixParseError(Ipv6)", "invalid IPv6 prefix syntax"}}) {
    // The kind is the only input, and both texts follow from it, so a new PrefixKind needs a row
    // here with its two texts.
    const PrefixParseError e{row.kind};
    EXPECT_EQ(e.kind(), row.kind);
    EXPECT_EQ(e.diagnostic(), row.diagnostic);
    EXPECT_EQ(e.message(), row.message);
  }
  // The error has room for its one-byte kind and nothing more. Adding a field, such as a position
  // in the text, breaks the build here.
  static_assert(sizeof(PrefixParseError) == 1);
}

// ---- Making one

TEST(MakePrefix, ChecksTheLengthAndKeepsTheAddress) {
  // An address with host bits set under the shorter lengths: at length 0 or 1 a make_prefix that
  // masked its input would lose the 77, and the address check would fail.
  const Ipv4Address a = "192.0.2.77"_ipv4;
  const Ipv6Address b = "2001:db8::1"_ipv6;
  for (const int length : {0, 1, 31, 32}) {
    // ASSERT and not EXPECT, so that the test ends here before the next two lines unwrap an empty
    // result.
    ASSERT_TRUE(make_prefix(a, length).has_value()) << length;
    EXPECT_EQ(must(make_prefix(a, length)).address(), a);
    EXPECT_EQ(must(make_prefix(a, length)).length(), length);
  }
  for (const int length : {0, 64, 127, 128}) {
    EXPECT_EQ(must(make_prefix(b, length)).length(), length);
  }
  // 128 is a good length only in the other family. 256 would turn into 0 if it were narrowed to a
  // byte before the range check, and so would pass.
  for (const int length : {-1, 33, 128, 256}) EXPECT_FALSE(make_prefix(a, length)) << length;
  for (const int length : {-1, 129, 256}) EXPECT_FALSE(make_prefix(b, length)) << length;
  // With an IpAddress the width comes from the family it holds at run time, so 128 is accepted
  // here and 33 is refused on the next line.
  EXPECT_EQ(make_prefix("::1"_ip, 128), IpPrefix{"::1/128"_ipv6_prefix});
  EXPECT_EQ(make_prefix("1.2.3.4"_ip, 33), std::nullopt);
  // The default is the whole space.
  EXPECT_EQ(Ipv4Prefix{}, "0.0.0.0/0"_ipv4_prefix);
  EXPECT_EQ(Ipv6Prefix{}, "::/0"_ipv6_prefix);
}

// ---- Mask arithmetic, length by length

// The address with its first `n` bits set, built bit by bit: the slow,
// plain reference for the masks.
template <class Address>
Address first_bits(int n) {
  // Starts from all zero bits, so n = 0 skips the loop and gives the mask of /0.
  Address a{};
  for (int i = 0; i < n; ++i) {
    // Bit 0 is the highest bit of the first byte. For n = 10, bits 0 to 7 fill byte 0 with 0xff,
    // and bits 8 and 9 set 0x80 and 0x40 in byte 1, which makes 0xc0.
    a.bytes[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  return a;
}

// Counts bits as first_bits does, so bit 9 is 0x40 of byte 1. The address is taken by value, and
// the caller's copy keeps its bits.
template <class Address>
Address with_bit_flipped(Address a, int bit) {
  a.bytes[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
  return a;
}

template <class Address>
Address complement(Address a) {
  // The operator ~ works on an int, so the cast cuts the result back to eight bits: 0x0f becomes
  // 0xf0.
  for (auto& byte : a.bytes) byte = static_cast<std::uint8_t>(~byte);
  return a;
}

// Runs every length from 0 to the full width, both included, and compares the masks with
// first_bits, which uses none of the functions under test.
template <class Address>
void check_every_length() {
  constexpr int kWidth = Prefix<Address>::kWidth;
  // With every host bit set, masking has something to clear at each length below the full width,
  // while last_address has to leave the address as it is.
  Address ones{};
  for (auto& byte : ones.bytes) byte = 0xff;
  for (int n = 0; n <= kWidth; ++n) {
    SCOPED_TRACE(n);
    const Prefix<Address> p = must(make_prefix(ones, n));
    EXPECT_EQ(masked(p).address(), first_bits<Address>(n));
    EXPECT_EQ(masked(p).length(), n);
    EXPECT_EQ(first_address(p), first_bits<Address>(n));
    EXPECT_EQ(last_address(p), ones);
    // From the all-zero address the last one is exactly the host bits: for IPv4 and n = 24 that is
    // 0.0.0.255.
    EXPECT_EQ(last_address(must(make_prefix(Address{}, n))), complement(first_bits<Address>(n)));
    EXPECT_EQ(netmask(p), first_bits<Address>(n));
    EXPECT_EQ(netmask_length(first_bits<Address>(n)), n);
    // The last bit inside the network decides, the first one outside does
    // not.
    if (n > 0) {
      EXPECT_FALSE(contains(p, with_bit_flipped(ones, n - 1)));
      // A prefix of full width holds a single address, so overlaps has to give the same answer as
      // contains.
      EXPECT_FALSE(overlaps(p, must(make_prefix(with_bit_flipped(ones, n - 1), kWidth))));
    }
    if (n < kWidth) {
      EXPECT_TRUE(contains(p, with_bit_flipped(ones, n)));
      EXPECT_TRUE(overlaps(p, must(make_prefix(with_bit_flipped(ones, n), kWidth))));
    }
    // A mask with one more bit set past its run, or one bit missing
    // inside it, is no netmask.
    if (n + 1 < kWidth) {
      EXPECT_EQ(netmask_length(with_bit_flipped(first_bits<Address>(n), n + 1)), std::nullopt);
    }
    // With n = 1, clearing bit 0 would leave the all-zero mask, which is valid with length 0. From
    // n = 2 on, a set bit remains behind the gap.
    if (n > 1) {
      EXPECT_EQ(netmask_length(with_bit_flipped(first_bits<Address>(n), 0)), std::nullopt);
    }
  }
}

TEST(MaskArithmetic, Ipv4AtEveryLength) { check_every_length<Ipv4Address>(); }
TEST(MaskArithmetic, Ipv6AtEveryLength) { check_every_length<Ipv6Address>(); }

TEST(Netmask, OfALength) {
  EXPECT_EQ(ipv4_netmask(24), "255.255.255.0"_ipv4);
  EXPECT_EQ(ipv4_netmask(0), "0.0.0.0"_ipv4);
  EXPECT_EQ(ipv4_netmask(32), "255.255.255.255"_ipv4);
  EXPECT_EQ(ipv4_netmask(9), "255.128.0.0"_ipv4);
  EXPECT_EQ(ipv6_netmask(64), "ffff:ffff:ffff:ffff::"_ipv6);
  // One bit past the middle of the address: the first four groups are full, and the 65th bit is
  // the top bit of the fifth group, 8000.
  EXPECT_EQ(ipv6_netmask(65), "ffff:ffff:ffff:ffff:8000::"_ipv6);
  EXPECT_EQ(ipv6_netmask(128), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"_ipv6);
  for (const int bad : {-1, 33}) EXPECT_EQ(ipv4_netmask(bad), std::nullopt);
  for (const int bad : {-1, 129}) EXPECT_EQ(ipv6_netmask(bad), std::nullopt);
}

TEST(Netmask, LengthOfAMask) {
  EXPECT_EQ(netmask_length("255.255.255.0"_ipv4), 24);
  EXPECT_EQ(netmask_length("0.0.0.0"_ipv4), 0);
  EXPECT_EQ(netmask_length("255.255.255.255"_ipv4), 32);
  EXPECT_EQ(netmask_length("255.0.255.0"_ipv4), std::nullopt);
  EXPECT_EQ(netmask_length("0.0.0.255"_ipv4), std::nullopt);  // a host mask
  EXPECT_EQ(netmask_length("255.255.255.254"_ipv4), 31);
  EXPECT_EQ(netmask_length("ffff:ffff:ffff:ffff::"_ipv6), 64);
  // Each 64-bit half is a proper run by itself, 63 ones and then 1 one, but bit 63 between them is
  // clear. A check that judged the halves apart would miss the gap.
  EXPECT_EQ(netmask_length("ffff:ffff:ffff:fffe:8000::"_ipv6), std::nullopt);
  EXPECT_EQ(netmask_length("::1"_ipv6), std::nullopt);
}

// ---- Questions of a network

TEST(FirstAndLast, AreTheMaskedAddressAndEveryHostBitSet) {
  struct Row {
    IpPrefix p;
    IpAddress first;
    IpAddress last;
  };
  for (const Row& row : {
           Row{"192.0.2.77/24"_prefix, "192.0.2.0"_ip, "192.0.2.255"_ip},
           Row{"0.0.0.0/0"_prefix, "0.0.0.0"_ip, "255.255.255.255"_ip},
           Row{"1.2.3.4/32"_prefix, "1.2.3.4"_ip, "1.2.3.4"_ip},
           Row{"10.1.2.3/15"_prefix, "10.0.0.0"_ip, "10.1.255.255"_ip},
           Row{"::/0"_prefix, "::"_ip, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"_ip},
           Row{"2001:db8::1/64"_prefix, "2001:db8::"_ip, "2001:db8::ffff:ffff:ffff:ffff"_ip},
           Row{"2001:db8::1/63"_prefix, "2001:db8::"_ip, "2001:db8:0:1:ffff:ffff:ffff:ffff"_ip},
           Row{"::1/128"_prefix, "::1"_ip, "::1"_ip},
       }) {
    SCOPED_TRACE(to_string(row.p));
    EXPECT_EQ(first_address(row.p), row.first);
    EXPECT_EQ(last_address(row.p), row.last);
    EXPECT_TRUE(contains(row.p, row.first));
    EXPECT_TRUE(contains(row.p, row.last));
    // IpPrefix is a variant, and both of its forms have length(), so one generic lambda serves
    // either family.
    const int length = std::visit([](const auto& form) { return form.length(); }, row.p);
    // Going back from the first address with the same length has to give the masked prefix, not
    // row.p itself, whose address may have host bits set.
    EXPECT_EQ(prefix_of(row.first, length), std::optional<IpPrefix>{masked(row.p)});
  }
}

TEST(Contains, AnAddressOfTheSameFamilyOnly) {
  EXPECT_TRUE(contains("10.0.0.0/8"_prefix, "10.255.0.1"_ip));
  EXPECT_FALSE(contains("10.0.0.0/8"_prefix, "11.0.0.0"_ip));
  EXPECT_FALSE(contains("10.0.0.0/8"_prefix, "9.255.255.255"_ip));
  EXPECT_TRUE(contains("0.0.0.0/0"_prefix, "255.255.255.255"_ip));
  // The other family, whatever its bits, and IPv4-mapped addresses.
  EXPECT_FALSE(contains("0.0.0.0/0"_prefix, "::"_ip));
  EXPECT_FALSE(contains("::/0"_prefix, "0.0.0.0"_ip));
  // An IPv4-mapped address counts as IPv6 here, although its last 32 bits lie in the network. The
  // caller has to pass it through unmapped first to have it matched as IPv4.
  EXPECT_FALSE(contains("10.0.0.0/8"_prefix, "::ffff:10.0.0.1"_ip));
  EXPECT_TRUE(contains("10.0.0.0/8"_prefix, unmapped("::ffff:10.0.0.1"_ipv6)));
  EXPECT_FALSE(contains("::ffff:0:0/96"_prefix, "10.0.0.1"_ip));
  EXPECT_TRUE(contains("::ffff:0:0/96"_prefix, "::ffff:10.0.0.1"_ip));
  // Host bits of the prefix do not matter.
  EXPECT_TRUE(contains("10.9.9.9/8"_ipv4_prefix, "10.0.0.0"_ipv4));
}

TEST(Contains, APrefixInsideAnother) {
  struct Row {
    IpPrefix outer;
    IpPrefix inner;
    bool contains;
    bool overlaps;
  };
  for (const Row& row : {
           Row{"10.0.0.0/8"_prefix, "10.1.0.0/16"_prefix, true, true},
           Row{"10.1.0.0/16"_prefix, "10.0.0.0/8"_prefix, false, true},
           Row{"10.0.0.0/8"_prefix, "10.0.0.0/8"_prefix, true, true},
           Row{"10.0.0.0/8"_prefix, "10.9.9.9/8"_prefix, true, true},
           Row{"10.0.0.0/25"_prefix, "10.0.0.128/25"_prefix, false, false},
           Row{"10.0.0.0/24"_prefix, "10.0.0.128/25"_prefix, true, true},
           Row{"0.0.0.0/0"_prefix, "255.255.255.255/32"_prefix, true, true},
           Row{"0.0.0.0/0"_prefix, "::/0"_prefix, false, false},
           Row{"::/0"_prefix, "0.0.0.0/0"_prefix, false, false},
           Row{"::ffff:0:0/96"_prefix, "10.0.0.0/8"_prefix, false, false},
           Row{"2001:db8::/32"_prefix, "2001:db8:1::/48"_prefix, true, true},
           Row{"2001:db8::/33"_prefix, "2001:db8:8000::/33"_prefix, false, false},
           Row{"::/0"_prefix, "::1/128"_prefix, true, true},
       }) {
    SCOPED_TRACE(to_string(row.outer) + " " + to_string(row.inner));
    EXPECT_EQ(contains(row.outer, row.inner), row.contains);
    EXPECT_EQ(overlaps(row.outer, row.inner), row.overlaps);
    // Overlap is the same from either side, unlike containment: the /8 and /16 rows swap places,
    // and only contains changes its answer.
    EXPECT_EQ(overlaps(row.inner, row.outer), row.overlaps);
  }
}

TEST(PrefixOf, TheNetworkOfALengthThatHoldsAnAddress) {
  // Unlike make_prefix, prefix_of clears the host bits, so the 77 is gone from the result.
  EXPECT_EQ(prefix_of("192.0.2.77"_ipv4, 24), "192.0.2.0/24"_ipv4_prefix);
  EXPECT_EQ(prefix_of("192.0.2.77"_ip, 32), IpPrefix{"192.0.2.77/32"_ipv4_prefix});
  EXPECT_EQ(prefix_of("192.0.2.77"_ip, 0), IpPrefix{"0.0.0.0/0"_ipv4_prefix});
  EXPECT_EQ(prefix_of("2001:db8::1"_ip, 64), IpPrefix{"2001:db8::/64"_ipv6_prefix});
  EXPECT_EQ(prefix_of("192.0.2.77"_ip, 33), std::nullopt);
  EXPECT_EQ(prefix_of("::"_ip, -1), std::nullopt);
}

TEST(Supernet, AtAShorterLength) {
  EXPECT_EQ(supernet("192.0.2.77/24"_ipv4_prefix, 16), "192.0.0.0/16"_ipv4_prefix);
  EXPECT_EQ(supernet("192.0.2.77/24"_ipv4_prefix, 24), "192.0.2.0/24"_ipv4_prefix);
  EXPECT_EQ(supernet("192.0.2.77/24"_ipv4_prefix, 0), "0.0.0.0/0"_ipv4_prefix);
  EXPECT_EQ(supernet("192.0.2.77/24"_ipv4_prefix, 25), std::nullopt);
  // 1 is a valid IPv4 length, but longer than the prefix's own 0. The upper limit is the prefix's
  // length, not the width of the family.
  EXPECT_EQ(supernet("0.0.0.0/0"_ipv4_prefix, 1), std::nullopt);
  EXPECT_EQ(supernet("192.0.2.77/24"_ipv4_prefix, -1), std::nullopt);
  EXPECT_EQ(supernet("2001:db8:1::/48"_prefix, 32), IpPrefix{"2001:db8::/32"_ipv6_prefix});
}

TEST(NextAndPrevious, StopAtTheEndsAndCarryAcrossEveryBoundary) {
  struct Row {
    IpAddress a;
    IpAddress next;
  };
  for (const Row& row : {
           Row{"0.0.0.0"_ip, "0.0.0.1"_ip},
           Row{"1.2.3.255"_ip, "1.2.4.0"_ip},
           Row{"1.255.255.255"_ip, "2.0.0.0"_ip},
           Row{"255.255.255.254"_ip, "255.255.255.255"_ip},
           Row{"::"_ip, "::1"_ip},
           Row{"::ffff"_ip, "::1:0"_ip},
           // Across the two halves of the 128-bit number.
           Row{"::ffff:ffff:ffff:ffff"_ip, "0:0:0:1::"_ip},
           Row{"ffff:ffff:ffff:fffe:ffff:ffff:ffff:ffff"_ip, "ffff:ffff:ffff:ffff::"_ip},
           Row{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"_ip,
               "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"_ip},
       }) {
    SCOPED_TRACE(to_string(row.a));
    EXPECT_EQ(next_address(row.a), row.next);
    EXPECT_EQ(previous_address(row.next), row.a);
  }
  // At the ends the answer is empty instead of wrapping round to the other end of the space.
  EXPECT_EQ(next_address("255.255.255.255"_ipv4), std::nullopt);
  EXPECT_EQ(next_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"_ip), std::nullopt);
  EXPECT_EQ(previous_address("0.0.0.0"_ipv4), std::nullopt);
  EXPECT_EQ(previous_address("::"_ip), std::nullopt);
  // No family change at an end: the last IPv4 address is not followed by ::.
  EXPECT_EQ(next_address("255.255.255.255"_ip), std::nullopt);
}

// ---- Subnets

template <class Address>
std::vector<std::string> texts_of(const SubnetRange<Address>& range, std::size_t at_most = 64) {
  std::vector<std::string> out;
  for (const Prefix<Address>& p : range) {
    // The cap makes it possible to look at the start of a range too large to walk, and it stops a
    // range that never reaches its end. A longer range is cut without notice, so an expected list
    // has to stay below the cap to prove where the range ends.
    if (out.size() == at_most) break;
    out.push_back(to_string(p));
  }
  return out;
}

TEST(Subnets, InOrderAndToTheEndOfTheNetwork) {
  using Texts = std::vector<std::string>;
  // Going from 24 to 26 adds two bits, which gives four networks, 64 addresses apart. The walk
  // starts at the masked address, not at .77.
  EXPECT_EQ(texts_of(must(subnets("192.0.2.77/24"_ipv4_prefix, 26))),
            (Texts{"192.0.2.0/26", "192.0.2.64/26", "192.0.2.128/26", "192.0.2.192/26"}));
  // The last network of the space ends the range rather than wrapping.
  EXPECT_EQ(texts_of(must(subnets("255.255.255.0/24"_ipv4_prefix, 25))),
            (Texts{"255.255.255.0/25", "255.255.255.128/25"}));
  EXPECT_EQ(texts_of(must(subnets("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffc/126"_ipv6_prefix, 127))),
            (Texts{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffc/127",
                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127"}));
  // At its own length, the one masked prefix.
  EXPECT_EQ(texts_of(must(subnets("192.0.2.77/24"_ipv4_prefix, 24))), (Texts{"192.0.2.0/24"}));
  // A block of length 0 is the whole space, 2^32 addresses, so the step to a next block would not
  // fit into 32 bits. The range has to end after its single element.
  EXPECT_EQ(texts_of(must(subnets("0.0.0.0/0"_ipv4_prefix, 0))), (Texts{"0.0.0.0/0"}));
  EXPECT_EQ(texts_of(must(subnets("::/0"_ipv6_prefix, 0))), (Texts{"::/0"}));
  EXPECT_EQ(texts_of(must(subnets("0.0.0.0/0"_ipv4_prefix, 1))),
            (Texts{"0.0.0.0/1", "128.0.0.0/1"}));
  // Across the halves of the 128-bit number.
  EXPECT_EQ(texts_of(must(subnets("::/63"_ipv6_prefix, 65))),
            (Texts{"::/65", "::8000:0:0:0/65", "0:0:0:1::/65", "::1:8000:0:0:0/65"}));
  // The new length has to lie between the prefix's own length and the width of the family. Outside
  // of that there is no range at all, not an empty one.
  EXPECT_EQ(subnets("10.0.0.0/8"_ipv4_prefix, 7), std::nullopt);
  EXPECT_EQ(subnets("10.0.0.0/8"_ipv4_prefix, 33), std::nullopt);
  EXPECT_EQ(subnets("::/0"_ipv6_prefix, 129), std::nullopt);
}

TEST(Subnets, MoreThanAnyCountHolds) {
  const auto all = must(subnets("::/0"_ipv6_prefix, 128));
  // The size is given as a power of two, the new length minus the old one, because 2^128 is one
  // more than a 128-bit integer can hold.
  EXPECT_EQ(all.size_log2(), 128);
  EXPECT_EQ(texts_of(all, 3), (std::vector<std::string>{"::/128", "::1/128", "::2/128"}));
  EXPECT_EQ(must(subnets("10.0.0.0/8"_ipv4_prefix, 32)).size_log2(), 24);
  EXPECT_EQ(must(subnets("10.0.0.0/8"_ipv4_prefix, 8)).size_log2(), 0);
  // Every /32 of a /16, counted, in order and without a gap.
  const auto range = must(subnets("10.1.0.0/16"_ipv4_prefix, 32));
  std::uint32_t n = 0;
  bool in_order = true;
  // n counts the steps and also supplies the two low bytes of the expected address: at n = 258
  // that is 10.1.1.2.
  for (auto it = range.begin(); it != range.end(); ++it, ++n) {
    in_order =
        in_order && (*it).address() == Ipv4Address{{10, 1, std::uint8_t(n >> 8), std::uint8_t(n)}};
  }
  // The count is needed beside in_order, which would stay true if the range stopped early. A /16
  // holds 2^(32 - 16) = 65536 addresses.
  EXPECT_EQ(n, 65536U);
  EXPECT_TRUE(in_order);
}

// Checked at compile time: a forward iterator can be copied and the range walked again from a
// saved position, which standard algorithms may rely on.
static_assert(std::forward_iterator<SubnetRange<Ipv4Address>::Iterator>);
static_assert(std::ranges::forward_range<SubnetRange<Ipv6Address>>);

// ---- Order, hashing, text

TEST(PrefixOrder, FamilyThenAddressThenLength) {
  const std::vector<IpPrefix> ordered{
      "0.0.0.0/0"_prefix,          "10.0.0.0/8"_prefix, "10.0.0.0/9"_prefix, "10.0.0.1/8"_prefix,
      "255.255.255.255/32"_prefix, "::/0"_prefix,       "::/1"_prefix,       "::1/128"_prefix};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1])
        << to_string(ordered[i]) << " " << to_string(ordered[i + 1]);
  }
  const std::unordered_set<IpPrefix> set(ordered.begin(), ordered.end());
  EXPECT_EQ(set.size(), ordered.size());
  EXPECT_TRUE(set.contains("10.0.0.0/9"_prefix));
  EXPECT_FALSE(set.contains("10.0.0.0/10"_prefix));
  // Different values may share a hash in general. This pair differs in its length alone, so it
  // shows that the length goes into the hash.
  EXPECT_NE(std::hash<Ipv4Prefix>{}("10.0.0.0/8"_ipv4_prefix),
            std::hash<Ipv4Prefix>{}("10.0.0.0/9"_ipv4_prefix));
}

}  // namespace
}  // namespace zephryn::net
