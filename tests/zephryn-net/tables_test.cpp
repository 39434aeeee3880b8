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
      // No layout: a header, a bad first field, a prefix of the wrong
      // form.
      {{"network", "geoname_id"}, std::nullopt},
      {{"1.0.0.0/33", "x"}, std::nullopt},
      {{"01.0.0.0", "1.0.0.255"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(layout_of(row.fields), row.layout) << (row.fields.empty() ? "" : row.fields[0]);
  }
  EXPECT_EQ(entry_text(Layout::Range, Fields{"1.0.0.0", "1.0.0.255"}), "1.0.0.0-1.0.0.255");
  EXPECT_EQ(entry_text(Layout::AddressLength, Fields{"1.0.0.0", "24"}), "1.0.0.0/24");
  EXPECT_EQ(address_fields(Layout::AddressLength), 2u);
  EXPECT_EQ(address_fields(Layout::Prefix), 1u);
}

}  // namespace
}  // namespace zephryn::net_tool
