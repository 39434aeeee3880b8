/*
 * Builds a double-quoted literal from UTF-8 text in one pass. append_quoted decodes the sequence
 * at the front of what is left, writes it escaped or copied, then drops the bytes it used. Bytes
 * that do not decode are written singly in hexadecimal, so bad input still moves the loop forward
 * and none of it is lost.
 */
#include "escape.hpp"

#include <algorithm>
#include <cstdint>

namespace zephryn::worker {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "unicode_table.inc"

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, char32_t code_point) {
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && ((code_point >> shift) & 0xf) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += kHexDigits[(code_point >> shift) & 0xf];
  out += '}';
}

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

// The length of the well-formed UTF-8 sequence at the start of `text` and
// its code point, or length 0 if the bytes there are not one (overlong
// forms, surrogates and values past U+10FFFF included).
struct Decoded {
  std::size_t length;
  char32_t code_point;
};

// `text` must not be empty, as the lead byte is read before the size is checked.
Decoded decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  char32_t value = 0;
  if (lead < 0x80) return {1, lead};
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, min = 0x80, value = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, min = 0x800, value = lead & 0x0fU;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, min = 0x10000, value = lead & 0x07U;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0U) != 0x80U) return {0, 0};
    value = value << 6 | (byte(i) & 0x3fU);
  }
  // The minimum catches overlong forms the lead byte lets through: e0 80 80 yields 0, below 0x800.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return {0, 0};
  return {length, value};
}

}  // namespace

bool needs_unicode_escape(char32_t code_point) noexcept {
  if (code_point < 0x80) return code_point < 0x20 || code_point == 0x7f;
  // Finds the first range starting past the code point, so only the one before it can hold it;
  // this needs sorted, disjoint ranges.
  const auto* it = std::ranges::upper_bound(
      kEscapedRanges, code_point, {}, [](const CodePointRange& range) { return range.first; });
  return it != std::begin(kEscapedRanges) && code_point <= std::prev(it)->last;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const Decoded d = decode_utf8(text);
    if (d.length == 0) {
      append_byte_escape(out, static_cast<unsigned char>(text.front()));
      // Dropping one byte lets a good character right after a broken sequence still decode.
      text.remove_prefix(1);
      continue;
    }
    switch (d.code_point) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      default:
        if (needs_unicode_escape(d.code_point)) {
          append_unicode_escape(out, d.code_point);
        } else {
          out.append(text.substr(0, d.length));
        }
    }
    text.remove_prefix(d.length);
  }
  out += '"';
}

}  // namespace zephryn::worker
