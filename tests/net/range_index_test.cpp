// The IPv6 intervals under the prefix tables' value lookup: the intervals
// a list of prefixes makes and their merging, the search tree against a
// sorted array's own rank at every key and between, on the sizes where a
// node or a level fills up, and the intervals' first level, tree and side
// lists on the cases that show each wrong, with every kind of compare the
// CPU has. Every path against the scan model is in prefix_map_test.cpp.
#include "zephryn/net/detail/range_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "judge.hpp"
#include "prefix_map_model.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net::detail {
namespace {

using namespace literals;
using testing_support::isa_name;
using testing_support::isas_here;
using testing_support::must;

// ---- Intervals

Ipv6Prefix p6(std::string_view text) { return std::get<Ipv6Prefix>(*parse_ip_prefix(text)); }
Uint128 at(std::string_view address) { return bits_of(*parse_ipv6_address(address)); }

// "START=LABEL ..." for a list of intervals.
std::string listed(const IntervalList<Uint128>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.starts.size(); ++i) {
    out += to_string(address_of<Ipv6Address>(list.starts[i])) + "=" +
           std::to_string(list.labels[i]) + " ";
  }
  return out;
}

TEST(Intervals, AreCutAtEachPrefixsEndsAndTakeTheInnermostLabel) {
  // Nested from the same first address (the inner one's start wins), a
  // sibling starting where the one before ends, and one ending at the end
  // of the space.
  const std::vector<Ipv6Prefix> prefixes = {p6("2001:db8::/32"), p6("2001:db8::/48"),
                                            p6("2001:db8:1::/48"), p6("ffff::/16")};
  EXPECT_EQ(listed(intervals_of(std::span<const Ipv6Prefix>{prefixes}, 10)),
            "::=0 2001:db8::=12 2001:db8:1::=13 2001:db8:2::=11 2001:db9::=0 ffff::=14 ");
}

TEST(Intervals, TheDefaultRouteAloneIsOneInterval) {
  const std::vector<Ipv6Prefix> prefixes = {p6("::/0")};
  EXPECT_EQ(listed(intervals_of(std::span<const Ipv6Prefix>{prefixes}, 0)), "::=1 ");
}

TEST(Intervals, MergeNeighboursOfOneLabelAndNoOthers) {
  IntervalList<Uint128> list;
  for (const auto& [start, label] : std::vector<std::pair<std::string_view, Label>>{
           {"::", 0}, {"1::", 1}, {"2::", 2}, {"3::", 3}, {"4::", 4}, {"5::", 5}}) {
    list.append(at(start), label);
  }
  // 1 and 2 become one value, 3 and 4 another; 4 and 5 stay apart.
  const auto values = relabeled(list, [](Label l) { return l == 0 ? 0 : (l + 1) / 2; });
  EXPECT_EQ(listed(values), "::=0 1::=1 3::=2 5::=3 ");
  const auto same = merged(list, [](Label a, Label b) { return a != 0 && a / 2 == b / 2; });
  EXPECT_EQ(listed(same), "::=0 1::=1 2::=2 4::=4 ");
}

// ---- The search tree

// Its ranks against std::lower_bound at every key, one below and one
// above, and at the ends of the space.
void check_tree(const std::vector<std::uint64_t>& keys) {
  const SearchTree tree{keys};
  std::vector<std::uint64_t> probes = {0, 1, ~std::uint64_t{0}, ~std::uint64_t{0} - 1};
  for (const std::uint64_t k : keys) probes.insert(probes.end(), {k - 1, k, k + 1});
  for (const std::uint64_t x : probes) {
    const auto want = static_cast<std::size_t>(std::ranges::lower_bound(keys, x) - keys.begin());
    ASSERT_EQ(tree.rank<PortableCompare>(x), want) << keys.size() << " keys, at " << x;
#if defined(ZEPHRYN_NET_X86)
    if (supports(Isa::Avx2)) {
      ASSERT_EQ(tree.rank<Avx2Compare>(x), want);
    }
    if (supports(Isa::Avx512)) {
      ASSERT_EQ(tree.rank<Avx512Compare>(x), want);
    }
#endif
    std::size_t many = 0;
    tree.rank_many<PortableCompare>(&x, 1, &many);
    ASSERT_EQ(many, want) << keys.size() << " keys, at " << x << ", a level at a time";
  }
}

class SearchTreeTest : public testing::TestWithParam<std::size_t> {};

TEST_P(SearchTreeTest, RanksAsTheSortedKeysDo) {
  std::mt19937_64 random{GetParam()};
  std::vector<std::uint64_t> keys(GetParam());
  for (auto& k : keys) k = random();
  // The top bit of both halves, so that the bias shows, and the ends.
  if (keys.size() > 2) {
    keys[0] = 0;
    keys[1] = ~std::uint64_t{0};
    keys[2] = std::uint64_t{1} << 63;
  }
  std::ranges::sort(keys);
  keys.erase(std::ranges::unique(keys).begin(), keys.end());
  check_tree(keys);
}

// A node's eight keys and one more, a level of nine nodes (72 keys) and
// one more, two full levels (648) and one more.
INSTANTIATE_TEST_SUITE_P(Sizes, SearchTreeTest,
                         testing::Values(0, 1, 7, 8, 9, 16, 17, 71, 72, 73, 80, 81, 647, 648, 649,
                                         5832, 5833, 20000));

TEST(SearchTree, DepthGrowsWhenALevelIsFull) {
  const auto depth = [](std::size_t n) {
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = 2 * i + 1;
    return SearchTree{keys}.depth();
  };
  EXPECT_EQ(depth(0), 1);
  EXPECT_EQ(depth(8), 1);
  EXPECT_EQ(depth(9), 2);
  EXPECT_EQ(depth(72), 2);
  EXPECT_EQ(depth(73), 3);
  EXPECT_EQ(depth(648), 3);
  EXPECT_EQ(depth(649), 4);
}

// ---- The intervals of IPv6

// A table's labels for `probes` on every path: each kind of compare
// alone and in spans, which must agree with the portable search.
std::vector<Label> answers(const Ipv6Ranges& ranges, const std::vector<Ipv6Address>& probes) {
  std::vector<Label> out;
  out.reserve(probes.size());
  for (const Ipv6Address& a : probes) out.push_back(ranges.find_with<PortableCompare>(a));
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(ranges.find(probes[i]), out[i]) << to_string(probes[i]);
#if defined(ZEPHRYN_NET_X86)
    if (supports(Isa::Avx2)) {
      EXPECT_EQ(ranges.find_with<Avx2Compare>(probes[i]), out[i]);
    }
    if (supports(Isa::Avx512)) {
      EXPECT_EQ(ranges.find_with<Avx512Compare>(probes[i]), out[i]);
    }
#endif
  }
  for (const Isa isa : isas_here()) {
    std::vector<Label> many(probes.size(), 0xdead);
    ranges.find_many(probes.data(), probes.size(), many.data(), isa);
    EXPECT_EQ(many, out) << isa_name(isa);
  }
  return out;
}

// The ranges of "PREFIX=LABEL" words, labelled so (not by entry).
Ipv6Ranges ranges_of(std::initializer_list<std::pair<std::string_view, Label>> table) {
  std::vector<std::pair<Ipv6Prefix, Label>> sorted;
  for (const auto& [text, label] : table) sorted.emplace_back(p6(text), label);
  std::ranges::sort(sorted);
  std::vector<Ipv6Prefix> prefixes;
  prefixes.reserve(sorted.size());
  for (const auto& e : sorted) prefixes.push_back(e.first);
  return Ipv6Ranges{relabeled(intervals_of(std::span<const Ipv6Prefix>{prefixes}, 0),
                              [&](Label l) { return l == 0 ? 0 : sorted[l - 1].second; })};
}

std::vector<Ipv6Address> addresses(std::initializer_list<std::string_view> texts) {
  std::vector<Ipv6Address> out;
  out.reserve(texts.size());
  for (const auto t : texts) out.push_back(*parse_ipv6_address(t));
  return out;
}

TEST(Ipv6Ranges, TheEmptyTableAnswersNothingAndHoldsNothing) {
  const Ipv6Ranges none;
  EXPECT_EQ(none.memory_bytes(), 0U);
  EXPECT_EQ(
      answers(none, addresses({"::", "2001:db8::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"})),
      (std::vector<Label>{0, 0, 0}));
}

// A small table's first level takes eight bits: blocks of a /8.
TEST(Ipv6Ranges, AnswerAtTheEdgesOfTheFirstLevelsBlocks) {
  // 2000::/8 is a block of its own; 21ff::/16 ends at its block's last
  // address, 2200::/16 starts at the next block's first; a /128 on the
  // last address of a block, and one on the first of the next.
  const Ipv6Ranges r = ranges_of({{"2000::/8", 1},
                                  {"21ff::/16", 2},
                                  {"2200::/16", 3},
                                  {"23ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128", 4},
                                  {"2400::/128", 5}});
  ASSERT_EQ(r.direct_bits(), 8);
  // A block that only its first address cuts is answered at the first
  // level; the one that a start inside cuts is searched.
  EXPECT_EQ(r.direct(0x2000'0000'0000'0000U), Ipv6Ranges::kLeaf | 1);
  EXPECT_EQ(r.direct(0x2100'0000'0000'0000U), 0U);
  EXPECT_EQ(answers(r, addresses({"1fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                  "2000::", "20ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                  "2100::", "21fe:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                  "21ff::", "21ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                  "2200::", "2200:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                                  "2201::", "23ff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
                                  "23ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2400::", "2400::1"})),
            (std::vector<Label>{0, 1, 1, 0, 0, 2, 2, 3, 3, 0, 0, 4, 5, 0}));
}

// Prefixes of /64 live in the tree, longer ones in a side of their /64.
TEST(Ipv6Ranges, TakeThePrefixesPastSixtyFourFromTheSidePath) {
  const Ipv6Ranges r = ranges_of({{"2001:db8::/48", 1},
                                  {"2001:db8::/64", 2},
                                  {"2001:db8:0:1::/65", 3},
                                  {"2001:db8:0:1:8000::/65", 4},
                                  {"2001:db8:0:2::/128", 5},
                                  {"2001:db8:0:2:ffff:ffff:ffff:ffff/128", 6},
                                  {"2001:db8:0:3:8000::1/128", 7}});
  EXPECT_EQ(r.sides(), 3U);
  EXPECT_EQ(
      answers(r, addresses({"2001:db8::", "2001:db8::ffff:ffff:ffff:ffff", "2001:db8:0:1::",
                            "2001:db8:0:1:7fff:ffff:ffff:ffff", "2001:db8:0:1:8000::",
                            "2001:db8:0:1:ffff:ffff:ffff:ffff", "2001:db8:0:2::", "2001:db8:0:2::1",
                            "2001:db8:0:2:ffff:ffff:ffff:fffe", "2001:db8:0:2:ffff:ffff:ffff:ffff",
                            "2001:db8:0:3::", "2001:db8:0:3:8000::", "2001:db8:0:3:8000::1",
                            "2001:db8:0:3:8000::2", "2001:db8:0:4::", "2001:db8:1::"})),
      (std::vector<Label>{2, 2, 3, 3, 4, 4, 5, 1, 1, 6, 1, 1, 7, 1, 1, 0}));
}

TEST(Ipv6Ranges, KeepASideAtTheLastSixtyFourOfTheSpace) {
  const Ipv6Ranges r = ranges_of(
      {{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128", 1}, {"ffff:ffff:ffff:ffff::/65", 2}});
  EXPECT_EQ(
      answers(r, addresses({"ffff:ffff:ffff:fffe:ffff:ffff:ffff:ffff",
                            "ffff:ffff:ffff:ffff::", "ffff:ffff:ffff:ffff:7fff:ffff:ffff:ffff",
                            "ffff:ffff:ffff:ffff:8000::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
                            "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"})),
      (std::vector<Label>{0, 2, 2, 0, 0, 1}));
}

// Labels past 2^15 - 1, or sides past it, make the labels four bytes and
// the side flag their top bit.
TEST(Ipv6Ranges, WidenTheirLabelsForLargeNumbers) {
  EXPECT_FALSE(ranges_of({{"2001:db8::/32", 0x7fff}}).wide());
  const Ipv6Ranges wide =
      ranges_of({{"2001:db8::/32", 0x8000}, {"2001:db8::/96", 0x123456}, {"2001:db8::1/128", 3}});
  EXPECT_TRUE(wide.wide());
  EXPECT_EQ(answers(wide, addresses({"2001:db8:1::", "2001:db8::2", "2001:db8::1", "::"})),
            (std::vector<Label>{0x8000, 0x123456, 3, 0}));
}

// Far more sides than a narrow label can number.
TEST(Ipv6Ranges, NumberSidesPastNarrowLabels) {
  std::vector<std::pair<Ipv6Prefix, Label>> table;
  for (std::uint64_t i = 0; i < 40000; ++i) {
    const Uint128 base{0x2001'0db8'0000'0000U + i, 0};
    table.emplace_back(must(make_prefix(address_of<Ipv6Address>(base), 64)), 1);
    table.emplace_back(must(make_prefix(address_of<Ipv6Address>(base + 1), 128)), 2);
  }
  std::ranges::sort(table);
  std::vector<Ipv6Prefix> prefixes;
  prefixes.reserve(table.size());
  for (const auto& e : table) prefixes.push_back(e.first);
  const Ipv6Ranges r{relabeled(intervals_of(std::span<const Ipv6Prefix>{prefixes}, 0),
                               [&](Label l) { return l == 0 ? 0 : table[l - 1].second; })};
  EXPECT_EQ(r.sides(), 40000U);
  EXPECT_TRUE(r.wide());
  std::vector<Ipv6Address> probes;
  std::vector<Label> want;
  for (const std::uint64_t i : {0U, 1U, 32767U, 32768U, 39999U}) {
    const Uint128 base{0x2001'0db8'0000'0000U + i, 0};
    for (const std::uint64_t low : {0U, 1U, 2U}) {
      probes.push_back(address_of<Ipv6Address>(base + low));
      want.push_back(low == 1 ? 2 : 1);
    }
  }
  EXPECT_EQ(answers(r, probes), want);
}

}  // namespace
}  // namespace zephryn::net::detail
