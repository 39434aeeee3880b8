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
  // The sentinel node and its leaf, where the first level's answers send
  // their lookups.
  node_store_.push_back(kSentinelNode);
  leaf_store_.push_back(kSentinelLeaf[0]);
  TrieBuilder<Address>{prefixes, first, node_store_, leaf_store_}.build(direct_store_,
                                                                        direct_bits_);
  // The arrays grew by doubling: give back what they did not fill.
  node_store_.shrink_to_fit();
  leaf_store_.shrink_to_fit();
  point_at_stores();
}

// ---- The span lookup
//
// Software pipelining over groups of lanes: in each turn of the loop one
// group starts (the first-level read is only prefetched), the group
// before reads its first-level element and prefetches its node, the one
// before that reads its node (and any deeper ones, a level of every lane
// a round) and prefetches its leaf, and the oldest reads its leaves and
// writes its answers. So the reads of four groups are in flight at once,
// none of them waited for in the turn that starts it.

template <class Address>
struct PrefixTrie<Address>::Lane {
  Key rest;
  std::uint32_t top;  // the first-level element's index, then the element
  const TrieNode* node;
  int run;
};

namespace {

constexpr std::size_t kGroup = 8;
constexpr std::size_t kStages = 4;

// The CPU's population count instruction, for code compiled for it.
struct HardwareCount {
  [[nodiscard]] static int of(std::uint64_t x) noexcept { return __builtin_popcountll(x); }
};

}  // namespace

// The stages are forced inline into the pipeline, so that each of its
// two compilations (with and without the instruction) has its own.
#define ZEPHRYN_STAGE [[gnu::always_inline]] inline

template <class Address>
ZEPHRYN_STAGE void PrefixTrie<Address>::start(const Address* addresses,
                                              Lane* lanes) const noexcept {
  for (std::size_t g = 0; g < kGroup; ++g) {
    const Key key = Shape::of(addresses[g]);
    lanes[g].top = static_cast<std::uint32_t>(Shape::first(key, direct_bits_));
    lanes[g].rest = Shape::after(key, direct_bits_);
    __builtin_prefetch(direct_ + lanes[g].top);
  }
}

template <class Address>
ZEPHRYN_STAGE void PrefixTrie<Address>::to_first_node(Lane* lanes) const noexcept {
  for (std::size_t g = 0; g < kGroup; ++g) {
    const std::uint32_t top = direct_[lanes[g].top];
    lanes[g].top = top;
    // A lookup that the first level answers goes on to the sentinel node,
    // so that every lane takes the same steps; its answer is dropped.
    lanes[g].node = nodes_ + ((top & kNodeFlag) != 0 ? top & ~kNodeFlag : 0);
    __builtin_prefetch(lanes[g].node);
  }
}

template <class Address>
template <class Count>
ZEPHRYN_STAGE bool PrefixTrie<Address>::step(Lane& lane) const noexcept {
  const unsigned shift = Shape::slot_shift(lane.rest);
  const std::uint64_t children = lane.node->children << shift;
  if (static_cast<std::int64_t>(children) < 0) {
    lane.node =
        nodes_ + static_cast<std::uint32_t>(lane.node->child_base +
                                            static_cast<std::uint32_t>(Count::of(children)));
    __builtin_prefetch(lane.node);
    lane.rest = Shape::after(lane.rest, 6);
    return true;
  }
  lane.run = Count::of(lane.node->runs << shift);
  __builtin_prefetch(leaves_ + static_cast<std::uint32_t>(lane.node->leaf_base +
                                                          static_cast<std::uint32_t>(lane.run)));
  return false;
}

// Most IPv4 lookups end at their first node; those that go deeper take a
// level each a round, so that their reads overlap too.
template <class Address>
template <class Count>
ZEPHRYN_STAGE void PrefixTrie<Address>::to_leaf(Lane* lanes) const noexcept {
  unsigned deeper = 0;
  for (std::size_t g = 0; g < kGroup; ++g) {
    deeper |= static_cast<unsigned>(step<Count>(lanes[g])) << g;
  }
  while (deeper != 0) {
    for (std::size_t g = 0; g < kGroup; ++g) {
      if ((deeper >> g & 1U) != 0 && !step<Count>(lanes[g])) deeper &= ~(1U << g);
    }
  }
}

template <class Address>
ZEPHRYN_STAGE void PrefixTrie<Address>::finish(const Lane* lanes, EntryNumber* out) const noexcept {
  for (std::size_t g = 0; g < kGroup; ++g) {
    const std::uint32_t top = lanes[g].top;
    out[g] = (top & kNodeFlag) != 0 ? leaf(*lanes[g].node, lanes[g].run) : top;
  }
}

template <class Address>
template <class Count>
ZEPHRYN_STAGE void PrefixTrie<Address>::pipeline(const Address* addresses, std::size_t n,
                                                 EntryNumber* out) const noexcept {
  Lane lanes[kStages][kGroup];
  const std::size_t groups = n / kGroup;
  for (std::size_t k = 0; k < groups + kStages - 1; ++k) {
    if (k < groups) start(addresses + k * kGroup, lanes[k % kStages]);
    if (k >= 1 && k - 1 < groups) to_first_node(lanes[(k - 1) % kStages]);
    if (k >= 2 && k - 2 < groups) to_leaf<Count>(lanes[(k - 2) % kStages]);
    if (k >= 3) finish(lanes[(k - 3) % kStages], out + (k - 3) * kGroup);
  }
  for (std::size_t i = groups * kGroup; i < n; ++i) out[i] = lookup_with<Count>(addresses[i]);
}

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
// Compiled for the instruction, for CPUs that have it (all x86-64 CPUs of
// this century but the first few).
template <class Address>
[[gnu::target("popcnt")]] void lookup_with_popcnt(const PrefixTrie<Address>& trie,
                                                  const Address* addresses, std::size_t n,
                                                  EntryNumber* out) noexcept {
  trie.template pipeline<HardwareCount>(addresses, n, out);
}
#endif

}  // namespace

template <class Address>
void PrefixTrie<Address>::lookup(const Address* addresses, std::size_t n,
                                 EntryNumber* out) const noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
  static const bool has_popcnt = __builtin_cpu_supports("popcnt");
  if (has_popcnt) return lookup_with_popcnt(*this, addresses, n, out);
#endif
  pipeline<PortableCount>(addresses, n, out);
}

#undef ZEPHRYN_STAGE

template class PrefixTrie<Ipv4Address>;
template class PrefixTrie<Ipv6Address>;
// The span lookup without the instruction, for the tests to run on CPUs
// that have it.
template void PrefixTrie<Ipv4Address>::pipeline<PortableCount>(const Ipv4Address*, std::size_t,
                                                               EntryNumber*) const noexcept;
template void PrefixTrie<Ipv6Address>::pipeline<PortableCount>(const Ipv6Address*, std::size_t,
                                                               EntryNumber*) const noexcept;

}  // namespace zephryn::net::detail
