// The fields of CSV and TSV lines, and the layouts their first fields
// make: quoting by RFC 4180, and each published layout known by its
// first two fields.
#include "tables.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zephryn::net_tool {
namespace {

using Fields = std::vector<std::string>;

TEST(Fields, SplitAsTheirFormatQuotesThem) {
  struct Row {
    std::string_view line;
    bool csv;
    std::optional<Fields> fields;
  };
  const Row rows[] = {
      {"a,b,c", true, Fields{"a", "b", "c"}},
      {"\"1.0.0.0\",\"1.0.0.255\",\"US\"", true, Fields{"1.0.0.0", "1.0.0.255", "US"}},
      {"x,\"a, b\",y", true, Fields{"x", "a, b", "y"}},
      {"x,\"say \"\"hi\"\"\"", true, Fields{"x", "say \"hi\""}},
      {"\"\"", true, Fields{""}},
      {"a,,b", true, Fields{"a", "", "b"}},
      {"a,", true, Fields{"a", ""}},
      {",", true, Fields{"", ""}},
      {"a\"b,c", true, Fields{"a\"b", "c"}},  // a quote inside a plain field is text
      {"a\tb,c\t\"d\"", false, Fields{"a", "b,c", "\"d\""}},
      {"a\t", false, Fields{"a", ""}},
      // Rejected: a quote left open, text after a closing quote.
      {"\"abc", true, std::nullopt},
      {"a,\"b", true, std::nullopt},
      {"\"a\"b,c", true, std::nullopt},
      {"\"a\"\"", true, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(split_fields(row.line, row.csv), row.fields) << row.line;
  }
}

TEST(Fields, LayoutsAreKnownByTheirFirstTwoFields) {
  struct Row {
    Fields fields;
    std::optional<Layout> layout;
  };
  const Row rows[] = {
      {{"1.0.0.0/24", "2077456", "x"}, Layout::Prefix},
      {{"2001:db8::/32"}, Layout::Prefix},
      {{"1.0.0.0", "1.0.0.255", "US"}, Layout::Range},
      {{"2001:db8::", "2001:db8::ff", "US"}, Layout::Range},
      {{"1.0.0.0", "24", "13335"}, Layout::AddressLength},
      {{"1.0.0.1", "AS13335"}, Layout::Address},
      {{"1.0.0.1"}, Layout::Address},
      {{"16777216", "16777471", "US"}, Layout::NumberRange},
      {{"0", "340282366920938463463374607431768211456"}, Layout::NumberRange},
      // No layout: a header, a bad first field, a prefix of the wrong
      // form.
      {{"network", "geoname_id"}, std::nullopt},
      {{"1.0.0.0/33", "x"}, std::nullopt},
      {{"01.0.0.0", "1.0.0.255"}, std::nullopt},
      {{"16777216", "x"}, std::nullopt},
      {{"16777216"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(layout_of(row.fields), row.layout) << (row.fields.empty() ? "" : row.fields[0]);
  }
  EXPECT_EQ(entry_text(Layout::Range, Fields{"1.0.0.0", "1.0.0.255"}), "1.0.0.0-1.0.0.255");
  EXPECT_EQ(entry_text(Layout::AddressLength, Fields{"1.0.0.0", "24"}), "1.0.0.0/24");
  EXPECT_EQ(address_fields(Layout::AddressLength), 2u);
  EXPECT_EQ(address_fields(Layout::Prefix), 1u);
  EXPECT_EQ(address_fields(Layout::NumberRange), 2u);
}

// IP2Location's numbers as the range they are: IPv4 to 2^32 - 1; IPv6 to
// 2^128 - 1, the IPv4-mapped block as IPv4 only when the whole range is in
// it; and the errors of each.
TEST(Fields, NumberRangesAreTheirAddresses) {
  struct Row {
    std::string_view first, last;
    bool ipv6;
    std::string_view text;
    bool error;
  };
  const Row rows[] = {
      {"0", "16777215", false, "0.0.0.0-0.255.255.255", false},
      {"4294967295", "4294967295", false, "255.255.255.255-255.255.255.255", false},
      {"4294967295", "4294967296", false, "", true},
      {"0", "281470681743359", true, "::-::fffe:ffff:ffff", false},
      // ::ffff:0:0 and ::ffff:255.255.255.255, the mapped block's ends.
      {"281470681743360", "281474976710655", true, "0.0.0.0-255.255.255.255", false},
      {"281470698520576", "281470698520831", true, "1.0.0.0-1.0.0.255", false},
      // Past the block's end, or from before its start: IPv6 both.
      {"281474976710655", "281474976710656", true, "::ffff:255.255.255.255-::1:0:0:0", false},
      {"281470681743359", "281470681743360", true, "::fffe:ffff:ffff-::ffff:0.0.0.0", false},
      {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455", true,
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"0", "340282366920938463463374607431768211456", true, "", true},
      {"0", "1x", true, "", true},
  };
  for (const Row& row : rows) {
    const NumberRangeText got = number_range_text(row.first, row.last, row.ipv6);
    EXPECT_EQ(got.text, row.text) << row.first << "-" << row.last;
    EXPECT_EQ(!got.error.empty(), row.error) << row.first << "-" << row.last;
  }
  EXPECT_FALSE(past_ipv4("4294967295"));
  EXPECT_TRUE(past_ipv4("4294967296"));
  EXPECT_TRUE(past_ipv4("1000000000000000000000000000000000000000"));
}

}  // namespace
}  // namespace zephryn::net_tool
