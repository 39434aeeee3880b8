/*
 * Writes database values as JSON onto the end of a string the caller owns, and takes single fields
 * out of a record as text. append_json calls itself for the members of maps and arrays, so a
 * nested value goes straight into the same string. field_text cuts its path into keys, lets the
 * record find the value, and falls back on append_json for whatever cannot stand bare on a line.
 */
#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zephryn::net_tool {
namespace {

// Bytes from 0x20 up, those of UTF-8 sequences among them, pass unchanged, so the output is valid
// UTF-8 only if the text is.
void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, pass the test below 0x20 and
    // index kHex out of range.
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

template <class T>
void append_number(std::string& out, T value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code is not looked at.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Fills the digits from the right. The largest value, 2^128 - 1, has 39 of them, so 40 places do;
// the do loop runs once for 0 and gives "0".
void append_uint128(std::string& out, unsigned __int128 v) {
  char digits[40];
  char* at = digits + sizeof digits;
  do {
    *--at = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.append(at, digits + sizeof digits);
}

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
      bool first = true;
      value.for_each_entry([&](std::string_view key, const mmdb::Value& v) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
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
    case mmdb::Type::Text: append_string(out, value.text()); return;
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
    case mmdb::Type::Uint128: append_uint128(out, value.as_uint128()); return;
    case mmdb::Type::Int32: out += std::to_string(value.as_int32()); return;
    case mmdb::Type::Boolean: out += value.as_bool() ? "true" : "false"; return;
  }
}

std::optional<std::string> field_text(const mmdb::Value& record, std::string_view path) {
  std::vector<std::string_view> keys;
  // Without this test an empty path would give one empty key instead of none.
  if (!path.empty()) {
    for (std::size_t from = 0;;) {
      const std::size_t dot = path.find('.', from);
      // At the last key dot is npos and the count is huge, which substr cuts to the end: "a.b"
      // gives "a", then "b" from 2.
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

}  // namespace zephryn::net_tool
