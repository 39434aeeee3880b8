// Addresses back to text: the canonical form for the cases that peers have
// got wrong, buffers that are too short, the longest texts, to_string and
// std::format.
#include "zephryn/net/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "judge.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net {
namespace {

using namespace literals;
using testing_support::must;

// to_chars in a constant expression, as a program would use it.
template <Textual T>
consteval std::array<char, max_text_length<T> + 1> text_of(const T& value) {
  // The array starts zeroed and has one char more than to_chars is given, so a NUL follows even
  // the longest text and the checks below can read it from data() alone.
  std::array<char, max_text_length<T> + 1> out{};
  (void)to_chars(out.data(), out.data() + max_text_length<T>, value);
  return out;
}
// The array is a temporary that lives until the end of the full expression, so the view has to be
// compared within the same assertion.
static_assert(std::string_view{text_of("2001:0db8:0:0::1"_ipv6).data()} == "2001:db8::1");
// Brackets, mixed notation, scope and port together, written through the variant type.
static_assert(std::string_view{text_of("[::ffff:1.2.3.4%5]:80"_socket).data()} ==
              "[::ffff:1.2.3.4%5]:80");
static_assert(std::string_view{text_of("10.0.0.1"_ip).data()} == "10.0.0.1");
// The letters become lower case while the prefix length is kept.
static_assert(std::string_view{text_of("2001:0DB8::/32"_prefix).data()} == "2001:db8::/32");

// Parses `text` with whichever reader accepts it: a socket address, a
// prefix or a bare address.
std::string canonical(std::string_view text) {
  // The order of the attempts does not matter as long as no text is accepted by two of these
  // readers, a property that differential_mismatch checks.
  if (const auto socket = parse_socket_address(text)) return to_string(*socket);
  if (const auto prefix = parse_ip_prefix(text)) return to_string(*prefix);
  if (const auto ip = parse_ip_address(text)) return to_string(*ip);
  // Not a text that any row expects, so a row whose input is refused fails visibly.
  return "<rejected>";
}

// Both views point into string literals, which outlive the tests, so a row can be copied without
// owning its text.
struct Row {
  std::string_view text;
  std::string_view canonical;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.text; }

class CanonicalTest : public testing::TestWithParam<Row> {};

TEST_P(CanonicalTest, WritesTheCanonicalForm) {
  // Goes through a reader and back to text, so a fault in either direction can fail a row.
  EXPECT_EQ(canonical(GetParam().text), GetParam().canonical);
}

// The forms peers have got wrong.
INSTANTIATE_TEST_SUITE_P(ZeroRuns, CanonicalTest,
                         testing::Values(Row{"::", "::"}, Row{"::1", "::1"}, Row{"1::", "1::"},
                                         Row{"0:0:0:0:0:0:0:0", "::"},
                                         // The longest run, not the first.
                                         Row{"1:0:0:1:0:0:0:1", "1:0:0:1::1"},
                                         // On a tie, the first.
                                         Row{"1:0:0:1:0:0:1:1", "1::1:0:0:1:1"},
                                         // A single zero group is never compressed.
                                         Row{"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
                                         Row{"0:1:1:1:1:1:1:1", "0:1:1:1:1:1:1:1"},
                                         Row{"1:1:1:1:1:1:1:0", "1:1:1:1:1:1:1:0"},
                                         Row{"1:1:1::1:1:1:1", "1:1:1:0:1:1:1:1"},
                                         Row{"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
                                         Row{"0:0:1::", "0:0:1::"}, Row{"0:0:0:1::", "0:0:0:1::"},
                                         Row{"0:0:0:1:0:0:0:1", "::1:0:0:0:1"},
                                         Row{"1:0:0:0:0:0:0:0", "1::"},
                                         Row{"0:0:0:0:0:0:0:1", "::1"}));

// Only leading zeros are dropped: "0010" becomes "10" and "0100" becomes "100".
INSTANTIATE_TEST_SUITE_P(
    Groups, CanonicalTest,
    testing::Values(Row{"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
                    Row{"FFFF:ABCD::", "ffff:abcd::"}, Row{"0010::0100", "10::100"},
                    Row{"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"}));

// Mixed notation for IPv4-mapped addresses only.
INSTANTIATE_TEST_SUITE_P(EmbeddedIpv4, CanonicalTest,
                         testing::Values(Row{"::ffff:0.0.0.0", "::ffff:0.0.0.0"},
                                         Row{"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
                                         Row{"::FFFF:102:304", "::ffff:1.2.3.4"},
                                         Row{"::1.2.3.4", "::102:304"}, Row{"::0.0.0.1", "::1"},
                                         Row{"::fffe:1.2.3.4", "::fffe:102:304"},
                                         Row{"1::ffff:1.2.3.4", "1::ffff:102:304"},
                                         Row{"64:ff9b::1.2.3.4", "64:ff9b::102:304"}));

// Port and scope lose their leading zeros. The address inside the brackets follows the same rule
// as a bare one: in 1:0:0:1:0:0:0:1 the run of three zero groups is compressed, not the run of
// two.
INSTANTIATE_TEST_SUITE_P(
    Sockets, CanonicalTest,
    testing::Values(Row{"127.0.0.1:8793", "127.0.0.1:8793"}, Row{"0.0.0.0:0", "0.0.0.0:0"},
                    Row{"1.2.3.4:0000080", "1.2.3.4:80"}, Row{"[::1]:8793", "[::1]:8793"},
                    Row{"[::ffff:1.2.3.4%5]:80", "[::ffff:1.2.3.4%5]:80"},
                    Row{"[fe80::1%0003]:80", "[fe80::1%3]:80"},
                    // A scope of 0 is the same value as none.
                    Row{"[fe80::1%0]:80", "[fe80::1]:80"},
                    Row{"[1:0:0:1:0:0:0:1%4294967295]:65535", "[1:0:0:1::1%4294967295]:65535"}));

// A zero octet is written as one "0", and the zeros inside 100 stay.
INSTANTIATE_TEST_SUITE_P(Ipv4, CanonicalTest,
                         testing::Values(Row{"0.0.0.0", "0.0.0.0"},
                                         Row{"255.255.255.255", "255.255.255.255"},
                                         Row{"10.0.100.9", "10.0.100.9"}));

// The address in its canonical form, "/", the length; host bits as they are.
INSTANTIATE_TEST_SUITE_P(Prefixes, CanonicalTest,
                         testing::Values(Row{"0.0.0.0/0", "0.0.0.0/0"},
                                         Row{"192.0.2.77/24", "192.0.2.77/24"},
                                         Row{"255.255.255.255/32", "255.255.255.255/32"},
                                         Row{"::/0", "::/0"}, Row{"::1/128", "::1/128"},
                                         Row{"2001:0DB8:0:0::/32", "2001:db8::/32"},
                                         Row{"::ffff:1.2.3.4/96", "::ffff:1.2.3.4/96"},
                                         Row{"::1.2.3.4/100", "::102:304/100"},
                                         Row{"1:0:0:1:0:0:0:1/9", "1:0:0:1::1/9"}));

// The longest text of each type, which is its max_text_length.
TEST(ToChars, TheLongestTextOfEachTypeFitsItsMaximumExactly) {
  // Eight groups of four digits and seven colons make 39 characters, and no group is zero, so
  // nothing is compressed. Brackets, "%", ten scope digits, ":" and five port digits bring the
  // socket text to 58. The IPv4 counterpart has 15 and 21.
  const SocketAddressV6 v6 = "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%4294967295]:65535"_socket_v6;
  const SocketAddressV4 v4 = "255.255.255.255:65535"_socket_v4;
  EXPECT_EQ(to_string(v4.address).size(), max_text_length<Ipv4Address>);
  EXPECT_EQ(to_string(v6.address).size(), max_text_length<Ipv6Address>);
  // A variant needs room for its longest form, so its maximum is measured with the IPv6 form, here
  // and for sockets and prefixes below.
  EXPECT_EQ(to_string(IpAddress{v6.address}).size(), max_text_length<IpAddress>);
  EXPECT_EQ(to_string(v4).size(), max_text_length<SocketAddressV4>);
  EXPECT_EQ(to_string(v6).size(), max_text_length<SocketAddressV6>);
  EXPECT_EQ(to_string(SocketAddress{v6}).size(), max_text_length<SocketAddress>);
  // 128 is the longest IPv6 length in digits, giving 39 + 4 = 43 characters; 32 does the same for
  // IPv4 with 15 + 3 = 18.
  const Ipv6Prefix p6 = must(make_prefix(v6.address, 128));
  EXPECT_EQ(to_string(must(make_prefix(v4.address, 32))).size(), max_text_length<Ipv4Prefix>);
  EXPECT_EQ(to_string(p6).size(), max_text_length<Ipv6Prefix>);
  EXPECT_EQ(to_string(IpPrefix{p6}).size(), max_text_length<IpPrefix>);
}

// Every buffer shorter than the text fails, reports value_too_large and
// leaves the buffer untouched; one of the exact size takes the whole text.
template <Textual T>
void expect_exact_fit(const T& value, std::string_view text) {
  // Runs from an empty buffer to one char more than needed. For "::/0" sizes 0 to 3 must fail, and
  // 4 and 5 must succeed.
  for (std::size_t size = 0; size <= text.size() + 1; ++size) {
    // One char more than to_chars is told about, so that a write just past the end changes a '#'
    // and is noticed.
    std::string buffer(size + 1, '#');
    char* const first = buffer.data();
    const std::to_chars_result r = to_chars(first, first + size, value);
    if (size < text.size()) {
      EXPECT_EQ(r.ec, std::errc::value_too_large) << text << " in " << size;
      // On failure ptr is the end of the buffer, as with std::to_chars.
      EXPECT_EQ(r.ptr, first + size);
      // The whole buffer is compared, so even a first part that would have fitted may not be
      // written before the call fails.
      EXPECT_EQ(buffer, std::string(size + 1, '#')) << "written to a short buffer";
    } else {
      // Must leave the function on failure, because r.ptr marks the end of the text only after a
      // success.
      ASSERT_EQ(r.ec, std::errc{}) << text << " in " << size;
      EXPECT_EQ(std::string_view(first, r.ptr), text);
      // Everything after the text is still '#', so no terminating NUL is written either: "::" with
      // size 3 leaves "::##".
      EXPECT_EQ(buffer.substr(text.size()), std::string(size + 1 - text.size(), '#'))
          << "written past the text";
    }
  }
}

// Takes each address, socket and prefix type once, variants included. The longer texts have
// several parts, so the short sizes end in the middle of a group, an octet, a scope or a port.
TEST(ToChars, AShortBufferFailsAndGetsNothing) {
  expect_exact_fit("1.2.3.4"_ipv4, "1.2.3.4");
  expect_exact_fit("::ffff:1.2.3.4"_ipv6, "::ffff:1.2.3.4");
  expect_exact_fit("::"_ip, "::");
  expect_exact_fit("10.0.0.1:80"_socket_v4, "10.0.0.1:80");
  expect_exact_fit("[fe80::1%3]:80"_socket_v6, "[fe80::1%3]:80");
  expect_exact_fit("[::1]:0"_socket, "[::1]:0");
  expect_exact_fit("10.0.0.0/8"_ipv4_prefix, "10.0.0.0/8");
  expect_exact_fit("::ffff:1.2.3.4/128"_ipv6_prefix, "::ffff:1.2.3.4/128");
  expect_exact_fit("::/0"_prefix, "::/0");
}

// The text has no place for flow_info, so two values that differ only there give the same text,
// and reading it back cannot restore the field.
TEST(ToChars, FlowInformationIsNotWritten) {
  SocketAddressV6 a = "[::1]:80"_socket_v6;
  a.flow_info = 12345;
  EXPECT_EQ(to_string(a), "[::1]:80");
}

// Here the caller gives no buffer and no size, and the text must still be the canonical one.
TEST(ToString, IsTheTextOfToChars) {
  EXPECT_EQ(to_string("127.0.0.1:8793"_socket), "127.0.0.1:8793");
  EXPECT_EQ(to_string("1:0:0:1:0:0:0:1"_ipv6), "1:0:0:1::1");
  EXPECT_EQ(to_string("0.0.0.0"_ip), "0.0.0.0");
}

#if defined(__cpp_lib_format)
// Built only where the standard library has std::format. The "{}" strings are checked at compile
// time, so the formatters must also be able to parse their specification there.
TEST(Format, WritesTheTextAndTakesNoSpecification) {
  EXPECT_EQ(std::format("{}", "[fe80::1%3]:80"_socket), "[fe80::1%3]:80");
  EXPECT_EQ(std::format("<{}> <{}>", "10.0.0.1"_ipv4, "::1"_ip), "<10.0.0.1> <::1>");
  EXPECT_EQ(std::format("{}", "1.2.3.4:5"_socket_v4), "1.2.3.4:5");
  EXPECT_EQ(std::format("{}", "::ffff:1.2.3.4"_ipv6), "::ffff:1.2.3.4");
  EXPECT_EQ(std::format("{}", "[::1]:1"_socket_v6), "[::1]:1");
  EXPECT_EQ(std::format("{}", "0.0.0.0"_ip), "0.0.0.0");
  EXPECT_EQ(std::format("{}", "10.0.0.0/8"_prefix), "10.0.0.0/8");
  EXPECT_EQ(std::format("{} {}", "10.0.0.1/8"_ipv4_prefix, "::/0"_ipv6_prefix), "10.0.0.1/8 ::/0");
  // A named variable, since std::make_format_args takes lvalue references in current standard
  // libraries and a literal would not bind to them.
  const auto address = "::1"_ipv6;
  // std::format would refuse this specification at compile time; std::vformat reads it at run
  // time, where the refusal can be caught as an exception.
  EXPECT_THROW((void)std::vformat("{:x}", std::make_format_args(address)), std::format_error);
  // Fill, alignment and width are refused as well, not only a type letter, so padding has to be
  // applied to the result of to_string.
  EXPECT_THROW((void)std::vformat("{:>20}", std::make_format_args(address)), std::format_error);
}
#endif

}  // namespace
}  // namespace zephryn::net
