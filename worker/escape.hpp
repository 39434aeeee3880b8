// Writing text as a string literal, for diagnostics.
#pragma once

#include <string>
#include <string_view>

namespace zephryn::worker {

// Whether a code point must be written as \u{...} rather than copied: it is
// not printable, or it is grapheme-extending (a combining mark would
// otherwise fuse with the quote or the character before it).
//
// Printable here means: general category other than Cc, Cf, Cs, Co, Cn
// (unassigned), Zl and Zp, and other than Zs except U+0020 SPACE.
[[nodiscard]] bool needs_unicode_escape(char32_t code_point) noexcept;

// Appends `text` (UTF-8) between double quotes, escaped: \" and \\, the
// two-character escapes \0 \t \n \r, \u{hex} for every other code point that
// needs_unicode_escape() names, and \xNN for each byte that is not part of a
// well-formed UTF-8 sequence. Everything else, the single quote included, is
// copied unchanged.
void append_quoted(std::string& out, std::string_view text);

}  // namespace zephryn::worker
