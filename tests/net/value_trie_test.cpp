// The IPv4 value lookup under the prefix tables: what its layout promises
// (one shared leaf for blocks of one value, 16-bit leaves until they run
// out), and its answers at the places where a fixed-stride trie goes
// wrong: every address of a cut /24 and of a cut four-address slot, the
// ends of the space and of a first-level block, on every path (the single
// lookup as a program takes it, with the portable and the builtin
// population count, and the span lookups), with the first level of a
// small table and of a large one. Every path against the scan model is in
// prefix_map_test.cpp.
#include "zephryn/net/detail/value_trie.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prefix_map_model.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net::detail {
namespace {

using testing_support::BuiltinCount;

Ipv4Prefix p4(std::string_view text) { return std::get<Ipv4Prefix>(*parse_ip_prefix(text)); }

// The trie of "PREFIX=LABEL" pairs (labelled so, not by entry), answering
// each label l as `answers[l]` when there are answers.
Ipv4ValueTrie trie_of(const std::vector<std::pair<std::string_view, Label>>& table, int bits = 0,
                      const std::vector<Label>& answers = {}) {
  std::vector<std::pair<Ipv4Prefix, Label>> sorted;
  sorted.reserve(table.size());
  for (const auto& [text, label] : table) sorted.emplace_back(p4(text), label);
  std::ranges::sort(sorted);
  std::vector<Ipv4Prefix> prefixes;
  prefixes.reserve(sorted.size());
  for (const auto& e : sorted) prefixes.push_back(e.first);
  return Ipv4ValueTrie{relabeled(intervals_of(std::span<const Ipv4Prefix>{prefixes}, 0),
                                 [&](Label l) { return l == 0 ? 0 : sorted[l - 1].second; }),
                       answers, bits};
}

// The answers for `probes` on every path, which must agree.
std::vector<std::uint32_t> answers(const Ipv4ValueTrie& t, const std::vector<Ipv4Address>& probes) {
  std::vector<std::uint32_t> out;
  out.reserve(probes.size());
  for (const Ipv4Address& a : probes) out.push_back(t.find_with<InlineCount>(a));
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(t.find(probes[i]), out[i]) << to_string(probes[i]);
    EXPECT_EQ(t.find_with<BuiltinCount>(probes[i]), out[i]) << to_string(probes[i]);
  }
  std::vector<std::uint32_t> many(probes.size(), 0xdead);
  t.find_many(probes.data(), probes.size(), many.data());
  EXPECT_EQ(many, out);
  std::vector<std::uint32_t> portable(probes.size(), 0xdead);
  t.find_many_with<InlineCount>(probes.data(), probes.size(), portable.data());
  EXPECT_EQ(portable, out);
  return out;
}

std::vector<Ipv4Address> addresses(std::initializer_list<std::string_view> texts) {
  std::vector<Ipv4Address> out;
  out.reserve(texts.size());
  for (const auto t : texts) out.push_back(*parse_ipv4_address(t));
  return out;
}

TEST(Ipv4ValueTrie, TheEmptyTrieAnswersNothingAndHoldsNothing) {
  const Ipv4ValueTrie none;
  EXPECT_EQ(none.memory_bytes(), 0U);
  EXPECT_EQ(answers(none, addresses({"0.0.0.0", "10.1.2.3", "255.255.255.255"})),
            (std::vector<std::uint32_t>{0, 0, 0}));
  // Intervals of nothing but "no prefix" are the empty trie too.
  EXPECT_EQ(trie_of({}).memory_bytes(), 0U);
}

// Every address of a /24 that two /32s, a /31 and a /30 cut, and of the
// four-address slot that they cut further: each answer against the
// prefixes themselves, with a small table's first level and a large one's
// (whose slots are /24s exactly).
TEST(Ipv4ValueTrie, AnswersEveryAddressOfACutSlot) {
  const std::vector<std::pair<std::string_view, Label>> table = {
      {"10.1.2.0/24", 1}, {"10.1.2.0/32", 2},   {"10.1.2.5/32", 3},
      {"10.1.2.6/31", 4}, {"10.1.2.252/30", 5}, {"10.1.2.255/32", 6}};
  const auto want = [](std::uint32_t last) -> std::uint32_t {
    if (last == 0) return 2;
    if (last == 5) return 3;
    if (last == 6 || last == 7) return 4;
    if (last == 255) return 6;
    if (last >= 252) return 5;
    return 1;
  };
  for (const int bits : {0, 13, Ipv4ValueTrie::kMaxDirectBits}) {
    const Ipv4ValueTrie t = trie_of(table, bits);
    std::vector<Ipv4Address> probes;
    probes.reserve(258);
    for (std::uint32_t last = 0; last < 256; ++last) {
      probes.push_back(address_of<Ipv4Address>(0x0a010200U | last));
    }
    probes.push_back(*parse_ipv4_address("10.1.1.255"));
    probes.push_back(*parse_ipv4_address("10.1.3.0"));
    const auto got = answers(t, probes);
    for (std::uint32_t last = 0; last < 256; ++last) {
      ASSERT_EQ(got[last], want(last)) << "10.1.2." << last << ", " << bits << " bits";
    }
    EXPECT_EQ(got[256], 0U);
    EXPECT_EQ(got[257], 0U);
  }
}

// The first and last address of the space and of a first-level block (a
// /18 at the widest, a /8 at the narrowest), each a /32 of its own beside
// the block's other addresses.
TEST(Ipv4ValueTrie, AnswersAtTheEndsOfTheSpaceAndOfABlock) {
  const std::vector<std::pair<std::string_view, Label>> table = {
      {"0.0.0.0/32", 1}, {"255.255.255.255/32", 2}, {"10.0.63.255/32", 3}, {"10.0.64.0/32", 4},
      {"10.0.0.0/8", 5}, {"11.255.255.255/32", 6},  {"12.0.0.0/32", 7}};
  const auto probes = addresses({"0.0.0.0", "0.0.0.1", "255.255.255.254", "255.255.255.255",
                                 "10.0.63.254", "10.0.63.255", "10.0.64.0", "10.0.64.1",
                                 "11.255.255.254", "11.255.255.255", "12.0.0.0", "12.0.0.1"});
  for (const int bits : {0, Ipv4ValueTrie::kMaxDirectBits}) {
    EXPECT_EQ(answers(trie_of(table, bits), probes),
              (std::vector<std::uint32_t>{1, 0, 0, 2, 5, 3, 4, 5, 0, 6, 7, 0}))
        << bits << " bits";
  }
}

// Blocks wholly of one label share its leaf: a /8 of one value is 64
// blocks of a /14 at eight bits, and their leaves are one.
TEST(Ipv4ValueTrie, BlocksOfOneLabelShareALeaf) {
  const Ipv4ValueTrie one = trie_of({{"10.0.0.0/8", 1}}, 8);
  // One leaf for the 255 blocks of no prefix, one for the /8's.
  EXPECT_EQ(one.leaves(), 2U);
  const Ipv4ValueTrie two = trie_of({{"10.0.0.0/8", 1}, {"11.0.0.0/8", 2}}, 8);
  EXPECT_EQ(two.leaves(), 3U);
  EXPECT_EQ(answers(two, addresses({"9.255.255.255", "10.0.0.0", "11.255.255.255", "12.0.0.0"})),
            (std::vector<std::uint32_t>{0, 1, 2, 0}));
}

// Labels answer through the table given, in 16-bit leaves while the labels
// and the words of cut slots fit them; past that the leaves are 32 bits,
// the answers themselves, and answer the same.
TEST(Ipv4ValueTrie, WidensItsLeavesPastSixteenBits) {
  const auto make = [](std::uint32_t n) {
    IntervalList<std::uint32_t> list;
    list.append(0, 0);
    // n /23s of labels 1 to n, every other /23 of no prefix: whole slots,
    // none cut.
    for (std::uint32_t i = 0; i < n; ++i) {
      list.append(0x01000000U + 1024 * i, i + 1);
      list.append(0x01000000U + 1024 * i + 512, 0);
    }
    return list;
  };
  const auto probes_for = [](std::uint32_t n) {
    std::vector<Ipv4Address> out;
    for (std::uint32_t i = 0; i < n; i += 97) {
      out.push_back(address_of<Ipv4Address>(0x01000000U + 1024 * i + 7));
      out.push_back(address_of<Ipv4Address>(0x01000000U + 1024 * i + 600));
    }
    return out;
  };
  const Ipv4ValueTrie narrow{make(60000), {}, 0};
  EXPECT_FALSE(narrow.wide());
  const Ipv4ValueTrie wide{make(70000), {}, 0};
  EXPECT_TRUE(wide.wide());
  for (const auto* t : {&narrow, &wide}) {
    const std::uint32_t n = t == &narrow ? 60000 : 70000;
    const auto got = answers(*t, probes_for(n));
    for (std::size_t k = 0; k < got.size(); k += 2) {
      ASSERT_EQ(got[k], 97 * (k / 2) + 1) << k;
      ASSERT_EQ(got[k + 1], 0U) << k;
    }
  }
  // Through a table: label l answers 1000 + l.
  std::vector<Label> table(7);
  for (Label l = 1; l < 7; ++l) table[l] = 1000 + l;
  EXPECT_EQ(answers(trie_of({{"10.0.0.0/8", 1}, {"10.1.0.0/16", 6}}, 0, table),
                    addresses({"9.0.0.0", "10.0.0.0", "10.1.255.255"})),
            (std::vector<std::uint32_t>{0, 1001, 1006}));
}

}  // namespace
}  // namespace zephryn::net::detail
