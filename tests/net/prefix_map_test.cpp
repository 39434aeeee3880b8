// Prefix tables: tables of cases for the edges (the empty table, default
// routes, whole-width networks, nesting, siblings, duplicates, host bits,
// both families, mapped addresses), the parts of the interface (span
// lookups, find, iteration, copies, value types), and every lookup path
// against the scan model (prefix_map_model.hpp) on random tables shaped to
// find faults in a trie.
#include "zephryn/net/prefix_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "judge.hpp"
#include "prefix_map_model.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net {
namespace {

using namespace literals;
using testing_support::map_mismatch;
using testing_support::must;
using testing_support::Pairs;
using testing_support::TableMaker;

// A table written as text, "PREFIX=VALUE" a word, and its answers as the
// text of the matched prefix and value, or "none".
IpPrefixMap<int> table(std::span<const std::string_view> words) {
  std::vector<std::pair<IpPrefix, int>> pairs;
  for (const std::string_view w : words) {
    const auto eq = w.find('=');
    const auto p = parse_ip_prefix(w.substr(0, eq));
    if (!p || eq == std::string_view::npos) throw std::logic_error("not PREFIX=VALUE in a table");
    pairs.emplace_back(*p, std::stoi(std::string{w.substr(eq + 1)}));
  }
  return IpPrefixMap<int>{pairs};
}

IpPrefixMap<int> table(std::initializer_list<std::string_view> words) {
  return table(std::span{words.begin(), words.size()});
}

// The match, with a check that lookup() gives its value (that of its own
// entry or an equal one) and the span lookups the same.
std::string answer(const IpPrefixMap<int>& map, std::string_view address) {
  const auto a = parse_ip_address(address);
  if (!a) throw std::logic_error("not an address in a table");
  const auto e = map.match(*a);
  const int* value = map.lookup(*a);
  const int* in_span = nullptr;
  map.lookup(std::span{&*a, 1}, std::span{&in_span, 1});
  if (value != in_span) return "the span lookup differs";
  if (!e) return value == nullptr ? "none" : "lookup found a value";
  if (value == nullptr || *value != e->value) return "lookup is not the value of match";
  return to_string(e->prefix) + "=" + std::to_string(e->value);
}

struct LookupRow {
  std::string_view name;
  std::vector<std::string_view> table;
  std::string_view address;
  std::string_view expected;
};

void PrintTo(const LookupRow& row, std::ostream* os) { *os << row.name << " " << row.address; }

class LookupTest : public testing::TestWithParam<LookupRow> {};

TEST_P(LookupTest, FindsTheLongestPrefix) {
  const LookupRow& row = GetParam();
  EXPECT_EQ(answer(table(row.table), row.address), row.expected);
}

// A chain eight deep, each network inside the one before, all holding
// 10.1.2.3.
const std::vector<std::string_view> kChain = {"10.0.0.0/8=8",   "10.0.0.0/13=13", "10.1.0.0/16=16",
                                              "10.1.0.0/19=19", "10.1.2.0/24=24", "10.1.2.0/27=27",
                                              "10.1.2.0/30=30", "10.1.2.3/32=32"};

// A /64 with a /65 and /128s inside it, in a /48.
const std::vector<std::string_view> kPastSixtyFour = {
    "2001:db8::/48=48", "2001:db8::/64=64", "2001:db8::/65=65",
    "2001:db8::7fff:ffff:ffff:ffff/128=128", "2001:db8::8000:0:0:0/128=129"};

INSTANTIATE_TEST_SUITE_P(
    Edges, LookupTest,
    testing::Values(
        LookupRow{"empty", {}, "10.0.0.1", "none"}, LookupRow{"empty", {}, "::1", "none"},
        // Default routes hold every address of their family, and only it.
        LookupRow{"default", {"0.0.0.0/0=1"}, "0.0.0.0", "0.0.0.0/0=1"},
        LookupRow{"default", {"0.0.0.0/0=1"}, "255.255.255.255", "0.0.0.0/0=1"},
        LookupRow{"default", {"0.0.0.0/0=1"}, "::", "none"},
        LookupRow{"default", {"::/0=2"}, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::/0=2"},
        LookupRow{"default", {"::/0=2"}, "1.2.3.4", "none"},
        LookupRow{"default under", {"0.0.0.0/0=1", "10.0.0.0/8=2"}, "9.255.255.255", "0.0.0.0/0=1"},
        LookupRow{"default under", {"0.0.0.0/0=1", "10.0.0.0/8=2"}, "11.0.0.0", "0.0.0.0/0=1"},
        LookupRow{"default under", {"::/0=1", "2001:db8::/32=2"}, "2001:db9::", "::/0=1"},
        // A whole-width network holds its address alone.
        LookupRow{"/32", {"192.0.2.7/32=1"}, "192.0.2.7", "192.0.2.7/32=1"},
        LookupRow{"/32", {"192.0.2.7/32=1"}, "192.0.2.6", "none"},
        LookupRow{"/32", {"192.0.2.7/32=1"}, "192.0.2.8", "none"},
        LookupRow{"/32", {"0.0.0.0/32=1"}, "0.0.0.0", "0.0.0.0/32=1"},
        LookupRow{"/32", {"255.255.255.255/32=1"}, "255.255.255.255", "255.255.255.255/32=1"},
        LookupRow{"/32", {"255.255.255.255/32=1"}, "255.255.255.254", "none"},
        LookupRow{"/128", {"2001:db8::1/128=1"}, "2001:db8::1", "2001:db8::1/128=1"},
        LookupRow{"/128", {"2001:db8::1/128=1"}, "2001:db8::", "none"},
        LookupRow{"/128", {"2001:db8::1/128=1"}, "2001:db8::2", "none"},
        LookupRow{"/128", {"::/128=1"}, "::", "::/128=1"},
        LookupRow{"/128", {"::/128=1"}, "::1", "none"},
        // The chain at each level's first and last address and one past.
        LookupRow{"chain", kChain, "10.1.2.3", "10.1.2.3/32=32"},
        LookupRow{"chain", kChain, "10.1.2.2", "10.1.2.0/30=30"},
        LookupRow{"chain", kChain, "10.1.2.4", "10.1.2.0/27=27"},
        LookupRow{"chain", kChain, "10.1.2.31", "10.1.2.0/27=27"},
        LookupRow{"chain", kChain, "10.1.2.32", "10.1.2.0/24=24"},
        LookupRow{"chain", kChain, "10.1.2.255", "10.1.2.0/24=24"},
        LookupRow{"chain", kChain, "10.1.3.0", "10.1.0.0/19=19"},
        LookupRow{"chain", kChain, "10.1.1.255", "10.1.0.0/19=19"},
        LookupRow{"chain", kChain, "10.1.31.255", "10.1.0.0/19=19"},
        LookupRow{"chain", kChain, "10.1.32.0", "10.1.0.0/16=16"},
        LookupRow{"chain", kChain, "10.1.255.255", "10.1.0.0/16=16"},
        LookupRow{"chain", kChain, "10.2.0.0", "10.0.0.0/13=13"},
        LookupRow{"chain", kChain, "10.0.255.255", "10.0.0.0/13=13"},
        LookupRow{"chain", kChain, "10.7.255.255", "10.0.0.0/13=13"},
        LookupRow{"chain", kChain, "10.8.0.0", "10.0.0.0/8=8"},
        LookupRow{"chain", kChain, "10.255.255.255", "10.0.0.0/8=8"},
        LookupRow{"chain", kChain, "9.255.255.255", "none"},
        LookupRow{"chain", kChain, "11.0.0.0", "none"},
        // Siblings: the two halves of a network, and the one after.
        LookupRow{"siblings", {"10.0.0.0/25=1", "10.0.0.128/25=2"}, "10.0.0.127", "10.0.0.0/25=1"},
        LookupRow{
            "siblings", {"10.0.0.0/25=1", "10.0.0.128/25=2"}, "10.0.0.128", "10.0.0.128/25=2"},
        LookupRow{"siblings", {"10.0.0.0/25=1", "10.0.0.128/25=2"}, "10.0.1.0", "none"},
        LookupRow{"siblings",
                  {"2001:db8::/33=1", "2001:db8:8000::/33=2"},
                  "2001:db8:7fff::",
                  "2001:db8::/33=1"},
        LookupRow{"siblings",
                  {"2001:db8::/33=1", "2001:db8:8000::/33=2"},
                  "2001:db8:8000::",
                  "2001:db8:8000::/33=2"},
        // The same network twice: the later pair wins, as assignment would.
        LookupRow{"twice", {"10.0.0.0/8=1", "10.0.0.0/8=2"}, "10.1.1.1", "10.0.0.0/8=2"},
        LookupRow{"twice", {"10.0.0.0/8=2", "10.9.9.9/8=1"}, "10.1.1.1", "10.0.0.0/8=1"},
        LookupRow{"twice", {"::/0=1", "::/0=3", "::/0=2"}, "::1", "::/0=2"},
        // Host bits set: the network is masked.
        LookupRow{"host bits", {"10.1.2.3/8=1"}, "10.200.0.0", "10.0.0.0/8=1"},
        LookupRow{"host bits", {"10.1.2.3/8=1"}, "11.1.2.3", "none"},
        LookupRow{"host bits", {"2001:db8::ffff/32=1"}, "2001:db8:1::", "2001:db8::/32=1"},
        // Both families in one table: each address among its own family.
        LookupRow{"both", {"0.0.0.0/0=4", "::/0=6"}, "1.2.3.4", "0.0.0.0/0=4"},
        LookupRow{"both", {"0.0.0.0/0=4", "::/0=6"}, "1::", "::/0=6"},
        // A mapped address is an IPv6 address: no IPv4 prefix holds it.
        LookupRow{"mapped", {"10.0.0.0/8=4"}, "::ffff:10.1.2.3", "none"},
        LookupRow{"mapped",
                  {"10.0.0.0/8=4", "::ffff:0:0/96=6"},
                  "::ffff:10.1.2.3",
                  "::ffff:0.0.0.0/96=6"},
        LookupRow{"mapped", {"::ffff:10.0.0.0/104=6"}, "10.1.2.3", "none"},
        // Around the levels: the first level's end (18 bits), the nodes'
        // (every six bits after it), and IPv6's halves.
        LookupRow{"levels",
                  {"10.0.0.0/17=17", "10.0.64.0/18=18", "10.0.96.0/19=19"},
                  "10.0.95.255",
                  "10.0.64.0/18=18"},
        LookupRow{"levels",
                  {"10.0.0.0/17=17", "10.0.64.0/18=18", "10.0.96.0/19=19"},
                  "10.0.96.0",
                  "10.0.96.0/19=19"},
        LookupRow{"levels",
                  {"10.0.0.0/17=17", "10.0.64.0/18=18", "10.0.96.0/19=19"},
                  "10.0.128.0",
                  "none"},
        LookupRow{"levels",
                  {"10.0.0.0/23=23", "10.0.1.0/24=24", "10.0.1.128/25=25"},
                  "10.0.1.127",
                  "10.0.1.0/24=24"},
        LookupRow{"levels",
                  {"10.0.0.0/23=23", "10.0.1.0/24=24", "10.0.1.128/25=25"},
                  "10.0.0.255",
                  "10.0.0.0/23=23"},
        LookupRow{"levels",
                  {"10.0.0.0/29=29", "10.0.0.4/30=30", "10.0.0.6/31=31"},
                  "10.0.0.5",
                  "10.0.0.4/30=30"},
        LookupRow{"levels",
                  {"10.0.0.0/29=29", "10.0.0.4/30=30", "10.0.0.6/31=31"},
                  "10.0.0.7",
                  "10.0.0.6/31=31"},
        LookupRow{"levels",
                  {"::/63=63", "0:0:0:1::/64=64", "0:0:0:1:8000::/65=65"},
                  "0:0:0:1:7fff:ffff:ffff:ffff",
                  "0:0:0:1::/64=64"},
        LookupRow{"levels",
                  {"::/63=63", "0:0:0:1::/64=64", "0:0:0:1:8000::/65=65"},
                  "0:0:0:1:8000::",
                  "::1:8000:0:0:0/65=65"},
        LookupRow{"levels", {"::/63=63", "0:0:0:1::/64=64"}, "::ffff:ffff:ffff:ffff", "::/63=63"},
        LookupRow{"levels", {"::/127=127", "::1/128=128"}, "::", "::/127=127"},
        LookupRow{"levels", {"::/127=127", "::1/128=128"}, "::1", "::1/128=128"},
        LookupRow{"levels", {"::/127=127", "::1/128=128"}, "::2", "none"},
        // IPv6 past /64, which the value lookup takes from a list of the
        // /64's own: a /64, its halves, and /128s at its ends.
        LookupRow{"sixty-four", kPastSixtyFour, "2001:db8::", "2001:db8::/65=65"},
        LookupRow{"sixty-four", kPastSixtyFour, "2001:db8::7fff:ffff:ffff:fffe",
                  "2001:db8::/65=65"},
        LookupRow{"sixty-four", kPastSixtyFour, "2001:db8::7fff:ffff:ffff:ffff",
                  "2001:db8::7fff:ffff:ffff:ffff/128=128"},
        LookupRow{"sixty-four", kPastSixtyFour, "2001:db8::8000:0:0:0",
                  "2001:db8:0:0:8000::/128=129"},
        LookupRow{"sixty-four", kPastSixtyFour, "2001:db8::8000:0:0:1", "2001:db8::/64=64"},
        LookupRow{"sixty-four", kPastSixtyFour, "2001:db8::ffff:ffff:ffff:ffff",
                  "2001:db8::/64=64"},
        LookupRow{"sixty-four", kPastSixtyFour, "2001:db8:0:1::", "2001:db8::/48=48"},
        LookupRow{"sixty-four", kPastSixtyFour, "2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", "none"}));

// ---- The interface

TEST(PrefixMap, TheEmptyTableHoldsNothing) {
  const Ipv4PrefixMap<int> v4;
  const IpPrefixMap<int> ip{std::vector<std::pair<IpPrefix, int>>{}};
  EXPECT_TRUE(v4.empty());
  EXPECT_EQ(v4.size(), 0U);
  EXPECT_EQ(v4.begin(), v4.end());
  EXPECT_EQ(v4.memory_bytes(), 0U);
  EXPECT_EQ(v4.lookup("1.2.3.4"_ipv4), nullptr);
  EXPECT_FALSE(v4.find("0.0.0.0/0"_ipv4_prefix));
  EXPECT_FALSE(ip.match("::"_ip));
  const std::vector<IpAddress> many(100, "1.2.3.4"_ip);
  int sentinel = 0;
  std::vector<const int*> values(100, &sentinel);
  ip.lookup(many, values);
  EXPECT_EQ(std::count(values.begin(), values.end(), nullptr), 100);
}

TEST(PrefixMap, FindTakesTheExactNetworkMasked) {
  const auto map = table({"10.0.0.0/8=1", "10.0.0.0/16=2", "2001:db8::/32=3"});
  EXPECT_EQ(must(map.find("10.0.0.0/8"_prefix)).value, 1);
  EXPECT_EQ(must(map.find("10.99.1.1/8"_prefix)).value, 1);
  EXPECT_EQ(must(map.find("10.0.0.0/16"_prefix)).value, 2);
  EXPECT_FALSE(map.find("10.0.0.0/9"_prefix));  // inside one, but not one
  EXPECT_FALSE(map.find("0.0.0.0/0"_prefix));
  EXPECT_EQ(must(map.find("2001:db8::/32"_prefix)).value, 3);
  EXPECT_FALSE(map.find("::ffff:10.0.0.0/104"_prefix));
  // The value is the table's own.
  EXPECT_EQ(&must(map.find("10.0.0.0/16"_prefix)).value, &map.values()[1]);
}

// The networks above and below a prefix, as "PREFIX=VALUE" words in the
// order given.
template <class Entries>
std::vector<std::string> words(const Entries& entries) {
  std::vector<std::string> out;
  out.reserve(std::ranges::size(entries));
  for (const auto& e : entries) out.push_back(to_string(e.prefix) + "=" + std::to_string(e.value));
  return out;
}

TEST(PrefixMap, CoveringAndCoveredNetworksOfAPrefix) {
  const auto map = table({"10.1.2.0/24=4", "0.0.0.0/0=0", "10.0.0.0/8=1", "10.0.0.0/16=2",
                          "10.1.0.0/16=3", "11.0.0.0/8=5", "255.255.255.255/32=9",
                          "2001:db8::/32=6", "2001:db8::/48=7", "::/0=8"});
  using Words = std::vector<std::string>;
  struct Row {
    std::string_view prefix;
    Words covering;
    Words covered;
  };
  for (const Row& row : std::initializer_list<Row>{
           // Itself included, masked first.
           {"10.1.2.77/24",
            {"0.0.0.0/0=0", "10.0.0.0/8=1", "10.1.0.0/16=3", "10.1.2.0/24=4"},
            {"10.1.2.0/24=4"}},
           {"10.1.2.128/25", {"0.0.0.0/0=0", "10.0.0.0/8=1", "10.1.0.0/16=3", "10.1.2.0/24=4"}, {}},
           {"10.0.0.0/8",
            {"0.0.0.0/0=0", "10.0.0.0/8=1"},
            {"10.0.0.0/8=1", "10.0.0.0/16=2", "10.1.0.0/16=3", "10.1.2.0/24=4"}},
           // A prefix that is no entry: what lies inside it, not the wider
           // entry at its own address.
           {"10.1.9.9/15",
            {"0.0.0.0/0=0", "10.0.0.0/8=1"},
            {"10.0.0.0/16=2", "10.1.0.0/16=3", "10.1.2.0/24=4"}},
           {"12.0.0.0/8", {"0.0.0.0/0=0"}, {}},
           // The whole space of one family holds that family alone.
           {"0.0.0.0/0",
            {"0.0.0.0/0=0"},
            {"0.0.0.0/0=0", "10.0.0.0/8=1", "10.0.0.0/16=2", "10.1.0.0/16=3", "10.1.2.0/24=4",
             "11.0.0.0/8=5", "255.255.255.255/32=9"}},
           {"::/0", {"::/0=8"}, {"::/0=8", "2001:db8::/32=6", "2001:db8::/48=7"}},
           // The end of the space.
           {"255.255.255.254/31", {"0.0.0.0/0=0"}, {"255.255.255.255/32=9"}},
           {"255.255.255.255/32",
            {"0.0.0.0/0=0", "255.255.255.255/32=9"},
            {"255.255.255.255/32=9"}},
           {"2001:db8::1/128", {"::/0=8", "2001:db8::/32=6", "2001:db8::/48=7"}, {}},
           // IPv4-mapped IPv6 is IPv6.
           {"::ffff:10.0.0.0/104", {"::/0=8"}, {}},
       }) {
    SCOPED_TRACE(row.prefix);
    const IpPrefix p = *parse_ip_prefix(row.prefix);
    EXPECT_EQ(words(map.covering(p)), row.covering);
    EXPECT_EQ(words(map.covered(p)), row.covered);
  }
  const IpPrefixMap<int> empty;
  EXPECT_TRUE(empty.covering("10.0.0.0/8"_prefix).empty());
  EXPECT_TRUE(empty.covered("0.0.0.0/0"_prefix).empty());
}

TEST(PrefixMap, IteratesItsNetworksInPrefixOrderOnce) {
  const auto map = table({"::/0=9", "10.1.0.0/16=3", "10.0.0.0/8=2", "2001:db8::/32=7",
                          "10.0.0.0/8=5", "0.0.0.0/0=1", "10.1.2.3/16=4"});
  std::string listed;
  for (const auto& [prefix, value] : map) {
    listed += to_string(prefix) + "=" + std::to_string(value) + " ";
  }
  EXPECT_EQ(listed, "0.0.0.0/0=1 10.0.0.0/8=5 10.1.0.0/16=4 ::/0=9 2001:db8::/32=7 ");
  EXPECT_EQ(map.size(), 5U);
  EXPECT_EQ(map.end() - map.begin(), 5);
  EXPECT_EQ(to_string(map.prefixes()[2]), "10.1.0.0/16");
  EXPECT_EQ(map.values()[2], 4);
  EXPECT_EQ(map[3].value, 9);
  EXPECT_EQ(map.begin()[4].prefix, map.prefixes()[4]);
}

TEST(PrefixMap, LookupPointsIntoTheEntryOfMatch) {
  const auto map = table({"10.0.0.0/8=1", "10.1.0.0/16=2"});
  const auto e = must(map.match("10.1.9.9"_ip));
  EXPECT_EQ(map.lookup("10.1.9.9"_ip), &e.value);
  EXPECT_EQ(&e.prefix, &must(map.find("10.1.0.0/16"_prefix)).prefix);
  EXPECT_EQ(&e.prefix, &map.prefixes()[1]);
}

// IPv6 lookups merge equal values: the value given may be another
// entry's, equal to the one that matched; match() names the entry.
TEST(PrefixMap, LookupGivesAnEqualValueAndMatchTheEntry) {
  const Ipv6PrefixMap<std::string> map{{"2001:db8::/48"_ipv6_prefix, "blue"},
                                       {"2001:db8:1::/48"_ipv6_prefix, "blue"},
                                       {"2001:db8:2::/48"_ipv6_prefix, "red"}};
  const auto second = must(map.match("2001:db8:1::5"_ipv6));
  EXPECT_EQ(to_string(second.prefix), "2001:db8:1::/48");
  EXPECT_EQ(&second.value, &map.values()[1]);
  const std::string* value = map.lookup("2001:db8:1::5"_ipv6);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, "blue");
  EXPECT_TRUE(value == &map.values()[0] || value == &map.values()[1]);
  EXPECT_EQ(map.lookup("2001:db8:2::"_ipv6), &map.values()[2]);
  EXPECT_EQ(map.lookup("2001:db8:3::"_ipv6), nullptr);
}

// A thousand neighbours of one value are one interval of the value lookup:
// its structure is smaller by about a key and a label each than that of
// the same networks with a thousand values.
TEST(PrefixMap, MergesNeighboursOfEqualValues) {
  std::vector<std::pair<Ipv6Prefix, std::string>> same;
  std::vector<std::pair<Ipv6Prefix, std::string>> apart;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    const Ipv6Prefix p = must(
        make_prefix(detail::address_of<Ipv6Address>({0x2001'0db8'0000'0000U + (i << 16), 0}), 48));
    same.emplace_back(p, "blue");
    apart.emplace_back(p, "blue " + std::to_string(i));
  }
  const Ipv6PrefixMap<std::string> one{same};
  const Ipv6PrefixMap<std::string> many{apart};
  EXPECT_GT(many.memory_bytes() - many.values().size() * sizeof(std::string),
            one.memory_bytes() - one.values().size() * sizeof(std::string) + std::size_t{8000});
  EXPECT_EQ(*one.lookup("2001:db8:3e7::1"_ipv6), "blue");
  EXPECT_EQ(*many.lookup("2001:db8:3e7::1"_ipv6), "blue 999");
}

// Values that compare but neither hash nor order, values that cannot be
// compared, values that order but do not hash, and more distinct values
// than the lookup numbers: each answers as match() does.
TEST(PrefixMap, LooksUpValuesOfEveryKind) {
  struct Equal {
    int v;
    bool operator==(const Equal&) const = default;
  };
  struct Opaque {
    int v;
  };
  TableMaker<Ipv6Address> maker{31};
  const Pairs<Ipv6Address> pairs = maker.table(6000);
  std::vector<std::pair<Ipv6Prefix, Equal>> equal;
  std::vector<std::pair<Ipv6Prefix, Opaque>> opaque;
  std::vector<std::pair<Ipv6Prefix, std::array<char, 2>>> ordered;
  for (const auto& [p, v] : pairs) {
    equal.emplace_back(p, Equal{static_cast<int>(v % 3)});
    opaque.emplace_back(p, Opaque{static_cast<int>(v)});
    ordered.emplace_back(p, std::array<char, 2>{static_cast<char>('a' + v % 7), 'z'});
  }
  const Ipv6PrefixMap<Equal> equal_map{equal};
  const Ipv6PrefixMap<Opaque> opaque_map{opaque};
  const Ipv6PrefixMap<std::array<char, 2>> ordered_map{ordered};
  const Ipv6PrefixMap<std::uint32_t> distinct_map{pairs};  // about 6,000 values
  for (const Ipv6Address& a : maker.probes(pairs, 6000)) {
    const auto check = [&](const auto& map, const auto& same) {
      const auto m = map.match(a);
      const auto* v = map.lookup(a);
      ASSERT_EQ(v == nullptr, !m) << to_string(a);
      if (m) {
        ASSERT_TRUE(same(*v, m->value)) << to_string(a);
      }
    };
    check(equal_map, [](const Equal& x, const Equal& y) { return x == y; });
    check(ordered_map, [](const auto& x, const auto& y) { return x == y; });
    check(distinct_map, [](std::uint32_t x, std::uint32_t y) { return x == y; });
    // Without ==, no two entries are one value: the entry itself.
    const auto m = opaque_map.match(a);
    ASSERT_EQ(opaque_map.lookup(a), m ? &m->value : nullptr) << to_string(a);
  }
}

TEST(PrefixMap, AFamilyWithoutPrefixesFindsNothing) {
  const auto v4_only = table({"0.0.0.0/0=1", "10.0.0.0/8=2"});
  const auto v6_only = table({"::/0=3", "2001:db8::/32=4"});
  for (const std::string_view a : {"::", "2001:db8::1", "::ffff:10.0.0.1"}) {
    EXPECT_EQ(answer(v4_only, a), "none") << a;
  }
  for (const std::string_view a : {"0.0.0.0", "10.1.1.1", "255.255.255.255"}) {
    EXPECT_EQ(answer(v6_only, a), "none") << a;
  }
  EXPECT_EQ(answer(v6_only, "2001:db8::1"), "2001:db8::/32=4");
  EXPECT_EQ(answer(v4_only, "10.1.1.1"), "10.0.0.0/8=2");
}

TEST(PrefixMap, SpanLookupsLookUpAsManyAsBothSpansHold) {
  const auto map = table({"10.0.0.0/8=1", "::/0=2"});
  const std::vector<IpAddress> addresses = {"10.0.0.1"_ip, "::1"_ip, "11.0.0.1"_ip, "10.9.9.9"_ip};
  int sentinel = 0;
  std::vector<const int*> values(3, &sentinel);
  map.lookup(addresses, values);
  EXPECT_EQ(values[0], map.lookup(addresses[0]));
  EXPECT_EQ(*values[1], 2);
  EXPECT_EQ(values[2], nullptr);
  const IpPrefix unwritten;
  std::vector<const IpPrefix*> found(6, &unwritten);
  map.match(addresses, found);
  EXPECT_EQ(found[2], nullptr);
  EXPECT_EQ(found[3], &map.prefixes()[0]);
  EXPECT_EQ(found[4], &unwritten);
}

// The span lookup's groups and stages: lengths around its group size and
// its four stages, each lookup alone and in mixed families.
TEST(PrefixMap, SpanLookupsOfEveryLengthAgreeWithSingleLookups) {
  TableMaker<Ipv4Address> v4{7};
  TableMaker<Ipv6Address> v6{8};
  std::vector<std::pair<IpPrefix, std::uint32_t>> pairs;
  for (const auto& [p, v] : v4.table(300)) pairs.emplace_back(p, v);
  for (const auto& [p, v] : v6.table(300)) pairs.emplace_back(p, v);
  const IpPrefixMap<std::uint32_t> map{pairs};
  std::vector<IpAddress> probes;
  for (const auto& a : v4.probes(v4.table(40), 100)) probes.emplace_back(a);
  for (const auto& a : v6.probes(v6.table(40), 100)) probes.emplace_back(a);
  // Mixed, then each family in a run of its own, as a block of the
  // table's span lookup takes them.
  std::vector<IpAddress> mixed = probes;
  std::shuffle(mixed.begin(), mixed.end(), v4.random());
  for (const auto& order : {mixed, probes}) {
    for (std::size_t n = 0; n <= order.size(); n += n < 100 ? 1 : 37) {
      std::vector<const std::uint32_t*> values(n);
      map.lookup(std::span{order}.first(n), values);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(values[i], map.lookup(order[i])) << "length " << n << ", at " << i;
      }
    }
  }
}

TEST(PrefixMap, TakesPairsOfAnyShapeAndAnyValue) {
  // Tuples, and a value that is large and owns memory.
  const std::vector<std::tuple<Ipv6Prefix, std::string>> tuples = {
      {"2001:db8::/32"_ipv6_prefix, std::string(100, 'a')}, {"::/0"_ipv6_prefix, "default"}};
  const Ipv6PrefixMap<std::string> names{tuples};
  EXPECT_EQ(*names.lookup("2001:db8::1"_ipv6), std::string(100, 'a'));
  EXPECT_EQ(*names.lookup("2001:db9::1"_ipv6), "default");

  // bool, which std::vector would pack into bits.
  const Ipv4PrefixMap<bool> flags{{"10.0.0.0/8"_ipv4_prefix, true},
                                  {"10.1.0.0/16"_ipv4_prefix, false}};
  EXPECT_TRUE(*flags.lookup("10.2.0.0"_ipv4));
  EXPECT_FALSE(*flags.lookup("10.1.0.0"_ipv4));
  EXPECT_EQ(flags.values().size(), 2U);

  // A struct of two members, and IPv4 prefixes into a table of both.
  struct Route {
    Ipv4Prefix network;
    std::array<char, 24> name;
  };
  const std::vector<Route> routes = {{"10.0.0.0/8"_ipv4_prefix, {'t', 'e', 'n'}}};
  const IpPrefixMap<std::array<char, 24>> by_name{routes};
  EXPECT_EQ(by_name.lookup("10.1.1.1"_ip)->front(), 't');

  // A value that can only be moved, from a range of rvalues.
  std::vector<std::pair<Ipv4Prefix, std::unique_ptr<int>>> owned;
  owned.emplace_back("10.0.0.0/8"_ipv4_prefix, std::make_unique<int>(1));
  owned.emplace_back("10.0.0.0/8"_ipv4_prefix, std::make_unique<int>(2));
  const Ipv4PrefixMap<std::unique_ptr<int>> moved{std::ranges::subrange(
      std::make_move_iterator(owned.begin()), std::make_move_iterator(owned.end()))};
  EXPECT_EQ(**moved.lookup("10.2.3.4"_ipv4), 2);
  EXPECT_EQ(moved.size(), 1U);
  EXPECT_EQ(owned[1].second, nullptr);  // moved from
}

TEST(PrefixMap, KeepsEachValueOnceOutsideItsLookupStructure) {
  // The same networks with a 4-byte and a 256-byte value, equal where the
  // small ones are: the lookup structures are the same size, and the
  // entries are the difference.
  TableMaker<Ipv4Address> maker{3};
  const Pairs<Ipv4Address> pairs = maker.table(5000);
  std::vector<std::pair<Ipv4Prefix, std::array<std::uint8_t, 256>>> big;
  for (const auto& [p, v] : pairs) {
    std::array<std::uint8_t, 256> value{};
    std::memcpy(value.data(), &v, sizeof v);
    big.emplace_back(p, value);
  }
  const Ipv4PrefixMap<std::uint32_t> small_map{pairs};
  const Ipv4PrefixMap<std::array<std::uint8_t, 256>> big_map{big};
  ASSERT_EQ(small_map.size(), big_map.size());
  const std::size_t n = small_map.size();
  EXPECT_EQ(small_map.memory_bytes() - n * sizeof(std::uint32_t),
            big_map.memory_bytes() - n * sizeof(std::array<std::uint8_t, 256>));
}

TEST(PrefixMap, CopiesAndMovesKeepTheirAnswers) {
  TableMaker<Ipv6Address> maker{11};
  const auto pairs = maker.table(500);
  const auto probes = maker.probes(pairs, 500);
  Ipv6PrefixMap<std::uint32_t> original{pairs};
  const Ipv6PrefixMap<std::uint32_t> copy = original;
  Ipv6PrefixMap<std::uint32_t> moved = std::move(original);
  Ipv6PrefixMap<std::uint32_t> assigned;
  assigned = copy;
  for (const auto& a : probes) {
    const auto want = moved.match(a);
    ASSERT_EQ(copy.match(a).has_value(), want.has_value());
    if (!want) continue;
    EXPECT_EQ(must(copy.match(a)).prefix, want->prefix);
    EXPECT_NE(&must(copy.match(a)).value, &want->value);  // its own values
    EXPECT_EQ(must(assigned.match(a)).value, want->value);
  }
  // A moved-from table is empty, and still answers.
  EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): that is the point
  EXPECT_EQ(original.lookup(probes.front()), nullptr);
  moved = Ipv6PrefixMap<std::uint32_t>{};
  EXPECT_EQ(moved.lookup(probes.front()), nullptr);
}

// A node's leaves are a byte each, an offset from the least of the node's
// answers. Here a /19 and a /20 are the answers of one node with n /32s
// between them in the table's order (the /32s are in the node's
// children): offsets up to 200, up to 255 (the largest a byte holds),
// then one past that and far past, where the node must become a node of
// children instead. Real tables make few nodes of either kind.
class FarAnswersTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(FarAnswersTest, AnswerRight) {
  const std::uint32_t n = GetParam();
  Pairs<Ipv4Address> pairs = {{"10.0.0.0/19"_ipv4_prefix, 19},
                              {"10.0.32.0/20"_ipv4_prefix, 20},
                              {"10.0.0.0/8"_ipv4_prefix, 8}};
  for (std::uint32_t i = 0; i < n; ++i) {
    pairs.emplace_back(must(make_prefix(detail::address_of<Ipv4Address>(0x0a000000U + 7 * i), 32)),
                       1000 + i);
  }
  auto probes = testing_support::edge_probes(pairs);
  probes.push_back("10.0.48.0"_ipv4);
  probes.push_back("10.0.63.255"_ipv4);
  EXPECT_EQ(map_mismatch(pairs, probes), "");
  const Ipv4PrefixMap<std::uint32_t> map{pairs};
  EXPECT_EQ(*map.lookup("10.0.33.1"_ipv4), 20U);
  EXPECT_EQ(*map.lookup("10.0.31.255"_ipv4), 19U);
  EXPECT_EQ(*map.lookup("10.0.0.7"_ipv4), 1001U);
  EXPECT_EQ(*map.lookup("10.0.48.0"_ipv4), 8U);
}

INSTANTIATE_TEST_SUITE_P(Spans, FarAnswersTest, testing::Values(200U, 253U, 254U, 300U));

// ---- Against the model

// At least 10^6 lookups of each family, over tables of every kind the
// maker makes, every network's edges among the probes.
template <class Address>
void check_random_tables(std::uint64_t seed) {
  TableMaker<Address> maker{seed};
  std::size_t lookups = 0;
  for (int round = 0; lookups < 1'000'000; ++round) {
    const std::size_t size = round % 10 == 0 ? 1000 : static_cast<std::size_t>(1 + round % 200);
    Pairs<Address> pairs = round % 7 == 3 ? maker.chain(8) : maker.table(size);
    if (round % 11 == 5) pairs.insert(pairs.begin(), {net::Prefix<Address>{}, 0});  // default
    const auto probes = maker.probes(pairs, 2 * pairs.size());
    ASSERT_EQ(map_mismatch(pairs, probes, round % 16 == 0), "")
        << "seed " << seed << ", round " << round;
    lookups += probes.size();
  }
}

// covering() and covered() against a scan of the entries, on random
// tables, for each network of the table, its neighbours at its own length
// and random prefixes of every length.
template <class Address>
void check_covering_and_covered(std::uint64_t seed) {
  TableMaker<Address> maker{seed};
  constexpr int kWidth = net::Prefix<Address>::kWidth;
  for (std::size_t round = 0; round < 60; ++round) {
    Pairs<Address> pairs = round % 5 == 0 ? maker.chain(8) : maker.table(1 + round * 7);
    if (round % 4 == 1) pairs.insert(pairs.begin(), {net::Prefix<Address>{}, 0});
    const PrefixMap<Address, std::uint32_t> map{pairs};
    std::vector<net::Prefix<Address>> asked;
    for (const auto& [p, v] : pairs) {
      asked.push_back(p);
      if (p.length() > 0) asked.push_back(must(supernet(p, p.length() - 1)));
      if (p.length() < kWidth) asked.push_back(must(make_prefix(p.address(), p.length() + 1)));
    }
    for (int i = 0; i < 50; ++i) {
      asked.push_back(must(make_prefix(testing_support::address_of_number<Address>(maker.number()),
                                       maker.length())));
    }
    for (const auto& prefix : asked) {
      const auto key = masked(prefix);
      std::vector<std::pair<int, std::string>> holding;
      std::vector<std::string> below;
      for (const auto& e : map) {
        const std::string w = to_string(e.prefix) + "=" + std::to_string(e.value);
        if (contains(e.prefix, key)) holding.emplace_back(e.prefix.length(), w);
        if (contains(key, e.prefix)) below.push_back(w);
      }
      // Networks that hold one prefix nest, one of a length: by length is
      // widest first.
      std::ranges::sort(holding);
      std::vector<std::string> above;
      above.reserve(holding.size());
      for (auto& [length, w] : holding) above.push_back(std::move(w));
      ASSERT_EQ(words(map.covering(prefix)), above)
          << "seed " << seed << ", round " << round << ", " << to_string(prefix);
      ASSERT_EQ(words(map.covered(prefix)), below)
          << "seed " << seed << ", round " << round << ", " << to_string(prefix);
    }
  }
}

TEST(PrefixMapModel, CoveringAndCoveredAnswerAsTheScanDoes) {
  check_covering_and_covered<Ipv4Address>(41);
  check_covering_and_covered<Ipv6Address>(42);
}

TEST(PrefixMapModel, Ipv4TablesAnswerAsTheScanDoes) { check_random_tables<Ipv4Address>(21); }
TEST(PrefixMapModel, Ipv6TablesAnswerAsTheScanDoes) { check_random_tables<Ipv6Address>(22); }

// A dense table: every /24 of a /16 and many of their /25s and /32s, so
// that nodes are full and go two levels down.
TEST(PrefixMapModel, ADenseTableAnswersAsTheScanDoes) {
  TableMaker<Ipv4Address> maker{5};
  Pairs<Ipv4Address> pairs;
  const auto at = [](std::uint32_t bits, int length) {
    return must(make_prefix(detail::address_of<Ipv4Address>(bits), length));
  };
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t net24 = 0xc0a80000U | i << 8;
    pairs.emplace_back(at(net24, 24), i);
    if (i % 3 == 0) pairs.emplace_back(at(net24 | 128, 25), i);
    if (i % 5 == 0) pairs.emplace_back(at(net24 | i, 32), i);
  }
  EXPECT_EQ(map_mismatch(pairs, maker.probes(pairs, 20000), true), "");
}

// A table past 2^15 prefixes, whose tries' first levels are at their
// widest (2^18), where the span lookups take their batched and pipelined
// paths, with /32s at the first and last address of the space, of a first
// level's block (a /18) and of a slot (a /24), and the networks around
// them: judged by the networks by length, the scan being too slow here.
TEST(PrefixMapModel, ALargeIpv4TableAnswersAsItsNetworksByLength) {
  TableMaker<Ipv4Address> maker{31};
  Pairs<Ipv4Address> pairs = maker.table(20000);
  const auto at = [](std::uint32_t bits, int length) {
    return must(make_prefix(detail::address_of<Ipv4Address>(bits), length));
  };
  // And prefixes all over the space, as a routing table's are, so that
  // neighbouring lookups of a span lead to first-level elements of their
  // own: the maker's gather in a few clusters.
  for (int i = 0; i < 30000; ++i) {
    const auto bits = static_cast<std::uint32_t>(maker.random()());
    pairs.emplace_back(at(bits, 16 + static_cast<int>(bits % 17)), bits % 1000);
  }
  for (const std::uint32_t edge : {0x00000000U, 0xffffffffU, 0x0a003fffU, 0x0a004000U, 0x0a0000ffU,
                                   0x0a000100U, 0xc0a8ffffU}) {
    pairs.emplace_back(at(edge, 32), edge % 7);
    pairs.emplace_back(at(edge, 31), edge % 5);
    pairs.emplace_back(at(edge, 24), edge % 3);
  }
  pairs.emplace_back(at(0x0a000000U, 8), 9);
  pairs.emplace_back(at(0x80000000U, 1), 1);
  const testing_support::LengthModel<Ipv4Address> model{pairs};
  std::vector<Ipv4Address> probes = maker.probes(pairs, 100000);
  // Shuffled: a network's edges side by side share the first-level
  // element, and a span lookup that read a neighbour's would pass.
  std::shuffle(probes.begin(), probes.end(), maker.random());
  ASSERT_EQ(testing_support::map_mismatch_with(model, pairs, probes, true), "");

  // Both families in one table, the IPv4 half as large.
  std::vector<std::pair<IpPrefix, std::uint32_t>> both(pairs.begin(), pairs.end());
  both.emplace_back(IpPrefix{*parse_ipv6_prefix("2001:db8::/32")}, 77);
  const IpPrefixMap<std::uint32_t> map{both};
  std::vector<IpAddress> mixed(probes.begin(), probes.end());
  mixed.emplace_back(*parse_ipv6_address("2001:db8::1"));
  std::vector<const std::uint32_t*> values(mixed.size());
  map.lookup(mixed, values);
  // And the IPv4 addresses as a span of their own, without the variant.
  std::vector<const std::uint32_t*> v4_values(probes.size());
  map.lookup(std::span<const Ipv4Address>{probes}, v4_values);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    ASSERT_EQ(v4_values[i], values[i]) << to_string(probes[i]);
  }
  for (std::size_t i = 0; i + 1 < mixed.size(); ++i) {
    const auto want = model.lookup(probes[i]);
    ASSERT_EQ(values[i] == nullptr ? -1 : static_cast<long>(*values[i]),
              want ? static_cast<long>(want->value) : -1)
        << to_string(mixed[i]);
    ASSERT_EQ(map.lookup(mixed[i]), values[i]);
  }
  EXPECT_EQ(*values.back(), 77U);
}

}  // namespace
}  // namespace zephryn::net
