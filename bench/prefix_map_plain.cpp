// Ours in the prefix-table benchmark built as a user's program is built:
// -O3 and no -march, so that the single lookups take whatever the library
// gives a program compiled for no CPU in particular. The rest of the
// benchmark takes DPDK's flags (-march=corei7), as programs built against
// DPDK do.
#include <cstdint>
#include <string>
#include <vector>

#include "prefix_map_ways.hpp"

namespace prefix_map_bench {
namespace {

// Readers of this unit's own (in no other unit), so that the templates of
// the ways are instantiated here apart: one instantiation shared with the
// unit built with DPDK's flags would be kept once, the linker's choice.
constexpr auto plain_pointer_bits = [](const std::uint32_t* v) { return pointer_bits(v); };
constexpr auto plain_letter = [](const Country* v) { return country_letter(v); };

}  // namespace

Contender plain_ours(const net::Ipv4PrefixMap<std::uint32_t>& ours,
                     const std::vector<net::Ipv4Address>& a, const std::string& way) {
  return ours_for(ours, a, way, plain_pointer_bits, "ours -O3");
}

Contender plain_ours(const net::Ipv6PrefixMap<std::uint32_t>& ours,
                     const std::vector<net::Ipv6Address>& a, const std::string& way) {
  return ours_for(ours, a, way, plain_pointer_bits, "ours -O3");
}

Contender plain_ours(const net::IpPrefixMap<Country>& ours, const std::vector<net::IpAddress>& a,
                     const std::string& way) {
  return ours_for(ours, a, way, plain_letter, "ours -O3");
}

}  // namespace prefix_map_bench
