// The address grammar: one reader per rule, over a cursor that makes every
// reader all-or-nothing. Every entry point of socket_address.hpp is composed
// from these readers, at compile time and at run time alike.
//
// Not an interface of its own: the names here may change at any release.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zephryn/net/address.hpp"
#include "zephryn/net/prefix.hpp"

// Every reader is forced inline into the entry point that uses it: the
// cursor then lives in registers. A reader left out of line takes the
// cursor by reference, and every byte it reads becomes a load and a store
// through memory, which makes the parse several times slower.
#define ZEPHRYN_NET_READER [[gnu::always_inline]] constexpr

namespace zephryn::net::detail {

// Passes over the whole 64-byte blocks of "0" bytes from `pos` (at most
// up to `end`) with the vector unit, and returns where the first block that
// is not all zeros starts. Defined in the library, which is compiled for
// the target's vector instructions; the header stays free of them.
[[nodiscard]] const char* skip_zero_blocks(const char* pos, const char* end) noexcept;

// The value of each byte as a hexadecimal digit, or kNotHex. One table
// load per byte instead of three range tests, in the inner loop of every
// IPv6 group.
inline constexpr std::uint8_t kNotHex = 0xff;
inline constexpr auto kHexValues = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    int value = kNotHex;
    if (c >= '0' && c <= '9') value = static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') value = static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') value = static_cast<int>(c - 'A' + 10);
    table[c] = static_cast<std::uint8_t>(value);
  }
  return table;
}();
static_assert(kHexValues['7'] == 7 && kHexValues['b'] == 11 && kHexValues['F'] == 15);
static_assert(kHexValues['g'] == kNotHex && kHexValues[':'] == kNotHex);

[[nodiscard]] constexpr std::uint32_t hex_value(char c) noexcept {
  return kHexValues[static_cast<unsigned char>(c)];
}

// The position of the next unread byte and the end of the text. Its own
// primitives move it only when they succeed; every reader built on them runs
// its body through attempt(), which puts the cursor back when the body
// fails, so a failed reader never leaves a half-read input behind, however
// much of it it had consumed. Nothing here looks behind the cursor or
// searches ahead of it.
class Cursor {
 public:
  constexpr Cursor(const char* begin, const char* end) noexcept : pos_{begin}, end_{end} {}
  constexpr explicit Cursor(std::string_view text) noexcept
      : Cursor{text.data(), text.data() + text.size()} {}

  [[nodiscard]] constexpr bool at_end() const noexcept { return pos_ == end_; }

  // Whether the byte at the cursor is `c`; consumes nothing.
  [[nodiscard]] constexpr bool next_is(char c) const noexcept { return pos_ != end_ && *pos_ == c; }

  // Runs `read` as one all-or-nothing step: `read` returns whether it
  // succeeded, and on failure the cursor goes back to where it stood.
  template <class Read>
  [[nodiscard]] ZEPHRYN_NET_READER bool attempt(Read read) noexcept {
    const char* const saved = pos_;
    const bool ok = read(*this);
    if (!ok) pos_ = saved;
    return ok;
  }

  // Reads one given byte.
  [[nodiscard]] ZEPHRYN_NET_READER bool read_char(char expected) noexcept {
    if (pos_ == end_ || *pos_ != expected) return false;
    ++pos_;
    return true;
  }

  // Takes one decimal digit, if the byte at the cursor is one.
  [[nodiscard]] ZEPHRYN_NET_READER bool take_digit(std::uint32_t& value) noexcept {
    if (pos_ == end_) return false;
    const auto digit = static_cast<unsigned char>(*pos_ - '0');
    if (digit >= 10) return false;
    value = digit;
    ++pos_;
    return true;
  }

  // Takes one hexadecimal digit, if the byte at the cursor is one.
  [[nodiscard]] ZEPHRYN_NET_READER bool take_hex_digit(std::uint32_t& value) noexcept {
    if (pos_ == end_) return false;
    const std::uint32_t digit = hex_value(*pos_);
    if (digit == kNotHex) return false;
    value = digit;
    ++pos_;
    return true;
  }

  // Takes the run of decimal digits, but no more than `Max` + 1 of them (a
  // reader that allows `Max` digits fails on a longer run whatever its
  // length, and then puts the cursor back anyway), adding up their value on
  // the way; with `Max` below 19 the sum cannot wrap. Returns the length of
  // the run.
  template <std::size_t Max>
  [[nodiscard]] ZEPHRYN_NET_READER std::size_t take_decimal_run(std::uint64_t& value) noexcept {
    static_assert(Max + 1 <= 19, "the sum of the digits taken must not wrap");
    std::uint64_t sum = 0;
    std::size_t n = 0;
    // Unrolled: the runs are at most a few digits, and a loop counter and
    // its branch would cost about as much as each digit does.
#pragma GCC unroll 20
    for (; n <= Max; ++n) {
      if (pos_ == end_) break;
      const auto digit = static_cast<unsigned char>(*pos_ - '0');
      if (digit >= 10) break;
      sum = sum * 10 + digit;
      ++pos_;
    }
    value = sum;
    return n;
  }

  // Passes over a run of "0" bytes. Zeros ahead of a number do not change
  // its value, and a port may carry any number of them, so a long run is
  // taken 64 bytes and then a machine word at a time: the cost stays one
  // linear scan at close to memory speed. Only bytes at the cursor are
  // read, and all of them are consumed.
  [[nodiscard]] ZEPHRYN_NET_READER bool skip_zeros() noexcept {
    const char* const start = pos_;
    // Most numbers have no leading zero at all.
    if (pos_ == end_ || *pos_ != '0') return false;
    if !consteval {
      if (end_ - pos_ >= 64) pos_ = skip_zero_blocks(pos_, end_);
      constexpr std::uint64_t kZeros = 0x3030303030303030U;
      while (end_ - pos_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, pos_, sizeof w);
        if (w != kZeros) break;
        pos_ += 8;
      }
    }
    while (pos_ != end_ && *pos_ == '0') ++pos_;
    return pos_ != start;
  }

 private:
  const char* pos_;
  const char* end_;
};

// Readers return whether they succeeded and write what they read to an out
// parameter, which holds no meaning after a failure. (Returning small
// optionals instead makes the compiler spill and reload partial registers,
// which costs more than the parse itself.)

// dec-octet = DIGIT / %x31-39 DIGIT / "1" 2DIGIT / "2" %x30-34 DIGIT / "25" %x30-35
// Taken as a whole run of digits and then judged: 1 to 3 digits, no leading
// zero, at most 255.
[[nodiscard]] ZEPHRYN_NET_READER bool read_octet(Cursor& cursor, std::uint32_t& out) noexcept {
  // The run is at most three digits long and is taken digit by digit, each
  // judged as it comes: the run is read to its end (a fourth digit fails
  // the octet), so no digit is ever left for what follows.
  return cursor.attempt([&out](Cursor& c) {
    std::uint32_t d0 = 0;
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
    std::uint32_t d3 = 0;
    if (!c.take_digit(d0)) return false;
    if (!c.take_digit(d1)) {
      out = d0;
      return true;
    }
    if (d0 == 0) return false;  // leading zero
    if (!c.take_digit(d2)) {
      out = d0 * 10 + d1;
      return true;
    }
    if (c.take_digit(d3)) return false;  // four digits
    out = d0 * 100 + d1 * 10 + d2;
    return out <= 255;
  });
}

// h16 = 1*4HEXDIG
// Taken digit by digit to the end of the run: a fifth digit fails the group
// rather than starting the next one.
[[nodiscard]] ZEPHRYN_NET_READER bool read_group(Cursor& cursor, std::uint32_t& out) noexcept {
  return cursor.attempt([&out](Cursor& c) {
    std::uint32_t digit = 0;
    if (!c.take_hex_digit(digit)) return false;
    std::uint32_t value = digit;
    for (int i = 1; i < 4 && c.take_hex_digit(digit); ++i) value = value << 4 | digit;
    out = value;
    return !c.take_hex_digit(digit);  // a fifth digit
  });
}

// number = 1*DIGIT, at most `Limit`, leading zeros allowed in any number.
// The zeros are passed over; the significant digits are then taken, at most
// one more than the limit has, and judged: the verdict is the one of
// building the value digit by digit and failing at the first digit past
// the limit, and the sum, of at most 19 digits, never wraps.
template <std::uint64_t Limit>
[[nodiscard]] ZEPHRYN_NET_READER bool read_bounded_decimal(Cursor& cursor,
                                                           std::uint64_t& out) noexcept {
  // Past this many significant digits the value is past the limit.
  constexpr std::size_t kDigits = [] {
    std::size_t n = 1;
    for (std::uint64_t v = Limit; v >= 10; v /= 10) ++n;
    return n;
  }();
  return cursor.attempt([&out](Cursor& c) {
    const bool had_zeros = c.skip_zeros();
    // After the zeros the first digit is not 0: a run longer than the
    // limit has digits is past it, and one as long is judged by its value.
    std::uint64_t value = 0;
    const std::size_t digits = c.take_decimal_run<kDigits>(value);
    out = value;
    if (digits == 0) return had_zeros;
    return digits <= kDigits && value <= Limit;
  });
}

// port = number at most 65535
[[nodiscard]] ZEPHRYN_NET_READER bool read_port(Cursor& cursor, std::uint16_t& out) noexcept {
  std::uint64_t value = 0;
  if (!read_bounded_decimal<65535>(cursor, value)) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

// scope-id = number at most 4294967295
[[nodiscard]] ZEPHRYN_NET_READER bool read_scope_id(Cursor& cursor, std::uint32_t& out) noexcept {
  std::uint64_t value = 0;
  if (!read_bounded_decimal<4294967295>(cursor, value)) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

// IPv4address = dec-octet "." dec-octet "." dec-octet "." dec-octet
// Yields the four octets as one number, the first written most significant.
[[nodiscard]] ZEPHRYN_NET_READER bool read_ipv4(Cursor& cursor, std::uint32_t& out) noexcept {
  return cursor.attempt([&out](Cursor& c) {
    std::uint32_t octet[4] = {};
    if (!read_octet(c, octet[0]) || !c.read_char('.') || !read_octet(c, octet[1]) ||
        !c.read_char('.') || !read_octet(c, octet[2]) || !c.read_char('.') ||
        !read_octet(c, octet[3])) {
      return false;
    }
    out = octet[0] << 24 | octet[1] << 16 | octet[2] << 8 | octet[3];
    return true;
  });
}

enum class Piece : std::uint8_t { None, Group, Ipv4 };

// piece = IPv4address / h16, the former only where `ipv4_fits`; a piece
// after the first has a ":" before it. As one step: a ":" followed by
// neither stays unread.
// The group is read first, and the IPv4 address tried from the same place
// only when a "." follows it: an IPv4 address that matches starts with a
// first octet, which is also a group and is followed by a "."; so the
// verdict and the bytes read are those of trying the IPv4 address first,
// and a group that is no octet is not read twice.
[[nodiscard]] ZEPHRYN_NET_READER Piece read_piece(Cursor& cursor, bool separated, bool ipv4_fits,
                                                  std::uint32_t& out) noexcept {
  Piece piece = Piece::None;
  (void)cursor.attempt([&](Cursor& c) {
    if (separated && !c.read_char(':')) return false;
    const Cursor start = c;
    std::uint32_t group = 0;
    if (!read_group(c, group)) return false;
    out = group;
    piece = Piece::Group;
    if (ipv4_fits && c.next_is('.')) {
      Cursor ipv4 = start;
      std::uint32_t address = 0;
      if (read_ipv4(ipv4, address)) {
        c = ipv4;
        out = address;
        piece = Piece::Ipv4;
      }
    }
    return true;
  });
  return piece;
}

struct GroupRun {
  std::size_t count = 0;
  bool ends_with_ipv4 = false;
};

// group-run(n) = [ piece *( ":" piece ) ], filling at most n slots, where a
// piece is h16, or IPv4address where at least two slots are left (it fills
// both and ends the run). The run always succeeds, possibly having read
// nothing. Slot i is written to bytes 2i and 2i + 1 of `bytes`.
[[nodiscard]] ZEPHRYN_NET_READER GroupRun read_group_run(Cursor& c, std::uint8_t* bytes,
                                                         std::size_t slots) noexcept {
  for (std::size_t i = 0; i < slots; ++i) {
    std::uint32_t value = 0;
    switch (read_piece(c, i > 0, i + 2 <= slots, value)) {
      case Piece::None: return {i, false};
      case Piece::Group: put_big_endian(value, 2, bytes + 2 * i); break;
      case Piece::Ipv4: put_big_endian(value, 4, bytes + 2 * i); return {i + 2, true};
    }
  }
  return {slots, false};
}

// IPv6address = group-run(8) filling all eight slots
//             / group-run(h) without an IPv4 part, "::", group-run(7 - h)
// which is RFC 3986's IPv6address: "::" stands for at least one zero group,
// and an embedded IPv4 address may only close the address.
[[nodiscard]] ZEPHRYN_NET_READER bool read_ipv6(Cursor& cursor, Ipv6Address& out) noexcept {
  return cursor.attempt([&out](Cursor& c) {
    std::array<std::uint8_t, 16> bytes{};
    const GroupRun head = read_group_run(c, bytes.data(), 8);
    if (head.count < 8) {
      if (head.ends_with_ipv4) return false;
      if (!c.read_char(':') || !c.read_char(':')) return false;
      // The tail is read into the upper half of a zeroed buffer, so that
      // the sixteen bytes ending with it are zeros and then the tail: the
      // bytes of the address past the head, whatever the tail's length.
      std::uint8_t tail[32] = {};
      const GroupRun run = read_group_run(c, tail + 16, 7 - head.count);
      const std::uint8_t* const shifted = tail + 2 * run.count;
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] |= shifted[i];
    }
    out.bytes = bytes;
    return true;
  });
}

// The IPv4address rule, yielding the address value.
[[nodiscard]] ZEPHRYN_NET_READER bool read_ipv4_address(Cursor& cursor, Ipv4Address& out) noexcept {
  std::uint32_t address = 0;
  if (!read_ipv4(cursor, address)) return false;
  std::array<std::uint8_t, 4> bytes{};
  put_big_endian(address, bytes.size(), bytes.data());
  out.bytes = bytes;
  return true;
}

// socket-v4 = IPv4address ":" port
[[nodiscard]] ZEPHRYN_NET_READER bool read_socket_v4(Cursor& cursor,
                                                     SocketAddressV4& out) noexcept {
  return cursor.attempt([&out](Cursor& c) {
    return read_ipv4_address(c, out.address) && c.read_char(':') && read_port(c, out.port);
  });
}

// scope = "%" scope-id; a "%" without a valid scope identifier stays unread.
[[nodiscard]] ZEPHRYN_NET_READER bool read_scope(Cursor& cursor, std::uint32_t& out) noexcept {
  return cursor.attempt([&out](Cursor& c) { return c.read_char('%') && read_scope_id(c, out); });
}

// socket-v6 = "[" IPv6address [ scope ] "]" ":" port
[[nodiscard]] ZEPHRYN_NET_READER bool read_socket_v6(Cursor& cursor,
                                                     SocketAddressV6& out) noexcept {
  return cursor.attempt([&out](Cursor& c) {
    if (!c.read_char('[') || !read_ipv6(c, out.address)) return false;
    if (!read_scope(c, out.scope_id)) out.scope_id = 0;
    out.flow_info = 0;
    return c.read_char(']') && c.read_char(':') && read_port(c, out.port);
  });
}

// Makes the variant `out` hold a default `Form`, for a reader to read into.
// At run time the form is built in place: reading into a local and copying
// it over reads back as whole words what was just written byte by byte,
// which stalls on store forwarding and made the IPv6 path a third slower
// (and assigning a new variant before reading costs a quarter). At compile
// time the variant is assigned a new value instead, since clang cannot
// evaluate libstdc++ 12's emplace in a constant expression. emplace is not
// declared noexcept, but building a Form, trivially, cannot throw.
template <class Form, class Variant>
// NOLINTNEXTLINE(bugprone-exception-escape): see above
[[nodiscard]] ZEPHRYN_NET_READER Form& hold(Variant& out) noexcept {
  static_assert(std::is_nothrow_default_constructible_v<Form>);
  if consteval {
    out = Variant{std::in_place_type<Form>};
    return *std::get_if<Form>(&out);
  } else {
    return out.template emplace<Form>();
  }
}

// prefix-length = "0" / %x31-39 *DIGIT, at most `Width`
// Taken as a whole run of digits and then judged, like an octet: no
// leading zero, no more digits than the width has, at most the width.
template <int Width>
[[nodiscard]] ZEPHRYN_NET_READER bool read_prefix_length(Cursor& cursor,
                                                         std::uint8_t& out) noexcept {
  constexpr std::size_t kDigits = Width >= 100 ? 3 : 2;
  return cursor.attempt([&out](Cursor& c) {
    const bool leading_zero = c.next_is('0');
    std::uint64_t value = 0;
    // At most one digit more than the width has: a run that long fails
    // whatever follows, so its verdict is that of the whole run.
    const std::size_t digits = c.take_decimal_run<kDigits>(value);
    if (digits == 0 || digits > kDigits || (leading_zero && digits > 1) || value > Width) {
      return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
  });
}

// ipv4-prefix = IPv4address "/" prefix-length(32)
[[nodiscard]] ZEPHRYN_NET_READER bool read_ipv4_prefix(Cursor& cursor, Ipv4Prefix& out) noexcept {
  return cursor.attempt([&out](Cursor& c) {
    return read_ipv4_address(c, PrefixAccess::address(out)) && c.read_char('/') &&
           read_prefix_length<32>(c, PrefixAccess::length(out));
  });
}

// ipv6-prefix = IPv6address "/" prefix-length(128)
// The address is bare: no brackets, and no scope, which names an interface
// and not a network.
[[nodiscard]] ZEPHRYN_NET_READER bool read_ipv6_prefix(Cursor& cursor, Ipv6Prefix& out) noexcept {
  return cursor.attempt([&out](Cursor& c) {
    return read_ipv6(c, PrefixAccess::address(out)) && c.read_char('/') &&
           read_prefix_length<128>(c, PrefixAccess::length(out));
  });
}

// The IPv6 alternative of a socket address, to the end of the text. Out of
// line: its byte buffers and the registers it needs would otherwise be set
// up, saved and restored on every parse, IPv4 ones included. The cursor
// comes by value, so inside it lives in registers as it does in the caller.
[[gnu::noinline, gnu::flatten]] constexpr bool read_socket_v6_to_end(
    Cursor cursor, SocketAddressV6& out) noexcept {
  return read_socket_v6(cursor, out) && cursor.at_end();
}

// What each value type is read with: its rule, which must take the whole
// text, and the error (type and kind) of a text that is no such value. Every entry point
// of socket_address.hpp is parse_whole of one of these.
template <class Value>
struct Grammar;

template <>
struct Grammar<Ipv4Address> {
  using Error = AddrParseError;
  static constexpr AddressKind kKind = AddressKind::Ipv4;
  ZEPHRYN_NET_READER static bool read(Cursor& c, Ipv4Address& out) noexcept {
    return read_ipv4_address(c, out) && c.at_end();
  }
};

template <>
struct Grammar<Ipv6Address> {
  using Error = AddrParseError;
  static constexpr AddressKind kKind = AddressKind::Ipv6;
  ZEPHRYN_NET_READER static bool read(Cursor& c, Ipv6Address& out) noexcept {
    return read_ipv6(c, out) && c.at_end();
  }
};

// ip-address = IPv4address / IPv6address. A text that starts with an IPv4
// address is no IPv6 address (in one, an IPv4 part comes last and after a
// group), so when the IPv4 address matches but more follows, there is no
// other alternative to try. The same holds for ip-prefix below.
template <>
struct Grammar<IpAddress> {
  using Error = AddrParseError;
  static constexpr AddressKind kKind = AddressKind::Ip;
  ZEPHRYN_NET_READER static bool read(Cursor& c, IpAddress& out) noexcept {
    if (read_ipv4_address(c, *std::get_if<Ipv4Address>(&out))) return c.at_end();
    return read_ipv6(c, hold<Ipv6Address>(out)) && c.at_end();
  }
};

template <>
struct Grammar<SocketAddressV4> {
  using Error = AddrParseError;
  static constexpr AddressKind kKind = AddressKind::SocketV4;
  ZEPHRYN_NET_READER static bool read(Cursor& c, SocketAddressV4& out) noexcept {
    return read_socket_v4(c, out) && c.at_end();
  }
};

template <>
struct Grammar<SocketAddressV6> {
  using Error = AddrParseError;
  static constexpr AddressKind kKind = AddressKind::SocketV6;
  ZEPHRYN_NET_READER static bool read(Cursor& c, SocketAddressV6& out) noexcept {
    return read_socket_v6(c, out) && c.at_end();
  }
};

// socket-address = socket-v4 / socket-v6
// The forms cannot both match (one starts with a digit, the other with "["),
// so trying them in turn is no ambiguity, only a cheap first-byte failure.
template <>
struct Grammar<SocketAddress> {
  using Error = AddrParseError;
  static constexpr AddressKind kKind = AddressKind::Socket;
  ZEPHRYN_NET_READER static bool read(Cursor& c, SocketAddress& out) noexcept {
    if (read_socket_v4(c, *std::get_if<SocketAddressV4>(&out))) return c.at_end();
    return read_socket_v6_to_end(c, hold<SocketAddressV6>(out));
  }
};

template <>
struct Grammar<Ipv4Prefix> {
  using Error = PrefixParseError;
  static constexpr PrefixKind kKind = PrefixKind::Ipv4;
  ZEPHRYN_NET_READER static bool read(Cursor& c, Ipv4Prefix& out) noexcept {
    return read_ipv4_prefix(c, out) && c.at_end();
  }
};

template <>
struct Grammar<Ipv6Prefix> {
  using Error = PrefixParseError;
  static constexpr PrefixKind kKind = PrefixKind::Ipv6;
  ZEPHRYN_NET_READER static bool read(Cursor& c, Ipv6Prefix& out) noexcept {
    return read_ipv6_prefix(c, out) && c.at_end();
  }
};

// ip-prefix = ipv4-prefix / ipv6-prefix
template <>
struct Grammar<IpPrefix> {
  using Error = PrefixParseError;
  static constexpr PrefixKind kKind = PrefixKind::Ip;
  ZEPHRYN_NET_READER static bool read(Cursor& c, IpPrefix& out) noexcept {
    if (read_ipv4_prefix(c, *std::get_if<Ipv4Prefix>(&out))) return c.at_end();
    return read_ipv6_prefix(c, hold<Ipv6Prefix>(out)) && c.at_end();
  }
};

template <class Value>
using Parsed = std::expected<Value, typename Grammar<Value>::Error>;

// The whole of a text as a Value, read into `result`, which holds a value.
// The value is built in place in the result, and every path returns that
// one object, so it is made in the caller's memory and never copied. The
// error is made from the kind, a constant: copied from an error object in
// memory, it kept the whole result in memory, written a byte at a time and
// read back as a word, which stalled every IPv4 read.
template <class Value>
ZEPHRYN_NET_READER void read_whole(std::string_view text, Parsed<Value>& result) noexcept {
  using G = Grammar<Value>;
  Cursor cursor{text};
  if (!G::read(cursor, *result)) result = std::unexpected(typename G::Error{G::kKind});
}

template <class Value>
[[nodiscard]] ZEPHRYN_NET_READER Parsed<Value> parse_whole(std::string_view text) noexcept {
  Parsed<Value> result{std::in_place};
  read_whole<Value>(text, result);
  return result;
}

}  // namespace zephryn::net::detail

#undef ZEPHRYN_NET_READER
