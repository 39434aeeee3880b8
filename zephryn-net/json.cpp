/*
 * Converts MaxMind DB values to JSON and back. Writing walks a value recursively and appends to a
 * single string owned by the caller, so nested maps and arrays build their text in place; looking
 * up one field by path ends in that same writer unless the field is plain text. Reading is a
 * recursive descent whose methods share one position and leave it just past what they consumed. On
 * an error the position stays at, or is set back to, the byte the message names, and the message
 * passes up unchanged. The two directions are not exact inverses: bytes are written as a hex
 * string, which reads back as text.
 */
#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "typed.hpp"
#include "zephryn/net/address_list.hpp"

namespace zephryn::net_tool {

// Works byte by byte. The bytes of a multibyte UTF-8 character are all 0x80 or above, so they
// reach the default case and are copied unchanged.
void append_json_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Plain char may be signed; without the cast a byte such as 0xc3 would be negative and pass
    // for a control character below.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {

// T stays float or double down to std::to_chars, which picks the shortest digits for that very
// type; widening a float first would lengthen its text.
template <class T>
void append_number(std::string& out, T value) {
  // std::to_chars would write inf or nan here, which no JSON reader accepts.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes far fewer than 64 characters, so the conversion cannot run
  // out of room.
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Digits come out lowest first, so they fill the buffer from its end. 2^128 - 1 has 39 digits,
// which fit in the 40. The loop tests after its body so that zero still gives "0".
void append_uint128(std::string& out, unsigned __int128 v) {
  char digits[40];
  char* at = digits + sizeof digits;
  do {
    *--at = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(at, digits + sizeof digits);
}

// Uses the same bound as the escaping above, so tabs and line feeds count, while 0x7f does not.
bool has_control(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace

void append_json(std::string& out, const mmdb::Value& value) {
  switch (value.type()) {
    case mmdb::Type::Map: {
      out += '{';
      // Each level of the recursion has its own flag, so a nested map or array does not disturb
      // the commas of the one around it.
      bool first = true;
      value.for_each_entry([&](std::string_view key, const mmdb::Value& v) {
        if (!first) out += ',';
        first = false;
        append_json_text(out, key);
        out += ':';
        append_json(out, v);
      });
      out += '}';
      return;
    }
    case mmdb::Type::Array: {
      out += '[';
      bool first = true;
      value.for_each_element([&](const mmdb::Value& v) {
        if (!first) out += ',';
        first = false;
        append_json(out, v);
      });
      out += ']';
      return;
    }
    case mmdb::Type::Text: append_json_text(out, value.text()); return;
    case mmdb::Type::Bytes: {
      static constexpr char kHex[] = "0123456789abcdef";
      out += '"';
      for (const std::uint8_t b : value.bytes()) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      out += '"';
      return;
    }
    case mmdb::Type::Double: append_number(out, value.as_double()); return;
    case mmdb::Type::Float: append_number(out, value.as_float()); return;
    case mmdb::Type::Uint16:
    case mmdb::Type::Uint32:
    case mmdb::Type::Uint64:
    // The four unsigned widths share one path, since the widest holds every value of the others.
    case mmdb::Type::Uint128: append_uint128(out, value.as_uint128()); return;
    case mmdb::Type::Int32: out += std::to_string(value.as_int32()); return;
    case mmdb::Type::Boolean: out += value.as_bool() ? "true" : "false"; return;
  }
}

std::optional<std::string> field_text(const mmdb::Value& record, std::string_view path) {
  std::vector<std::string_view> keys;
  // Splitting an empty path would give one empty key; the record itself is asked for with no keys
  // at all.
  if (!path.empty()) {
    for (std::size_t from = 0;;) {
      const std::size_t dot = path.find('.', from);
      // At the last key dot is npos, and the oversized count is cut by substr to the rest of the
      // path. "a.b" gives "a" and "b"; "a." gives "a" and an empty key.
      keys.push_back(path.substr(from, dot - from));
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
  }
  const std::optional<mmdb::Value> v = record.find_path(keys);
  if (!v) return std::nullopt;
  // An empty text as it is would be no value on a line: it is "".
  if (v->type() == mmdb::Type::Text && !v->text().empty() && !has_control(v->text())) {
    return std::string{v->text()};
  }
  std::string out;
  append_json(out, *v);
  return out;
}

namespace {

// A recursive descent over the text; depth bounded as the reader bounds
// a file's nesting, so that neither the stack nor a reader of the file
// written can be driven too deep.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_{text} {}

  // Only blanks may follow the value: "1 2" fails at byte 3, where the second number starts.
  std::expected<mmdb::Data, std::string> whole() {
    auto v = value(0);
    if (!v) return v;
    skip_blanks();
    if (at_ != text_.size()) return fail("text after the value");
    return v;
  }

 private:
  // Reports the current position, counted from 1, so a caller that wants an earlier byte named
  // must set at_ back first.
  [[nodiscard]] std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected{"JSON: " + std::string{what} + " at byte " + std::to_string(at_ + 1)};
  }

  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // Moves on only when the whole word matches; a text that ends too soon compares unequal. It does
  // not look at what follows, so in "truex" the x is left for the caller to refuse.
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // `depth` is the number of maps and arrays already open around this value.
  std::expected<mmdb::Data, std::string> value(int depth) {
    skip_blanks();
    if (at_ == text_.size()) return fail("no value");
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      // The outermost container is met at depth 0, so kMaxDepth of them may nest and the next one
      // fails, before any deeper call is made.
      if (depth == mmdb::kMaxDepth) return fail("values nested too deep");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected{std::move(s.error())};
      return mmdb::Data::text(std::move(*s));
    }
    if (take("true")) return mmdb::Data::boolean(true);
    if (take("false")) return mmdb::Data::boolean(false);
    // Tested only to give a message of its own; the words end in a comma because fail() adds the
    // position after them.
    if (text_.substr(at_, 4) == "null") return fail("null, which a MaxMind DB has no type for,");
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail("no value");
  }

  // Entered with the position on the opening brace; `depth` already counts this object and goes to
  // its values as it is.
  std::expected<mmdb::Data, std::string> object(int depth) {
    ++at_;  // {
    mmdb::Data::Map map;
    skip_blanks();
    // The empty object is settled before the loop, so a closing brace after a comma, as in
    // {"a":1,}, is refused as a missing key.
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return mmdb::Data::map(std::move(map));
    }
    while (true) {
      skip_blanks();
      if (at_ == text_.size() || text_[at_] != '"') return fail("no key");
      const std::size_t key_at = at_;
      auto key = string();
      if (!key) return std::unexpected{std::move(key.error())};
      for (const auto& e : map) {
        if (e.key == *key) {
          at_ = key_at;
          return fail("the key " + net::quoted(*key) + " a second time");
        }
      }
      skip_blanks();
      if (at_ == text_.size() || text_[at_] != ':') return fail("no colon after a key");
      ++at_;
      auto v = value(depth);
      if (!v) return v;
      map.push_back({std::move(*key), std::move(*v)});
      skip_blanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return mmdb::Data::map(std::move(map));
      }
      return fail("no comma or closing brace");
    }
  }

  std::expected<mmdb::Data, std::string> array(int depth) {
    ++at_;  // [
    mmdb::Data::Array elements;
    skip_blanks();
    // As with objects, only an empty array may close here; in [1,] the bracket after the comma
    // reaches value() and fails as no value.
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return mmdb::Data::array(std::move(elements));
    }
    while (true) {
      auto v = value(depth);
      if (!v) return v;
      elements.push_back(std::move(*v));
      skip_blanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return mmdb::Data::array(std::move(elements));
      }
      return fail("no comma or closing bracket");
    }
  }

  // Four hex digits of a \u escape.
  std::optional<unsigned> hex4() {
    // Subtracting from the size cannot wrap, as the position never passes the end. On a bad digit
    // the position is left partway, and string() sets it back.
    if (text_.size() - at_ < 4) return std::nullopt;
    unsigned n = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      unsigned d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      n = n * 16 + d;
    }
    return n;
  }

  // Spreads the code point over one to four bytes, six bits in each byte after the first: 0xe9
  // becomes 0xc3 0xa9. The caller has already refused lone surrogates.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  // Entered on the opening quote; returns the decoded text with the position after the closing
  // one.
  std::expected<std::string, std::string> string() {
    ++at_;  // "
    std::string out;
    while (true) {
      if (at_ == text_.size()) return fail("a string that does not end");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        out += c;
        ++at_;
        continue;
      }
      // Errors within an escape name its backslash, though several characters may have been read
      // by then.
      const std::size_t escape_at = at_;
      ++at_;
      if (at_ == text_.size()) return fail("a string that does not end");
      const char e = text_[at_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const auto unit = hex4();
          if (!unit) {
            at_ = escape_at;
            return fail("a \\u escape without four hex digits");
          }
          unsigned cp = *unit;
          if (cp >= 0xd800 && cp < 0xdc00) {
            // A high surrogate: the low one must follow.
            std::optional<unsigned> low;
            if (take("\\u")) low = hex4();
            if (!low || *low < 0xdc00 || *low >= 0xe000) {
              at_ = escape_at;
              return fail("a surrogate of UTF-16 without its pair");
            }
            cp = 0x10000 + ((cp - 0xd800) << 10) + (*low - 0xdc00);
          } else if (cp >= 0xdc00 && cp < 0xe000) {
            at_ = escape_at;
            return fail("a surrogate of UTF-16 without its pair");
          }
          append_utf8(out, cp);
          break;
        }
        default: at_ = escape_at; return fail("an escape that JSON has not");
      }
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  std::expected<mmdb::Data, std::string> number() {
    // The syntax is checked in full before anything is converted, and each error returns here so
    // that the message names the number's first byte.
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    // Reading without a bounds check holds because value() calls this only on a minus sign or a
    // digit.
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t int_at = at_;
    const std::size_t int_digits = digits();
    // "0" passes, "01" and a lone "-" do not.
    if (int_digits == 0 || (int_digits > 1 && text_[int_at] == '0')) {
      at_ = start;
      return fail("a number that JSON has not");
    }
    // The spelling decides the type, not the value: 1.0 and 1e2 become doubles.
    bool integer = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      integer = false;
      if (digits() == 0) {
        at_ = start;
        return fail("a number that JSON has not");
      }
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      integer = false;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) {
        at_ = start;
        return fail("a number that JSON has not");
      }
    }
    const std::string_view n = text_.substr(start, at_ - start);
    if (!integer) {
      const auto x = read_double(n);
      if (!x) {
        at_ = start;
        return fail("a number past a double's range");
      }
      return mmdb::Data::float64(*x);
    }
    unsigned __int128 magnitude = 0;
    constexpr unsigned __int128 kMost = ~static_cast<unsigned __int128>(0);
    for (const char c : n.substr(negative ? 1 : 0)) {
      const auto d = static_cast<unsigned>(c - '0');
      // Tested before multiplying, since unsigned overflow would wrap unnoticed. The limit ends in
      // 5, so when magnitude equals kMost / 10 a final 5 passes and a 6 fails.
      if (magnitude > (kMost - d) / 10) {
        at_ = start;
        return fail("an integer past 2^128 - 1, uint128's last");
      }
      magnitude = magnitude * 10 + d;
    }
    if (negative) {
      // The bound is 2^31 itself, as int32 reaches one further below zero than above. The negation
      // is done in 64 bits because +2^31 does not fit in an int32.
      if (magnitude > 0x80000000U) {
        at_ = start;
        return fail("a negative integer past -2^31, int32's first");
      }
      return mmdb::Data::int32(static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude)));
    }
    // The tests must run from narrow to wide: 65535 becomes a uint16, 65536 a uint32.
    if (magnitude <= 0xffffU) return mmdb::Data::uint16(static_cast<std::uint16_t>(magnitude));
    if (magnitude <= 0xffffffffU) return mmdb::Data::uint32(static_cast<std::uint32_t>(magnitude));
    if (magnitude <= ~std::uint64_t{0}) {
      return mmdb::Data::uint64(static_cast<std::uint64_t>(magnitude));
    }
    return mmdb::Data::uint128(magnitude);
  }

  // A view, not a copy: the text must outlive the reader.
  std::string_view text_;
  // The next byte to read, at most text_.size(); the substr calls rely on that, as they throw past
  // the end.
  std::size_t at_ = 0;
};

}  // namespace

std::expected<mmdb::Data, std::string> parse_json(std::string_view text) {
  return JsonReader{text}.whole();
}

}  // namespace zephryn::net_tool
