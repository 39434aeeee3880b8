// Addresses back to text, in the canonical form of RFC 5952 (sections 4
// and 6), which every reader of socket_address.hpp reads back to the same
// value:
//
//   Ipv4Address      192.0.2.1
//   Ipv6Address      2001:db8::1, ::ffff:192.0.2.1 (mixed only when mapped)
//   SocketAddressV4  192.0.2.1:80
//   SocketAddressV6  [2001:db8::1]:80, [fe80::1%3]:80
//   Ipv4Prefix       192.0.2.0/24 (host bits as they are: 192.0.2.1/24)
//   Ipv6Prefix       2001:db8::/32, ::ffff:192.0.2.0/120
//
// IPv6 groups are lower-case hexadecimal without leading zeros; "::"
// stands for the longest run of two or more zero groups, the first such run
// on a tie, and never for a single zero group. Only IPv4-mapped addresses
// (::ffff:0:0/96) end in an IPv4 address; IPv4-compatible ones do not
// (::102:304, not ::1.2.3.4). A scope identifier is written as "%N" in
// decimal after the address, and not at all when it is 0.
//
// The flow information of a SocketAddressV6 has no text form: it is not
// written, so a value with flow information reads back with 0 there.
#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>
#include <variant>

#include "zephryn/net/address.hpp"
#include "zephryn/net/prefix.hpp"

#if __has_include(<version>)
#include <version>
#endif
#if defined(__cpp_lib_format)
#include <format>
#endif

namespace zephryn::net {

namespace detail {

consteval std::size_t longest_text(std::type_identity<Ipv4Address>) { return 15; }
consteval std::size_t longest_text(std::type_identity<Ipv6Address>) { return 39; }
consteval std::size_t longest_text(std::type_identity<IpAddress>) { return 39; }
consteval std::size_t longest_text(std::type_identity<SocketAddressV4>) { return 21; }
consteval std::size_t longest_text(std::type_identity<SocketAddressV6>) { return 58; }
consteval std::size_t longest_text(std::type_identity<SocketAddress>) { return 58; }
consteval std::size_t longest_text(std::type_identity<Ipv4Prefix>) { return 18; }
consteval std::size_t longest_text(std::type_identity<Ipv6Prefix>) { return 43; }
consteval std::size_t longest_text(std::type_identity<IpPrefix>) { return 43; }

}  // namespace detail

// The length of the longest text of a T: a buffer of this many chars
// always takes it. 255.255.255.255 (15); eight groups ffff and their
// colons (39); 255.255.255.255:65535 (21); that IPv6 address in
// brackets with %4294967295 and :65535 (58); and the addresses with /32
// (18) and /128 (43).
template <class T>
inline constexpr std::size_t max_text_length = detail::longest_text(std::type_identity<T>{});

// One of the six address types.
template <class T>
concept Address = std::same_as<T, Ipv4Address> || std::same_as<T, Ipv6Address> ||
                  std::same_as<T, IpAddress> || std::same_as<T, SocketAddressV4> ||
                  std::same_as<T, SocketAddressV6> || std::same_as<T, SocketAddress>;

// Every type with a text: the addresses and the three prefix types.
template <class T>
concept Textual = Address<T> || std::same_as<T, Ipv4Prefix> || std::same_as<T, Ipv6Prefix> ||
                  std::same_as<T, IpPrefix>;

namespace detail {

// The text of one value, built in a buffer that takes any of them.
class TextBuffer {
 public:
  [[nodiscard]] constexpr const char* data() const noexcept { return chars_; }
  [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }

  constexpr void put(char c) noexcept { chars_[size_++] = c; }

  constexpr void put_decimal(std::uint32_t value) noexcept {
    char digits[10];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n != 0) put(digits[--n]);
  }

  // Lower case, no leading zeros.
  constexpr void put_hex(std::uint32_t value) noexcept {
    constexpr char kDigits[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const std::uint32_t digit = value >> shift & 0xf;
      started = started || digit != 0 || shift == 0;
      if (started) put(kDigits[digit]);
    }
  }

 private:
  // Not cleared: only what has been put is ever read.
  char chars_[max_text_length<SocketAddress>];
  std::size_t size_ = 0;
};

constexpr void write(TextBuffer& out, const Ipv4Address& a) noexcept {
  for (std::size_t i = 0; i < a.bytes.size(); ++i) {
    if (i != 0) out.put('.');
    out.put_decimal(a.bytes[i]);
  }
}

constexpr void write(TextBuffer& out, const Ipv6Address& a) noexcept {
  if (is_ipv4_mapped(a)) {
    for (const char c : {':', ':', 'f', 'f', 'f', 'f', ':'}) out.put(c);
    write(out, last_ipv4(a));
    return;
  }
  std::uint32_t groups[8] = {};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = std::uint32_t{a.bytes[2 * i]} << 8 | a.bytes[2 * i + 1];
  }
  // The longest run of zero groups, the first of equal ones; a run of one
  // is not compressed.
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out.put(':');
      out.put(':');
      i += best_length - 1;
      continue;
    }
    if (i != 0 && i != best_start + best_length) out.put(':');
    out.put_hex(groups[i]);
  }
}

constexpr void write(TextBuffer& out, const SocketAddressV4& a) noexcept {
  write(out, a.address);
  out.put(':');
  out.put_decimal(a.port);
}

constexpr void write(TextBuffer& out, const SocketAddressV6& a) noexcept {
  out.put('[');
  write(out, a.address);
  if (a.scope_id != 0) {
    out.put('%');
    out.put_decimal(a.scope_id);
  }
  out.put(']');
  out.put(':');
  out.put_decimal(a.port);
}

template <class A>
constexpr void write(TextBuffer& out, const Prefix<A>& p) noexcept {
  write(out, p.address());
  out.put('/');
  out.put_decimal(static_cast<std::uint32_t>(p.length()));
}

template <class... Forms>
constexpr void write(TextBuffer& out, const std::variant<Forms...>& a) noexcept {
  visit_form([&out](const auto& form) { write(out, form); }, a);
}

}  // namespace detail

// Writes the text of `value` to [first, last) and returns the end of what
// it wrote, or, when it does not fit, {last, std::errc::value_too_large}
// having written nothing: never a shortened text. A SocketAddressV6's flow
// information has no text form and is not written.
template <Textual T>
constexpr std::to_chars_result to_chars(char* first, char* last, const T& value) noexcept {
  detail::TextBuffer text;
  detail::write(text, value);
  if (last - first < static_cast<std::ptrdiff_t>(text.size())) {
    return {last, std::errc::value_too_large};
  }
  for (std::size_t i = 0; i < text.size(); ++i) first[i] = text.data()[i];
  return {first + text.size(), std::errc{}};
}

template <Textual T>
[[nodiscard]] std::string to_string(const T& value) {
  char buffer[max_text_length<T>];
  const std::to_chars_result end = to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end.ptr);
}

}  // namespace zephryn::net

#if defined(__cpp_lib_format)
// std::format("{}", address) writes the text of to_chars; "{}" is the only
// format an address takes.
template <zephryn::net::Textual T>
struct std::formatter<T, char> {
  constexpr auto parse(std::format_parse_context& context) {
    auto it = context.begin();
    if (it != context.end() && *it != '}') {
      throw std::format_error("an address or prefix takes no format specification");
    }
    return it;
  }

  template <class Context>
  auto format(const T& value, Context& context) const {
    char buffer[zephryn::net::max_text_length<T>];
    const std::to_chars_result end = zephryn::net::to_chars(buffer, buffer + sizeof buffer, value);
    return std::copy(buffer, end.ptr, context.out());
  }
};
#endif
