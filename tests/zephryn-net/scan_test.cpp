// Finding addresses in text: every position and form, the delimiters, and
// the near-misses that hold none.
#include "scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "zephryn/net/text.hpp"

namespace zephryn::net_tool {
namespace {

// The addresses found, as the line writes them, and as read.
std::string found_in(std::string_view line) {
  std::string out;
  find_addresses(line, [&](std::string_view text, const net::IpAddress& a) {
    out.append(out.empty() ? "" : " ").append(text);
    if (net::to_string(a) != text) out.append("=").append(net::to_string(a));
    return true;
  });
  return out;
}

struct ScanRow {
  std::string_view line;
  std::string_view found;
};

void PrintTo(const ScanRow& row, std::ostream* os) { *os << '"' << row.line << '"'; }

class ScanTest : public testing::TestWithParam<ScanRow> {};

TEST_P(ScanTest, FindsTheAddressesOfTheLine) {
  EXPECT_EQ(found_in(GetParam().line), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ScanTest,
    testing::Values(ScanRow{"10.0.0.1", "10.0.0.1"}, ScanRow{"10.0.0.1 first", "10.0.0.1"},
                    ScanRow{"last 10.0.0.1", "10.0.0.1"},
                    ScanRow{"in 10.0.0.1 the middle", "10.0.0.1"},
                    ScanRow{"a 1.2.3.4 b 5.6.7.8 c ::1", "1.2.3.4 5.6.7.8 ::1"}, ScanRow{"", ""},
                    ScanRow{"no address here", ""}, ScanRow{"2001:db8::1", "2001:db8::1"},
                    ScanRow{"2001:db8::1 first", "2001:db8::1"}));

INSTANTIATE_TEST_SUITE_P(
    Forms, ScanTest,
    testing::Values(
        ScanRow{"compressed 2001:db8::abcd end", "2001:db8::abcd"},
        ScanRow{"full 2001:0db8:0:0:0:0:0:1 end", "2001:0db8:0:0:0:0:0:1=2001:db8::1"},
        ScanRow{"upper case 2001:DB8::1", "2001:DB8::1=2001:db8::1"},
        ScanRow{"mapped ::ffff:1.2.3.4 end", "::ffff:1.2.3.4"},
        ScanRow{"embedded 64:ff9b::192.0.2.33", "64:ff9b::192.0.2.33=64:ff9b::c000:221"},
        // Six colons and no "::": the fewest a whole IPv6 text has.
        ScanRow{"six 1:2:3:4:5:6:1.2.3.4 end", "1:2:3:4:5:6:1.2.3.4=1:2:3:4:5:6:102:304"},
        ScanRow{"key:1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:1.2.3.4=1:2:3:4:5:6:102:304"},
        ScanRow{"loopback ::1 and any ::", "::1 ::"},
        ScanRow{"GET [2001:db8::1]:443 HTTP", "2001:db8::1"},
        ScanRow{"[::ffff:10.0.0.1]:8080", "::ffff:10.0.0.1"},
        ScanRow{"conn 1.2.3.4:80 ok", "1.2.3.4"}, ScanRow{"http://10.0.0.1:8080/path", "10.0.0.1"},
        ScanRow{"a prefix 192.0.2.0/24 here", "192.0.2.0"},
        ScanRow{"and 2001:db8::/32", "2001:db8::"}, ScanRow{"scoped fe80::1%eth0", "fe80::1"}));

INSTANTIATE_TEST_SUITE_P(
    Delimiters, ScanTest,
    testing::Values(
        ScanRow{"ip=1.2.3.4,port=5", "1.2.3.4"}, ScanRow{"(1.2.3.4)", "1.2.3.4"},
        ScanRow{"\"10.0.0.1\";\"::2\"", "10.0.0.1 ::2"},
        ScanRow{"1.2.3.4\t5.6.7.8", "1.2.3.4 5.6.7.8"}, ScanRow{"<10.1.1.1>", "10.1.1.1"},
        ScanRow{"from 10.0.0.1.", "10.0.0.1"}, ScanRow{"to 2001:db8::1.", "2001:db8::1"},
        ScanRow{"seen 1.2.3.4: bad", "1.2.3.4"}, ScanRow{"src:10.0.0.1:443 dst", "10.0.0.1"},
        ScanRow{"host:2001:db8::1 up", "2001:db8::1"}, ScanRow{"2001:db8::1: down", "2001:db8::1"},
        ScanRow{"1.2.3.4xyz", "1.2.3.4"},  // x, y and z are no part of an address
        ScanRow{"1.2.3.4 1.2.3.4", "1.2.3.4 1.2.3.4"}));

// Runs that are no address: the readers are strict, and an address is the
// whole of what it is made of.
INSTANTIATE_TEST_SUITE_P(
    NearMisses, ScanTest,
    testing::Values(ScanRow{"1.2.3.4.5", ""}, ScanRow{"01.2.3.4", ""}, ScanRow{"1.2.3.04", ""},
                    ScanRow{"1.2.3", ""}, ScanRow{"256.1.1.1", ""},
                    ScanRow{"1.2.3.4.5 6.7.8.9", "6.7.8.9"}, ScanRow{"version 1.2.3.4.5.6", ""},
                    ScanRow{"a1.2.3.4", ""},    // a is a hexadecimal digit: one run
                    ScanRow{"1.2.3.4abc", ""},  // and so are b and c
                    ScanRow{"at 12:34:56", ""}, ScanRow{"mac 00:1a:2b:3c:4d:5e", ""},
                    ScanRow{"1::2::3", ""}, ScanRow{"2001:db8:::1", ""},
                    ScanRow{"1:2:3:4:5:6:7:8:9", ""}, ScanRow{"12:00.5", ""},
                    ScanRow{"deadbeef cafe", ""}, ScanRow{"1e3.5 2.5", ""}));

TEST(Scan, StopsWhenAsked) {
  std::vector<std::string> seen;
  find_addresses("1.1.1.1 2.2.2.2 3.3.3.3", [&](std::string_view text, const net::IpAddress&) {
    seen.emplace_back(text);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1.1.1.1", "2.2.2.2"}));
}

TEST(Scan, TakesAnyBytes) {
  using namespace std::string_view_literals;
  const std::string line = std::string{"\0\xff 10.0.0.1\x80\n"sv} + "\r";
  EXPECT_EQ(found_in(line), "10.0.0.1");
}

}  // namespace
}  // namespace zephryn::net_tool
