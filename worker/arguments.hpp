// The process's argument list, as the platform hands it over: a count of
// NUL-terminated strings of the platform's own characters (bytes on POSIX,
// UTF-16 code units on Windows). Nothing is copied or converted until the
// main routine takes an element, so elements it never takes cost nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zephryn::worker {

template <class Char>
class ArgumentList {
 public:
  ArgumentList(const Char* const* elements, std::size_t count) noexcept
      : next_{elements}, left_{elements != nullptr ? count : 0} {}

  // Takes the element at the front as an owned string, or nothing when the
  // list is used up.
  [[nodiscard]] std::optional<std::basic_string<Char>> take() {
    if (left_ == 0) return std::nullopt;
    --left_;
    return std::basic_string<Char>(*next_++);
  }

 private:
  const Char* const* next_;
  std::size_t left_;
};

// The UTF-8 text of an argument, for the address parser. Bytes pass through
// untouched: the parser judges them and rejects anything outside ASCII.
[[nodiscard]] inline std::string to_utf8(std::string&& bytes) noexcept { return std::move(bytes); }

// UTF-16 is decoded; an unpaired surrogate becomes U+FFFD. That keeps the
// conversion total, and since the parser rejects every non-ASCII character
// the argument then fails as an address like any other non-ASCII text.
template <class Char16>
  requires(sizeof(Char16) == 2)
[[nodiscard]] std::string to_utf8(const std::basic_string<Char16>& units) {
  std::string out;
  out.reserve(units.size());
  const auto put = [&out](unsigned byte) { out += static_cast<char>(byte); };
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = static_cast<char16_t>(units[i]);
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < units.size()) {
      const char32_t low = static_cast<char16_t>(units[i + 1]);
      if (low >= 0xdc00 && low <= 0xdfff) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        ++i;
      }
    }
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xc0 | cp >> 6), put(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      put(0xe0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3f)), put(0x80 | (cp & 0x3f));
    } else {
      put(0xf0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3f)), put(0x80 | (cp >> 6 & 0x3f)),
          put(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

}  // namespace zephryn::worker
