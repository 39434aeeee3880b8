// Building the prefix tables' IPv6 intervals (detail/range_index.hpp),
// and their searches for each kind of compare, chosen once from what the
// CPU has.
#include "zephryn/net/detail/range_index.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

namespace zephryn::net::detail {

// ---- Intervals

// A sweep over the prefixes in order, with the stack of those that hold
// the current address: a prefix's first address starts an interval of its
// own label, and the address after its last one starts one of the label
// of the prefix under it, or 0.
template <class Address>
IntervalList<Bits<Address>> intervals_of(std::span<const Prefix<Address>> prefixes, Label first) {
  using B = Bits<Address>;
  const B last_of_space = ~B{0};
  IntervalList<B> out;
  out.starts.reserve(2 * prefixes.size() + 1);
  out.labels.reserve(2 * prefixes.size() + 1);
  out.append(B{0}, 0);
  struct Open {
    B last;
    Label label;
  };
  std::vector<Open> open;
  const auto close = [&] {
    const B end = open.back().last;
    open.pop_back();
    if (end != last_of_space) out.append(end + B{1}, open.empty() ? 0 : open.back().label);
  };
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    const B start = bits_of(prefixes[i].address());
    while (!open.empty() && open.back().last < start) close();
    const Label label = first + static_cast<Label>(i) + 1;
    out.append(start, label);
    open.push_back({start | ~mask_of<Address>(prefixes[i].length()), label});
  }
  while (!open.empty()) close();
  return out;
}

template IntervalList<std::uint32_t> intervals_of(std::span<const Ipv4Prefix>, Label);
template IntervalList<Uint128> intervals_of(std::span<const Ipv6Prefix>, Label);

// ---- The CPU

bool supports(Isa isa) noexcept {
#if defined(ZEPHRYN_NET_X86)
  switch (isa) {
    case Isa::Portable: return true;
    case Isa::Sse2: return __builtin_cpu_supports("sse2") != 0;
    case Isa::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case Isa::Avx512: return __builtin_cpu_supports("avx512f") && supports(Isa::Avx2);
  }
  return false;
#else
  return isa == Isa::Portable;
#endif
}

Isa best_isa() noexcept {
  static const Isa best = [] {
    for (const Isa isa : {Isa::Avx512, Isa::Avx2, Isa::Sse2}) {
      if (supports(isa)) return isa;
    }
    return Isa::Portable;
  }();
  return best;
}

// ---- Storage

SearchTree::SearchTree(std::span<const std::uint64_t> keys) {
  // Nodes a level, from the last up to the root.
  std::vector<std::size_t> counts{std::max<std::size_t>(1, (keys.size() + kKeys - 1) / kKeys)};
  while (counts.back() > 1) counts.push_back((counts.back() + kWays - 1) / kWays);
  if (counts.size() > kMaxDepth) throw std::length_error("a search tree too deep");
  depth_ = static_cast<int>(counts.size());
  std::size_t total = 0;
  for (int level = 0; level < depth_; ++level) {
    first_[static_cast<std::size_t>(level)] = static_cast<std::uint32_t>(total);
    total += counts[counts.size() - 1 - static_cast<std::size_t>(level)];
  }
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("a search tree too large");
  }
  nodes_ = LineArray<std::int64_t>(total * kKeys);
  std::int64_t* nodes = nodes_.data();
  std::fill_n(nodes, total * kKeys, stored(~std::uint64_t{0}));

  // The last level holds the keys; each level above, the least key under
  // each child but the first.
  std::int64_t* last = nodes + std::size_t{first_[static_cast<std::size_t>(depth_ - 1)]} * kKeys;
  for (std::size_t i = 0; i < keys.size(); ++i) last[i] = stored(keys[i]);
  std::vector<std::int64_t> least(counts[0]);
  for (std::size_t j = 0; j < counts[0]; ++j) least[j] = last[j * kKeys];
  for (int level = depth_ - 2; level >= 0; --level) {
    const std::size_t below = least.size();
    std::int64_t* row = nodes + std::size_t{first_[static_cast<std::size_t>(level)]} * kKeys;
    std::vector<std::int64_t> up((below + kWays - 1) / kWays);
    for (std::size_t q = 0; q < up.size(); ++q) {
      up[q] = least[q * kWays];
      for (std::size_t c = 1; c < kWays && q * kWays + c < below; ++c) {
        row[q * kKeys + c - 1] = least[q * kWays + c];
      }
    }
    least = std::move(up);
  }
}

LabelArray::LabelArray(std::span<const Label> labels, bool wide) : wide_{wide} {
  words_.reserve(labels.size() * (wide ? 2 : 1));
  for (const Label l : labels) {
    words_.push_back(static_cast<std::uint16_t>(l));
    if (wide) words_.push_back(static_cast<std::uint16_t>(l >> 16));
  }
}

// ---- IPv6

Ipv6Ranges::Ipv6Ranges(const IntervalList<Uint128>& intervals) {
  const std::vector<Uint128>& starts = intervals.starts;
  const std::vector<Label>& labels = intervals.labels;
  const std::size_t m = starts.size();
  // While it is built, a side's label is its number with the top bit: an
  // entry's label is at most 2^31 - 1.
  constexpr Label kSide = 0x80000000U;
  IntervalList<std::uint64_t> top;
  side_first_.push_back(0);
  for (std::size_t i = 0; i < m;) {
    const std::uint64_t high = starts[i].hi;
    std::size_t end = i + 1;
    while (end < m && starts[end].hi == high) ++end;
    if (end - i == 1 && starts[i].lo == 0) {
      top.append(high, labels[i]);
    } else {
      // The /64 holds a start inside it: a side of its own, from the
      // label at its first address. starts[0] is 0, so i > 0 here when
      // that label is the one before.
      const auto side = static_cast<Label>(side_first_.size() - 1);
      side_starts_.push_back(0);
      side_labels_.push_back(starts[i].lo == 0 ? labels[i] : labels[i - 1]);
      for (std::size_t k = i; k < end; ++k) {
        if (starts[k].lo == 0) continue;
        side_starts_.push_back(starts[k].lo);
        side_labels_.push_back(labels[k]);
      }
      if (side_starts_.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("a prefix table too large for its value lookup");
      }
      side_first_.push_back(static_cast<std::uint32_t>(side_starts_.size()));
      top.append(high, kSide | side);
      if (high != ~std::uint64_t{0}) top.append(high + 1, labels[end - 1]);
    }
    i = end;
  }
  const std::size_t sides = side_first_.size() - 1;
  Label most = 0;
  for (const Label l : top.labels) {
    if ((l & kSide) == 0) most = std::max(most, l);
  }
  const bool wide = most >= 0x8000 || sides >= 0x8000;
  side_flag_ = wide ? kSide : 0x8000;
  std::vector<Label> stored = top.labels;
  if (!wide) {
    for (Label& l : stored) {
      if ((l & kSide) != 0) l = side_flag_ | (l & ~kSide);
    }
  }
  std::vector<std::uint64_t> keys(top.starts.size() - 1);
  for (std::size_t i = 1; i < top.starts.size(); ++i) keys[i - 1] = top.starts[i] - 1;
  top_ = SearchTree(keys);
  top_labels_ = LabelArray(stored, wide);

  // The first level: about four elements an interval, up to 2^16. A block
  // whose addresses are all of one interval of the tree (not a side) is
  // its label; the others are 0, to search the tree.
  const int bits = std::clamp(static_cast<int>(std::bit_width(top.starts.size())) + 2, 8, 16);
  const int shift = 64 - bits;
  direct_.assign(std::size_t{1} << bits, 0);
  std::size_t holding = 0;  // the interval that holds the block's first address
  for (std::size_t block = 0; block < direct_.size(); ++block) {
    const std::uint64_t first = std::uint64_t{block} << shift;
    while (holding + 1 < top.starts.size() && top.starts[holding + 1] <= first) ++holding;
    const bool alone =
        holding + 1 == top.starts.size() || top.starts[holding + 1] >> shift != block;
    const Label label = top.labels[holding];
    if (alone && (label & kSide) == 0) {
      direct_[block] = kLeaf | label;
    }
  }
  shift_ = shift;
  point_at_direct();
  if (sides == 0) side_first_.clear();
  side_first_.shrink_to_fit();
  side_starts_.shrink_to_fit();
  side_labels_.shrink_to_fit();
}

namespace {

// Lookups a batch at a time, a level of the whole batch at a time.
constexpr std::size_t kBatch = 32;

}  // namespace

struct Ipv6RangesAccess {
  // A batch at a time: the first level of all, then the tree for those
  // that it does not answer, gathered without a branch, level by level.
  // Each label l is written as entries[l] when there are `entries`.
  template <class Compare>
  [[gnu::always_inline]] static void find_many(const Ipv6Ranges& r, const Ipv6Address* a,
                                               std::size_t n, Label* out,
                                               const Label* entries) noexcept {
    const auto relabel = [entries](Label l) { return entries == nullptr ? l : entries[l]; };
    std::uint64_t searched[kBatch];
    std::size_t which[kBatch];
    std::size_t ranks[kBatch];
    for (std::size_t start = 0; start < n; start += kBatch) {
      const std::size_t m = std::min(kBatch, n - start);
      std::size_t k = 0;
      for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t high = Ipv6Ranges::high_of(a[start + i]);
        const std::uint32_t first = r.direct(high);
        out[start + i] = relabel(first & ~Ipv6Ranges::kLeaf);
        which[k] = start + i;
        searched[k] = high;
        k += (first & Ipv6Ranges::kLeaf) == 0 ? 1 : 0;
      }
      if (k == 0) continue;
      r.top_.rank_many<Compare>(searched, k, ranks);
      for (std::size_t j = 0; j < k; ++j) {
        Label top = r.top_labels_[ranks[j]];
        if ((top & r.side_flag_) != 0) [[unlikely]] {
          top = r.side(top & ~r.side_flag_, Ipv6Ranges::low_of(a[which[j]]));
        }
        out[which[j]] = relabel(top);
      }
    }
  }
};

// ---- The span lookups, one a kind of compare

namespace {

#if defined(ZEPHRYN_NET_X86)
[[ZEPHRYN_NET_AVX512, gnu::flatten]] void many_avx512(const Ipv6Ranges& r, const Ipv6Address* a,
                                                      std::size_t n, Label* out,
                                                      const Label* entries) noexcept {
  Ipv6RangesAccess::find_many<Avx512Compare>(r, a, n, out, entries);
}
[[ZEPHRYN_NET_AVX2, gnu::flatten]] void many_avx2(const Ipv6Ranges& r, const Ipv6Address* a,
                                                  std::size_t n, Label* out,
                                                  const Label* entries) noexcept {
  Ipv6RangesAccess::find_many<Avx2Compare>(r, a, n, out, entries);
}
[[ZEPHRYN_NET_AVX512, gnu::flatten]] Label tree_avx512(const Ipv6Ranges& r,
                                                       const Ipv6Address& a) noexcept {
  return r.in_tree<Avx512Compare>(a);
}
[[ZEPHRYN_NET_AVX2, gnu::flatten]] Label tree_avx2(const Ipv6Ranges& r,
                                                   const Ipv6Address& a) noexcept {
  return r.in_tree<Avx2Compare>(a);
}
#endif
[[gnu::flatten]] void many_portable(const Ipv6Ranges& r, const Ipv6Address* a, std::size_t n,
                                    Label* out, const Label* entries) noexcept {
  Ipv6RangesAccess::find_many<PortableCompare>(r, a, n, out, entries);
}
[[gnu::flatten]] Label tree_portable(const Ipv6Ranges& r, const Ipv6Address& a) noexcept {
  return r.in_tree<PortableCompare>(a);
}

}  // namespace

void Ipv6Ranges::find_many(const Ipv6Address* a, std::size_t n, Label* out, Isa isa,
                           std::span<const Label> entries) const noexcept {
  const Label* table = entries.empty() ? nullptr : entries.data();
  switch (isa) {
#if defined(ZEPHRYN_NET_X86)
    case Isa::Avx512: return many_avx512(*this, a, n, out, table);
    case Isa::Avx2: return many_avx2(*this, a, n, out, table);
#else
    case Isa::Avx512:
    case Isa::Avx2:
#endif
    case Isa::Sse2:
    case Isa::Portable: return many_portable(*this, a, n, out, table);
  }
}

Label tree_with_best(const Ipv6Ranges& r, const Ipv6Address& a) noexcept {
  using Search = Label (*)(const Ipv6Ranges&, const Ipv6Address&) noexcept;
  static const Search search = []() -> Search {
    switch (best_isa()) {
#if defined(ZEPHRYN_NET_X86)
      case Isa::Avx512: return tree_avx512;
      case Isa::Avx2: return tree_avx2;
#else
      case Isa::Avx512:
      case Isa::Avx2:
#endif
      case Isa::Sse2:
      case Isa::Portable: return tree_portable;
    }
    return tree_portable;
  }();
  return search(r, a);
}

}  // namespace zephryn::net::detail
