// Address sets: ranges to prefixes, collapse, union, intersection,
// difference and membership. Tables with the edges, then every algorithm
// against the window model (window_set.hpp) on random lists, address by
// address and prefix by prefix.
#include "zephryn/net/prefix_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "judge.hpp"
#include "set_laws.hpp"
#include "window_set.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net {
namespace {

using namespace literals;
using testing_support::must;

// Lists written as text, one prefix a word, so that a table row reads as
// the prefixes it holds.
std::vector<IpPrefix> list(std::initializer_list<std::string_view> texts) {
  std::vector<IpPrefix> out;
  for (const std::string_view t : texts) {
    const auto p = parse_ip_prefix(t);
    // A typo in a row throws. Skipping the text instead would leave a shorter list, and the row
    // could then pass while testing something else.
    if (!p) throw std::logic_error("not a prefix in a table");
    out.push_back(*p);
  }
  return out;
}

// Joins the prefixes with single spaces, and an empty list gives "". The expected strings in the
// tables must follow that spacing exactly, since they are compared as whole strings. Being a
// template, it takes IpPrefix and the one-family prefix types alike.
template <class P>
std::string text(const std::vector<P>& prefixes) {
  std::string out;
  for (const P& p : prefixes) out.append(out.empty() ? "" : " ").append(to_string(p));
  return out;
}

// ---- Range to prefixes

struct RangeRow {
  IpAddress first;
  IpAddress last;
  std::string prefixes;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of RangeRow. Without it a failing row would be shown as raw bytes.
void PrintTo(const RangeRow& row, std::ostream* os) {
  *os << to_string(row.first) << " - " << to_string(row.last);
}

class SummarizeTest : public testing::TestWithParam<RangeRow> {};

TEST_P(SummarizeTest, WritesTheFewestPrefixesInOrder) {
  std::vector<IpPrefix> out;
  const auto end = summarize_range(GetParam().first, GetParam().last, std::back_inserter(out));
  // A fatal check: after an error the list would be empty, and the comparisons below would only
  // add noise.
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(text(out), GetParam().prefixes);
  // The fewest prefixes for a range are also the normal form of that set, so the output can go
  // straight into the set algorithms without a collapse.
  EXPECT_TRUE(is_normal(out));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SummarizeTest,
    testing::Values(
        RangeRow{"0.0.0.0"_ip, "255.255.255.255"_ip, "0.0.0.0/0"},
        RangeRow{"::"_ip, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"_ip, "::/0"},
        RangeRow{"10.0.0.7"_ip, "10.0.0.7"_ip, "10.0.0.7/32"},
        RangeRow{"::1"_ip, "::1"_ip, "::1/128"},
        RangeRow{"10.0.0.0"_ip, "10.0.0.255"_ip, "10.0.0.0/24"},
        RangeRow{"10.0.0.1"_ip, "10.0.0.2"_ip, "10.0.0.1/32 10.0.0.2/32"},
        RangeRow{"10.0.0.255"_ip, "10.0.1.0"_ip, "10.0.0.255/32 10.0.1.0/32"},
        RangeRow{"192.0.2.5"_ip, "192.0.2.20"_ip,
                 "192.0.2.5/32 192.0.2.6/31 192.0.2.8/29 192.0.2.16/30 192.0.2.20/32"},
        // At the ends of the space.
        RangeRow{"0.0.0.0"_ip, "0.0.0.0"_ip, "0.0.0.0/32"},
        RangeRow{"255.255.255.255"_ip, "255.255.255.255"_ip, "255.255.255.255/32"},
        RangeRow{"255.255.255.0"_ip, "255.255.255.255"_ip, "255.255.255.0/24"},
        RangeRow{"128.0.0.0"_ip, "255.255.255.255"_ip, "128.0.0.0/1"},
        RangeRow{"0.0.0.0"_ip, "127.255.255.255"_ip, "0.0.0.0/1"},
        RangeRow{"0.0.0.0"_ip, "255.255.255.254"_ip,
                 "0.0.0.0/1 128.0.0.0/2 192.0.0.0/3 224.0.0.0/4 240.0.0.0/5 248.0.0.0/6 "
                 "252.0.0.0/7 254.0.0.0/8 255.0.0.0/9 255.128.0.0/10 255.192.0.0/11 "
                 "255.224.0.0/12 255.240.0.0/13 255.248.0.0/14 255.252.0.0/15 255.254.0.0/16 "
                 "255.255.0.0/17 255.255.128.0/18 255.255.192.0/19 255.255.224.0/20 "
                 "255.255.240.0/21 255.255.248.0/22 255.255.252.0/23 255.255.254.0/24 "
                 "255.255.255.0/25 255.255.255.128/26 255.255.255.192/27 255.255.255.224/28 "
                 "255.255.255.240/29 255.255.255.248/30 255.255.255.252/31 255.255.255.254/32"},
        // Across the two halves of the 128-bit number.
        RangeRow{"::ffff:ffff:ffff:ffff"_ip, "0:0:0:1::"_ip,
                 "::ffff:ffff:ffff:ffff/128 0:0:0:1::/128"},
        RangeRow{"::"_ip, "::ffff:ffff:ffff:ffff"_ip, "::/64"},
        RangeRow{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"_ip,
                 "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"_ip,
                 "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127"}));

TEST(Summarize, TheLongestRangesTakeAtMost62And254Prefixes) {
  std::vector<Ipv4Prefix> v4;
  ASSERT_TRUE(
      summarize_range("0.0.0.1"_ipv4, "255.255.255.254"_ipv4, std::back_inserter(v4)).has_value());
  EXPECT_EQ(v4.size(), 62U);
  std::vector<Ipv6Prefix> v6;
  ASSERT_TRUE(summarize_range("::1"_ipv6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"_ipv6,
                              std::back_inserter(v6))
                  .has_value());
  EXPECT_EQ(v6.size(), 254U);
  EXPECT_EQ(to_string(v6.front()), "::1/128");
  EXPECT_EQ(to_string(v6.back()), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/128");
}

// The four calls share one output list, and the check at the end shows that an error is found
// before anything is written. A caller can therefore append to a list it already uses without
// having to undo a partial result.
TEST(Summarize, AReversedRangeOrTwoFamiliesIsAnError) {
  std::vector<IpPrefix> out;
  EXPECT_EQ(summarize_range("10.0.0.2"_ip, "10.0.0.1"_ip, std::back_inserter(out)).error(),
            RangeError::Reversed);
  EXPECT_EQ(summarize_range("::2"_ipv6, "::1"_ipv6, std::back_inserter(out)).error(),
            RangeError::Reversed);
  // Both orders of the families are tried, so that the mismatch is reported as such and not as a
  // reversed range, whichever family comes first.
  EXPECT_EQ(summarize_range("0.0.0.0"_ip, "::"_ip, std::back_inserter(out)).error(),
            RangeError::MixedFamilies);
  EXPECT_EQ(summarize_range("::"_ip, "255.255.255.255"_ip, std::back_inserter(out)).error(),
            RangeError::MixedFamilies);
  EXPECT_TRUE(out.empty());
}

// ---- Collapse

struct CollapseRow {
  // Raw input: order, host bits, duplicates and overlaps are all allowed here, unlike in the lists
  // of AlgebraRow.
  std::vector<IpPrefix> input;
  std::string normal;
};

void PrintTo(const CollapseRow& row, std::ostream* os) { *os << text(row.input); }

class CollapseTest : public testing::TestWithParam<CollapseRow> {};

TEST_P(CollapseTest, GivesTheNormalFormInPlaceAndKeepsIt) {
  // A copy, because the parameter is const and collapse rewrites its argument. The name hides the
  // helper list() for the rest of this body.
  std::vector<IpPrefix> list = GetParam().input;
  // collapse cannot shorten the vector itself. It leaves the normal form at the front and returns
  // its length; what lies behind that is leftover and has to be cut off before the list is used.
  list.resize(collapse(list));
  EXPECT_EQ(text(list), GetParam().normal);
  EXPECT_TRUE(is_normal(list));
  std::vector<IpPrefix> again = list;
  again.resize(collapse(again));
  EXPECT_EQ(again, list) << "the normal form of a normal form is itself";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CollapseTest,
    testing::Values(
        CollapseRow{{}, ""}, CollapseRow{list({"10.0.0.0/8"}), "10.0.0.0/8"},
        CollapseRow{list({"10.0.0.0/8", "10.0.0.0/8", "10.0.0.0/8"}), "10.0.0.0/8"},
        // Host bits, nesting, any order.
        CollapseRow{list({"10.9.9.9/8"}), "10.0.0.0/8"},
        CollapseRow{list({"10.1.0.0/16", "10.0.0.0/8", "10.200.3.4/32"}), "10.0.0.0/8"},
        CollapseRow{list({"10.0.0.128/25", "10.0.0.0/25"}), "10.0.0.0/24"},
        // Adjacent but no halves of one network.
        CollapseRow{list({"10.0.0.128/25", "10.0.1.0/25"}), "10.0.0.128/25 10.0.1.0/25"},
        // Merges that cascade, and a merge that then holds a later prefix.
        CollapseRow{list({"10.0.0.192/26", "10.0.0.0/26", "10.0.0.128/26", "10.0.0.64/26"}),
                    "10.0.0.0/24"},
        CollapseRow{list({"10.0.0.0/25", "10.0.0.128/26", "10.0.0.192/26", "10.0.0.200/32"}),
                    "10.0.0.0/24"},
        CollapseRow{
            list({"10.0.0.0/32", "10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/30", "10.0.0.8/29"}),
            "10.0.0.0/28"},
        // The whole space, and its two halves.
        CollapseRow{list({"0.0.0.0/1", "128.0.0.0/1"}), "0.0.0.0/0"},
        CollapseRow{list({"::/1", "8000::/1", "::1/128"}), "::/0"},
        CollapseRow{list({"255.255.255.255/32", "255.255.255.254/32"}), "255.255.255.254/31"},
        CollapseRow{list({"ffff:ffff:ffff:ffff::/64", "ffff:ffff:ffff:fffe::/64"}),
                    "ffff:ffff:ffff:fffe::/63"},
        // Each family a set of its own, IPv4 first, and no merging across.
        CollapseRow{list({"::/1", "10.0.0.0/8", "8000::/1", "11.0.0.0/8", "::ffff:10.0.0.0/104"}),
                    "10.0.0.0/7 ::/0"},
        CollapseRow{list({"0.0.0.0/1", "::/1"}), "0.0.0.0/1 ::/1"}));

// The same call on vectors of a single family. The /32 lies inside the lower /25 and vanishes, and
// the two /25 then merge; 2001:db9::1 lies outside 2001:db8::/32 and remains.
TEST(Collapse, EachFamilyListToo) {
  std::vector<Ipv4Prefix> v4{"10.0.0.128/25"_ipv4_prefix, "10.0.0.0/25"_ipv4_prefix,
                             "10.0.0.1/32"_ipv4_prefix};
  v4.resize(collapse(v4));
  EXPECT_EQ(text(v4), "10.0.0.0/24");
  std::vector<Ipv6Prefix> v6{"2001:db8:8000::/33"_ipv6_prefix, "2001:db8::/33"_ipv6_prefix,
                             "2001:db9::1/128"_ipv6_prefix};
  v6.resize(collapse(v6));
  EXPECT_EQ(text(v6), "2001:db8::/32 2001:db9::1/128");
}

// ---- The normal form

TEST(IsNormal, SaysWhyAListIsNot) {
  // A list is normal when it is masked, sorted with IPv4 before IPv6, free of overlaps and holds
  // no two halves that could merge. A set of addresses has exactly one such list, which is why the
  // tests can compare sets by comparing lists. Apart from the last one, each failing list here is
  // small enough to break a single rule.
  EXPECT_TRUE(is_normal(list({})));
  EXPECT_TRUE(is_normal(list({"10.0.0.0/25", "10.0.1.0/25", "::/0"})));
  EXPECT_FALSE(is_normal(list({"10.0.1.0/24", "10.0.0.0/24"}))) << "not sorted";
  EXPECT_FALSE(is_normal(list({"10.0.0.1/24"}))) << "not masked";
  EXPECT_FALSE(is_normal(list({"10.0.0.0/8", "10.1.0.0/16"}))) << "overlapping";
  EXPECT_FALSE(is_normal(list({"10.0.0.0/24", "10.0.0.255/32"}))) << "sharing the last address";
  EXPECT_TRUE(is_normal(list({"10.0.0.0/24", "10.0.1.0/32"}))) << "the next address after";
  EXPECT_FALSE(is_normal(list({"10.0.0.0/24", "10.0.0.0/24"}))) << "a duplicate";
  EXPECT_FALSE(is_normal(list({"10.0.0.0/25", "10.0.0.128/25"}))) << "halves of one network";
  EXPECT_FALSE(is_normal(list({"::/0", "10.0.0.0/8"}))) << "IPv6 before IPv4";
  // The vector is deduced as one of Ipv6Prefix, so this covers the one-family form of the check;
  // the lines above all use IpPrefix.
  EXPECT_FALSE(is_normal(std::vector{"::/1"_ipv6_prefix, "8000::/1"_ipv6_prefix}));
}

// ---- Union, intersection, difference, membership

struct AlgebraRow {
  // Both inputs must be in normal form already, as the algorithms require. They are not collapsed
  // on the way.
  std::vector<IpPrefix> a;
  std::vector<IpPrefix> b;
  // The underscore is there because union is a keyword.
  std::string union_;
  std::string intersection;
  std::string difference;  // a without b
};

void PrintTo(const AlgebraRow& row, std::ostream* os) {
  *os << "[" << text(row.a) << "] [" << text(row.b) << "]";
}

class AlgebraTest : public testing::TestWithParam<AlgebraRow> {};

TEST_P(AlgebraTest, EachResultIsInNormalForm) {
  const AlgebraRow& row = GetParam();
  // Checks the table before the code: a row with a bad list fails here with its own message
  // instead of stopping at an assertion inside union_of or giving a result that means nothing.
  ASSERT_TRUE(is_normal(row.a) && is_normal(row.b));
  std::vector<IpPrefix> u;
  std::vector<IpPrefix> i;
  std::vector<IpPrefix> d;
  union_of(row.a, row.b, std::back_inserter(u));
  intersection_of(row.a, row.b, std::back_inserter(i));
  difference_of(row.a, row.b, std::back_inserter(d));
  // The expected texts are themselves normal forms, so equality proves both the right addresses
  // and the right shape; a result left as two unmerged halves would fail.
  EXPECT_EQ(text(u), row.union_);
  EXPECT_EQ(text(i), row.intersection);
  EXPECT_EQ(text(d), row.difference);
  // Only the union is run with its arguments swapped. Difference depends on the order, and the
  // intersection is checked one way.
  std::vector<IpPrefix> u2;
  union_of(row.b, row.a, std::back_inserter(u2));
  EXPECT_EQ(u2, u) << "union is symmetric";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AlgebraTest,
    testing::Values(
        AlgebraRow{{}, {}, "", "", ""},
        AlgebraRow{list({"10.0.0.0/8"}), {}, "10.0.0.0/8", "", "10.0.0.0/8"},
        AlgebraRow{{}, list({"10.0.0.0/8"}), "10.0.0.0/8", "", ""},
        AlgebraRow{list({"10.0.0.0/8"}), list({"10.0.0.0/8"}), "10.0.0.0/8", "10.0.0.0/8", ""},
        // Halves from each list merge into one.
        AlgebraRow{list({"10.0.0.0/25"}), list({"10.0.0.128/25"}), "10.0.0.0/24", "",
                   "10.0.0.0/25"},
        AlgebraRow{list({"10.0.0.128/25"}), list({"10.0.1.0/25"}), "10.0.0.128/25 10.0.1.0/25", "",
                   "10.0.0.128/25"},
        // Nesting: a hole in the middle.
        AlgebraRow{list({"10.0.0.0/24"}), list({"10.0.0.64/26"}), "10.0.0.0/24", "10.0.0.64/26",
                   "10.0.0.0/26 10.0.0.128/25"},
        AlgebraRow{list({"10.0.0.64/26"}), list({"10.0.0.0/24"}), "10.0.0.0/24", "10.0.0.64/26",
                   ""},
        // Runs of contiguous prefixes across both lists.
        AlgebraRow{list({"10.0.0.0/26", "10.0.0.128/26"}), list({"10.0.0.64/26", "10.0.0.192/26"}),
                   "10.0.0.0/24", "", "10.0.0.0/26 10.0.0.128/26"},
        AlgebraRow{list({"10.0.0.0/25", "10.0.0.128/26"}), list({"10.0.0.64/26", "10.0.0.160/27"}),
                   "10.0.0.0/25 10.0.0.128/26", "10.0.0.64/26 10.0.0.160/27",
                   "10.0.0.0/26 10.0.0.128/27"},
        // The whole space: complements.
        AlgebraRow{list({"0.0.0.0/0"}), list({"128.0.0.0/1"}), "0.0.0.0/0", "128.0.0.0/1",
                   "0.0.0.0/1"},
        AlgebraRow{list({"0.0.0.0/0"}), list({"0.0.0.0/32", "255.255.255.255/32"}), "0.0.0.0/0",
                   "0.0.0.0/32 255.255.255.255/32",
                   "0.0.0.1/32 0.0.0.2/31 0.0.0.4/30 0.0.0.8/29 0.0.0.16/28 0.0.0.32/27 "
                   "0.0.0.64/26 0.0.0.128/25 0.0.1.0/24 0.0.2.0/23 0.0.4.0/22 0.0.8.0/21 "
                   "0.0.16.0/20 0.0.32.0/19 0.0.64.0/18 0.0.128.0/17 0.1.0.0/16 0.2.0.0/15 "
                   "0.4.0.0/14 0.8.0.0/13 0.16.0.0/12 0.32.0.0/11 0.64.0.0/10 0.128.0.0/9 "
                   "1.0.0.0/8 2.0.0.0/7 4.0.0.0/6 8.0.0.0/5 16.0.0.0/4 32.0.0.0/3 64.0.0.0/2 "
                   "128.0.0.0/2 192.0.0.0/3 224.0.0.0/4 240.0.0.0/5 248.0.0.0/6 252.0.0.0/7 "
                   "254.0.0.0/8 255.0.0.0/9 255.128.0.0/10 255.192.0.0/11 255.224.0.0/12 "
                   "255.240.0.0/13 255.248.0.0/14 255.252.0.0/15 255.254.0.0/16 255.255.0.0/17 "
                   "255.255.128.0/18 255.255.192.0/19 255.255.224.0/20 255.255.240.0/21 "
                   "255.255.248.0/22 255.255.252.0/23 255.255.254.0/24 255.255.255.0/25 "
                   "255.255.255.128/26 255.255.255.192/27 255.255.255.224/28 "
                   "255.255.255.240/29 255.255.255.248/30 255.255.255.252/31 "
                   "255.255.255.254/32"},
        AlgebraRow{list({"::/0"}), list({"::/1"}), "::/0", "::/1", "8000::/1"},
        AlgebraRow{list({"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128"}),
                   list({"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/128"}),
                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127", "",
                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128"},
        // Each family on its own; an IPv4-mapped prefix is IPv6.
        AlgebraRow{list({"10.0.0.0/8", "::/0"}), list({"0.0.0.0/0"}), "0.0.0.0/0 ::/0",
                   "10.0.0.0/8", "::/0"},
        AlgebraRow{list({"10.0.0.0/8"}), list({"::ffff:10.0.0.0/104"}),
                   "10.0.0.0/8 ::ffff:10.0.0.0/104", "", "10.0.0.0/8"},
        AlgebraRow{list({"0.0.0.0/0", "::/0"}), list({"128.0.0.0/1", "8000::/1"}), "0.0.0.0/0 ::/0",
                   "128.0.0.0/1 8000::/1", "0.0.0.0/1 ::/1"}));

TEST(Membership, FindsTheOnePrefixThatCanHoldTheAddress) {
  const std::vector<IpPrefix> set = list({"0.0.0.0/32", "10.0.0.0/25", "10.0.1.0/24",
                                          "255.255.255.255/32", "::1/128", "2001:db8::/32"});
  ASSERT_TRUE(is_normal(set));
  struct Row {
    IpAddress address;
    bool in;
  };
  for (const Row& row :
       {Row{"0.0.0.0"_ip, true}, Row{"0.0.0.1"_ip, false}, Row{"10.0.0.0"_ip, true},
        Row{"10.0.0.127"_ip, true}, Row{"10.0.0.128"_ip, false}, Row{"10.0.0.255"_ip, false},
        Row{"10.0.1.0"_ip, true}, Row{"10.0.1.255"_ip, true}, Row{"10.0.2.0"_ip, false},
        Row{"9.255.255.255"_ip, false}, Row{"255.255.255.255"_ip, true},
        Row{"255.255.255.254"_ip, false}, Row{"::"_ip, false}, Row{"::1"_ip, true},
        Row{"::2"_ip, false}, Row{"2001:db8:ffff::1"_ip, true}, Row{"2001:db9::"_ip, false},
        Row{"::ffff:10.0.0.1"_ip, false},
        Row{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"_ip, false}}) {
    EXPECT_EQ(contains(set, row.address), row.in) << to_string(row.address);
  }
  EXPECT_FALSE(contains(std::vector<IpPrefix>{}, "10.0.0.1"_ip));
  EXPECT_FALSE(contains(list({"::/0"}), "10.0.0.1"_ip)) << "no IPv4 address is in ::/0";
  EXPECT_FALSE(contains(list({"0.0.0.0/0"}), "::"_ip));
  const std::vector<Ipv4Prefix> v4{"10.0.0.0/8"_ipv4_prefix};
  EXPECT_TRUE(contains(v4, "10.255.255.255"_ipv4));
  EXPECT_FALSE(contains(v4, "11.0.0.0"_ipv4));
}

// A list that is not in normal form gives a wrong answer in a release
// build (a debug build stops at an assertion: prefix_set_debug_test.cpp),
// but never one read outside the list or from a form the variant does not
// hold; AddressSanitizer watches this one.
#ifdef NDEBUG
TEST(NotNormal, IsNeverReadOutsideTheList) {
  // Families and order are mixed so that a search or a merge walks into an entry of the other
  // family, or past the point where it would normally stop.
  const std::vector<IpPrefix> shuffled = list({"::/0", "10.0.0.0/8", "::1/128", "1.0.0.0/8"});
  EXPECT_FALSE(is_normal(shuffled));
  (void)contains(shuffled, "10.0.0.1"_ip);
  (void)contains(shuffled, "::1"_ip);
  // One list gathers all three results and is not looked at, because for such input no particular
  // content is promised.
  std::vector<IpPrefix> out;
  union_of(shuffled, shuffled, std::back_inserter(out));
  intersection_of(shuffled, shuffled, std::back_inserter(out));
  difference_of(shuffled, shuffled, std::back_inserter(out));
  const std::vector<Ipv4Prefix> v4{"10.0.0.0/8"_ipv4_prefix, "10.0.0.0/16"_ipv4_prefix,
                                   "9.0.0.0/8"_ipv4_prefix};
  std::vector<Ipv4Prefix> out4;
  union_of(v4, v4, std::back_inserter(out4));
  difference_of(v4, v4, std::back_inserter(out4));
  // Checks only that something was written, not what.
  EXPECT_FALSE(out4.empty());
}
#endif

// ---- Against the window model

template <class Address>
class Random {
 public:
  using Model = testing_support::WindowSet<Address>;
  // The width of an address in bits, and the prefix length of the window. The offsets below treat
  // a window as 0x10000 addresses, so 0xffff is its last one and 0x10000 the first beyond.
  static constexpr int kWidth = Model::kWidth;
  static constexpr int kWindow = Model::kWindowLength;

  // The seed fixes the whole run. The engine's numbers are the same everywhere, but the standard
  // leaves the distributions to the library, so a case number is only sure to mean the same case
  // with the same toolchain.
  explicit Random(std::uint64_t seed) : rng_{seed} {}

  // Both ends are included: pick(0, 3) has four outcomes.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>{lo, hi}(rng_); }
  bool chance(double p) { return std::bernoulli_distribution{p}(rng_); }

  // A window at the bottom of the space, at its top, or anywhere.
  testing_support::U128 window_base() {
    using testing_support::U128;
    // A quarter of the windows lie at the bottom, a quarter at the top and half anywhere. The ends
    // get that much weight because stepping past them wraps around.
    const int c = pick(0, 3);
    if (c == 0) return 0;
    // Shifts the ones down to the width of the address: for IPv4, 128 - 32 = 96 leaves 0xffffffff.
    // The value is not aligned to a window here; prefix() and address() start from the model's
    // base() instead.
    if (c == 1) return ~U128{0} >> (128 - kWidth);
    U128 n = 0;
    // Takes 32 bits a turn, one turn for IPv4 and four for IPv6, so the result never has more bits
    // than an address.
    for (int i = 0; i < kWidth; i += 32) n = n << 32 | static_cast<std::uint32_t>(rng_());
    return n;
  }

  // A prefix of the model: in the window (mostly), one of the halves next
  // to it, or one that holds it; host bits set now and then.
  net::Prefix<Address> prefix(const Model& m) {
    using testing_support::U128;
    // Of twenty outcomes, fourteen give a prefix inside the window, three a half beside it and
    // three a prefix around it.
    const int c = pick(0, 19);
    // Three in ten lengths are among the four longest (29 to 32 for IPv4), about two in ten lie
    // around the last byte boundary (23 to 25), and the rest spread from the window's length to a
    // full address. Long prefixes in a small window collide and pair up often, which is what
    // exercises the merging.
    if (c < 14) {
      // Long ones most, and the byte boundaries.
      const int length = chance(0.3)   ? pick(kWidth - 3, kWidth)
                         : chance(0.3) ? kWidth - 8 + pick(-1, 1)
                                       : pick(kWindow, kWidth);
      const U128 offset = static_cast<U128>(rng_() & 0xffff);
      const int host = kWidth - length;
      // Clears the host bits of the offset: for an IPv4 /27, host is 5 and 0x1234 becomes 0x1220.
      // A prefix as long as the window has no room for an offset and starts at its base.
      U128 first = m.base() | (host >= 16 ? 0 : offset >> host << host);
      // Puts the cleared bits back in one case of ten: 0x1220 gets 0x14 again and is 0x1234, an
      // unmasked /27 that collapse has to mask.
      if (chance(0.1) && host > 0) first |= offset & ((U128{1} << host) - 1) & 0xffff;
      return Model::prefix(first, length);
    }
    // Half of these have the window's own length, so a window that fills up can merge with its
    // neighbour into something larger. The shortest length is 1, as /0 has no other half.
    if (c < 17) return m.half(chance(0.5) ? kWindow : pick(1, kWindow));
    const int length = chance(0.3) ? kWindow : chance(0.2) ? 0 : pick(0, kWindow);
    // Length 0 is kept apart because the shift would then be by the full width, 128 for IPv6,
    // which is not defined for a 128-bit integer.
    const U128 base = length == 0 ? 0 : m.base() >> (kWidth - length) << (kWidth - length);
    return Model::prefix(base, length);
  }

  // The list can have up to most + 1 entries, since a duplicate may be added after the count is
  // drawn.
  std::vector<net::Prefix<Address>> raw_list(const Model& m, int most) {
    std::vector<net::Prefix<Address>> out(static_cast<std::size_t>(pick(0, most)));
    for (auto& p : out) p = prefix(m);
    if (!out.empty() && chance(0.3)) {
      out.push_back(out[static_cast<std::size_t>(pick(0, static_cast<int>(out.size()) - 1))]);
    }
    return out;
  }

  // An address in the window, at an edge of it, or in a half.
  Address address(const Model& m) {
    using testing_support::U128;
    // Half of the addresses are random ones in the window; the first, the last, the one before,
    // the one after and one in a half get a tenth each.
    const int c = pick(0, 9);
    U128 n = m.base() + static_cast<U128>(rng_() & 0xffff);
    if (c == 0) n = m.base();
    if (c == 1) n = m.base() + 0xffff;
    // At base 0 this wraps to all ones, and the mask in the return turns it into the highest
    // address. The step beyond the top window likewise ends at address 0, so both cases stay valid
    // addresses.
    if (c == 2) n = m.base() - 1;
    if (c == 3) n = m.base() + 0x10000;
    if (c == 4) {
      const net::Prefix<Address> half = m.half(pick(1, kWindow));
      // A half is never longer than the window's prefix, so it holds at least 0x10000 addresses
      // and an offset below 0x100 cannot leave it.
      n = testing_support::number_of(half.address()) + static_cast<U128>(rng_() & 0xff);
    }
    return testing_support::address_of_number<Address>(n & (~U128{0} >> (128 - kWidth)));
  }

 private:
  // Shared by all the draws above, so adding or removing one changes every later case of a seed.
  std::mt19937_64 rng_;
};

// Feeds the raw list to the model as it is, so the model's answer does not depend on collapse.
// Address is deduced from the list, since the base says nothing about the family.
template <class Address>
typename Random<Address>::Model model_of(testing_support::U128 base,
                                         const std::vector<net::Prefix<Address>>& list) {
  typename Random<Address>::Model m{base};
  for (const auto& p : list) m.add(p);
  return m;
}

// Each case puts two lists and eight probe addresses in one window, so that they are likely to
// meet, and set_mismatch returns an empty string when library and model agree. A case depends on
// all the draws before it; to repeat one, run the loop from the start with the same seed.
template <class Address>
void check_against_the_model(std::uint64_t seed, int cases, int most = 10) {
  Random<Address> random{seed};
  // Ten failures end the loop, so a broken algorithm does not flood the log with every case.
  int failures = 0;
  for (int c = 0; c < cases && failures < 10; ++c) {
    const testing_support::U128 base = random.window_base();
    const typename Random<Address>::Model window{base};
    std::vector<Address> probes(8);
    for (Address& x : probes) x = random.address(window);
    const std::string mismatch = testing_support::set_mismatch<Address>(
        base, random.raw_list(window, most), random.raw_list(window, most), probes);
    if (!mismatch.empty() && ++failures <= 10) ADD_FAILURE() << "case " << c << ": " << mismatch;
  }
  EXPECT_EQ(failures, 0);
}

// Many cases with short lists: at most ten prefixes and a duplicate in each.
TEST(AgainstTheModel, Ipv4) { check_against_the_model<Ipv4Address>(20261218, 100'000); }
TEST(AgainstTheModel, Ipv6) { check_against_the_model<Ipv6Address>(20261219, 100'000); }

// Lists long enough for collapse's radix sort, whose short runs go to an
// insertion sort: the lists above never get past that.
TEST(AgainstTheModel, LongLists) {
  // Far fewer cases here, because a list may hold up to 3000 prefixes.
  check_against_the_model<Ipv4Address>(1, 200, 3000);
  check_against_the_model<Ipv6Address>(2, 200, 3000);
}

// The sort of collapse against the standard one, on lists across the
// whole space, with many equal keys, of every length around the run that
// the radix sort hands to its insertion sort; already sorted too.
template <class Element, class Make>
void check_the_sort(Make make) {
  // A fixed seed, so that a failure repeats.
  std::mt19937_64 rng{42};  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  // 0 and 1 are the lists with nothing to sort.
  for (const int n : {0, 1, 2, 63, 64, 65, 200, 1000, 5000, 100'000}) {
    std::vector<Element> list(static_cast<std::size_t>(n));
    for (Element& e : list) e = make(rng);
    std::vector<Element> expected = list;
    std::sort(expected.begin(), expected.end());
    // Called directly, because collapse would drop and merge elements and so hide a wrong order.
    // Elements that compare equal are the same prefix, so their relative order cannot matter.
    detail::radix_sort(std::span<Element>{list});
    EXPECT_EQ(list, expected) << n << " elements";
    detail::radix_sort(std::span<Element>{list});
    EXPECT_EQ(list, expected) << n << " elements, sorted already";
  }
}

template <class Address>
Prefix<Address> random_masked(std::mt19937_64& rng) {
  Address a;
  // Few distinct bytes, so that digits repeat and whole runs share them.
  for (auto& byte : a.bytes) byte = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
  // Every length from 0 to the full width can occur, so make_prefix has a valid length. Masking
  // then makes many of the short prefixes equal; all those of length 0 are one and the same.
  const int length = static_cast<int>(rng() % (Prefix<Address>::kWidth + 1));
  return masked(must(make_prefix(a, length)));
}

TEST(CollapseSort, AgreesWithTheStandardSort) {
  check_the_sort<Ipv4Prefix>(random_masked<Ipv4Address>);
  check_the_sort<Ipv6Prefix>(random_masked<Ipv6Address>);
  // An even chance for each family, so the sort also has to separate IPv4 from IPv6.
  check_the_sort<IpPrefix>([](std::mt19937_64& rng) {
    return rng() % 2 == 0 ? IpPrefix{random_masked<Ipv4Address>(rng)}
                          : IpPrefix{random_masked<Ipv6Address>(rng)};
  });
}

// Lists of IpPrefix: each family through its own model, mixed in one list.
TEST(AgainstTheModel, MixedFamilies) {
  Random<Ipv4Address> r4{7};
  Random<Ipv6Address> r6{8};
  for (int c = 0; c < 2000; ++c) {
    const auto base4 = r4.window_base();
    const auto base6 = r6.window_base();
    // Both lists of a family are drawn around the same base; otherwise their intersections would
    // nearly always be empty.
    const auto a4 = r4.raw_list(Random<Ipv4Address>::Model{base4}, 6);
    const auto b4 = r4.raw_list(Random<Ipv4Address>::Model{base4}, 6);
    const auto a6 = r6.raw_list(Random<Ipv6Address>::Model{base6}, 6);
    const auto b6 = r6.raw_list(Random<Ipv6Address>::Model{base6}, 6);
    // Built from the raw lists, before collapse touches anything.
    const auto ma4 = model_of(base4, a4);
    const auto mb4 = model_of(base4, b4);
    const auto ma6 = model_of(base6, a6);
    const auto mb6 = model_of(base6, b6);
    // The families interleaved in the raw lists.
    std::vector<IpPrefix> a;
    std::vector<IpPrefix> b;
    // A raw list may have a seventh entry, but that one is a copy of an earlier one, so leaving it
    // out does not change the set. IPv6 goes first in a and IPv4 first in b.
    for (std::size_t k = 0; k < 6; ++k) {
      if (k < a6.size()) a.emplace_back(a6[k]);
      if (k < a4.size()) a.emplace_back(a4[k]);
      if (k < b4.size()) b.emplace_back(b4[k]);
      if (k < b6.size()) b.emplace_back(b6[k]);
    }
    // IPv4 before IPv6 is the order of the normal form. No prefix spans both families, so two
    // normal lists put end to end are normal again.
    const auto joined = [](const auto& v4, const auto& v6) {
      std::vector<IpPrefix> out(v4.begin(), v4.end());
      out.insert(out.end(), v6.begin(), v6.end());
      return out;
    };
    a.resize(collapse(a));
    b.resize(collapse(b));
    // Fatal, and placed before the algebra: the collapsed lists are its input, so with a wrong one
    // the later comparisons would say nothing.
    ASSERT_EQ(a, joined(ma4.normal_form(), ma6.normal_form())) << c;
    ASSERT_EQ(b, joined(mb4.normal_form(), mb6.normal_form())) << c;
    std::vector<IpPrefix> u;
    std::vector<IpPrefix> i;
    std::vector<IpPrefix> d;
    union_of(a, b, std::back_inserter(u));
    intersection_of(a, b, std::back_inserter(i));
    difference_of(a, b, std::back_inserter(d));
    // The model works out each family alone, and the library must reach the same result in one
    // pass over the mixed lists.
    ASSERT_EQ(u, joined(ma4.unite(mb4).normal_form(), ma6.unite(mb6).normal_form())) << c;
    ASSERT_EQ(i, joined(ma4.intersect(mb4).normal_form(), ma6.intersect(mb6).normal_form())) << c;
    ASSERT_EQ(d, joined(ma4.subtract(mb4).normal_form(), ma6.subtract(mb6).normal_form())) << c;
    const Ipv4Address x4 = r4.address(ma4);
    const Ipv6Address x6 = r6.address(ma6);
    // The address is wrapped in IpAddress so that the lookup has to pick the right family in the
    // mixed list.
    ASSERT_EQ(contains(a, IpAddress{x4}), ma4.contains(x4)) << c;
    ASSERT_EQ(contains(a, IpAddress{x6}), ma6.contains(x6)) << c;
  }
}

}  // namespace
}  // namespace zephryn::net
