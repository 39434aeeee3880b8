/*
 * Converts one record value to another of the format's types, or says in words why it cannot be
 * done. The helpers that read text take the whole of it or give nothing, and numbers go through a
 * common form first: a double for the floating types, a sign with a 128-bit magnitude for the
 * integers. The conversion then checks that form against the target's range before it narrows, so
 * no cast cuts a value short. No state is kept between calls.
 */
#include "typed.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "zephryn/net/address_list.hpp"

namespace zephryn::net_tool {
namespace {

using mmdb::Data;

template <class T>
std::optional<T> read_floating(std::string_view text) {
  if (text.empty()) return std::nullopt;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  T x{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  // The number must end where the text does: "1.5kg" stops at the k and is refused, as is a number
  // past the range of T, which comes back in ec.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return x;
#else
  // A standard library without from_chars of floating point (libc++ 19):
  // a stream's reading in the classic locale, whatever the program's, of
  // the texts from_chars takes (no '+', no space, no hexadecimal; neither
  // "inf" nor "nan" here).
  if (text.front() == '+' || text.find_first_of(" \t\n\v\f\rxXpP") != std::string_view::npos) {
    return std::nullopt;
  }
  std::istringstream in{std::string{text}};
  in.imbue(std::locale::classic());
  T x{};
  in >> std::noskipws >> x;
  // Reading up to the last character sets eof, so a stream that stopped earlier still had
  // something left over.
  if (in.fail() || !in.eof()) return std::nullopt;
  return x;
#endif
}

// Reads decimal digits alone, so a sign is refused here and the caller has to strip a minus first.
std::optional<unsigned __int128> read_uint128(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned __int128 n = 0;
  constexpr unsigned __int128 kMost = ~static_cast<unsigned __int128>(0);
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With a limit of 255
    // and n at 25, a digit of 5 passes (250 / 10 is 25), while 6 is refused (249 / 10 is 24).
    if (n > (kMost - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Upper and lower case may mix: "0aFF" gives 10 and 255. Empty text gives empty bytes, not a
// failure.
std::optional<Data::Bytes> read_hex(std::string_view text) {
  // The loop reads text[i + 1] unchecked and relies on this even length.
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Data::Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

// A number of a record (an integer of any width, or a double) as the
// integer it is, for a check against the range of another type.
struct Integer {
  // Zero is never marked negative, so a set flag alone is enough to refuse an unsigned type.
  bool negative = false;
  unsigned __int128 magnitude = 0;
};

// Gives nothing for Double and Float too; as_type turns those into integers itself, after checking
// for a fraction.
std::optional<Integer> integer_of(const Data& d) {
  switch (d.type()) {
    case mmdb::Type::Uint16: return Integer{false, d.as_uint16()};
    case mmdb::Type::Uint32: return Integer{false, d.as_uint32()};
    case mmdb::Type::Uint64: return Integer{false, d.as_uint64()};
    case mmdb::Type::Uint128: return Integer{false, d.as_uint128()};
    case mmdb::Type::Int32: {
      // Widened before the sign is flipped, because 2147483648 does not fit in 32 bits.
      const std::int64_t x = d.as_int32();
      return Integer{x < 0, static_cast<unsigned __int128>(x < 0 ? -x : x)};
    }
    case mmdb::Type::Map:
    case mmdb::Type::Array:
    case mmdb::Type::Text:
    case mmdb::Type::Bytes:
    case mmdb::Type::Double:
    case mmdb::Type::Float:
    case mmdb::Type::Boolean: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> double_of(const Data& d) {
  if (d.type() == mmdb::Type::Double) return d.as_float64();
  if (d.type() == mmdb::Type::Float) return d.as_float32();
  if (const auto i = integer_of(d)) {
    // Magnitudes above 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    const auto x = static_cast<double>(i->magnitude);
    return i->negative ? -x : x;
  }
  return std::nullopt;
}

}  // namespace

// The name in type must be one of those the header lists. It is not checked here: a name that
// matches no branch is treated as uint128.
std::expected<Data, std::string> as_type(const Data& value, std::string_view type) {
  const Data& d = value;
  const std::string what =
      d.type() == mmdb::Type::Text ? net::quoted(d.as_text()) : "a " + std::string{name(d.type())};
  const auto no = [&] { return std::unexpected{what + " is no " + std::string{type}}; };
  const auto past = [&](std::string_view last) {
    return std::unexpected{what + " is past " + std::string{type} + "'s " + std::string{last}};
  };
  const bool text = d.type() == mmdb::Type::Text;
  if (type == "text") {
    if (text) return d;
    return no();
  }
  if (type == "bytes") {
    if (d.type() == mmdb::Type::Bytes) return d;
    if (!text) return no();
    if (auto b = read_hex(d.as_text())) return Data::bytes(std::move(*b));
    return std::unexpected{what + " is no bytes (an even number of hex digits)"};
  }
  if (type == "boolean") {
    if (d.type() == mmdb::Type::Boolean) return d;
    if (!text) return no();
    const std::string& t = d.as_text();
    if (t == "true" || t == "1") return Data::boolean(true);
    if (t == "false" || t == "0") return Data::boolean(false);
    return std::unexpected{what + " is no boolean (true, false, 1 or 0)"};
  }
  if (type == "double" || type == "float") {
    // Text is read as a double even for float, which tells text that is no number from a number
    // too large: "1e39" passes here and then gets the range message.
    std::optional<double> x = text ? read_double(d.as_text()) : double_of(d);
    if (!x) return no();
    if (type == "double") return Data::float64(*x);
    if (text) {
      // Read as a float itself, so that the nearest float is taken.
      const auto f = read_float(d.as_text());
      if (!f) return past("range");
      return Data::float32(*f);
    }
    // A double past a float's range has no float to be.
    if (std::isfinite(*x) && std::fabs(*x) > std::numeric_limits<float>::max()) {
      return past("range");
    }
    return Data::float32(static_cast<float>(*x));
  }
  // The integers.
  std::optional<Integer> n;
  if (text) {
    std::string_view t = d.as_text();
    const bool negative = !t.empty() && t.front() == '-';
    if (negative) t.remove_prefix(1);
    // "-0" counts as plain zero, so the unsigned types take it. A lone "-" leaves no digits and n
    // stays empty.
    if (const auto m = read_uint128(t)) n = Integer{negative && *m != 0, *m};
  } else if (d.type() == mmdb::Type::Double || d.type() == mmdb::Type::Float) {
    // A fraction is no integer; one with none is.
    const double x = *double_of(d);
    // The range first: a cast of a double past int64's is undefined.
    if (x > -9.2e18 && x < 9.2e18 && x == static_cast<double>(static_cast<std::int64_t>(x))) {
      const auto i = static_cast<std::int64_t>(x);
      n = Integer{i < 0, static_cast<unsigned __int128>(i < 0 ? -i : i)};
    }
  } else {
    n = integer_of(d);
  }
  if (!n) return no();
  if (type == "int32") {
    // The negative side reaches one further than the positive: magnitude 2147483648 is allowed
    // only with a minus.
    if (n->negative ? n->magnitude > 0x80000000U : n->magnitude > 0x7fffffffU) {
      return past(n->negative ? "-2147483648" : "2147483647");
    }
    const auto m = static_cast<std::int64_t>(n->magnitude);
    return Data::int32(static_cast<std::int32_t>(n->negative ? -m : m));
  }
  // Only unsigned types are left from here on, so the checks below compare the magnitude alone.
  if (n->negative) return std::unexpected{what + " is negative, and " + std::string{type} + " not"};
  if (type == "uint16") {
    if (n->magnitude > 0xffffU) return past("65535");
    return Data::uint16(static_cast<std::uint16_t>(n->magnitude));
  }
  if (type == "uint32") {
    if (n->magnitude > 0xffffffffU) return past("4294967295");
    return Data::uint32(static_cast<std::uint32_t>(n->magnitude));
  }
  if (type == "uint64") {
    if (n->magnitude > ~std::uint64_t{0}) return past("18446744073709551615");
    return Data::uint64(static_cast<std::uint64_t>(n->magnitude));
  }
  return Data::uint128(n->magnitude);  // "uint128": read_uint128 bounds it
}

std::optional<double> read_double(std::string_view text) { return read_floating<double>(text); }
std::optional<float> read_float(std::string_view text) { return read_floating<float>(text); }

}  // namespace zephryn::net_tool
