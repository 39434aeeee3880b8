// Building the prefix tables' IPv4 value lookup (detail/value_trie.hpp)
// from the intervals of the values, and its span lookup.
#include "zephryn/net/detail/value_trie.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace zephryn::net::detail {
namespace {

// The words of a trie, made with one cursor over the intervals: a word's
// slots are taken from its first address on, a run at a time, and a slot
// that a start lies inside is given a word of its own, filled once the
// word above has all its leaves, since a word's leaves lie side by side.
// Positions are keys: the address in the high half of 64 bits, so that a
// word of the last level, whose slots are smaller than an address, has
// slots too. The leaves are labels, or kWord and a word's number.
//
// Most words of the first level are one run (a /18 of one value, or of
// none): those of one label share one leaf, so that the leaves that
// lookups read are fewer and stay in the cache.
class Builder {
 public:
  Builder(const IntervalList<std::uint32_t>& intervals, std::vector<RunWord>& words,
          std::vector<std::uint32_t>& leaves)
      : starts_{intervals.starts}, labels_{intervals.labels}, words_{words}, leaves_{leaves} {}

  void build(int bits) {
    const std::size_t n = std::size_t{1} << bits;
    words_.assign(n, RunWord{});
    for (std::size_t w = 0; w < n; ++w) fill(w, std::uint64_t{w} << (64 - bits), bits);
  }

 private:
  [[nodiscard]] std::uint64_t key(std::size_t k) const noexcept {
    return std::uint64_t{starts_[k]} << 32;
  }

  // Fills word `w`, whose block starts at `first` and is the key's bits
  // after the first `consumed`: its 64 slots are the next six bits.
  void fill(std::size_t w, std::uint64_t first, int consumed) {
    const int slot_bits = 64 - consumed - 6;
    const std::uint64_t last = first + ((~std::uint64_t{0}) >> consumed);
    struct Cut {
      std::size_t word;
      std::uint64_t first;
      std::size_t cursor;
    };
    Cut cuts[64];
    std::size_t n_cuts = 0;
    std::uint64_t runs = 0;
    const std::size_t leaf_start = leaves_.size();
    std::uint32_t previous = 0;
    const auto run = [&](unsigned s, std::uint32_t leaf) {
      if (runs != 0 && leaf == previous && (leaf & Ipv4ValueTrie::kWord) == 0) return;
      runs |= std::uint64_t{1} << s;
      leaves_.push_back(leaf);
      previous = leaf;
    };
    unsigned s = 0;
    while (s < 64) {
      const std::uint64_t at = first + (std::uint64_t{s} << slot_bits);
      while (k_ + 1 < starts_.size() && key(k_ + 1) <= at) ++k_;
      const bool more = k_ + 1 < starts_.size() && key(k_ + 1) <= last;
      if (!more) {
        run(s, labels_[k_]);
        break;
      }
      const auto cut = static_cast<unsigned>((key(k_ + 1) - first) >> slot_bits);
      if (cut > s) {
        run(s, labels_[k_]);
        s = cut;
        continue;
      }
      // A start inside slot s (not at its first address, which the
      // cursor has passed): a word of its own.
      const std::size_t child = words_.size() + n_cuts;
      if (child >= Ipv4ValueTrie::kWord) {
        throw std::length_error("a prefix table too large for its value lookup");
      }
      cuts[n_cuts++] = {child, at, k_};
      run(s, Ipv4ValueTrie::kWord | static_cast<std::uint32_t>(child));
      ++s;
    }
    if (leaves_.size() > std::numeric_limits<std::uint32_t>::max() - 64) {
      throw std::length_error("a prefix table too large for its value lookup");
    }
    std::size_t base = leaf_start;
    if (runs == 1) {
      // One run: the leaf of its label that a word before left, if any.
      const auto [at, added] = single_.try_emplace(previous, leaf_start);
      if (!added) {
        leaves_.pop_back();
        base = at->second;
      }
    }
    words_[w].runs = runs;
    words_[w].base = static_cast<std::uint32_t>(base - 1);
    words_.resize(words_.size() + n_cuts);
    const std::size_t resume = k_;
    for (std::size_t c = 0; c < n_cuts; ++c) {
      k_ = cuts[c].cursor;
      fill(cuts[c].word, cuts[c].first, consumed + 6);
    }
    k_ = std::max(k_, resume);
  }

  const std::vector<std::uint32_t>& starts_;
  const std::vector<Label>& labels_;
  std::vector<RunWord>& words_;
  std::vector<std::uint32_t>& leaves_;
  std::size_t k_ = 0;                                      // the interval that holds the position
  std::unordered_map<std::uint32_t, std::size_t> single_;  // a label's leaf of one run
};

}  // namespace

Ipv4ValueTrie::Ipv4ValueTrie(const IntervalList<std::uint32_t>& intervals,
                             std::span<const Label> entries, int bits) {
  if (intervals.labels.empty() || (intervals.labels.size() == 1 && intervals.labels[0] == 0)) {
    point_at_stores();
    return;
  }
  // About one element an interval, at least 2^8, at most 2^18.
  bits_ = bits != 0 ? std::clamp(bits, 1, kMaxDirectBits)
                    : std::clamp(static_cast<int>(std::bit_width(intervals.starts.size())), 8,
                                 kMaxDirectBits);
  std::vector<std::uint32_t> leaves;
  Builder{intervals, words_, leaves}.build(bits_);
  words_.shrink_to_fit();

  // Leaves of 16 bits where the labels and the words past the first level
  // fit them, with a table of the labels' entries; else of 32, entries
  // themselves.
  Label labels = 0;
  for (const Label l : intervals.labels) labels = std::max(labels, l + 1);
  const std::size_t cut_words = words_.size() - (std::size_t{1} << bits_);
  if (labels + cut_words <= 0x10000) {
    limit_ = labels;
    narrow_.reserve(leaves.size());
    for (const std::uint32_t leaf : leaves) {
      narrow_.push_back(static_cast<std::uint16_t>(
          (leaf & kWord) != 0 ? limit_ + ((leaf & ~kWord) - (std::uint32_t{1} << bits_)) : leaf));
    }
    entries_.resize(labels);
    for (Label l = 0; l < labels; ++l) entries_[l] = entries.empty() ? l : entries[l];
  } else {
    wide_ = std::move(leaves);
    if (!entries.empty()) {
      for (std::uint32_t& leaf : wide_) {
        if ((leaf & kWord) == 0) leaf = entries[leaf];
      }
    }
    wide_.shrink_to_fit();
  }
  point_at_stores();
}

// ---- The span lookup
//
// Software-pipelined: each lookup's first-level word is fetched 2 * kAhead
// places ahead, its leaf's place found and fetched kAhead places ahead,
// and the leaf read in its own turn, so that the reads of many lookups
// are in flight at once, as many as the loads the core can keep waiting,
// not as many as its window of instructions holds. A cut slot's word, a
// rare path, is looked up whole in its turn. Small tries, which stay in
// the cache, and 32-bit leaves take the single lookup in a loop.

namespace {

constexpr std::size_t kAhead = 8;

struct HardwareCount {
  [[nodiscard]] static int of(std::uint64_t x) noexcept { return __builtin_popcountll(x); }
};

}  // namespace

struct Ipv4ValueTrieAccess {
  template <class Count>
  [[gnu::always_inline]] static void find_many(const Ipv4ValueTrie& t, const Ipv4Address* a,
                                               std::size_t n, std::uint32_t* out) noexcept {
    const int bits = t.bits_;
    const RunWord* words = t.read_words_;
    const std::uint16_t* leaves = t.read_narrow_;
    const std::uint32_t* entries = t.read_entries_;
    const std::uint32_t limit = t.limit_;
    const auto word_of = [&](std::size_t i) -> const RunWord& {
      return words[Ipv4ValueTrie::key_of(a[i]) >> (64 - bits)];
    };
    const auto leaf_of = [&](std::size_t i) {
      return Ipv4ValueTrie::leaf_index<Count>(word_of(i), Ipv4ValueTrie::key_of(a[i]) << bits);
    };
    std::uint32_t index[kAhead];
    const std::size_t primed = std::min(n, kAhead);
    for (std::size_t i = 0; i < std::min(n, 2 * kAhead); ++i) __builtin_prefetch(&word_of(i));
    for (std::size_t i = 0; i < primed; ++i) {
      index[i] = leaf_of(i);
      __builtin_prefetch(leaves + index[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 2 * kAhead < n) __builtin_prefetch(&word_of(i + 2 * kAhead));
      const std::uint32_t leaf = leaves[index[i % kAhead]];
      if (i + kAhead < n) {
        const std::uint32_t next = leaf_of(i + kAhead);
        index[i % kAhead] = next;
        __builtin_prefetch(leaves + next);
      }
      out[i] = leaf < limit ? entries[leaf] : t.find_narrow<Count>(a[i]);
    }
  }
};

template <class Count>
[[gnu::always_inline]] inline void Ipv4ValueTrie::find_many_with(
    const Ipv4Address* a, std::size_t n, std::uint32_t* out) const noexcept {
  if (is_wide_ || bits_ <= 12) {
    for (std::size_t i = 0; i < n; ++i) out[i] = find_with<Count>(a[i]);
    return;
  }
  Ipv4ValueTrieAccess::find_many<Count>(*this, a, n, out);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
[[maybe_unused, gnu::target("popcnt")]] void find_many_popcnt(const Ipv4ValueTrie& trie,
                                                              const Ipv4Address* a, std::size_t n,
                                                              std::uint32_t* out) noexcept {
  trie.find_many_with<HardwareCount>(a, n, out);
}
[[gnu::target("popcnt"), gnu::flatten]] std::uint32_t find_popcnt(const Ipv4ValueTrie& trie,
                                                                  const Ipv4Address& a) noexcept {
  return trie.find_with<HardwareCount>(a);
}
[[gnu::flatten]] std::uint32_t find_portable(const Ipv4ValueTrie& trie,
                                             const Ipv4Address& a) noexcept {
  return trie.find_with<InlineCount>(a);
}

bool has_popcnt() noexcept {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}

// The first single lookup: chooses the one for this CPU, for itself and
// every call after it.
std::uint32_t find_choosing(const Ipv4ValueTrie& trie, const Ipv4Address& a) noexcept {
  const Ipv4ValueFind best = has_popcnt() ? find_popcnt : find_portable;
  ipv4_value_find.store(best, std::memory_order_relaxed);
  return best(trie, a);
}
#endif

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
std::atomic<Ipv4ValueFind> ipv4_value_find{find_choosing};
#endif

void Ipv4ValueTrie::find_many(const Ipv4Address* a, std::size_t n,
                              std::uint32_t* out) const noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
  if (has_popcnt()) return find_many_popcnt(*this, a, n, out);
  find_many_with<InlineCount>(a, n, out);
#else
  find_many_with<HardwareCount>(a, n, out);
#endif
}

template void Ipv4ValueTrie::find_many_with<InlineCount>(const Ipv4Address*, std::size_t,
                                                         std::uint32_t*) const noexcept;

}  // namespace zephryn::net::detail
