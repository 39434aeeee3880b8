// Addresses inside arbitrary text (a log, a CSV): dotted quads and IPv6
// addresses (compressed, with an embedded IPv4 address), bracketed ones
// with a port ([2001:db8::1]:443) and a.b.c.d:port, each delimited by
// anything that cannot be part of an address, and each read by the
// library's strict readers, so that 1.2.3.4.5 and 01.2.3.4 hold none.
//
// The text is cut into runs of the characters an address is made of
// (hexadecimal digits, "." and ":"). A run with a ":" is an IPv6 address,
// or holds IPv4 addresses between its colons (a.b.c.d:port, and IPv4 text
// after a word ending in a hexadecimal letter and a colon, as in
// "src:10.0.0.1"); a run without one is an IPv4 address or nothing. A
// sentence's full stop after an address (10.0.0.1.) ends it, as a colon
// before or after an IPv6 address does (host:2001:db8::1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "zephryn/net/address.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net_tool {

namespace net = zephryn::net;

namespace detail {

// 1 for the characters an address is made of, 2 more for ".", 4 more for
// ":", so that a run's classes or'ed together say what it holds.
enum : std::uint8_t { kPart = 1, kDot = 2, kColon = 4 };
inline constexpr auto kAddressChars = [] {
  struct Table {
    std::uint8_t of[256] = {};
  } t;
  for (int c = '0'; c <= '9'; ++c) t.of[c] = kPart;
  for (int c = 'a'; c <= 'f'; ++c) t.of[c] = kPart;
  for (int c = 'A'; c <= 'F'; ++c) t.of[c] = kPart;
  t.of[static_cast<unsigned char>('.')] = kPart | kDot;
  t.of[static_cast<unsigned char>(':')] = kPart | kColon;
  return t;
}();

[[nodiscard]] constexpr std::uint8_t char_class(char c) noexcept {
  return kAddressChars.of[static_cast<unsigned char>(c)];
}

inline std::string_view without_trailing_dots(std::string_view text) noexcept {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// Whether a run may hold IPv6 text: that has a "::" or at least six
// colons (seven, or six before an IPv4 address), which the times of a log
// (10:00:00) and most a.b.c.d:port runs have not, so that they are not
// read twice as IPv6 to no end.
inline bool could_be_ipv6(std::string_view run) noexcept {
  return run.find("::") != std::string_view::npos || std::ranges::count(run, ':') >= 6;
}

}  // namespace detail

// Calls `found(text, address)` for each address in `line`, in order, with
// the address as the line writes it; stops when `found` returns false.
template <class Found>
void find_addresses(std::string_view line, Found found) {
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* at = begin;
  const auto v4 = [&](std::string_view text) {
    text = detail::without_trailing_dots(text);
    if (const auto a = net::parse_ipv4_address(text)) return found(text, net::IpAddress{*a});
    return true;
  };
  while (at != end) {
    while (at != end && detail::char_class(*at) == 0) ++at;
    const char* const start = at;
    unsigned marks = 0;
    for (; at != end; ++at) {
      const unsigned c = detail::char_class(*at);
      if (c == 0) break;
      marks |= c;
    }
    const bool colon = (marks & detail::kColon) != 0;
    const bool dot = (marks & detail::kDot) != 0;
    const std::string_view run{start, static_cast<std::size_t>(at - start)};
    if (!colon) {
      if (dot && !v4(run)) return;
      continue;
    }
    if (detail::could_be_ipv6(run)) {
      if (const auto a = net::parse_ipv6_address(run)) {
        if (!found(run, net::IpAddress{*a})) return;
        continue;
      }
      // A colon before the address (host:2001:db8::1) or after it, and a
      // full stop after it, are not its own.
      std::string_view inner = run;
      if (inner.size() >= 2 && inner[0] == ':' && inner[1] != ':') inner.remove_prefix(1);
      inner = detail::without_trailing_dots(inner);
      if (inner.size() >= 2 && inner.back() == ':' && inner[inner.size() - 2] != ':') {
        inner.remove_suffix(1);
      }
      if (inner.size() != run.size()) {
        if (const auto a = net::parse_ipv6_address(inner)) {
          if (!found(inner, net::IpAddress{*a})) return;
          continue;
        }
      }
    }
    // Else IPv4 addresses between its colons.
    if (!dot) continue;
    for (std::size_t from = 0; from <= run.size();) {
      std::size_t to = run.find(':', from);
      if (to == std::string_view::npos) to = run.size();
      const std::string_view piece = run.substr(from, to - from);
      if (piece.find('.') != std::string_view::npos && !v4(piece)) return;
      from = to + 1;
    }
  }
}

}  // namespace zephryn::net_tool
