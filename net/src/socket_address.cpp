#include "zephryn/net/socket_address.hpp"

#include <cstddef>
#include <cstring>
#include <optional>

namespace zephryn::net {
namespace {

// The position of the next unread byte and the end of the text. Readers move
// it forward only through attempt(), which puts it back when they fail, so a
// failed reader never leaves a half-read input behind, however much of it it
// had consumed. Nothing here looks behind the cursor or searches ahead of it.
class Cursor {
 public:
  constexpr Cursor(const char* begin, const char* end) noexcept : pos_{begin}, end_{end} {}

  [[nodiscard]] constexpr bool at_end() const noexcept { return pos_ == end_; }

  // Runs `read` as one all-or-nothing step. `read` returns something that
  // tests false on failure (an optional or a bool).
  template <class Read>
  [[nodiscard]] constexpr auto attempt(Read read) noexcept {
    const char* const saved = pos_;
    auto result = read(*this);
    if (!result) pos_ = saved;
    return result;
  }

  // Reads one given byte.
  [[nodiscard]] constexpr bool read_char(char expected) noexcept {
    if (pos_ == end_ || *pos_ != expected) return false;
    ++pos_;
    return true;
  }

  // Takes the whole run of bytes for which `is_digit` holds.
  template <class IsDigit>
  [[nodiscard]] constexpr std::string_view take_run(IsDigit is_digit) noexcept {
    const char* const start = pos_;
    while (pos_ != end_ && is_digit(*pos_)) ++pos_;
    return {start, static_cast<std::size_t>(pos_ - start)};
  }

  // Passes over a run of "0" bytes. Zeros ahead of a number do not change
  // its value, and a port may carry any number of them, so a long run is
  // taken a machine word at a time: the cost stays one linear scan at close
  // to memory speed. Only bytes at the cursor are read, and all of them are
  // consumed.
  [[nodiscard]] constexpr bool skip_zeros() noexcept {
    const char* const start = pos_;
    constexpr std::uint64_t kZeros = 0x3030303030303030U;
    if !consteval {
      while (end_ - pos_ >= 32) {
        std::uint64_t w[4];
        std::memcpy(w, pos_, sizeof w);
        if (((w[0] ^ kZeros) | (w[1] ^ kZeros) | (w[2] ^ kZeros) | (w[3] ^ kZeros)) != 0) break;
        pos_ += 32;
      }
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

[[nodiscard]] constexpr bool is_decimal(char c) noexcept { return c >= '0' && c <= '9'; }

[[nodiscard]] constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[nodiscard]] constexpr bool is_hex(char c) noexcept { return hex_value(c) >= 0; }

// dec-octet = DIGIT / %x31-39 DIGIT / "1" 2DIGIT / "2" %x30-34 DIGIT / "25" %x30-35
// Taken as a whole run of digits and then judged: 1 to 3 digits, no leading
// zero, at most 255.
[[nodiscard]] constexpr std::optional<std::uint8_t> read_octet(Cursor& cursor) noexcept {
  return cursor.attempt([](Cursor& c) -> std::optional<std::uint8_t> {
    const std::string_view run = c.take_run(is_decimal);
    if (run.empty() || run.size() > 3) return std::nullopt;
    if (run.size() > 1 && run.front() == '0') return std::nullopt;
    unsigned value = 0;
    for (const char digit : run) value = value * 10 + static_cast<unsigned>(digit - '0');
    if (value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
  });
}

// h16 = 1*4HEXDIG
// Taken as a whole run of hexadecimal digits: a fifth digit fails the group
// rather than starting the next one.
[[nodiscard]] constexpr std::optional<std::uint16_t> read_group(Cursor& cursor) noexcept {
  return cursor.attempt([](Cursor& c) -> std::optional<std::uint16_t> {
    const std::string_view run = c.take_run(is_hex);
    if (run.empty() || run.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char digit : run) value = value * 16 + static_cast<unsigned>(hex_value(digit));
    return static_cast<std::uint16_t>(value);
  });
}

// number = 1*DIGIT, at most `limit`, leading zeros allowed in any number.
// The value is built digit by digit and fails at the first digit that takes
// it past the limit; the limit is checked after every digit and the
// accumulator is wide enough for limit * 10 + 9, so it never wraps.
template <std::uint64_t Limit>
[[nodiscard]] constexpr std::optional<std::uint64_t> read_bounded_decimal(Cursor& cursor) noexcept {
  static_assert(Limit <= UINT64_MAX / 10 - 9);
  return cursor.attempt([](Cursor& c) -> std::optional<std::uint64_t> {
    const bool had_zeros = c.skip_zeros();
    const std::string_view significant = c.take_run(is_decimal);
    if (significant.empty() && !had_zeros) return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : significant) {
      value = value * 10 + static_cast<std::uint64_t>(digit - '0');
      if (value > Limit) return std::nullopt;
    }
    return value;
  });
}

[[nodiscard]] constexpr std::optional<std::uint16_t> read_port(Cursor& cursor) noexcept {
  const auto value = read_bounded_decimal<65535>(cursor);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

[[nodiscard]] constexpr std::optional<std::uint32_t> read_scope_id(Cursor& cursor) noexcept {
  const auto value = read_bounded_decimal<4294967295>(cursor);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// IPv4address = dec-octet "." dec-octet "." dec-octet "." dec-octet
[[nodiscard]] constexpr std::optional<std::array<std::uint8_t, 4>> read_ipv4(Cursor& cursor) noexcept {
  return cursor.attempt([](Cursor& c) -> std::optional<std::array<std::uint8_t, 4>> {
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < octets.size(); ++i) {
      if (i > 0 && !c.read_char('.')) return std::nullopt;
      const auto octet = read_octet(c);
      if (!octet) return std::nullopt;
      octets[i] = *octet;
    }
    return octets;
  });
}

// A separator and what follows it, as one step: a ":" that is not followed by
// a `Read` stays unread. The first piece of a run has no separator.
template <class Read>
[[nodiscard]] constexpr auto read_piece(Cursor& cursor, bool separated, Read read) noexcept {
  return cursor.attempt([&](Cursor& c) -> decltype(read(c)) {
    if (separated && !c.read_char(':')) return std::nullopt;
    return read(c);
  });
}

struct GroupRun {
  std::array<std::uint16_t, 8> groups{};
  std::size_t count = 0;
  bool ends_with_ipv4 = false;
};

// group-run(n) = [ piece *( ":" piece ) ], filling at most n slots, where a
// piece is h16, or IPv4address where at least two slots are left (it fills
// both and ends the run). At each slot the IPv4 address is tried first.
// The run always succeeds, possibly having read nothing.
[[nodiscard]] constexpr GroupRun read_group_run(Cursor& c, std::size_t slots) noexcept {
  GroupRun run;
  for (std::size_t i = 0; i < slots; ++i) {
    const bool separated = i > 0;
    if (i + 2 <= slots) {
      if (const auto v4 = read_piece(c, separated, read_ipv4)) {
        run.groups[i] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
        run.groups[i + 1] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
        run.count = i + 2;
        run.ends_with_ipv4 = true;
        return run;
      }
    }
    const auto group = read_piece(c, separated, read_group);
    if (!group) break;
    run.groups[i] = *group;
    run.count = i + 1;
  }
  return run;
}

// IPv6address = group-run(8) filling all eight slots
//             / group-run(h) without an IPv4 part, "::", group-run(7 - h)
// which is RFC 3986's IPv6address: "::" stands for at least one zero group,
// and an embedded IPv4 address may only close the address.
[[nodiscard]] constexpr std::optional<std::array<std::uint8_t, 16>> read_ipv6(Cursor& cursor) noexcept {
  return cursor.attempt([](Cursor& c) -> std::optional<std::array<std::uint8_t, 16>> {
    std::array<std::uint16_t, 8> groups{};
    const GroupRun head = read_group_run(c, 8);
    for (std::size_t i = 0; i < head.count; ++i) groups[i] = head.groups[i];
    if (head.count < 8) {
      if (head.ends_with_ipv4) return std::nullopt;
      if (!c.read_char(':') || !c.read_char(':')) return std::nullopt;
      const GroupRun tail = read_group_run(c, 7 - head.count);
      for (std::size_t i = 0; i < tail.count; ++i) groups[8 - tail.count + i] = tail.groups[i];
    }
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return bytes;
  });
}

// socket-v4 = IPv4address ":" port
[[nodiscard]] constexpr std::optional<SocketAddressV4> read_socket_v4(Cursor& cursor) noexcept {
  return cursor.attempt([](Cursor& c) -> std::optional<SocketAddressV4> {
    const auto address = read_ipv4(c);
    if (!address || !c.read_char(':')) return std::nullopt;
    const auto port = read_port(c);
    if (!port) return std::nullopt;
    return SocketAddressV4{*address, *port};
  });
}

// scope = "%" scope-id; a "%" without a valid scope identifier stays unread.
[[nodiscard]] constexpr std::optional<std::uint32_t> read_scope(Cursor& cursor) noexcept {
  return cursor.attempt([](Cursor& c) -> std::optional<std::uint32_t> {
    if (!c.read_char('%')) return std::nullopt;
    return read_scope_id(c);
  });
}

// socket-v6 = "[" IPv6address [ scope ] "]" ":" port
[[nodiscard]] constexpr std::optional<SocketAddressV6> read_socket_v6(Cursor& cursor) noexcept {
  return cursor.attempt([](Cursor& c) -> std::optional<SocketAddressV6> {
    if (!c.read_char('[')) return std::nullopt;
    const auto address = read_ipv6(c);
    if (!address) return std::nullopt;
    const std::uint32_t scope_id = read_scope(c).value_or(0);
    if (!c.read_char(']') || !c.read_char(':')) return std::nullopt;
    const auto port = read_port(c);
    if (!port) return std::nullopt;
    return SocketAddressV6{*address, *port, 0, scope_id};
  });
}

}  // namespace

// socket-address = socket-v4 / socket-v6, and nothing after it.
// The forms cannot both match (one starts with a digit, the other with "["),
// so trying them in turn is no ambiguity, only a cheap first-byte failure.
std::expected<SocketAddress, AddrParseError> parse_socket_address(std::string_view text) noexcept {
  Cursor cursor{text.data(), text.data() + text.size()};
  std::optional<SocketAddress> candidate;
  if (const auto v4 = read_socket_v4(cursor)) {
    candidate = *v4;
  } else if (const auto v6 = read_socket_v6(cursor)) {
    candidate = *v6;
  }
  if (!candidate || !cursor.at_end()) return std::unexpected(AddrParseError{AddressKind::Socket});
  return *candidate;
}

}  // namespace zephryn::net
