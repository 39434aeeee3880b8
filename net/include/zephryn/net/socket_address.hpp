// Strict numeric addresses and prefixes: a reader for each kind, usable at
// run time and in constant expressions.
//
//   parse_ip_address           an IPv4 or an IPv6 address      IpAddress
//   parse_ipv4_address         a.b.c.d                         Ipv4Address
//   parse_ipv6_address         an IPv6 address, no scope       Ipv6Address
//   parse_socket_address_v4    a.b.c.d:port                    SocketAddressV4
//   parse_socket_address_v6    [ipv6]:port, [ipv6%scope]:port  SocketAddressV6
//   parse_socket_address       either socket form              SocketAddress
//   parse_ip_prefix            either prefix form              IpPrefix
//   parse_ipv4_prefix          a.b.c.d/n, n from 0 to 32       Ipv4Prefix
//   parse_ipv6_prefix          ipv6/n, n from 0 to 128         Ipv6Prefix
//
// Each reads the whole of its text and nothing after it, with one grammar:
// the IPv4address and IPv6address texts of RFC 3986 (octets 0 to 255
// without leading zeros, groups of one to four hexadecimal digits, at most
// one "::", an embedded IPv4 address only at the end), bare or in brackets
// with an optional decimal scope identifier (0 to 4294967295) and a decimal
// port (0 to 65535, any number of leading zeros); or bare, without a
// scope, with "/" and a decimal prefix length (no leading zero, at most
// the family's width). No host names, blanks, signs, short forms, scope
// names or netmasks. Each takes bytes (any, NUL included), allocates
// nothing, runs in time linear in the length of the text, and fails with
// an AddrParseError or a PrefixParseError of its own kind.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/readers.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net {

namespace detail {

// The reader of `Value` compiled into the library for run-time calls,
// with the library's own flags, so that every program runs the same
// optimised code whatever it is built with. Defined, and instantiated for
// every value type, in the library's source.
template <class Value>
[[nodiscard]] Parsed<Value> parse_compiled(std::string_view text) noexcept;

// The same for the results of an odd size that would come back in
// registers (an IPv4 address's, an IPv4 prefix's), written into `out`
// instead. Returned, GCC writes such a result into memory a byte at a time
// on both sides of the call, and the first read of it as a word waits for
// every one: store-forwarding stalls that took a fifth of the time of
// reading a list of IPv4 prefixes. `out` holds a value when called.
template <class Value>
void parse_compiled_into(std::string_view text, Parsed<Value>& out) noexcept;

template <class Value>
inline constexpr bool kParsedInPlace =
    sizeof(Parsed<Value>) <= 16 && sizeof(Parsed<Value>) % 8 != 0;

// One object returned on every path, so that it is the caller's own and
// is never copied (a copy reads it back as words, the stall again).
template <class Value>
[[nodiscard]] Parsed<Value> parse_in_place(std::string_view text) noexcept {
  Parsed<Value> out;
  parse_compiled_into<Value>(text, out);
  return out;
}

// The reader of `Value`: evaluated in place in a constant expression, the
// library's compiled one at run time.
template <class Value>
[[nodiscard]] constexpr Parsed<Value> parse(std::string_view text) noexcept {
  if consteval {
    return parse_whole<Value>(text);
  } else {
    if constexpr (kParsedInPlace<Value>) {
      return parse_in_place<Value>(text);
    } else {
      return parse_compiled<Value>(text);
    }
  }
}

}  // namespace detail

// An IPv4 or an IPv6 address, bare: no brackets, no scope, no port.
// Fails with AddrParseError(Ip).
[[nodiscard]] constexpr std::expected<IpAddress, AddrParseError> parse_ip_address(
    std::string_view text) noexcept {
  return detail::parse<IpAddress>(text);
}

// a.b.c.d. Fails with AddrParseError(Ipv4).
[[nodiscard]] constexpr std::expected<Ipv4Address, AddrParseError> parse_ipv4_address(
    std::string_view text) noexcept {
  return detail::parse<Ipv4Address>(text);
}

// An IPv6 address, bare and without a scope. Fails with
// AddrParseError(Ipv6).
[[nodiscard]] constexpr std::expected<Ipv6Address, AddrParseError> parse_ipv6_address(
    std::string_view text) noexcept {
  return detail::parse<Ipv6Address>(text);
}

// a.b.c.d:port. Fails with AddrParseError(SocketV4).
[[nodiscard]] constexpr std::expected<SocketAddressV4, AddrParseError> parse_socket_address_v4(
    std::string_view text) noexcept {
  return detail::parse<SocketAddressV4>(text);
}

// [ipv6]:port or [ipv6%scope]:port; the flow information is 0, and so is
// the scope identifier when there is no "%" part. Fails with
// AddrParseError(SocketV6).
[[nodiscard]] constexpr std::expected<SocketAddressV6, AddrParseError> parse_socket_address_v6(
    std::string_view text) noexcept {
  return detail::parse<SocketAddressV6>(text);
}

// Either socket form; which one is part of the value, and an IPv4-mapped
// IPv6 address stays in the IPv6 form. Fails with AddrParseError(Socket).
[[nodiscard]] constexpr std::expected<SocketAddress, AddrParseError> parse_socket_address(
    std::string_view text) noexcept {
  return detail::parse<SocketAddress>(text);
}

// Either prefix form; an IPv4-mapped IPv6 address stays in the IPv6 form.
// Fails with PrefixParseError(Ip).
[[nodiscard]] constexpr std::expected<IpPrefix, PrefixParseError> parse_ip_prefix(
    std::string_view text) noexcept {
  return detail::parse<IpPrefix>(text);
}

// a.b.c.d/n, n from 0 to 32; the address is kept as written, host bits
// included. Fails with PrefixParseError(Ipv4).
[[nodiscard]] constexpr std::expected<Ipv4Prefix, PrefixParseError> parse_ipv4_prefix(
    std::string_view text) noexcept {
  return detail::parse<Ipv4Prefix>(text);
}

// An IPv6 address, bare and without a scope, then /n, n from 0 to 128.
// Fails with PrefixParseError(Ipv6).
[[nodiscard]] constexpr std::expected<Ipv6Prefix, PrefixParseError> parse_ipv6_prefix(
    std::string_view text) noexcept {
  return detail::parse<Ipv6Prefix>(text);
}

namespace detail {

// Not constexpr: a literal that reaches it while it is evaluated at compile
// time makes the program ill-formed, so a malformed address literal is a
// compile error that names this function.
inline void address_literal_is_malformed() noexcept {}

template <class Value>
[[nodiscard]] consteval Value literal(const char* text, std::size_t size) noexcept {
  const Parsed<Value> parsed = parse_whole<Value>({text, size});
  if (!parsed) address_literal_is_malformed();
  return *parsed;
}

}  // namespace detail

// Addresses and prefixes written in the program's text, checked as it
// compiles:
//   using namespace zephryn::net::literals;
//   constexpr SocketAddress listen = "127.0.0.1:8793"_socket;
//   constexpr IpPrefix private_net = "10.0.0.0/8"_prefix;
inline namespace literals {

[[nodiscard]] consteval IpAddress operator""_ip(const char* text, std::size_t size) noexcept {
  return detail::literal<IpAddress>(text, size);
}

[[nodiscard]] consteval Ipv4Address operator""_ipv4(const char* text, std::size_t size) noexcept {
  return detail::literal<Ipv4Address>(text, size);
}

[[nodiscard]] consteval Ipv6Address operator""_ipv6(const char* text, std::size_t size) noexcept {
  return detail::literal<Ipv6Address>(text, size);
}

[[nodiscard]] consteval SocketAddressV4 operator""_socket_v4(const char* text,
                                                             std::size_t size) noexcept {
  return detail::literal<SocketAddressV4>(text, size);
}

[[nodiscard]] consteval SocketAddressV6 operator""_socket_v6(const char* text,
                                                             std::size_t size) noexcept {
  return detail::literal<SocketAddressV6>(text, size);
}

[[nodiscard]] consteval SocketAddress operator""_socket(const char* text,
                                                        std::size_t size) noexcept {
  return detail::literal<SocketAddress>(text, size);
}

[[nodiscard]] consteval IpPrefix operator""_prefix(const char* text, std::size_t size) noexcept {
  return detail::literal<IpPrefix>(text, size);
}

[[nodiscard]] consteval Ipv4Prefix operator""_ipv4_prefix(const char* text,
                                                          std::size_t size) noexcept {
  return detail::literal<Ipv4Prefix>(text, size);
}

[[nodiscard]] consteval Ipv6Prefix operator""_ipv6_prefix(const char* text,
                                                          std::size_t size) noexcept {
  return detail::literal<Ipv6Prefix>(text, size);
}

}  // namespace literals
}  // namespace zephryn::net
