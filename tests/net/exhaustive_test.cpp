// Compares every reader with the independent reference on every text up to
// a length over a small alphabet that can spell every part of the syntax,
// on every byte value at every position of a few valid texts, and on long
// runs of zeros with one other byte at each place.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "differential.hpp"

namespace zephryn::testing_support {
namespace {

constexpr std::string_view kAlphabet = "01259afFg.:[]% ";
// For prefix lengths: every digit a length of either family starts with or
// ends in, and the bytes that may stand next to one.
constexpr std::string_view kLengthAlphabet = "01234689/.:% ";

// Calls `check` on every text of exactly `length` symbols of `alphabet`,
// placed between `prefix` and `suffix`.
template <class Check>
void for_each_text(std::string_view alphabet, std::size_t length, std::string_view prefix,
                   std::string_view suffix, Check check) {
  std::string text{prefix};
  text.append(length, alphabet[0]);
  text.append(suffix);
  std::vector<std::size_t> digits(length, 0);
  while (true) {
    check(std::string_view{text});
    std::size_t i = 0;
    for (; i < length; ++i) {
      if (++digits[i] < alphabet.size()) {
        text[prefix.size() + i] = alphabet[digits[i]];
        break;
      }
      digits[i] = 0;
      text[prefix.size() + i] = alphabet[0];
    }
    if (i == length) return;
  }
}

struct Frame {
  std::string_view prefix;
  std::string_view suffix;
  std::size_t max_length;
  std::string_view alphabet = kAlphabet;
};

void PrintTo(const Frame& f, std::ostream* os) {
  *os << f.prefix << "<" << f.max_length << " symbols>" << f.suffix;
}

class ExhaustiveTest : public testing::TestWithParam<Frame> {};

TEST_P(ExhaustiveTest, AgreesWithTheReferenceOnEveryText) {
  const Frame frame = GetParam();
  std::size_t count = 0;
  std::size_t accepted = 0;
  std::size_t mismatches = 0;
  for (std::size_t length = 0; length <= frame.max_length; ++length) {
    for_each_text(frame.alphabet, length, frame.prefix, frame.suffix, [&](std::string_view text) {
      ++count;
      accepted += net::parse_socket_address(text).has_value() ||
                  net::parse_ip_address(text).has_value() || net::parse_ip_prefix(text).has_value();
      const std::string mismatch = differential_mismatch(text);
      if (!mismatch.empty() && ++mismatches <= 10) {
        ADD_FAILURE() << testing::PrintToString(std::string{text}) << ": " << mismatch;
      }
    });
  }
  EXPECT_EQ(mismatches, 0U);
  EXPECT_GT(accepted, 0U) << "the alphabet reaches no accepted text in this frame";
  RecordProperty("texts", static_cast<int>(count));
  std::printf("%zu texts, %zu accepted\n", count, accepted);
}

// Bare texts reach only short forms; the frames put the symbols where an
// address body, a scope, a port or a prefix length stands, bracketed or
// bare.
INSTANTIATE_TEST_SUITE_P(Texts, ExhaustiveTest,
                         testing::Values(Frame{"", "", 6}, Frame{"[", "]:1", 6}, Frame{"", ":1", 6},
                                         Frame{"1.2.", ":1", 5}, Frame{"1.2.3.4", "", 5},
                                         Frame{"[::1", "", 5}, Frame{"[1:2:3:4:5:", "]:0", 5},
                                         Frame{"1.2.", "", 5}, Frame{"1:2:3:4:5:", "", 5},
                                         Frame{"", "/9", 5}, Frame{"1.2.", "/32", 5},
                                         Frame{"1:2:3:4:5:", "/128", 5},
                                         Frame{"1.2.3.4/", "", 5, kLengthAlphabet},
                                         Frame{"::/", "", 5, kLengthAlphabet},
                                         Frame{"1.2.3.4", "", 5, kLengthAlphabet}));

// Every byte value at every position of valid texts, replacing a byte and
// inserting one before it.
TEST(ExhaustiveBytes, EveryByteAtEveryPositionOfValidTexts) {
  std::size_t mismatches = 0;
  for (const std::string_view valid :
       {"127.0.0.1:8793", "[::ffff:1.2.3.4%7]:0", "[1:2:3:4:5:6:7:8]:65535", "[fe80::a%1]:80",
        "10.0.0.0/8", "2001:db8::/128"}) {
    for (std::size_t pos = 0; pos <= valid.size(); ++pos) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string replaced{valid};
        std::string inserted{valid};
        inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(pos),
                        static_cast<char>(byte));
        if (pos < valid.size()) replaced[pos] = static_cast<char>(byte);
        for (const std::string& text : {replaced, inserted}) {
          const std::string mismatch = differential_mismatch(text);
          if (!mismatch.empty() && ++mismatches <= 10) {
            ADD_FAILURE() << testing::PrintToString(text) << ": " << mismatch;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// A long number is passed over a block and a word at a time while it holds
// zeros: a scan that stepped over a block or word with another byte in it
// would take a number it should reject, or misjudge its value. So: a run
// of zeros with one other byte at each of its first few hundred places and
// at its end, as a port and as a scope, each with the reference's verdict.
TEST(ExhaustiveLongRuns, OneOtherByteAtEveryPlaceOfAZeroRun) {
  constexpr std::size_t kZeros = 1000;
  const std::string zeros(kZeros, '0');
  struct Frame {
    std::string_view prefix;
    std::string_view suffix;
  };
  std::size_t mismatches = 0;
  std::size_t accepted = 0;
  for (const Frame frame : {Frame{"1.2.3.4:", ""}, Frame{"[::1]:", ""}, Frame{"[::1%", "]:80"}}) {
    for (const char other : {'1', '7', '9', 'a', '/', ':', ' ', '\0'}) {
      for (std::size_t pos = 0; pos < kZeros; pos = pos == 400 ? kZeros - 80 : pos + 1) {
        std::string run = zeros;
        run[pos] = other;
        // The digit last, alone or with zeros after it.
        for (const std::string& digits : {run, run.substr(0, pos + 1), run + "5"}) {
          const std::string text = std::string{frame.prefix} + digits + std::string{frame.suffix};
          accepted += net::parse_socket_address(text).has_value();
          const std::string mismatch = differential_mismatch(text);
          if (!mismatch.empty() && ++mismatches <= 10) {
            ADD_FAILURE() << frame.prefix << "<zeros with " << testing::PrintToString(other)
                          << " at " << pos << ", " << digits.size() << " bytes>" << frame.suffix
                          << ": " << mismatch;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
  EXPECT_GT(accepted, 0U);
}

}  // namespace
}  // namespace zephryn::testing_support
