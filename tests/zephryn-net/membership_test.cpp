// Membership of many addresses at once, against contains() one at a time:
// lists of every small length and a long one, groups cut short, and the
// addresses on either side of every run's ends and of the space's.
#include "membership.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "zephryn/net/prefix_set.hpp"

namespace zephryn::net_tool {
namespace {

template <class Address>
Address address_of(Number<Address> n) {
  Address a;
  for (std::size_t i = a.bytes.size(); i-- > 0; n >>= 8) a.bytes[i] = static_cast<std::uint8_t>(n);
  return a;
}

template <class Address>
void check_membership(std::uint64_t seed) {
  using Key = Number<Address>;
  constexpr int kWidth = net::Prefix<Address>::kWidth;
  std::mt19937_64 r{seed};
  for (const std::size_t length : {0uz, 1uz, 2uz, 3uz, 16uz, 17uz, 1000uz}) {
    std::vector<net::Prefix<Address>> list;
    for (std::size_t i = 0; i < length; ++i) {
      Address a;
      for (auto& b : a.bytes) b = static_cast<std::uint8_t>(r());
      // Some at the ends of the space, some next to each other.
      if (i % 9 == 0) a = address_of<Address>(Key{0} + static_cast<Key>(r() % 3));
      if (i % 9 == 1) a = address_of<Address>(~Key{0} - static_cast<Key>(r() % 3));
      if (i % 5 == 2) a = address_of<Address>(static_cast<Key>(r() % 64));
      list.push_back(*net::make_prefix(a, kWidth - static_cast<int>(r() % 12)));
    }
    // Runs a single address apart, and runs that touch (joined into one).
    if (length == 3) {
      for (const auto& [n, l] :
           {std::pair{0x100, kWidth - 1}, {0x103, kWidth}, {0x104, kWidth - 2}}) {
        list.push_back(*net::make_prefix(address_of<Address>(static_cast<Key>(n)), l));
      }
    }
    list.resize(net::collapse(list));
    // Every run's ends and their neighbours, the space's ends, random.
    std::vector<Key> queries = {0, 1, ~Key{0}, ~Key{0} - 1};
    for (const auto& p : list) {
      const Key first = number_of(net::first_address(p));
      const Key last = number_of(net::last_address(p));
      for (const Key k : {first - 1, first, last, last + 1}) queries.push_back(k);
    }
    for (int i = 0; i < 37; ++i) {
      Address a;
      for (auto& b : a.bytes) b = static_cast<std::uint8_t>(r());
      queries.push_back(number_of(a));
    }
    const Membership<Address> in{list};
    // All at once, and in calls of every size up to two groups and a bit.
    for (std::size_t step = 1; step <= 33; step += step < 5 ? 1 : 14) {
      std::vector<std::uint8_t> held(queries.size(), 2);
      for (std::size_t i = 0; i < queries.size(); i += step) {
        const std::size_t n = std::min(step, queries.size() - i);
        in.test(std::span{queries}.subspan(i, n), std::span{held}.subspan(i, n));
      }
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const bool want = net::contains(std::span<const net::Prefix<Address>>{list},
                                        address_of<Address>(queries[i]));
        ASSERT_EQ(held[i], want ? 1 : 0)
            << "list of " << list.size() << ", query " << i << ", calls of " << step;
      }
    }
  }
}

TEST(Membership, Ipv4AgreesWithContains) { check_membership<net::Ipv4Address>(1); }
TEST(Membership, Ipv6AgreesWithContains) { check_membership<net::Ipv6Address>(2); }

}  // namespace
}  // namespace zephryn::net_tool
