// Fuzz target for the prefix tables: a table and probes made from the
// input, every lookup path checked against the scan model
// (prefix_map_model.hpp).
//
// The first byte picks the family (its top bit) and, for IPv6, where in
// the address the entries' bytes go; for IPv4, its next bit asks for the
// value trie with a large table's first level too. Then each five bytes make a pair: a
// length and four address bytes, IPv4's whole address, or four bytes of
// an IPv6 address whose other bytes are the same for every entry, so that
// entries nest, touch and repeat. Its value is its place in the input.
// What is left makes addresses to probe, beside the edges of every
// network.
//
// The same pairs then change a table that takes changes: every third one
// erases its network (there or not), the others set it, the first half one
// change at a time and the rest in one batch, and the table must hold and
// answer what a std::map of the networks does.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "judge.hpp"
#include "prefix_map_model.hpp"
#include "zephryn/net/prefix_table.hpp"

namespace {

namespace net = zephryn::net;
using zephryn::testing_support::must;
using zephryn::testing_support::Pairs;

template <class Address>
Address address_from(const std::uint8_t* bytes, std::size_t at) {
  Address a;
  if constexpr (sizeof a.bytes == 16) {
    a.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
  for (std::size_t i = 0; i < 4; ++i) a.bytes[(at + i) % a.bytes.size()] = bytes[i];
  return a;
}

template <class Address>
std::string table_mismatch(const Pairs<Address>& pairs, const std::vector<Address>& probes) {
  net::PrefixTable<Address, std::uint32_t> table;
  std::map<net::Prefix<Address>, std::uint32_t> model;
  typename net::PrefixTable<Address, std::uint32_t>::Batch batch;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto& [prefix, value] = pairs[k];
    const bool later = k >= pairs.size() / 2;
    if (k % 3 == 2) {
      const bool was = model.erase(net::masked(prefix)) == 1;
      if (later) {
        batch.erase(prefix);
      } else if (table.erase(prefix) != was) {
        return "erase of " + net::to_string(prefix);
      }
    } else {
      model[net::masked(prefix)] = value;
      if (later) {
        batch.insert_or_assign(prefix, value);
      } else {
        (void)table.insert_or_assign(prefix, value);
      }
    }
  }
  table.apply(batch);
  const auto s = table.snapshot();
  if (s.size() != model.size()) return "size";
  auto at = model.begin();
  for (const auto& [prefix, value] : s) {
    if (at == model.end() || prefix != at->first || value != at->second) return "the entries";
    ++at;
  }
  const Pairs<Address> entries(model.begin(), model.end());
  for (const Address& a : probes) {
    const auto want = zephryn::testing_support::model_lookup(entries, a);
    const std::uint32_t* got = s.lookup(a);
    if (want ? got == nullptr || *got != want->value : got != nullptr) {
      return "lookup of " + net::to_string(a);
    }
  }
  return "";
}

template <class Address>
void check(const std::uint8_t* data, std::size_t size) {
  constexpr int kWidth = net::Prefix<Address>::kWidth;
  const std::size_t at = sizeof(Address::bytes) == 16 ? (data[0] & 0x7f) % 13 : 0;
  Pairs<Address> pairs;
  std::size_t i = 1;
  for (; i + 5 <= size && pairs.size() < 48; i += 5) {
    const int length = data[i] % (kWidth + 1);
    pairs.emplace_back(must(net::make_prefix(address_from<Address>(data + i + 1, at), length)),
                       static_cast<std::uint32_t>(i));
  }
  std::vector<Address> probes = zephryn::testing_support::edge_probes(pairs);
  for (; i + 4 <= size; i += 4) probes.push_back(address_from<Address>(data + i, at));
  // Now and then the IPv4 value trie with a large table's first level.
  std::string mismatch =
      zephryn::testing_support::map_mismatch(pairs, probes, (data[0] & 0x40) != 0);
  if (mismatch.empty()) mismatch = table_mismatch(pairs, probes);
  if (!mismatch.empty()) {
    (void)std::fprintf(stderr, "mismatch: %s\n", mismatch.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 0x80) {
    check<net::Ipv6Address>(data, size);
  } else {
    check<net::Ipv4Address>(data, size);
  }
  return 0;
}
