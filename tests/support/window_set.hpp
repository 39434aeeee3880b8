// A slow, plainly correct model of sets of addresses, for differential
// tests of the set algorithms: no interval, no sweep, no merge.
//
// The space is cut into one window of 65536 addresses (a /16 of IPv4, a
// /112 of IPv6) and the prefixes around it: for each length k from 1 to
// the window's own, the other half of the window's supernet of length k.
// Those halves and the window's addresses are the cells of the model; a
// set holds each cell wholly or not at all, as a bitmap of the window and
// a bit a half. Every prefix that lies in the window, holds it, or is one
// of the halves is such a set, and so is every union, intersection and
// difference of them: bitwise OR, AND and AND NOT, which cannot be wrong.
//
// The normal form of a set is found by descending from the whole space:
// a prefix wholly in the set is written, one wholly outside it is not,
// and one that is partly in it is split into its halves.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "zephryn/net/prefix.hpp"

namespace zephryn::testing_support {

// Addresses as numbers of up to 128 bits, with the compiler's own type:
// nothing of the library's word arithmetic.
using U128 = unsigned __int128;

template <class Address>
U128 number_of(const Address& a) {
  U128 n = 0;
  for (const std::uint8_t byte : a.bytes) n = n << 8 | byte;
  return n;
}

template <class Address>
Address address_of_number(U128 n) {
  Address a;
  for (std::size_t i = a.bytes.size(); i-- > 0;) {
    a.bytes[i] = static_cast<std::uint8_t>(n);
    n >>= 8;
  }
  return a;
}

template <class Address>
class WindowSet {
 public:
  static constexpr int kWidth = net::Prefix<Address>::kWidth;
  static constexpr int kWindowLength = kWidth - 16;
  static constexpr std::size_t kCells = 65536;

  // The window at `base` (its low 16 bits, and those past the width, are
  // ignored).
  explicit WindowSet(U128 base) : base_{(base & (~U128{0} >> (128 - kWidth))) >> 16 << 16} {}

  [[nodiscard]] U128 base() const { return base_; }

  // The prefix of `length` whose first address is `first`.
  [[nodiscard]] static net::Prefix<Address> prefix(U128 first, int length) {
    const auto p = net::make_prefix(address_of_number<Address>(first), length);
    if (!p) throw std::logic_error("a length past the width");
    return *p;
  }

  // The half of length k (1 to kWindowLength) next to the window.
  [[nodiscard]] net::Prefix<Address> half(int k) const {
    return prefix(top(base_, k - 1) ^ bit(k - 1), k);
  }

  // Adds a prefix that lies in the window, holds it, or is one of the
  // halves; any other prefix is no set of the model.
  void add(const net::Prefix<Address>& p) {
    const U128 first = top(number_of(p.address()), p.length());
    const int length = p.length();
    if (length >= kWindowLength && top(first, kWindowLength) == base_) {
      const auto offset = static_cast<std::size_t>(first - base_);
      const std::size_t size = std::size_t{1} << (kWidth - length);
      if (size >= 64) {
        for (std::size_t i = offset / 64; i < (offset + size) / 64; ++i)
          window_[i] = ~std::uint64_t{0};
      } else {
        window_[offset / 64] |= ((std::uint64_t{1} << size) - 1) << (offset % 64);
      }
      return;
    }
    if (top(base_, length) == first) {  // holds the window
      for (std::size_t i = 0; i < kCells / 64; ++i) window_[i] = ~std::uint64_t{0};
      for (int k = length + 1; k <= kWindowLength; ++k) halves_[static_cast<std::size_t>(k)] = true;
      return;
    }
    for (int k = 1; k <= kWindowLength; ++k) {
      if (half(k) == net::masked(p)) {
        halves_[static_cast<std::size_t>(k)] = true;
        return;
      }
    }
    throw std::logic_error("a prefix that is no set of the model");
  }

  [[nodiscard]] bool contains(const Address& a) const {
    const U128 n = number_of(a);
    if (top(n, kWindowLength) == base_) return cell(static_cast<std::size_t>(n - base_));
    // In the half of the first bit where it leaves the window's path.
    return halves_[static_cast<std::size_t>(first_difference(n, base_) + 1)];
  }

  [[nodiscard]] WindowSet unite(const WindowSet& o) const { return combine(o, Op::Or); }
  [[nodiscard]] WindowSet intersect(const WindowSet& o) const { return combine(o, Op::And); }
  [[nodiscard]] WindowSet subtract(const WindowSet& o) const { return combine(o, Op::AndNot); }

  [[nodiscard]] bool operator==(const WindowSet& o) const = default;

  // The normal form: the largest prefixes wholly in the set, in order.
  [[nodiscard]] std::vector<net::Prefix<Address>> normal_form() const {
    std::vector<net::Prefix<Address>> out;
    descend(counts(), 0, 0, out);
    return out;
  }

 private:
  enum class Op { Or, And, AndNot };
  enum class Share { None, Some, All };

  static U128 bit(int i) { return U128{1} << (kWidth - 1 - i); }  // bit i from the top
  // The first bit, from the top, where two numbers differ; kWidth if none.
  static int first_difference(U128 a, U128 b) {
    const U128 x = a ^ b;
    const auto high = static_cast<std::uint64_t>(x >> 64);
    const int zeros =
        high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<std::uint64_t>(x));
    return zeros - (128 - kWidth);
  }
  static U128 top(U128 n, int length) {  // the first `length` bits of n, the rest cleared
    if (length == 0) return 0;
    const int shift = kWidth - length;
    return shift == 0 ? n : n >> shift << shift;
  }

  [[nodiscard]] bool cell(std::size_t i) const { return (window_[i / 64] >> (i % 64) & 1U) != 0; }

  // What the descent asks again and again, counted once: the cells in
  // the set before each 64-cell word of the window, and whether every half
  // (or none) from length k on is in the set.
  struct Counts {
    std::array<std::uint32_t, kCells / 64 + 1> before{};
    std::array<bool, kWindowLength + 2> all_halves_from{};
    std::array<bool, kWindowLength + 2> no_halves_from{};
  };
  [[nodiscard]] Counts counts() const {
    Counts c;
    for (std::size_t i = 0; i < window_.size(); ++i) {
      c.before[i + 1] = c.before[i] + static_cast<std::uint32_t>(std::popcount(window_[i]));
    }
    c.all_halves_from[kWindowLength + 1] = true;
    c.no_halves_from[kWindowLength + 1] = true;
    for (int k = kWindowLength; k >= 1; --k) {
      const auto i = static_cast<std::size_t>(k);
      c.all_halves_from[i] = c.all_halves_from[i + 1] && halves_[i];
      c.no_halves_from[i] = c.no_halves_from[i + 1] && !halves_[i];
    }
    return c;
  }

  // How many cells of the aligned block [first, first + size) are in the
  // set: whole words from the counts, or the bits of one word.
  [[nodiscard]] std::size_t count(const Counts& c, std::size_t first, std::size_t size) const {
    if (size >= 64) return c.before[(first + size) / 64] - c.before[first / 64];
    const std::uint64_t bits = window_[first / 64] >> (first % 64);
    return static_cast<std::size_t>(std::popcount(bits & ((std::uint64_t{1} << size) - 1)));
  }

  [[nodiscard]] WindowSet combine(const WindowSet& o, Op op) const {
    WindowSet r{base_};
    for (std::size_t i = 0; i < window_.size(); ++i) {
      r.window_[i] = op == Op::Or    ? window_[i] | o.window_[i]
                     : op == Op::And ? window_[i] & o.window_[i]
                                     : window_[i] & ~o.window_[i];
    }
    for (std::size_t k = 0; k < halves_.size(); ++k) {
      r.halves_[k] = op == Op::Or    ? halves_[k] || o.halves_[k]
                     : op == Op::And ? halves_[k] && o.halves_[k]
                                     : halves_[k] && !o.halves_[k];
    }
    return r;
  }

  // How much of the prefix at `first` of `length` the set holds.
  [[nodiscard]] Share share(const Counts& c, U128 first, int length) const {
    if (length >= kWindowLength && top(first, kWindowLength) == base_) {
      const std::size_t size = std::size_t{1} << (kWidth - length);
      const std::size_t n = count(c, static_cast<std::size_t>(first - base_), size);
      return n == 0 ? Share::None : n == size ? Share::All : Share::Some;
    }
    if (top(base_, length) == first) {  // holds the window and the halves below it
      const std::size_t n = c.before.back();
      const auto from = static_cast<std::size_t>(length + 1);
      if (n == 0 && c.no_halves_from[from]) return Share::None;
      if (n == kCells && c.all_halves_from[from]) return Share::All;
      return Share::Some;
    }
    // Within the half of the first bit where it leaves the window's path.
    const int d = first_difference(first, base_);
    if (d >= length) throw std::logic_error("a prefix on the window's path");
    return halves_[static_cast<std::size_t>(d + 1)] ? Share::All : Share::None;
  }

  void descend(const Counts& c, U128 first, int length,
               std::vector<net::Prefix<Address>>& out) const {
    switch (share(c, first, length)) {
      case Share::None: return;
      case Share::All: out.push_back(prefix(first, length)); return;
      case Share::Some:
        descend(c, first, length + 1, out);
        descend(c, first | bit(length), length + 1, out);
        return;
    }
  }

  U128 base_;
  std::array<std::uint64_t, kCells / 64> window_{};
  std::array<bool, kWindowLength + 1> halves_{};  // index k from 1
};

}  // namespace zephryn::testing_support
