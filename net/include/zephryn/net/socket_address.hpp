// Strict numeric socket addresses: "a.b.c.d:port" and "[ipv6%scope]:port".
//
// The parser accepts exactly the IPv4address and IPv6address texts of
// RFC 3986 with a decimal port (and, for IPv6, an optional decimal scope
// identifier), reads its input in place, allocates nothing and runs in time
// linear in the length of the text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

namespace zephryn::net {

// What a failed parse was asked to read. parse_socket_address only ever
// reports Socket; the others complete the family of address readers.
enum class AddressKind : std::uint8_t {
  Ip,
  Ipv4,
  Ipv6,
  Socket,
  SocketV4,
  SocketV6,
};

[[nodiscard]] constexpr std::string_view name(AddressKind kind) noexcept {
  switch (kind) {
    case AddressKind::Ip: return "Ip";
    case AddressKind::Ipv4: return "Ipv4";
    case AddressKind::Ipv6: return "Ipv6";
    case AddressKind::Socket: return "Socket";
    case AddressKind::SocketV4: return "SocketV4";
    case AddressKind::SocketV6: return "SocketV6";
  }
  return {};
}

[[nodiscard]] constexpr std::string_view message(AddressKind kind) noexcept {
  switch (kind) {
    case AddressKind::Ip: return "invalid IP address syntax";
    case AddressKind::Ipv4: return "invalid IPv4 address syntax";
    case AddressKind::Ipv6: return "invalid IPv6 address syntax";
    case AddressKind::Socket: return "invalid socket address syntax";
    case AddressKind::SocketV4: return "invalid IPv4 socket address syntax";
    case AddressKind::SocketV6: return "invalid IPv6 socket address syntax";
  }
  return {};
}

// The diagnostic form, "AddrParseError(<name>)", kept as constant text so
// that reporting an error needs no allocation.
[[nodiscard]] constexpr std::string_view diagnostic(AddressKind kind) noexcept {
  switch (kind) {
    case AddressKind::Ip: return "AddrParseError(Ip)";
    case AddressKind::Ipv4: return "AddrParseError(Ipv4)";
    case AddressKind::Ipv6: return "AddrParseError(Ipv6)";
    case AddressKind::Socket: return "AddrParseError(Socket)";
    case AddressKind::SocketV4: return "AddrParseError(SocketV4)";
    case AddressKind::SocketV6: return "AddrParseError(SocketV6)";
  }
  return {};
}

// A failed parse. It holds only what was being read: no position, no copy of
// the text, no reason and no underlying cause.
class AddrParseError {
 public:
  constexpr explicit AddrParseError(AddressKind kind) noexcept : kind_{kind} {}

  [[nodiscard]] constexpr AddressKind kind() const noexcept { return kind_; }
  [[nodiscard]] constexpr std::string_view message() const noexcept { return net::message(kind_); }
  [[nodiscard]] constexpr std::string_view diagnostic() const noexcept {
    return net::diagnostic(kind_);
  }

  friend constexpr bool operator==(AddrParseError, AddrParseError) noexcept = default;

 private:
  AddressKind kind_;
};

static_assert(sizeof(AddrParseError) == 1, "an AddrParseError is a one-byte value");

// Addresses are held in network byte order, most significant byte first, as
// they are written.
struct SocketAddressV4 {
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;

  friend constexpr bool operator==(const SocketAddressV4&,
                                   const SocketAddressV4&) noexcept = default;
};

struct SocketAddressV6 {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;  // the text has no way to give it
  std::uint32_t scope_id = 0;   // 0 when the text has no "%" part

  friend constexpr bool operator==(const SocketAddressV6&,
                                   const SocketAddressV6&) noexcept = default;
};

// Which form a parse produced is part of the value: an IPv4-mapped IPv6
// address stays an IPv6 address.
using SocketAddress = std::variant<SocketAddressV4, SocketAddressV6>;

// Parses the whole of `text` (its bytes, any of them, NUL included) as a
// numeric socket address. Every rejection is AddrParseError(Socket).
[[nodiscard]] std::expected<SocketAddress, AddrParseError> parse_socket_address(
    std::string_view text) noexcept;

}  // namespace zephryn::net
