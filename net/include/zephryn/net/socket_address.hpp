// Strict numeric addresses: a reader for each kind, usable at run time and
// in constant expressions.
//
//   parse_ip_address           an IPv4 or an IPv6 address      IpAddress
//   parse_ipv4_address         a.b.c.d                         Ipv4Address
//   parse_ipv6_address         an IPv6 address, no scope       Ipv6Address
//   parse_socket_address_v4    a.b.c.d:port                    SocketAddressV4
//   parse_socket_address_v6    [ipv6]:port, [ipv6%scope]:port  SocketAddressV6
//   parse_socket_address       either socket form              SocketAddress
//
// Each reads the whole of its text and nothing after it, with one grammar:
// the IPv4address and IPv6address texts of RFC 3986 (octets 0 to 255
// without leading zeros, groups of one to four hexadecimal digits, at most
// one "::", an embedded IPv4 address only at the end), bare or in brackets
// with an optional decimal scope identifier (0 to 4294967295) and a decimal
// port (0 to 65535, any number of leading zeros). No host names, blanks,
// signs, short forms or scope names. Each takes bytes (any, NUL included),
// allocates nothing, runs in time linear in the length of the text, and
// fails with an AddrParseError of its own kind.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/readers.hpp"

namespace zephryn::net {

namespace detail::compiled {
// The same readers, compiled into the library for run-time calls.
[[nodiscard]] std::expected<IpAddress, AddrParseError> parse_ip_address(
    std::string_view text) noexcept;
[[nodiscard]] std::expected<Ipv4Address, AddrParseError> parse_ipv4_address(
    std::string_view text) noexcept;
[[nodiscard]] std::expected<Ipv6Address, AddrParseError> parse_ipv6_address(
    std::string_view text) noexcept;
[[nodiscard]] std::expected<SocketAddressV4, AddrParseError> parse_socket_address_v4(
    std::string_view text) noexcept;
[[nodiscard]] std::expected<SocketAddressV6, AddrParseError> parse_socket_address_v6(
    std::string_view text) noexcept;
[[nodiscard]] std::expected<SocketAddress, AddrParseError> parse_socket_address(
    std::string_view text) noexcept;
}  // namespace detail::compiled

// An IPv4 or an IPv6 address, bare: no brackets, no scope, no port.
// Fails with AddrParseError(Ip).
[[nodiscard]] constexpr std::expected<IpAddress, AddrParseError> parse_ip_address(
    std::string_view text) noexcept {
  if consteval {
    return detail::parse_ip(text);
  } else {
    return detail::compiled::parse_ip_address(text);
  }
}

// a.b.c.d. Fails with AddrParseError(Ipv4).
[[nodiscard]] constexpr std::expected<Ipv4Address, AddrParseError> parse_ipv4_address(
    std::string_view text) noexcept {
  if consteval {
    return detail::parse_ipv4(text);
  } else {
    return detail::compiled::parse_ipv4_address(text);
  }
}

// An IPv6 address, bare and without a scope. Fails with
// AddrParseError(Ipv6).
[[nodiscard]] constexpr std::expected<Ipv6Address, AddrParseError> parse_ipv6_address(
    std::string_view text) noexcept {
  if consteval {
    return detail::parse_ipv6(text);
  } else {
    return detail::compiled::parse_ipv6_address(text);
  }
}

// a.b.c.d:port. Fails with AddrParseError(SocketV4).
[[nodiscard]] constexpr std::expected<SocketAddressV4, AddrParseError> parse_socket_address_v4(
    std::string_view text) noexcept {
  if consteval {
    return detail::parse_socket_v4(text);
  } else {
    return detail::compiled::parse_socket_address_v4(text);
  }
}

// [ipv6]:port or [ipv6%scope]:port; the flow information is 0, and so is
// the scope identifier when there is no "%" part. Fails with
// AddrParseError(SocketV6).
[[nodiscard]] constexpr std::expected<SocketAddressV6, AddrParseError> parse_socket_address_v6(
    std::string_view text) noexcept {
  if consteval {
    return detail::parse_socket_v6(text);
  } else {
    return detail::compiled::parse_socket_address_v6(text);
  }
}

// Either socket form; which one is part of the value, and an IPv4-mapped
// IPv6 address stays in the IPv6 form. Fails with AddrParseError(Socket).
[[nodiscard]] constexpr std::expected<SocketAddress, AddrParseError> parse_socket_address(
    std::string_view text) noexcept {
  if consteval {
    return detail::parse_socket(text);
  } else {
    return detail::compiled::parse_socket_address(text);
  }
}

namespace detail {

// Not constexpr: a literal that reaches it while it is evaluated at compile
// time makes the program ill-formed, so a malformed address literal is a
// compile error that names this function.
inline void address_literal_is_malformed() noexcept {}

template <class Value>
[[nodiscard]] consteval Value literal_value(std::expected<Value, AddrParseError> parsed) noexcept {
  if (!parsed) address_literal_is_malformed();
  return *parsed;
}

}  // namespace detail

// Addresses written in the program's text, checked as it compiles:
//   using namespace zephryn::net::literals;
//   constexpr SocketAddress listen = "127.0.0.1:8793"_socket;
inline namespace literals {

[[nodiscard]] consteval IpAddress operator""_ip(const char* text, std::size_t size) noexcept {
  return detail::literal_value(parse_ip_address({text, size}));
}

[[nodiscard]] consteval Ipv4Address operator""_ipv4(const char* text, std::size_t size) noexcept {
  return detail::literal_value(parse_ipv4_address({text, size}));
}

[[nodiscard]] consteval Ipv6Address operator""_ipv6(const char* text, std::size_t size) noexcept {
  return detail::literal_value(parse_ipv6_address({text, size}));
}

[[nodiscard]] consteval SocketAddressV4 operator""_socket_v4(const char* text,
                                                             std::size_t size) noexcept {
  return detail::literal_value(parse_socket_address_v4({text, size}));
}

[[nodiscard]] consteval SocketAddressV6 operator""_socket_v6(const char* text,
                                                             std::size_t size) noexcept {
  return detail::literal_value(parse_socket_address_v6({text, size}));
}

[[nodiscard]] consteval SocketAddress operator""_socket(const char* text,
                                                        std::size_t size) noexcept {
  return detail::literal_value(parse_socket_address({text, size}));
}

}  // namespace literals
}  // namespace zephryn::net
