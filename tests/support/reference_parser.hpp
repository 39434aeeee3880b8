// A slow, independent judge of address texts, for differential tests.
//
// It shares no code with the readers under test: bare addresses go to the
// C library's inet_pton as they are; socket addresses are cut apart with
// plain string searches (brackets, "%" scope, ":" port, "/" length), the
// address body handed to inet_pton, and the decimal numbers checked digit
// by digit with arbitrary length. POSIX only.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "zephryn/net/address.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::reference {

// A run of one or more decimal digits whose value is at most `limit`,
// leading zeros allowed. Any other byte, a sign or a blank, fails.
inline std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

// inet_pton needs a C string; a NUL inside the text would cut it short.
inline bool pton(int family, std::string_view text, void* out) {
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string copy{text};
  return ::inet_pton(family, copy.c_str(), out) == 1;
}

inline std::optional<net::Ipv4Address> ipv4(std::string_view text) {
  net::Ipv4Address a;
  if (!pton(AF_INET, text, a.bytes.data())) return std::nullopt;
  return a;
}

inline std::optional<net::Ipv6Address> ipv6(std::string_view text) {
  net::Ipv6Address a;
  if (!pton(AF_INET6, text, a.bytes.data())) return std::nullopt;
  return a;
}

inline std::optional<net::IpAddress> ip(std::string_view text) {
  if (const auto a = ipv4(text)) return *a;
  if (const auto a = ipv6(text)) return *a;
  return std::nullopt;
}

// A prefix length: decimal digits without a leading zero ("0" alone is
// fine), at most `width`.
inline std::optional<int> prefix_length(std::string_view text, int width) {
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  const auto value = decimal(text, static_cast<std::uint64_t>(width));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// ADDRESS "/" LENGTH, the address handed to inet_pton as it is.
template <class Address, class Read>
std::optional<net::Prefix<Address>> prefix(std::string_view text, Read read) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto address = read(text.substr(0, slash));
  const auto length = prefix_length(text.substr(slash + 1), net::Prefix<Address>::kWidth);
  if (!address || !length) return std::nullopt;
  return net::make_prefix(*address, *length);
}

inline std::optional<net::Ipv4Prefix> ipv4_prefix(std::string_view text) {
  return prefix<net::Ipv4Address>(text, ipv4);
}

inline std::optional<net::Ipv6Prefix> ipv6_prefix(std::string_view text) {
  return prefix<net::Ipv6Address>(text, ipv6);
}

inline std::optional<net::IpPrefix> ip_prefix(std::string_view text) {
  if (const auto p = ipv4_prefix(text)) return *p;
  if (const auto p = ipv6_prefix(text)) return *p;
  return std::nullopt;
}

inline std::optional<net::SocketAddress> socket(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    const auto port = decimal(rest.substr(1), 65535);
    if (!port) return std::nullopt;
    net::SocketAddressV6 a;
    a.port = static_cast<std::uint16_t>(*port);
    if (const auto percent = inside.find('%'); percent != std::string_view::npos) {
      const auto scope = decimal(inside.substr(percent + 1), 4294967295);
      if (!scope) return std::nullopt;
      a.scope_id = static_cast<std::uint32_t>(*scope);
      inside = inside.substr(0, percent);
    }
    const auto address = ipv6(inside);
    if (!address) return std::nullopt;
    a.address = *address;
    return a;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = decimal(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  const auto address = ipv4(text.substr(0, colon));
  if (!address) return std::nullopt;
  return net::SocketAddressV4{*address, static_cast<std::uint16_t>(*port)};
}

}  // namespace zephryn::reference
