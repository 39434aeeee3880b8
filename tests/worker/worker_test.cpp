/*
 * Drives the worker's main routine inside the test process and compares its report line and exit
 * status. The rows fix which error wins: fewer than two elements give the usage error, then
 * element 2, if present, must parse as a socket address, and only with both in order does the
 * device error appear. That last error is therefore the sign that the arguments were accepted.
 * Further tests look at the typed error in the result, at UTF-16 arguments and at their conversion
 * to UTF-8.
 */
#include "worker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zephryn::worker {
namespace {

constexpr std::string_view kUsageLine =
    "Error: \"usage: zephryn-sam3-worker MODEL_DIR [127.0.0.1:8793]\"\n";
constexpr std::string_view kAddressLine = "Error: AddrParseError(Socket)\n";
constexpr std::string_view kDeviceLine =
    "Error: the tensor library was built without Metal support\n";

// Runs the main routine on `args`, held as the platform would hold them:
// NUL-terminated strings behind an array of pointers.
template <class Char>
RunResult run(const std::vector<std::basic_string<Char>>& args) {
  // These point into the strings of `args`, so they hold only while that list lives; a list
  // written at the call site ends with its statement.
  std::vector<const Char*> pointers;
  for (const auto& a : args) pointers.push_back(a.c_str());
  // No null pointer follows the last element, so the count alone bounds the list.
  return run_worker(ArgumentList<Char>{pointers.data(), pointers.size()});
}

// An unexpected success becomes a word that matches no report line, and the failed comparison then
// shows it.
std::string outcome(const RunResult& result) {
  return result ? std::string("success") : report_line(result.error());
}

struct Row {
  std::string name;
  std::vector<std::string> args;
  std::string_view line;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class RunTest : public testing::TestWithParam<Row> {};

TEST_P(RunTest, EndsWithOneReportLineAndStatus1) {
  const RunResult result = run(GetParam().args);
  EXPECT_EQ(outcome(result), GetParam().line);
  EXPECT_EQ(exit_status(result), 1);
}

// The number of elements decides, not their content: an empty MODEL_DIR gets past this check, as a
// device row shows.
INSTANTIATE_TEST_SUITE_P(
    Usage, RunTest,
    testing::Values(Row{"no element at all", {}, kUsageLine},
                    Row{"program name only", {"zephryn-sam3-worker"}, kUsageLine},
                    // What a kernel supplies when a program is started with an empty argv.
                    Row{"empty program name", {""}, kUsageLine},
                    Row{"another program name", {"/tmp/other-name"}, kUsageLine}));

// An element 2 that is present is parsed even when empty. The non-ASCII port is U+0660, a digit in
// Unicode but not one the parser takes.
INSTANTIATE_TEST_SUITE_P(
    Address, RunTest,
    testing::Values(Row{"empty address", {"w", "models", ""}, kAddressLine},
                    Row{"no port", {"w", "models", "127.0.0.1"}, kAddressLine},
                    Row{"host name", {"w", "models", "localhost:8793"}, kAddressLine},
                    Row{"non-ASCII", {"w", "models", "1.2.3.4:\xd9\xa0"}, kAddressLine},
                    Row{"invalid UTF-8", {"w", "models", "1.2.3.4:80\xff"}, kAddressLine},
                    Row{"the default not tried instead", {"w", "models", "x"}, kAddressLine}));

// MODEL_DIR has no influence here: a missing path, an option or invalid UTF-8 all lead to the same
// line.
INSTANTIATE_TEST_SUITE_P(
    Device, RunTest,
    testing::Values(
        Row{"default address", {"w", "models"}, kDeviceLine},
        Row{"IPv4 address", {"w", "models", "0.0.0.0:9000"}, kDeviceLine},
        Row{"IPv6 address", {"w", "models", "[::1]:8793"}, kDeviceLine},
        Row{"empty MODEL_DIR", {"w", ""}, kDeviceLine},
        Row{"missing MODEL_DIR path", {"w", "/no/such/dir"}, kDeviceLine},
        Row{"--help as MODEL_DIR", {"w", "--help"}, kDeviceLine},
        Row{"-h as MODEL_DIR", {"w", "-h"}, kDeviceLine},
        Row{"invalid UTF-8 in elements 0 and 1", {"\xff\xfe", "\xc0\x80"}, kDeviceLine},
        Row{"extra arguments", {"w", "models", "[::1]:1", "x", "", "\xff"}, kDeviceLine}));

TEST(RunWorker, PassesTheDeviceErrorOnUnchanged) {
  // The character type is spelled out because it cannot be deduced from a braced list.
  const RunResult result = run<char>({"w", "models"});
  ASSERT_FALSE(result.has_value());
  // get gives a null pointer when the result holds another type of error, hence the check before
  // the dereference.
  const auto* error = result.error().get<tensor::Error>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error, tensor::select_device(tensor::Device::metal(0)).error());
}

TEST(RunWorker, PassesTheParserErrorOnUnchanged) {
  const RunResult result = run<char>({"w", "models", "[::1]"});
  ASSERT_FALSE(result.has_value());
  const auto* error = result.error().get<net::AddrParseError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error, net::AddrParseError{net::AddressKind::Socket});
}

TEST(RunWorker, UsageErrorIsATextErrorHoldingTheUsageText) {
  const RunResult result = run<char>({"w"});
  ASSERT_FALSE(result.has_value());
  const auto* error = result.error().get<TextError>();
  ASSERT_NE(error, nullptr);
  // The error holds the bare text; the quotes and the "Error: " of kUsageLine come from
  // report_line.
  EXPECT_EQ(error->text, kUsage);
}

TEST(RunWorker, NeverTakesElementsFromThreeOn) {
  // Element 3 is a null pointer: taking, copying or converting it would crash.
  const char* args[] = {"w", "models", "[::1]:1", nullptr, nullptr};
  // The count of 5 puts the null elements inside the list, so no bounds check would keep the
  // routine off them.
  const RunResult result = run_worker(ArgumentList<char>{args, 5});
  EXPECT_EQ(outcome(result), kDeviceLine);
}

TEST(RunWorker, AcceptsANullArgumentArrayAsEmpty) {
  EXPECT_EQ(outcome(run_worker(ArgumentList<char>{nullptr, 0})), kUsageLine);
}

// The Windows entry hands over UTF-16; the same routine serves it.
TEST(RunWorkerUtf16, UnpairedSurrogatesFailOnlyInTheAddress) {
  const std::u16string lone_high(1, u'\xd800');
  const std::u16string lone_low(1, u'\xdc00');
  EXPECT_EQ(outcome(run<char16_t>({lone_high, lone_low})), kDeviceLine);
  EXPECT_EQ(outcome(run<char16_t>({u"w", u"m", u"1.2.3.4:80" + lone_high})), kAddressLine);
  EXPECT_EQ(outcome(run<char16_t>({u"w", u"m", lone_low + u"[::1]:80"})), kAddressLine);
  EXPECT_EQ(outcome(run<char16_t>({u"w", u"m", u"[::1]:8793"})), kDeviceLine);
  EXPECT_EQ(outcome(run<char16_t>({u"w"})), kUsageLine);
}

#ifdef _WIN32
// What the Windows entry hands over: wchar_t, 16 bits there.
TEST(RunWorkerWide, UnpairedSurrogateInTheAddressIsAnAddressError) {
  EXPECT_EQ(outcome(run<wchar_t>({L"w", std::wstring(1, L'\xd800'), L"[::1]:80"})), kDeviceLine);
  EXPECT_EQ(outcome(run<wchar_t>({L"w", L"m", L"[::1]:80" + std::wstring(1, L'\xdfff')})),
            kAddressLine);
}
#endif

TEST(ToUtf8, EncodesUtf16AndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // d83d de00 is a pair: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. In the last row the first d83d
  // meets another high surrogate, so it alone becomes U+FFFD (ef bf bd) and the second still
  // pairs. The split literal keeps `a` from being read as a further hex digit of \xbd.
  for (const Case& c :
       {Case{u"", ""}, Case{u"127.0.0.1:80", "127.0.0.1:80"},
        Case{u"\u00e9\u65e5", "\xc3\xa9\xe6\x97\xa5"}, Case{u"\U0001F600", "\xf0\x9f\x98\x80"},
        Case{std::u16string(1, u'\xd83d'), "\xef\xbf\xbd"},
        Case{std::u16string{u'\xde00', u'a'},
             "\xef\xbf\xbd"
             "a"},
        Case{std::u16string{u'\xd83d', u'\xd83d', u'\xde00'}, "\xef\xbf\xbd\xf0\x9f\x98\x80"}}) {
    EXPECT_EQ(to_utf8(c.in), c.out);
  }
}

}  // namespace
}  // namespace zephryn::worker
