// Address values: IPv4 and IPv6 addresses, socket addresses made of one of
// them and a port, and the error of a failed parse.
//
// All of them are small, trivially copyable values held in network byte
// order (the first byte written is the most significant), usable in
// constant expressions, ordered, hashable, and free of any OS type.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

namespace zephryn::net {

// What a failed parse was asked to read: each reader reports its own kind.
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

// Four bytes, network order: 127.0.0.1 is {127, 0, 0, 1}.
struct Ipv4Address {
  std::array<std::uint8_t, 4> bytes{};

  friend constexpr auto operator<=>(const Ipv4Address&, const Ipv4Address&) noexcept = default;
};

// Sixteen bytes, network order: each group's high byte first, so ::1 ends
// with {..., 0, 1}.
struct Ipv6Address {
  std::array<std::uint8_t, 16> bytes{};

  friend constexpr auto operator<=>(const Ipv6Address&, const Ipv6Address&) noexcept = default;
};

// Either family; which one is part of the value, and every IPv4 address
// orders before every IPv6 address. An IPv4-mapped IPv6 address stays an
// IPv6 address until unmapped() is asked for.
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

struct SocketAddressV4 {
  Ipv4Address address;
  std::uint16_t port = 0;

  friend constexpr auto operator<=>(const SocketAddressV4&,
                                    const SocketAddressV4&) noexcept = default;
};

// Ordered by address, then port, flow information and scope identifier.
struct SocketAddressV6 {
  Ipv6Address address;
  std::uint16_t port = 0;
  std::uint32_t flow_info = 0;  // the text has no way to give it
  std::uint32_t scope_id = 0;   // 0 when the text has no "%" part

  friend constexpr auto operator<=>(const SocketAddressV6&,
                                    const SocketAddressV6&) noexcept = default;
};

// Either form, IPv4 ones first in the order.
using SocketAddress = std::variant<SocketAddressV4, SocketAddressV6>;

namespace detail {

// std::visit for the address variants, which may be called where nothing
// may throw: std::visit throws only for a variant that became valueless by
// an exception, and these, whose forms are trivially copyable, never do.
template <class Visitor, class... Variants>
// NOLINTNEXTLINE(bugprone-exception-escape): see above
constexpr decltype(auto) visit_form(Visitor&& visitor, const Variants&... variants) noexcept {
  return std::visit(static_cast<Visitor&&>(visitor), variants...);
}

// A predicate of both families. Asked of an IpAddress, it is asked of the
// address the variant holds.
template <class OfV4, class OfV6>
struct AddressPredicate : OfV4, OfV6 {
  using OfV4::operator();
  using OfV6::operator();

  [[nodiscard]] constexpr bool operator()(const IpAddress& address) const noexcept {
    return visit_form(*this, address);
  }
};

// Writes `value`'s low `n` bytes at `to`, most significant first. Forced
// inline: the readers write every group through it.
[[gnu::always_inline]] constexpr void put_big_endian(std::uint32_t value, std::size_t n,
                                                     std::uint8_t* to) noexcept {
  for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
}

// The `n` bytes at `from` (at most 8) as one number, the first most
// significant.
[[nodiscard]] constexpr std::uint64_t get_big_endian(const std::uint8_t* from,
                                                     std::size_t n) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value << 8 | from[i];
  return value;
}

// The IPv4 address in the last four bytes of an IPv6 address.
[[nodiscard]] constexpr Ipv4Address last_ipv4(const Ipv6Address& a) noexcept {
  return Ipv4Address{{a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]}};
}

// Whether the first `prefix` bits of `address` are those of `network`.
template <std::size_t N>
[[nodiscard]] constexpr bool in_network(const std::array<std::uint8_t, N>& address,
                                        const std::array<std::uint8_t, N>& network,
                                        std::size_t prefix) noexcept {
  for (std::size_t i = 0; i < N && 8 * i < prefix; ++i) {
    const std::size_t bits = prefix - 8 * i < 8 ? prefix - 8 * i : 8;
    const auto mask = static_cast<std::uint8_t>(0xff00U >> bits);
    if ((address[i] & mask) != (network[i] & mask)) return false;
  }
  return true;
}

inline constexpr Ipv6Address kIpv6Loopback{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr Ipv6Address kIpv4MappedPrefix{
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}};

}  // namespace detail

// 127.0.0.0/8 and ::1.
inline constexpr detail::AddressPredicate is_loopback{
    [](const Ipv4Address& a) noexcept { return a.bytes[0] == 127; },
    [](const Ipv6Address& a) noexcept { return a == detail::kIpv6Loopback; }};

// 0.0.0.0 and ::.
inline constexpr detail::AddressPredicate is_unspecified{
    [](const Ipv4Address& a) noexcept { return a == Ipv4Address{}; },
    [](const Ipv6Address& a) noexcept { return a == Ipv6Address{}; }};

// 169.254.0.0/16 and fe80::/10.
inline constexpr detail::AddressPredicate is_link_local{
    [](const Ipv4Address& a) noexcept { return a.bytes[0] == 169 && a.bytes[1] == 254; },
    [](const Ipv6Address& a) noexcept { return detail::in_network(a.bytes, {0xfe, 0x80}, 10); }};

// 224.0.0.0/4 and ff00::/8.
inline constexpr detail::AddressPredicate is_multicast{
    [](const Ipv4Address& a) noexcept { return (a.bytes[0] & 0xf0) == 0xe0; },
    [](const Ipv6Address& a) noexcept { return a.bytes[0] == 0xff; }};

// ::ffff:0:0/96, the IPv6 form of an IPv4 address; never an IPv4 address.
inline constexpr detail::AddressPredicate is_ipv4_mapped{
    [](const Ipv4Address&) noexcept { return false; },
    [](const Ipv6Address& a) noexcept {
      return detail::in_network(a.bytes, detail::kIpv4MappedPrefix.bytes, 96);
    }};

// The IPv4 address of an IPv4-mapped IPv6 address; every other address,
// IPv4-compatible ones (::a.b.c.d) included, unchanged.
[[nodiscard]] constexpr IpAddress unmapped(const Ipv6Address& address) noexcept {
  if (!is_ipv4_mapped(address)) return address;
  return detail::last_ipv4(address);
}

[[nodiscard]] constexpr IpAddress unmapped(const IpAddress& address) noexcept {
  if (address.index() == 0) return address;
  return unmapped(std::get<Ipv6Address>(address));
}

namespace detail {

// The 64-bit finaliser of MurmurHash3: every input bit reaches every
// output bit, so addresses that differ in one byte spread over the table.
[[nodiscard]] constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

[[nodiscard]] constexpr std::uint64_t hash_step(std::uint64_t seed, std::uint64_t word) noexcept {
  return mix(seed ^ mix(word));
}

[[nodiscard]] constexpr std::uint64_t hash_of(const Ipv4Address& a) noexcept {
  return mix(get_big_endian(a.bytes.data(), 4));
}

[[nodiscard]] constexpr std::uint64_t hash_of(const Ipv6Address& a) noexcept {
  return hash_step(mix(get_big_endian(a.bytes.data(), 8)), get_big_endian(a.bytes.data() + 8, 8));
}

}  // namespace detail
}  // namespace zephryn::net

// Every address type is a key of unordered containers. IpAddress and
// SocketAddress are variants, which the standard library hashes through
// these.
template <>
struct std::hash<zephryn::net::Ipv4Address> {
  [[nodiscard]] constexpr std::size_t operator()(
      const zephryn::net::Ipv4Address& a) const noexcept {
    return static_cast<std::size_t>(zephryn::net::detail::hash_of(a));
  }
};

template <>
struct std::hash<zephryn::net::Ipv6Address> {
  [[nodiscard]] constexpr std::size_t operator()(
      const zephryn::net::Ipv6Address& a) const noexcept {
    return static_cast<std::size_t>(zephryn::net::detail::hash_of(a));
  }
};

template <>
struct std::hash<zephryn::net::SocketAddressV4> {
  [[nodiscard]] constexpr std::size_t operator()(
      const zephryn::net::SocketAddressV4& a) const noexcept {
    using zephryn::net::detail::hash_of, zephryn::net::detail::hash_step;
    return static_cast<std::size_t>(hash_step(hash_of(a.address), a.port));
  }
};

template <>
struct std::hash<zephryn::net::SocketAddressV6> {
  [[nodiscard]] constexpr std::size_t operator()(
      const zephryn::net::SocketAddressV6& a) const noexcept {
    using zephryn::net::detail::hash_of, zephryn::net::detail::hash_step;
    const std::uint64_t rest = std::uint64_t{a.flow_info} << 32 | a.scope_id;
    return static_cast<std::size_t>(hash_step(hash_step(hash_of(a.address), a.port), rest));
  }
};
