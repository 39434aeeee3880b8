// Lists as people write them: the lines that are entries, those that are
// none and why, and the normal form made as entries come, in order or not,
// against collapse() of every entry.
#include "zephryn/net/address_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net {
namespace {

// An entry as text, "FIRST-LAST"; "" for no entry, "E:why" for an error.
std::string text_of(const ParsedLine& p) {
  // The error is looked at first, so an entry is read only from a line without one. A line with
  // neither, such as a comment, gives the empty string.
  if (p.error) return "E:" + std::string{message(*p.error)};
  if (!p.entry) return "";
  return std::visit(
      [](const auto& span) { return to_string(span.first) + "-" + to_string(span.last); },
      *p.entry);
}

// `parsed` is what text_of() makes of the result, so one column holds all three outcomes: a span,
// "" for no entry, or "E:" and the message. The views point at string literals and stay valid
// until the tests run.
struct LineRow {
  std::string_view line;
  std::string_view parsed;
};

// GoogleTest finds this by argument-dependent lookup and shows the line itself when a row fails.
void PrintTo(const LineRow& row, std::ostream* os) { *os << '"' << row.line << '"'; }

class LineTest : public testing::TestWithParam<LineRow> {};

TEST_P(LineTest, ReadsTheLine) {
  EXPECT_EQ(text_of(parse_list_line(GetParam().line)), GetParam().parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LineTest,
    testing::Values(LineRow{"10.0.0.0/8", "10.0.0.0-10.255.255.255"},
                    LineRow{"10.1.2.3/8", "10.0.0.0-10.255.255.255"},  // host bits
                    LineRow{"192.0.2.7", "192.0.2.7-192.0.2.7"},
                    LineRow{"0.0.0.0/0", "0.0.0.0-255.255.255.255"},
                    LineRow{"2001:db8::/32", "2001:db8::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
                    LineRow{"::1", "::1-::1"}, LineRow{"::/128", "::-::"},
                    LineRow{"1.2.3.4-1.2.3.9", "1.2.3.4-1.2.3.9"},
                    LineRow{"1.2.3.4 - 1.2.3.9", "1.2.3.4-1.2.3.9"},
                    LineRow{"1.2.3.4\t-\t1.2.3.9", "1.2.3.4-1.2.3.9"},
                    LineRow{"1.2.3.4 -1.2.3.9", "1.2.3.4-1.2.3.9"},
                    LineRow{"1.2.3.4-1.2.3.4", "1.2.3.4-1.2.3.4"},
                    LineRow{"::1-::ffff", "::1-::ffff"}));

// A # ends the entry even with no blank before it, and a carriage return at the end is dropped, so
// lines from a CRLF file read the same. Where nothing is left, the result is neither an entry nor
// an error.
INSTANTIATE_TEST_SUITE_P(
    Around, LineTest,
    testing::Values(LineRow{"10.0.0.0/8 # the office", "10.0.0.0-10.255.255.255"},
                    LineRow{"10.0.0.0/8#x", "10.0.0.0-10.255.255.255"},
                    LineRow{"  10.0.0.0/8\t", "10.0.0.0-10.255.255.255"},
                    LineRow{"10.0.0.0/8\r", "10.0.0.0-10.255.255.255"},
                    LineRow{"10.0.0.0/8 \r", "10.0.0.0-10.255.255.255"}, LineRow{"", ""},
                    LineRow{"   \t", ""}, LineRow{"# a comment", ""},
                    LineRow{"  # an indented one", ""}, LineRow{"\r", ""}, LineRow{"#", ""}));

INSTANTIATE_TEST_SUITE_P(
    NotEntries, LineTest,
    testing::Values(LineRow{"010.0.0.1", "E:not an address, prefix or range"},
                    LineRow{"1.2.3.4/08", "E:not an address, prefix or range"},
                    LineRow{"1.2.3.4/255.255.255.0", "E:not an address, prefix or range"},
                    LineRow{"10.0.0.0/33", "E:not an address, prefix or range"},
                    LineRow{"::/129", "E:not an address, prefix or range"},
                    LineRow{"1.2.3.4/", "E:not an address, prefix or range"},
                    LineRow{"1.2.3.4 5", "E:not an address, prefix or range"},
                    LineRow{"10.0.0.0 /8", "E:not an address, prefix or range"},
                    LineRow{"localhost", "E:not an address, prefix or range"},
                    LineRow{"fe80::1%3", "E:not an address, prefix or range"},
                    LineRow{"[::1]", "E:not an address, prefix or range"},
                    LineRow{"1.2.3.4-", "E:not an address, prefix or range"},
                    LineRow{"-1.2.3.4", "E:not an address, prefix or range"},
                    LineRow{"1.2.3.4--1.2.3.5", "E:not an address, prefix or range"},
                    LineRow{"1.2.3.0/24-1.2.4.0/24", "E:not an address, prefix or range"},
                    LineRow{"1.2.3.9-1.2.3.4", "E:a range whose first address is past its last"},
                    LineRow{"::2-::1", "E:a range whose first address is past its last"},
                    LineRow{"1.2.3.4-::1", "E:a range of an IPv4 and an IPv6 address"},
                    LineRow{"::1 - 1.2.3.4", "E:a range of an IPv4 and an IPv6 address"}));

// The text is what remains after the blanks, the comment and the carriage return are cut, and it
// is kept although the length 33 makes the line an error.
TEST(Line, KeepsTheEntrysTextForMessages) {
  EXPECT_EQ(parse_list_line("  10.0.0.0/33  # too long\r").text, "10.0.0.0/33");
}

// ---- The normal form as entries come

template <class Address>
EntryRange<Address> random_span(std::mt19937_64& r, bool small) {
  constexpr int kWidth = Prefix<Address>::kWidth;
  Address first;
  for (auto& b : first.bytes) b = static_cast<std::uint8_t>(r());
  // Near each other, so that they touch, overlap and nest.
  first.bytes[0] = 10;
  if (kWidth == 128) first.bytes[1] = 0;
  // Small spans get lengths 25 to 32 for IPv4 and 121 to 128 for IPv6; the others start at 13 and
  // 109.
  const int length = kWidth - static_cast<int>(r() % (small ? 8 : 20));
  const auto p = *prefix_of(first, length);
  if (r() % 3 == 0) return {first_address(p), last_address(p)};
  Address last = last_address(p);
  for (auto k = r() % 40; k != 0; --k) {
    if (const auto next = next_address(last)) last = *next;
  }
  return {first_address(p), last};
}

// The expected result: all spans are split into prefixes first and collapsed once, whatever order
// they came in.
template <class Address>
std::vector<Prefix<Address>> collapsed(const std::vector<EntryRange<Address>>& spans) {
  std::vector<Prefix<Address>> all;
  for (const auto& s : spans) (void)summarize_range(s.first, s.last, std::back_inserter(all));
  // collapse() works in place and returns how many prefixes remain; the resize cuts off the rest.
  all.resize(collapse(all));
  return all;
}

// compact_at: how many prefixes out of order the builder holds before it
// first collapses them (its own default is far beyond these lists).
template <class Address>
void check_builder(std::uint64_t seed, std::size_t compact_at) {
  // The seed is fixed and named in the failure message with round and shape, so a failing list can
  // be made again with the same standard library; std::shuffle may draw differently in another.
  std::mt19937_64 r{seed};
  for (int round = 0; round < 300; ++round) {
    std::vector<EntryRange<Address>> spans;
    // From 1 to 200 spans, so the list is never empty; even rounds take the small ones.
    for (int i = 0, n = 1 + static_cast<int>(r() % 200); i < n; ++i) {
      spans.push_back(random_span<Address>(r, round % 2 == 0));
    }
    // In order (as a table written out sorted), then in order with one
    // entry out of place, then shuffled.
    std::sort(spans.begin(), spans.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each shape alters the list the one before left behind. With 5 spans, shape 1 swaps the
    // entries at 2 and 4; lists of one or two stay sorted until the shuffle.
    for (int shape = 0; shape < 3; ++shape) {
      if (shape == 1 && spans.size() > 2) std::swap(spans[spans.size() / 2], spans.back());
      if (shape == 2) std::shuffle(spans.begin(), spans.end(), r);
      FamilyListBuilder<Address> builder{compact_at};
      for (const auto& s : spans) builder.add(s);
      const auto got = builder.finish();
      // Checked apart from the comparison, which would also pass if both sides were wrong in the
      // same way.
      ASSERT_TRUE(is_normal(std::span<const Prefix<Address>>{got}));
      ASSERT_EQ(got, collapsed(spans))
          << "seed " << seed << ", round " << round << ", shape " << shape;
    }
  }
}

TEST(Builder, Ipv4MakesTheNormalFormInOrderOrNot) { check_builder<Ipv4Address>(1, 1 << 20); }
TEST(Builder, Ipv6MakesTheNormalFormInOrderOrNot) { check_builder<Ipv6Address>(2, 1 << 20); }

// Collapsed on the way every few prefixes: a compaction that lost or
// kept a prefix shows in the result.
TEST(Builder, Ipv4CollapsesOnTheWay) { check_builder<Ipv4Address>(3, 7); }
// Shuffled lists soon pass a threshold of 7, as they hold up to 200 spans and one span may need
// several prefixes.
TEST(Builder, Ipv6CollapsesOnTheWay) { check_builder<Ipv6Address>(4, 7); }

// The command's own sort of long IPv4 lists against std::sort, on keys
// whose every bit counts: addresses over the whole space and near its
// ends, every length, duplicates.
TEST(Builder, SortsLongIpv4ListsByAddressThenLength) {
  std::mt19937_64 r{5};
  std::vector<Ipv4Prefix> list;
  for (int i = 0; i < 100'000; ++i) {
    Ipv4Address a;
    for (auto& b : a.bytes) b = static_cast<std::uint8_t>(r());
    // Where i divides by both 7 and 11, the line for the low end runs last and wins.
    if (i % 7 == 0) a.bytes = {255, 255, 255, static_cast<std::uint8_t>(r() % 4)};
    if (i % 11 == 0) a.bytes = {0, 0, 0, static_cast<std::uint8_t>(r() % 4)};
    list.push_back(*make_prefix(a, static_cast<int>(r() % 33)));
    // Repeats a random entry, possibly the one just added. push_back() must accept an element of
    // its own vector even when it reallocates.
    if (i % 13 == 0) list.push_back(list[r() % list.size()]);
  }
  auto want = list;
  // Entries that tie here are equal in both fields, so the expected order is unique although
  // std::sort is not stable.
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.address() != b.address() ? a.address() < b.address() : a.length() < b.length();
  });
  sort_ipv4_prefixes(list);
  EXPECT_EQ(list, want);
}

TEST(Builder, MergesTouchingAndNestedEntriesInOrder) {
  ListBuilder b;
  for (const char* line : {"10.0.0.0/25", "10.0.0.128/25", "10.0.0.7", "10.0.1.0-10.0.1.255",
                           "10.0.3.0/24", "::1", "::2"}) {
    b.add(*parse_list_line(line).entry);
  }
  const AddressList list = b.finish();
  std::string text;
  for (const auto& p : list.v4) text += to_string(p) + " ";
  for (const auto& p : list.v6) text += to_string(p) + " ";
  EXPECT_EQ(text, "10.0.0.0/23 10.0.3.0/24 ::1/128 ::2/128 ");
}

TEST(Builder, TakesTheWholeSpaceAndItsEnds) {
  ListBuilder b;
  for (const char* line : {"255.255.255.255", "0.0.0.0/1", "128.0.0.0-255.255.255.254",
                           "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::/0"}) {
    b.add(*parse_list_line(line).entry);
  }
  const AddressList list = b.finish();
  ASSERT_EQ(list.v4.size(), 1U);
  EXPECT_EQ(to_string(list.v4[0]), "0.0.0.0/0");
  ASSERT_EQ(list.v6.size(), 1U);
  EXPECT_EQ(to_string(list.v6[0]), "::/0");
}

}  // namespace
}  // namespace zephryn::net
