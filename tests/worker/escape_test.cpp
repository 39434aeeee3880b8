#include "escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zephryn::worker {
namespace {

struct Row {
  std::string text;
  std::string quoted;
};

void PrintTo(const Row& row, std::ostream* os) { *os << testing::PrintToString(row.text); }

class QuotedTest : public testing::TestWithParam<Row> {};

TEST_P(QuotedTest, IsWrittenAsAStringLiteral) {
  // Text already in `out` shows that quoting appends and leaves what came before alone.
  std::string out = "prefix ";
  append_quoted(out, GetParam().text);
  EXPECT_EQ(out, "prefix " + GetParam().quoted);
}

// The row with a NUL passes its length, 3, since a std::string made from the bare literal would
// end after `a`.
INSTANTIATE_TEST_SUITE_P(
    Ascii, QuotedTest,
    testing::Values(Row{"", R"("")"},
                    Row{"usage: zephryn-sam3-worker MODEL_DIR [127.0.0.1:8793]",
                        R"("usage: zephryn-sam3-worker MODEL_DIR [127.0.0.1:8793]")"},
                    Row{R"(say "hi")", R"("say \"hi\"")"}, Row{R"(a\b)", R"("a\\b")"},
                    Row{"it's", R"("it's")"}, Row{std::string("a\0b", 3), R"("a\0b")"},
                    Row{"\t\n\r", R"("\t\n\r")"}, Row{"\x1b[0m", R"("\u{1b}[0m")"},
                    Row{"\x7f", R"("\u{7f}")"}, Row{"\x01", R"("\u{1}")"}));

// Bytes cc 81 decode to 0xc << 6 | 1 = 0x301: the `e` before them stays and the mark alone is
// escaped.
INSTANTIATE_TEST_SUITE_P(Unicode, QuotedTest,
                         testing::Values(
                             // Ordinary letters outside ASCII, in two, three and four bytes.
                             Row{"na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
                                 "\"na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
                             // A combining mark (U+0301) is grapheme-extending.
                             Row{"e\xcc\x81", R"("e\u{301}")"},
                             // Non-printable: a format character, a C1 control, a line separator,
                             // a no-break space, a private-use and an unassigned code point.
                             Row{"\xe2\x80\x8b", R"("\u{200b}")"}, Row{"\xc2\x85", R"("\u{85}")"},
                             Row{"\xe2\x80\xa8", R"("\u{2028}")"}, Row{"\xc2\xa0", R"("\u{a0}")"},
                             Row{"\xee\x80\x80", R"("\u{e000}")"},
                             Row{"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},
                             Row{"\xcd\xb8", R"("\u{378}")"}));

// f4 90 80 80 would decode to 0x110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(MalformedUtf8, QuotedTest,
                         testing::Values(Row{"\xff", R"("\xff")"}, Row{"a\x80z", R"("a\x80z")"},
                                         Row{"\xc0\xaf", R"("\xc0\xaf")"},          // overlong "/"
                                         Row{"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate
                                         Row{"\xe6\x97", R"("\xe6\x97")"},  // cut short at the end
                                         Row{"\xf4\x90\x80\x80",
                                             R"("\xf4\x90\x80\x80")"}));  // past U+10FFFF

TEST(NeedsUnicodeEscape, FollowsTheCharacterDatabaseAtRangeEdges) {
  struct Case {
    char32_t cp;
    bool escaped;
  };
  // Neighbours such as 0x2ff and 0x300, or 0x36f and 0x370, catch a range that is off by one at
  // either end.
  for (const Case c :
       {Case{U' ', false}, Case{U'~', false}, Case{0x7f, true}, Case{0x9f, true}, Case{0xa1, false},
        Case{0xad, true}, Case{0x2ff, false}, Case{0x300, true}, Case{0x36f, true},
        Case{0x370, false}, Case{0x3000, true}, Case{0x4e00, false}, Case{0x9fff, false},
        Case{0xd800, true}, Case{0xfffd, false}, Case{0xfeff, true}, Case{0xe0100, true},
        Case{0x10ffff, true}}) {
    // The cast is needed for printing: C++20 deletes the stream operator for char32_t.
    EXPECT_EQ(needs_unicode_escape(c.cp), c.escaped) << std::hex << static_cast<unsigned>(c.cp);
  }
}

}  // namespace
}  // namespace zephryn::worker
