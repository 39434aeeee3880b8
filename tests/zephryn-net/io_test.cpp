// Reading a file a line at a time through a buffer of 128 KiB: lines cut
// by a read, lines longer than the buffer, and the ends of a file, against
// the file's text split at its line feeds.
#include "io.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephryn::net_tool {
namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 17;

std::vector<std::pair<std::string, std::size_t>> lines_of(const std::string& text) {
  // A file of each test's own: ctest runs the tests of this file at once.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string path =
      testing::TempDir() + "io_test_" + test->test_suite_name() + "_" + test->name() + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  EXPECT_EQ(std::fclose(f), 0);
  std::vector<std::pair<std::string, std::size_t>> lines;
  Source source{path};
  for_each_line(
      source, [&](std::string_view line, std::size_t number) { lines.emplace_back(line, number); });
  (void)std::remove(path.c_str());
  return lines;
}

// What for_each_line must give: every line feed ends a line, and text
// after the last one is a line too.
std::vector<std::pair<std::string, std::size_t>> split(const std::string& text) {
  std::vector<std::pair<std::string, std::size_t>> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start), lines.size() + 1);
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start), lines.size() + 1);
  return lines;
}

TEST(Lines, AreTheTextBetweenLineFeedsAcrossReads) {
  // Lines of every length around the buffer's: one ends on its last
  // byte, one a byte before and after it, one is twice and one three and
  // a half times its size (the buffer grows twice), with short lines and
  // empty ones between them, CRs kept.
  std::string text;
  std::size_t n = 0;
  for (const std::size_t length :
       {kBuffer - 1, 0uz, 5uz, kBuffer, kBuffer + 1, 2 * kBuffer, 1uz, kBuffer * 7 / 2, 0uz, 3uz}) {
    std::string line(length, 'a');
    for (std::size_t i = 0; i < length; i += 97) line[i] = static_cast<char>('b' + n++ % 20);
    if (length == 3) line = "x\r\r";
    text += line + '\n';
  }
  EXPECT_EQ(lines_of(text), split(text));
  // The first line one byte short of the buffer, so that its line feed is
  // the last byte of the first read.
  const std::string first = std::string(kBuffer - 1, 'c') + "\nnext\n";
  EXPECT_EQ(lines_of(first), split(first));
}

TEST(Lines, EndWithTheFile) {
  for (const std::string& text : std::vector<std::string>{
           "", "\n", "\n\n", "a", "a\nb", "a\nb\n", "10.0.0.0/8\r\n", std::string(kBuffer, 'z'),
           std::string(kBuffer, 'z') + "\n", std::string(kBuffer + 1, 'z')}) {
    EXPECT_EQ(lines_of(text), split(text)) << text.size() << " bytes";
  }
}

TEST(Source, NamesTheFileThatDoesNotOpen) {
  try {
    Source source{testing::TempDir() + "no such file"};
    FAIL() << "opened";
  } catch (const Failure& f) {
    EXPECT_TRUE(f.message().starts_with(testing::TempDir() + "no such file: ")) << f.message();
  }
}

}  // namespace
}  // namespace zephryn::net_tool
