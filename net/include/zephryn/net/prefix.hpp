// Networks: an address and a prefix length, as in 192.0.2.0/24 and
// 2001:db8::/32, and what a program asks of them.
//
//   Ipv4Prefix, Ipv6Prefix   Prefix<Ipv4Address>, Prefix<Ipv6Address>
//   IpPrefix                 either, IPv4 ones first in the order
//
// A prefix keeps its address as written: 192.0.2.1/24 is the address
// 192.0.2.1 on the network 192.0.2.0/24. masked() clears the bits past the
// length; a prefix equal to its masked form is canonical. Its length is
// never past its family's width (32 or 128): every way to make one checks
// it. The readers are in socket_address.hpp, the text in text.hpp.
//
// Every operation here is constexpr and noexcept and allocates nothing. An
// address or a prefix of the other family is never contained in a prefix,
// nor does it overlap one: an IPv4-mapped IPv6 address is not in an IPv4
// network (unmapped() turns it into its IPv4 address for those who want
// that).
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/word.hpp"

namespace zephryn::net {

// What a failed prefix read was asked to read.
enum class PrefixKind : std::uint8_t {
  Ip,
  Ipv4,
  Ipv6,
};

[[nodiscard]] constexpr std::string_view name(PrefixKind kind) noexcept {
  switch (kind) {
    case PrefixKind::Ip: return "Ip";
    case PrefixKind::Ipv4: return "Ipv4";
    case PrefixKind::Ipv6: return "Ipv6";
  }
  return {};
}

[[nodiscard]] constexpr std::string_view message(PrefixKind kind) noexcept {
  switch (kind) {
    case PrefixKind::Ip: return "invalid IP prefix syntax";
    case PrefixKind::Ipv4: return "invalid IPv4 prefix syntax";
    case PrefixKind::Ipv6: return "invalid IPv6 prefix syntax";
  }
  return {};
}

// "PrefixParseError(<name>)", constant text like an AddrParseError's.
[[nodiscard]] constexpr std::string_view diagnostic(PrefixKind kind) noexcept {
  switch (kind) {
    case PrefixKind::Ip: return "PrefixParseError(Ip)";
    case PrefixKind::Ipv4: return "PrefixParseError(Ipv4)";
    case PrefixKind::Ipv6: return "PrefixParseError(Ipv6)";
  }
  return {};
}

// A failed prefix read: which reader failed, and nothing else.
class PrefixParseError {
 public:
  constexpr explicit PrefixParseError(PrefixKind kind) noexcept : kind_{kind} {}

  [[nodiscard]] constexpr PrefixKind kind() const noexcept { return kind_; }
  [[nodiscard]] constexpr std::string_view message() const noexcept { return net::message(kind_); }
  [[nodiscard]] constexpr std::string_view diagnostic() const noexcept {
    return net::diagnostic(kind_);
  }

  friend constexpr bool operator==(PrefixParseError, PrefixParseError) noexcept = default;

 private:
  PrefixKind kind_;
};

static_assert(sizeof(PrefixParseError) == 1, "a PrefixParseError is a one-byte value");

template <class Address>
class Prefix;

namespace detail {
// The one door to a prefix's fields without the length check, for the
// readers and the operations here, which make only valid lengths.
struct PrefixAccess;
}  // namespace detail

// An address of one family and a prefix length from 0 to the family's
// width. The default is the whole space of the family (0.0.0.0/0, ::/0).
// Ordered by address, then length.
template <class Address>
class Prefix {
 public:
  static constexpr int kWidth = detail::Family<Address>::kWidth;

  constexpr Prefix() noexcept = default;

  [[nodiscard]] constexpr const Address& address() const noexcept { return address_; }
  [[nodiscard]] constexpr int length() const noexcept { return length_; }

  friend constexpr auto operator<=>(const Prefix&, const Prefix&) noexcept = default;

 private:
  friend struct detail::PrefixAccess;

  constexpr Prefix(const Address& address, int length) noexcept
      : address_{address}, length_{static_cast<std::uint8_t>(length)} {}

  Address address_{};
  std::uint8_t length_ = 0;
};

using Ipv4Prefix = Prefix<Ipv4Address>;
using Ipv6Prefix = Prefix<Ipv6Address>;

// Either family; which one is part of the value, and every IPv4 prefix
// orders before every IPv6 prefix.
using IpPrefix = std::variant<Ipv4Prefix, Ipv6Prefix>;

namespace detail {

struct PrefixAccess {
  // `length` must be from 0 to the width.
  template <class Address>
  [[nodiscard]] static constexpr Prefix<Address> make(const Address& address, int length) noexcept {
    return Prefix<Address>{address, length};
  }
  template <class Address>
  [[nodiscard]] static constexpr Address& address(Prefix<Address>& p) noexcept {
    return p.address_;
  }
  template <class Address>
  [[nodiscard]] static constexpr std::uint8_t& length(Prefix<Address>& p) noexcept {
    return p.length_;
  }
};

template <class Address>
using Bits = typename Family<Address>::Bits;

template <class Address>
[[nodiscard]] constexpr Bits<Address> bits_of(const Address& a) noexcept {
  return Family<Address>::to_bits(a);
}

template <class Address>
[[nodiscard]] constexpr Address address_of(Bits<Address> bits) noexcept {
  return Family<Address>::from_bits(bits);
}

template <class Address>
[[nodiscard]] constexpr Bits<Address> mask_of(int length) noexcept {
  return Family<Address>::high_bits(length);
}

template <class Address>
[[nodiscard]] constexpr bool valid_length(int length) noexcept {
  return length >= 0 && length <= Family<Address>::kWidth;
}

// The address family of an address or a prefix.
template <class T>
struct FamilyOf {
  using Type = T;
};
template <class Address>
struct FamilyOf<Prefix<Address>> {
  using Type = Address;
};

// `f(x, y)` for the forms the variants hold when they are of one family,
// else `otherwise`.
template <class Result, class F, class X, class Y>
[[nodiscard]] constexpr Result if_same_family(const X& x, const Y& y, Result otherwise,
                                              F f) noexcept {
  return visit_form(
      [&](const auto& a, const auto& b) -> Result {
        using A = typename FamilyOf<std::remove_cvref_t<decltype(a)>>::Type;
        using B = typename FamilyOf<std::remove_cvref_t<decltype(b)>>::Type;
        if constexpr (std::is_same_v<A, B>) {
          return f(a, b);
        } else {
          return otherwise;
        }
      },
      x, y);
}

// An optional of one family as an optional of the variant of both.
template <class Variant, class Form>
[[nodiscard]] constexpr std::optional<Variant> widen(const std::optional<Form>& form) noexcept {
  if (!form) return std::nullopt;
  return Variant{*form};
}

}  // namespace detail

// The prefix of `address` and `length`, or nothing when the length is past
// the family's width or negative. The address is kept as it is.
template <class Address>
[[nodiscard]] constexpr std::optional<Prefix<Address>> make_prefix(const Address& address,
                                                                   int length) noexcept {
  if (!detail::valid_length<Address>(length)) return std::nullopt;
  return detail::PrefixAccess::make(address, length);
}

[[nodiscard]] constexpr std::optional<IpPrefix> make_prefix(const IpAddress& address,
                                                            int length) noexcept {
  return detail::visit_form(
      [length](const auto& a) { return detail::widen<IpPrefix>(make_prefix(a, length)); }, address);
}

// The prefix with every bit past its length cleared: 192.0.2.1/24 gives
// 192.0.2.0/24.
template <class Address>
[[nodiscard]] constexpr Prefix<Address> masked(const Prefix<Address>& p) noexcept {
  using namespace detail;
  return PrefixAccess::make(
      address_of<Address>(bits_of(p.address()) & mask_of<Address>(p.length())), p.length());
}

[[nodiscard]] constexpr IpPrefix masked(const IpPrefix& p) noexcept {
  return detail::visit_form([](const auto& form) { return IpPrefix{masked(form)}; }, p);
}

namespace detail {

// The IPv4 netmask of each length as the machine reads its four bytes:
// an address and a mask compared as they lie in memory, with no byte swap
// and no shift.
inline constexpr auto kIpv4MasksInPlace = [] {
  std::array<std::uint32_t, 33> masks{};
  for (int n = 0; n <= 32; ++n) {
    masks[static_cast<std::size_t>(n)] = std::bit_cast<std::uint32_t>(
        Family<Ipv4Address>::from_bits(Family<Ipv4Address>::high_bits(n)).bytes);
  }
  return masks;
}();

// Whether two IPv4 addresses have the same first `n` bits.
[[nodiscard]] constexpr bool same_first_bits(const Ipv4Address& a, const Ipv4Address& b,
                                             int n) noexcept {
  return ((std::bit_cast<std::uint32_t>(a.bytes) ^ std::bit_cast<std::uint32_t>(b.bytes)) &
          kIpv4MasksInPlace[static_cast<std::size_t>(n)]) == 0;
}

template <class Address>
[[nodiscard]] constexpr bool same_first_bits(const Address& a, const Address& b, int n) noexcept {
  return ((bits_of(a) ^ bits_of(b)) & mask_of<Address>(n)) == Bits<Address>{};
}

}  // namespace detail

// Whether `address` is in the network `p`.
template <class Address>
[[nodiscard]] constexpr bool contains(const Prefix<Address>& p, const Address& address) noexcept {
  return detail::same_first_bits(address, p.address(), p.length());
}

[[nodiscard]] constexpr bool contains(const IpPrefix& p, const IpAddress& address) noexcept {
  return detail::if_same_family(p, address, false,
                                [](const auto& x, const auto& y) { return contains(x, y); });
}

// Whether the network `inner` lies inside the network `outer` (equal ones
// included).
template <class Address>
[[nodiscard]] constexpr bool contains(const Prefix<Address>& outer,
                                      const Prefix<Address>& inner) noexcept {
  return inner.length() >= outer.length() && contains(outer, inner.address());
}

[[nodiscard]] constexpr bool contains(const IpPrefix& outer, const IpPrefix& inner) noexcept {
  return detail::if_same_family(outer, inner, false,
                                [](const auto& x, const auto& y) { return contains(x, y); });
}

// Whether two networks share an address, which for prefixes means that one
// lies inside the other.
template <class Address>
[[nodiscard]] constexpr bool overlaps(const Prefix<Address>& a, const Prefix<Address>& b) noexcept {
  const int shorter = a.length() < b.length() ? a.length() : b.length();
  return detail::same_first_bits(a.address(), b.address(), shorter);
}

[[nodiscard]] constexpr bool overlaps(const IpPrefix& a, const IpPrefix& b) noexcept {
  return detail::if_same_family(a, b, false,
                                [](const auto& x, const auto& y) { return overlaps(x, y); });
}

// The first address of the network: its masked address.
template <class Address>
[[nodiscard]] constexpr Address first_address(const Prefix<Address>& p) noexcept {
  return masked(p).address();
}

[[nodiscard]] constexpr IpAddress first_address(const IpPrefix& p) noexcept {
  return detail::visit_form([](const auto& form) { return IpAddress{first_address(form)}; }, p);
}

// The last address of the network: every bit past the length set.
template <class Address>
[[nodiscard]] constexpr Address last_address(const Prefix<Address>& p) noexcept {
  using namespace detail;
  return address_of<Address>(bits_of(p.address()) | ~mask_of<Address>(p.length()));
}

[[nodiscard]] constexpr IpAddress last_address(const IpPrefix& p) noexcept {
  return detail::visit_form([](const auto& form) { return IpAddress{last_address(form)}; }, p);
}

// The network of `length` that holds `address`, masked: 192.0.2.77 at 24
// is 192.0.2.0/24. Nothing for a length past the width or negative.
template <class Address>
[[nodiscard]] constexpr std::optional<Prefix<Address>> prefix_of(const Address& address,
                                                                 int length) noexcept {
  const auto p = make_prefix(address, length);
  if (!p) return std::nullopt;
  return masked(*p);
}

[[nodiscard]] constexpr std::optional<IpPrefix> prefix_of(const IpAddress& address,
                                                          int length) noexcept {
  return detail::visit_form(
      [length](const auto& a) { return detail::widen<IpPrefix>(prefix_of(a, length)); }, address);
}

// The network of `length` that holds `p`, masked: a supernet of it, or
// the masked prefix itself at its own length. Nothing for a length longer
// than the prefix's, or negative.
template <class Address>
[[nodiscard]] constexpr std::optional<Prefix<Address>> supernet(const Prefix<Address>& p,
                                                                int length) noexcept {
  if (length > p.length()) return std::nullopt;
  return prefix_of(p.address(), length);
}

[[nodiscard]] constexpr std::optional<IpPrefix> supernet(const IpPrefix& p, int length) noexcept {
  return detail::visit_form(
      [length](const auto& form) { return detail::widen<IpPrefix>(supernet(form, length)); }, p);
}

// The address after `a`; nothing after the last one (255.255.255.255,
// ffff:...:ffff).
template <class Address>
[[nodiscard]] constexpr std::optional<Address> next_address(const Address& a) noexcept {
  using namespace detail;
  const Bits<Address> bits = bits_of(a);
  if (bits == ~Bits<Address>{}) return std::nullopt;
  return address_of<Address>(bits + Bits<Address>{1});
}

[[nodiscard]] constexpr std::optional<IpAddress> next_address(const IpAddress& a) noexcept {
  return detail::visit_form(
      [](const auto& form) { return detail::widen<IpAddress>(next_address(form)); }, a);
}

// The address before `a`; nothing before the first one (0.0.0.0, ::).
template <class Address>
[[nodiscard]] constexpr std::optional<Address> previous_address(const Address& a) noexcept {
  using namespace detail;
  const Bits<Address> bits = bits_of(a);
  if (bits == Bits<Address>{}) return std::nullopt;
  return address_of<Address>(bits - Bits<Address>{1});
}

[[nodiscard]] constexpr std::optional<IpAddress> previous_address(const IpAddress& a) noexcept {
  return detail::visit_form(
      [](const auto& form) { return detail::widen<IpAddress>(previous_address(form)); }, a);
}

// The netmask of a prefix: its first `length` bits set (255.255.255.0 for
// a /24).
template <class Address>
[[nodiscard]] constexpr Address netmask(const Prefix<Address>& p) noexcept {
  return detail::address_of<Address>(detail::mask_of<Address>(p.length()));
}

// The netmask of a length, as OS interfaces give them; nothing for a
// length past the width or negative.
[[nodiscard]] constexpr std::optional<Ipv4Address> ipv4_netmask(int length) noexcept {
  if (!detail::valid_length<Ipv4Address>(length)) return std::nullopt;
  return detail::address_of<Ipv4Address>(detail::mask_of<Ipv4Address>(length));
}

[[nodiscard]] constexpr std::optional<Ipv6Address> ipv6_netmask(int length) noexcept {
  if (!detail::valid_length<Ipv6Address>(length)) return std::nullopt;
  return detail::address_of<Ipv6Address>(detail::mask_of<Ipv6Address>(length));
}

// The prefix length of a netmask; nothing when its set bits are not one
// run from the first bit (255.0.255.0).
template <class Address>
[[nodiscard]] constexpr std::optional<int> netmask_length(const Address& mask) noexcept {
  using namespace detail;
  const Bits<Address> bits = bits_of(mask);
  const int length = leading_ones(bits);
  if (bits != mask_of<Address>(length)) return std::nullopt;
  return length;
}

// The subnets of one length of a network, in order, made as they are
// asked for: a /0 split at /128 has 2^128 of them, so the range has no
// size_t count, only its base-2 logarithm.
template <class Address>
class SubnetRange {
  using Family = detail::Family<Address>;
  using Bits = typename Family::Bits;

 public:
  // Where the range ends. (Not std::default_sentinel_t: <iterator> brings
  // <string> and the stream iterators with it.)
  struct Sentinel {};

  // A forward iterator; its value is made as it is read.
  class Iterator {
   public:
    using value_type = Prefix<Address>;
    using difference_type = std::ptrdiff_t;

    constexpr Iterator() noexcept = default;

    [[nodiscard]] constexpr value_type operator*() const noexcept {
      return detail::PrefixAccess::make(Family::from_bits(current_), length_);
    }

    constexpr Iterator& operator++() noexcept {
      // The last subnet ends the range before the step past it, which for
      // the last subnet of the space would wrap around to its first.
      if (current_ == last_) {
        done_ = true;
      } else {
        current_ = current_ + (Bits{1} << (Family::kWidth - length_));
      }
      return *this;
    }

    constexpr Iterator operator++(int) noexcept {
      Iterator before = *this;
      ++*this;
      return before;
    }

    friend constexpr bool operator==(const Iterator&, const Iterator&) noexcept = default;
    friend constexpr bool operator==(const Iterator& i, Sentinel) noexcept { return i.done_; }

   private:
    friend class SubnetRange;
    constexpr Iterator(Bits first, Bits last, int length) noexcept
        : current_{first}, last_{last}, length_{static_cast<std::uint8_t>(length)}, done_{false} {}

    Bits current_{};
    Bits last_{};
    std::uint8_t length_ = 0;
    bool done_ = true;
  };

  [[nodiscard]] constexpr Iterator begin() const noexcept { return {first_, last_, length_}; }
  [[nodiscard]] constexpr Sentinel end() const noexcept { return {}; }

  // The range holds 2 to the power of this many subnets.
  [[nodiscard]] constexpr int size_log2() const noexcept { return length_ - parent_length_; }

 private:
  template <class A>
  friend constexpr std::optional<SubnetRange<A>> subnets(const Prefix<A>&, int) noexcept;

  constexpr SubnetRange(const Prefix<Address>& parent, int length) noexcept
      : first_{detail::bits_of(parent.address()) & Family::high_bits(parent.length())},
        last_{first_ | (Family::high_bits(length) & ~Family::high_bits(parent.length()))},
        length_{length},
        parent_length_{parent.length()} {}

  Bits first_;
  Bits last_;
  int length_;
  int parent_length_;
};

// The subnets of `p` of `length`, in order: 192.0.2.0/24 at 26 gives
// 192.0.2.0/26, .64/26, .128/26 and .192/26. At the prefix's own length,
// the one masked prefix. Nothing for a length shorter than the prefix's or
// past the width.
template <class Address>
[[nodiscard]] constexpr std::optional<SubnetRange<Address>> subnets(const Prefix<Address>& p,
                                                                    int length) noexcept {
  if (length < p.length() || !detail::valid_length<Address>(length)) return std::nullopt;
  return SubnetRange<Address>{p, length};
}

}  // namespace zephryn::net

namespace zephryn::net::detail {

template <class Address>
[[nodiscard]] constexpr std::uint64_t hash_of(const Prefix<Address>& p) noexcept {
  return hash_step(hash_of(p.address()), static_cast<std::uint64_t>(p.length()));
}

}  // namespace zephryn::net::detail

// Prefixes are keys of unordered containers; IpPrefix is a variant, which
// the standard library hashes through these.
template <>
struct std::hash<zephryn::net::Ipv4Prefix> {
  [[nodiscard]] constexpr std::size_t operator()(const zephryn::net::Ipv4Prefix& p) const noexcept {
    return static_cast<std::size_t>(zephryn::net::detail::hash_of(p));
  }
};

template <>
struct std::hash<zephryn::net::Ipv6Prefix> {
  [[nodiscard]] constexpr std::size_t operator()(const zephryn::net::Ipv6Prefix& p) const noexcept {
    return static_cast<std::size_t>(zephryn::net::detail::hash_of(p));
  }
};
