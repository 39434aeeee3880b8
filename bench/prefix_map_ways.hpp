// What the prefix-table benchmark's two translation units share: a
// contender's run, and ours run the way a row asks for it. The rows of
// ours built as a user's program is (prefix_map_plain.cpp, -O3 and no
// -march) are made there, beside the rows built with DPDK's flags.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zephryn/net/prefix_map.hpp"

namespace prefix_map_bench {

namespace net = zephryn::net;

// Read at run time, so that the compiler cannot see that it is zero: the
// chains' next address depends on the last answer through it.
extern volatile std::uint64_t g_zero;

// The median over the rounds of each contender's nanoseconds a lookup.
struct Contender {
  Contender(std::string n, std::function<std::uint64_t()> r)
      : name{std::move(n)}, run{std::move(r)} {}

  std::string name;
  std::function<std::uint64_t()> run;  // all the addresses once; a checksum
  std::vector<double> ns;
};

// Ours, the way a row asks for it, each answer read through `read` (a
// number from the value found): summed, or in the chain the step to the
// next address.
template <class Map, class Address, class Read>
Contender ours_for(const Map& ours, const std::vector<Address>& a, const std::string& way,
                   Read read, const std::string& name = "ours") {
  if (way == "one at a time") {
    return {name, [&ours, &a, read] {
              std::uint64_t sum = 0;
              for (const auto& x : a) sum += read(ours.lookup(x));
              return sum;
            }};
  }
  if (way == "span/bulk") {
    return {name, [&ours, &a, read] {
              std::uint64_t sum = 0;
              decltype(ours.lookup(a.front())) values[64];
              for (std::size_t i = 0; i < a.size(); i += 64) {
                ours.lookup(std::span{a}.subspan(i, 64), values);
                for (const auto* v : values) sum += read(v);
              }
              return sum;
            }};
  }
  const std::size_t mask = a.size() - 1;  // a power of two
  return {name, [&ours, &a, read, mask] {
            std::size_t at = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
              at = (i + 1 + (read(ours.lookup(a[at])) & g_zero)) & mask;
            }
            return std::uint64_t{at};
          }};
}

// Ours the way match() finds the value: through the trie, the entry that
// matched; for IPv6, lookup() reads the value from the intervals instead.
template <class Map, class Address, class Read>
Contender match_for(const Map& ours, const std::vector<Address>& a, const std::string& way,
                    Read read) {
  const auto value = [&ours](const auto& m) { return m ? &m->value : nullptr; };
  if (way == "one at a time") {
    return {"ours by match", [&ours, &a, read, value] {
              std::uint64_t sum = 0;
              for (const auto& x : a) sum += read(value(ours.match(x)));
              return sum;
            }};
  }
  if (way == "span/bulk") {
    return {"ours by match", [&ours, &a, read] {
              std::uint64_t sum = 0;
              const typename Map::prefix_type* found[64];
              for (std::size_t i = 0; i < a.size(); i += 64) {
                ours.match(std::span{a}.subspan(i, 64), found);
                for (const auto* p : found) {
                  sum += read(p == nullptr ? nullptr
                                           : ours.values().data() + (p - ours.prefixes().data()));
                }
              }
              return sum;
            }};
  }
  const std::size_t mask = a.size() - 1;
  return {"ours by match", [&ours, &a, read, mask, value] {
            std::size_t at = 0;
            for (std::size_t i = 0; i < a.size(); ++i) {
              at = (i + 1 + (read(value(ours.match(a[at]))) & g_zero)) & mask;
            }
            return std::uint64_t{at};
          }};
}

// The value's address as a number, what the DPDK rows read of ours: a
// lambda, whose call inlines, where a function's address would be a call
// through a pointer a lookup that the peers' rows do not pay.
constexpr auto pointer_bits = [](const std::uint32_t* v) {
  return reinterpret_cast<std::uintptr_t>(v);
};

using Country = std::array<char, 2>;

// Each country row reads the country's first letter, as a caller would.
constexpr auto country_letter = [](const Country* v) {
  return v == nullptr ? 0U : static_cast<unsigned char>((*v)[0]);
};

// Ours built with the flags of a user's build (-O3, no -march): the same
// ways, named "ours -O3".
Contender plain_ours(const net::Ipv4PrefixMap<std::uint32_t>& ours,
                     const std::vector<net::Ipv4Address>& a, const std::string& way);
Contender plain_ours(const net::Ipv6PrefixMap<std::uint32_t>& ours,
                     const std::vector<net::Ipv6Address>& a, const std::string& way);
Contender plain_ours(const net::IpPrefixMap<Country>& ours, const std::vector<net::IpAddress>& a,
                     const std::string& way);

}  // namespace prefix_map_bench
