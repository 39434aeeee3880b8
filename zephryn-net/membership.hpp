// Which of many addresses a list in normal form holds, answered for all of
// them together: grep looks up every address of a block of lines at once.
//
// The list is kept as the first and last address of each run of
// addresses it holds (touching prefixes joined), as numbers. An address is
// held when the last run starting at or before it ends at or after it;
// that run is found by a binary search without branches, run in lockstep
// for a group of addresses, so that the group's memory reads at each step
// go out together instead of each waiting on the one before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "zephryn/net/prefix.hpp"

namespace zephryn::net_tool {

namespace net = zephryn::net;

// An address as an unsigned number of the compiler's own widest kind, for
// comparing ranges in one step.
template <class Address>
using Number = std::conditional_t<sizeof(Address::bytes) == 4, std::uint32_t, unsigned __int128>;

template <class Address>
[[nodiscard]] constexpr Number<Address> number_of(const Address& a) noexcept {
  Number<Address> n = 0;
  for (const std::uint8_t b : a.bytes) n = n << 8 | b;
  return n;
}

template <class Address>
class Membership {
 public:
  using Key = Number<Address>;

  explicit Membership(std::span<const net::Prefix<Address>> normal) {
    for (const auto& p : normal) {
      const Key first = number_of(net::first_address(p));
      const Key last = number_of(net::last_address(p));
      if (!lasts_.empty() && lasts_.back() + 1 == first) {
        lasts_.back() = last;
      } else {
        firsts_.push_back(first);
        lasts_.push_back(last);
      }
    }
  }

  // held[i] = whether the list holds addresses[i]; as many as both have.
  void test(std::span<const Key> addresses, std::span<std::uint8_t> held) const noexcept {
    const std::size_t count = std::min(addresses.size(), held.size());
    const std::size_t runs = firsts_.size();
    for (std::size_t i = 0; i < count; i += kGroup) {
      const std::size_t group = std::min(kGroup, count - i);
      const Key* const a = addresses.data() + i;
      std::size_t lo[kGroup] = {};
      for (std::size_t n = runs; n > 1; n -= n / 2) {
        const std::size_t half = n / 2;
        for (std::size_t k = 0; k < group; ++k) {
          lo[k] = firsts_[lo[k] + half] <= a[k] ? lo[k] + half : lo[k];
        }
      }
      for (std::size_t k = 0; k < group; ++k) {
        held[i + k] = runs != 0 && firsts_[lo[k]] <= a[k] && a[k] <= lasts_[lo[k]];
      }
    }
  }

 private:
  static constexpr std::size_t kGroup = 16;
  std::vector<Key> firsts_;
  std::vector<Key> lasts_;
};

}  // namespace zephryn::net_tool
