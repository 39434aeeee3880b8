// Addresses as unsigned numbers, for the arithmetic of networks: masks,
// first and last addresses, next and previous ones. An IPv4 address is a
// 32-bit number, an IPv6 address a 128-bit one made of two 64-bit halves
// (no compiler extension, so that the header builds anywhere).
//
// Not an interface of its own: the names here may change at any release.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zephryn/net/address.hpp"

namespace zephryn::net::detail {

// A 128-bit unsigned number: the operations that network arithmetic needs,
// with the wrap-around of unsigned arithmetic.
struct Uint128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  constexpr Uint128() noexcept = default;
  // Not an aggregate: Uint128{1} is one, not 2^64.
  constexpr Uint128(std::uint64_t low) noexcept : lo{low} {}  // NOLINT(google-explicit-constructor)
  constexpr Uint128(std::uint64_t high, std::uint64_t low) noexcept : hi{high}, lo{low} {}

  friend constexpr auto operator<=>(const Uint128&, const Uint128&) noexcept = default;

  friend constexpr Uint128 operator~(Uint128 a) noexcept { return {~a.hi, ~a.lo}; }
  friend constexpr Uint128 operator&(Uint128 a, Uint128 b) noexcept {
    return {a.hi & b.hi, a.lo & b.lo};
  }
  friend constexpr Uint128 operator|(Uint128 a, Uint128 b) noexcept {
    return {a.hi | b.hi, a.lo | b.lo};
  }
  friend constexpr Uint128 operator^(Uint128 a, Uint128 b) noexcept {
    return {a.hi ^ b.hi, a.lo ^ b.lo};
  }
  friend constexpr Uint128 operator+(Uint128 a, Uint128 b) noexcept {
    const std::uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1U : 0U), lo};
  }
  friend constexpr Uint128 operator-(Uint128 a, Uint128 b) noexcept {
    return {a.hi - b.hi - (a.lo < b.lo ? 1U : 0U), a.lo - b.lo};
  }
  // Shifts by 0 to 127 bits.
  friend constexpr Uint128 operator<<(Uint128 a, int n) noexcept {
    if (n == 0) return a;
    if (n >= 64) return {a.lo << (n - 64), 0};
    return {a.hi << n | a.lo >> (64 - n), a.lo << n};
  }
  friend constexpr Uint128 operator>>(Uint128 a, int n) noexcept {
    if (n == 0) return a;
    if (n >= 64) return {0, a.hi >> (n - 64)};
    return {a.hi >> n, a.lo >> n | a.hi << (64 - n)};
  }
};

// The first `n` bits set, n from 0 to 64, without a branch and without a
// shift by 64, which is undefined: the shift takes 0 to 63 bits, and 64
// sets every bit through the other term.
[[nodiscard]] constexpr std::uint64_t high_bits_64(int n) noexcept {
  const auto k = static_cast<unsigned>(n);
  return ~(~std::uint64_t{0} >> (k & 63U)) | (std::uint64_t{0} - (k >> 6U));
}

// The number of leading one bits.
[[nodiscard]] constexpr int leading_ones(std::uint32_t w) noexcept { return std::countl_one(w); }
[[nodiscard]] constexpr int leading_ones(Uint128 w) noexcept {
  const int high = std::countl_one(w.hi);
  return high < 64 ? high : 64 + std::countl_one(w.lo);
}

// The number of trailing zero bits; the width for zero.
[[nodiscard]] constexpr int trailing_zeros(std::uint32_t w) noexcept { return std::countr_zero(w); }
[[nodiscard]] constexpr int trailing_zeros(Uint128 w) noexcept {
  return w.lo != 0 ? std::countr_zero(w.lo) : 64 + std::countr_zero(w.hi);
}

// The unsigned number of the bytes at `from`, the first most significant.
// At run time one load and one byte swap (the loop of shifts is not
// always seen for what it is); at compile time the loop.
template <class Word>
[[nodiscard]] constexpr Word load_big_endian(const std::uint8_t* from) noexcept {
  if consteval {
    return static_cast<Word>(get_big_endian(from, sizeof(Word)));
  } else {
    Word w;
    std::memcpy(&w, from, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    return w;
  }
}

// The bytes of `w` at `to`, the most significant first.
template <class Word>
constexpr void store_big_endian(Word w, std::uint8_t* to) noexcept {
  if consteval {
    for (std::size_t i = 0; i < sizeof w; ++i) {
      to[i] = static_cast<std::uint8_t>(w >> (8 * (sizeof w - 1 - i)));
    }
  } else {
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    std::memcpy(to, &w, sizeof w);
  }
}

// What the arithmetic needs to know of an address family: its width, its
// addresses as numbers (the first byte most significant) and back, and the
// mask of a prefix length. Defined for the two address types only.
template <class Address>
struct Family;

template <>
struct Family<Ipv4Address> {
  using Bits = std::uint32_t;
  static constexpr int kWidth = 32;

  [[nodiscard]] static constexpr Bits to_bits(const Ipv4Address& a) noexcept {
    return load_big_endian<Bits>(a.bytes.data());
  }
  [[nodiscard]] static constexpr Ipv4Address from_bits(Bits w) noexcept {
    Ipv4Address a;
    store_big_endian(w, a.bytes.data());
    return a;
  }
  // The first `n` bits set, n from 0 to 32.
  [[nodiscard]] static constexpr Bits high_bits(int n) noexcept {
    return static_cast<Bits>(0xffffffff00000000U >> n);
  }
};

template <>
struct Family<Ipv6Address> {
  using Bits = Uint128;
  static constexpr int kWidth = 128;

  [[nodiscard]] static constexpr Bits to_bits(const Ipv6Address& a) noexcept {
    return {load_big_endian<std::uint64_t>(a.bytes.data()),
            load_big_endian<std::uint64_t>(a.bytes.data() + 8)};
  }
  [[nodiscard]] static constexpr Ipv6Address from_bits(Bits w) noexcept {
    Ipv6Address a;
    store_big_endian(w.hi, a.bytes.data());
    store_big_endian(w.lo, a.bytes.data() + 8);
    return a;
  }
  // The first `n` bits set, n from 0 to 128.
  [[nodiscard]] static constexpr Bits high_bits(int n) noexcept {
    return {high_bits_64(n < 64 ? n : 64), high_bits_64(n > 64 ? n - 64 : 0)};
  }
};

static_assert(high_bits_64(0) == 0 && high_bits_64(1) == std::uint64_t{1} << 63);
static_assert(high_bits_64(63) == ~std::uint64_t{1} && high_bits_64(64) == ~std::uint64_t{0});
static_assert(Family<Ipv4Address>::high_bits(0) == 0);
static_assert(Family<Ipv4Address>::high_bits(24) == 0xffffff00U);
static_assert(Family<Ipv4Address>::high_bits(32) == 0xffffffffU);
static_assert(Family<Ipv6Address>::high_bits(65) ==
              Uint128{~std::uint64_t{0}, std::uint64_t{1} << 63});
static_assert((Uint128{0, ~std::uint64_t{0}} + 1) == Uint128{1, 0});
static_assert((Uint128{1, 0} - 1) == Uint128{0, ~std::uint64_t{0}});

}  // namespace zephryn::net::detail
