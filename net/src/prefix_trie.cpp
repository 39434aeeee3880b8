// Building the prefix tables' trie (detail/prefix_trie.hpp) straight from
// the sorted list of prefixes, with no binary trie in between.
//
// Sorted as operator< sorts them (address, then length), the prefixes
// under any block of addresses lie side by side, and a prefix comes before
// every prefix inside it. So a node is made from its run of the list in
// two passes: the prefixes that end within its six bits write their number
// over the slots they cover, in list order, which leaves each slot with
// the longest of them; the longer ones, grouped by slot, become the
// children, each inheriting its slot's answer. Every prefix is read once a
// level above it, and nothing is allocated but the three arrays.
#include "zephryn/net/detail/prefix_trie.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace zephryn::net::detail {
namespace {

// No answer yet, in the search for a node's least and greatest answers.
constexpr EntryNumber kNoAnswer = ~EntryNumber{0};

template <class Address>
class TrieBuilder {
  using Shape = TrieKey<Address>;
  using Key = typename Shape::Key;

 public:
  TrieBuilder(std::span<const Prefix<Address>> prefixes, EntryNumber first,
              std::vector<TrieNode>& nodes, std::vector<std::uint8_t>& leaves)
      : prefixes_{prefixes}, first_{first}, nodes_{nodes}, leaves_{leaves} {}

  // The first level, of `bits` bits, and every node under it.
  void build(std::vector<std::uint32_t>& direct, int bits) {
    direct.assign(std::size_t{1} << bits, 0);
    const std::size_t n = prefixes_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const int length = prefixes_[i].length();
      if (length > bits) continue;
      const std::size_t start = Shape::first(key(i), bits);
      std::fill_n(direct.begin() + static_cast<std::ptrdiff_t>(start),
                  std::size_t{1} << (bits - length), number(i));
    }
    for (std::size_t i = 0; i < n;) {
      if (prefixes_[i].length() <= bits) {
        ++i;
        continue;
      }
      const std::size_t element = Shape::first(key(i), bits);
      std::size_t end = i + 1;
      while (end < n && Shape::first(key(end), bits) == element) ++end;
      const std::size_t self = nodes_.size();
      // The first level numbers its nodes in 31 bits.
      if (self > kMaxEntries) throw std::length_error("a prefix table too large for its trie");
      nodes_.emplace_back();
      node(self, bits, i, end, direct[element]);
      direct[element] = PrefixTrie<Address>::kNodeFlag | static_cast<std::uint32_t>(self);
      i = end;
    }
  }

 private:
  [[nodiscard]] Key key(std::size_t i) const noexcept { return Shape::of(prefixes_[i].address()); }
  [[nodiscard]] EntryNumber number(std::size_t i) const noexcept {
    return first_ + static_cast<EntryNumber>(i) + 1;
  }
  // The slot of prefix i in a node at `depth`.
  [[nodiscard]] unsigned slot(std::size_t i, int depth) const noexcept {
    return Shape::slot(key(i) << depth);
  }

  // Makes nodes_[self], the node of the six bits after `depth`, from the
  // prefixes [begin, end), which lie in its block and are longer than
  // `depth`; its addresses that none of them holds answer `inherited`.
  void node(std::size_t self, int depth, std::size_t begin, std::size_t end,
            EntryNumber inherited) {
    EntryNumber slots[64];
    std::fill_n(slots, 64, inherited);
    std::uint64_t children = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const int length = prefixes_[i].length();
      const unsigned s = slot(i, depth);
      if (length <= depth + 6) {
        std::fill_n(slots + s, std::size_t{1} << (depth + 6 - length), number(i));
      } else {
        children |= std::uint64_t{1} << s;
      }
    }

    // One leaf a run of equal answers among the slots that are leaves,
    // each a byte: 0 for the inherited answer, else the answer less the
    // base, the least of the node's own answers less one.
    EntryNumber answers[64];
    std::uint64_t runs = 0;
    std::size_t n_runs = 0;
    EntryNumber low = kNoAnswer;
    EntryNumber high = 0;
    for (unsigned s = 0; s < 64; ++s) {
      if ((children >> s & 1U) != 0) continue;
      if (n_runs == 0 || answers[n_runs - 1] != slots[s]) {
        runs |= std::uint64_t{1} << s;
        answers[n_runs++] = slots[s];
        if (slots[s] != inherited) {
          low = std::min(low, slots[s]);
          high = std::max(high, slots[s]);
        }
      }
    }
    // Answers too far apart for a byte: the prefixes of the children lie
    // between them in the table's order. Then every slot becomes a child,
    // and the node keeps no leaves; a child that ends the descent holds
    // only prefixes that end within its six bits, at most 126 side by
    // side in that order, so one byte always spans its answers.
    if (low != kNoAnswer && high - low >= 255) {
      children = ~std::uint64_t{0};
      runs = 0;
      n_runs = 0;
    }
    const EntryNumber base = low == kNoAnswer ? 0 : low - 1;
    const std::size_t leaf_start = leaves_.size();
    for (std::size_t r = 0; r < n_runs; ++r) {
      leaves_.push_back(answers[r] == inherited ? 0 : static_cast<std::uint8_t>(answers[r] - base));
    }

    const std::size_t child_base = nodes_.size();
    nodes_.resize(child_base + static_cast<std::size_t>(std::popcount(children)));
    nodes_[self] = TrieNode{children,
                            runs,
                            static_cast<std::uint32_t>(child_base - 1),
                            static_cast<std::uint32_t>(leaf_start - 1),
                            base,
                            inherited};

    // The children in slot order, each with the prefixes of its slot (none
    // for a slot made a child above).
    std::size_t child = child_base;
    std::size_t i = begin;
    for (unsigned s = 0; s < 64; ++s) {
      if ((children >> s & 1U) == 0) continue;
      while (i < end && (prefixes_[i].length() <= depth + 6 || slot(i, depth) < s)) ++i;
      std::size_t group_end = i;
      while (group_end < end && slot(group_end, depth) == s) ++group_end;
      node(child++, depth + 6, i, group_end, slots[s]);
      i = group_end;
    }
  }

  std::span<const Prefix<Address>> prefixes_;
  EntryNumber first_;
  std::vector<TrieNode>& nodes_;
  std::vector<std::uint8_t>& leaves_;
};

// The first level's width for a table of n prefixes: up to the family's
// most, about four elements a prefix below that, so that a small table
// stays small.
template <class Address>
[[nodiscard]] int direct_bits_for(std::size_t n) noexcept {
  const int wanted = static_cast<int>(std::bit_width(n)) + 2;
  return std::clamp(wanted, 8, TrieKey<Address>::kMaxDirectBits);
}

}  // namespace

template <class Address>
PrefixTrie<Address>::PrefixTrie(std::span<const Prefix<Address>> prefixes, EntryNumber first) {
  if (prefixes.empty()) return;
  direct_bits_ = direct_bits_for<Address>(prefixes.size());
  TrieBuilder<Address>{prefixes, first, node_store_, leaf_store_}.build(direct_store_,
                                                                        direct_bits_);
  // The arrays grew by doubling: give back what they did not fill.
  node_store_.shrink_to_fit();
  leaf_store_.shrink_to_fit();
  point_at_stores();
}

// ---- The span lookup
//
// For a first level larger than a cache holds (2^17 elements and up, the
// IPv4 tables past a few tens of thousands of prefixes), a batch at a time:
// the first level's element of every lookup of the batch, so that those
// reads overlap, then a prefetch of each node they lead to, then each
// lookup from its node. Elsewhere the single lookup in a loop, which the
// core already overlaps as far as its window of instructions reaches.
// (A fourth pass for the leaves was no faster; software pipelining over
// groups of lookups, a stage a level, and rings of lookups each at its own
// step measured no faster on real tables: their bookkeeping costs what the
// overlap saves.)

namespace {

// The CPU's population count instruction, for code compiled for it.
struct HardwareCount {
  [[nodiscard]] static int of(std::uint64_t x) noexcept { return __builtin_popcountll(x); }
};

}  // namespace

template <class Address>
template <class Count>
[[gnu::always_inline]] inline void PrefixTrie<Address>::lookup_many(
    const Address* addresses, std::size_t n, EntryNumber* out) const noexcept {
  // A first level of 2^16 elements or fewer (256 KiB) stays in the cache,
  // and most lookups of its tables end there or go deep: one at a time.
  if (direct_bits_ <= 16) {
    for (std::size_t i = 0; i < n; ++i) out[i] = lookup_with<Count>(addresses[i]);
    return;
  }
  constexpr std::size_t kBatch = 32;
  Key keys[kBatch];
  std::uint32_t tops[kBatch];
  for (std::size_t start = 0; start < n; start += kBatch) {
    const std::size_t m = n - start < kBatch ? n - start : kBatch;
    for (std::size_t i = 0; i < m; ++i) {
      keys[i] = Shape::of(addresses[start + i]);
      tops[i] = direct_[Shape::first(keys[i], direct_bits_)];
    }
    for (std::size_t i = 0; i < m; ++i) {
      if ((tops[i] & kNodeFlag) != 0) __builtin_prefetch(nodes_ + (tops[i] & ~kNodeFlag));
    }
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t top = tops[i];
      if ((top & kNodeFlag) == 0) {
        out[start + i] = top;
        continue;
      }
      const TrieNode* node = nodes_ + (top & ~kNodeFlag);
      const Key rest = Shape::after(keys[i], direct_bits_);
      const unsigned shift = Shape::slot_shift(rest);
      if (static_cast<std::int64_t>(node->children << shift) < 0) [[unlikely]] {
        out[start + i] = descend<Count>(node, rest);
      } else {
        out[start + i] = leaf(*node, Count::of(node->runs << shift));
      }
    }
  }
}

namespace {

// Addresses of both families, each in its family's trie.
template <class Count>
[[gnu::always_inline]] inline void lookup_each(const PrefixTrie<Ipv4Address>& v4,
                                               const PrefixTrie<Ipv6Address>& v6,
                                               const IpAddress* addresses, std::size_t n,
                                               EntryNumber* out) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (const auto* a = std::get_if<Ipv4Address>(&addresses[i])) {
      out[i] = v4.template lookup_with<Count>(*a);
    } else {
      out[i] = v6.template lookup_with<Count>(*std::get_if<Ipv6Address>(&addresses[i]));
    }
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
// Compiled for the instruction, for CPUs that have it (all x86-64 CPUs of
// this century but the first few).
template <class Address>
[[gnu::target("popcnt")]] void lookup_with_popcnt(const PrefixTrie<Address>& trie,
                                                  const Address* addresses, std::size_t n,
                                                  EntryNumber* out) noexcept {
  trie.template lookup_many<HardwareCount>(addresses, n, out);
}

[[gnu::target("popcnt")]] void lookup_each_with_popcnt(const PrefixTrie<Ipv4Address>& v4,
                                                       const PrefixTrie<Ipv6Address>& v6,
                                                       const IpAddress* addresses, std::size_t n,
                                                       EntryNumber* out) noexcept {
  lookup_each<HardwareCount>(v4, v6, addresses, n, out);
}

// Asked once, when a span lookup first needs it.
bool has_popcnt() noexcept {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}
#endif

}  // namespace

void lookup_each(const PrefixTrie<Ipv4Address>& v4, const PrefixTrie<Ipv6Address>& v6,
                 const IpAddress* addresses, std::size_t n, EntryNumber* out) noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
  if (has_popcnt()) return lookup_each_with_popcnt(v4, v6, addresses, n, out);
#endif
  lookup_each<PortableCount>(v4, v6, addresses, n, out);
}

template <class Address>
void PrefixTrie<Address>::lookup(const Address* addresses, std::size_t n,
                                 EntryNumber* out) const noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
  if (has_popcnt()) return lookup_with_popcnt(*this, addresses, n, out);
#endif
  lookup_many<PortableCount>(addresses, n, out);
}

template class PrefixTrie<Ipv4Address>;
template class PrefixTrie<Ipv6Address>;
// The span lookup without the instruction, for the tests to run on CPUs
// that have it.
template void PrefixTrie<Ipv4Address>::lookup_many<PortableCount>(const Ipv4Address*, std::size_t,
                                                                  EntryNumber*) const noexcept;
template void PrefixTrie<Ipv6Address>::lookup_many<PortableCount>(const Ipv6Address*, std::size_t,
                                                                  EntryNumber*) const noexcept;

}  // namespace zephryn::net::detail
