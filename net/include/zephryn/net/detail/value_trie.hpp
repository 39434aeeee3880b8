// The IPv4 value lookup of the prefix tables: a trie of fixed strides
// over the intervals that the prefixes' ends make, each interval labelled
// with its value (neighbours of one value merged), so that a lookup that
// wants only the value is one read of the first level, a population
// count and one read of a leaf.
//
// The first level is indexed directly by the address's first bits (18 for
// a large table: each element covers a /18). An element is a word of 16
// bytes: a bitmap of the 64 slots it covers (for a /18, its 64 /24s) with
// a bit where a run of slots of one label starts, and where its leaves
// begin. The leaf of slot s is the run that holds it: the count of the
// bitmap's bits up to s, from that start. The leaves are what the lookup
// gives, the entry numbers of the table, or, for a slot that an interval
// starts inside (a /24 that holds longer prefixes), the number of a word
// of the same kind for that slot's 64 slots, whose leaves are read the
// same way: a rare path, and the only branch of the lookup.
//
// What was measured and dropped is in bench/README.md: the trie of the
// entries (a branch a level, and twice the intervals, labelled by entry);
// the intervals' boundaries in 16 bits under a 2^16 first level, searched
// with vector compares (DXR's layout: fast on uniform addresses, slow
// where a table's prefixes gather, which is where the addresses are).
//
// Not an interface of its own: the names here may change at any release.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/range_index.hpp"
#include "zephryn/net/detail/word.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net::detail {

// A word: the runs of one block's 64 slots, and where its leaves begin.
struct alignas(16) RunWord {
  std::uint64_t runs = 1;  // bit s: slot s starts a run; bit 0 always
  // The first run's leaf, less one, so that a count that includes the
  // slot's own bit lands on its run (unsigned arithmetic: 0 is stored as
  // 2^32 - 1).
  std::uint32_t base = ~std::uint32_t{0};
  std::uint32_t unused = 0;
};

// The population count where the compiler may use the CPU's instruction,
// and a few shifts and a multiply where it may not (x86-64 before
// -mpopcnt): the library's own call for it walks a table.
struct InlineCount {
  [[nodiscard, gnu::always_inline]] static constexpr int of(std::uint64_t x) noexcept {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
    x = x - (x >> 1 & 0x5555555555555555U);
    x = (x & 0x3333333333333333U) + (x >> 2 & 0x3333333333333333U);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fU;
    return static_cast<int>((x * 0x0101010101010101U) >> 56);
#else
    return std::popcount(x);
#endif
  }
};

class Ipv4ValueTrie {
 public:
  // While it is built, a leaf with this bit is the number of the word of
  // its slot; with 32-bit leaves, it stays so.
  static constexpr std::uint32_t kWord = 0x80000000U;
  // At most 2^18 elements, 4 MiB: a slot is then a /24, the most common
  // length of a routing table, so that few slots are cut.
  static constexpr int kMaxDirectBits = 18;

  // Every address answers 0. Allocates nothing.
  Ipv4ValueTrie() noexcept { point_at_stores(); }
  // The intervals (starts[0] is 0), each label l answering entries[l], or
  // l itself when there are no `entries`. Labels, and what they map to,
  // are below 2^31. `bits` sets the first level's width (1 to 18) for
  // the tests; 0 sizes it for the intervals. Throws std::bad_alloc.
  Ipv4ValueTrie(const IntervalList<std::uint32_t>& intervals, std::span<const Label> entries,
                int bits = 0);

  Ipv4ValueTrie(const Ipv4ValueTrie& other)
      : words_{other.words_},
        narrow_{other.narrow_},
        wide_{other.wide_},
        entries_{other.entries_},
        limit_{other.limit_},
        bits_{other.bits_} {
    point_at_stores();
  }
  Ipv4ValueTrie(Ipv4ValueTrie&& other) noexcept { *this = std::move(other); }
  Ipv4ValueTrie& operator=(const Ipv4ValueTrie& other) {
    if (this != &other) *this = Ipv4ValueTrie{other};
    return *this;
  }
  Ipv4ValueTrie& operator=(Ipv4ValueTrie&& other) noexcept {
    words_ = std::exchange(other.words_, {});
    narrow_ = std::exchange(other.narrow_, {});
    wide_ = std::exchange(other.wide_, {});
    entries_ = std::exchange(other.entries_, {});
    limit_ = std::exchange(other.limit_, 0);
    bits_ = std::exchange(other.bits_, 1);
    point_at_stores();
    other.point_at_stores();
    return *this;
  }
  ~Ipv4ValueTrie() = default;

  // The answer for `a`: inline where the program is compiled for the
  // CPU's population count instruction, else a call (through a pointer
  // chosen once) to the lookup compiled for it where the CPU has it.
  // Without the instruction, the few shifts and a multiply that stand for
  // it make a lookup a third more instructions, and fewer lookups then
  // overlap in the core: the call costs less.
  [[nodiscard]] std::uint32_t find(const Ipv4Address& a) const noexcept;

  // A large table's first level is of kMaxDirectBits, and its leaves of
  // 16 bits: its lookup with that width in the instructions, fewer of
  // them, so that the core holds more lookups in flight at once.
  template <class Count>
  [[nodiscard, gnu::always_inline]] std::uint32_t find_with(const Ipv4Address& a) const noexcept {
    if (is_full_) [[likely]] {
      return find_narrow<Count, kMaxDirectBits>(a);
    }
    if (is_wide_) {
      return find_wide<Count>(a);
    }
    return find_narrow<Count>(a);
  }

  // The answers for a[0, n) into out, with the CPU's population count
  // instruction where it has one, whatever the program's flags, and the
  // reads of each level started ahead.
  void find_many(const Ipv4Address* a, std::size_t n, std::uint32_t* out) const noexcept;
  // The same with `Count`, defined in the library's source.
  template <class Count>
  void find_many_with(const Ipv4Address* a, std::size_t n, std::uint32_t* out) const noexcept;

  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return words_.capacity() * sizeof(RunWord) + narrow_.capacity() * sizeof(std::uint16_t) +
           wide_.capacity() * sizeof(std::uint32_t) + entries_.capacity() * sizeof(std::uint32_t);
  }
  // How it is laid out, for the tests.
  [[nodiscard]] int direct_bits() const noexcept { return bits_; }
  [[nodiscard]] std::size_t words() const noexcept { return words_.size(); }
  [[nodiscard]] std::size_t leaves() const noexcept { return narrow_.size() + wide_.size(); }
  [[nodiscard]] bool wide() const noexcept { return is_wide_; }

 private:
  friend struct Ipv4ValueTrieAccess;

  // The empty trie: two words of one run, whose leaf answers 0.
  static constexpr RunWord kNoWords[2] = {};
  static constexpr std::uint16_t kNoLeaves[1] = {0};
  static constexpr std::uint32_t kNoEntries[1] = {0};

  void point_at_stores() noexcept {
    read_words_ = words_.empty() ? kNoWords : words_.data();
    read_narrow_ = narrow_.empty() ? kNoLeaves : narrow_.data();
    read_wide_ = wide_.data();
    read_entries_ = entries_.empty() ? kNoEntries : entries_.data();
    // An empty trie's one label answers 0, and no leaf is a word.
    if (words_.empty()) limit_ = 1;
    word_of_leaf_ = (std::uint32_t{1} << bits_) - limit_;
    is_wide_ = !wide_.empty();
    is_full_ = !is_wide_ && bits_ == kMaxDirectBits;
  }

  // The address in the high half of a key, so that the last word's six
  // bits are its last two and zeros.
  [[nodiscard]] static std::uint64_t key_of(const Ipv4Address& a) noexcept {
    return std::uint64_t{load_big_endian<std::uint32_t>(a.bytes.data())} << 32;
  }
  // The leaf of the slot in the first six bits of `rest` in word w: the
  // count of the runs up to it, from the word's base. (63 - slot is
  // ~rest >> 58.)
  template <class Count>
  [[nodiscard, gnu::always_inline]] static std::uint32_t leaf_index(const RunWord& w,
                                                                    std::uint64_t rest) noexcept {
    return static_cast<std::uint32_t>(
        w.base + static_cast<std::uint32_t>(Count::of(w.runs << (~rest >> 58))));
  }

  // Leaves of 16 bits: below limit_ a label, which entries_ maps to its
  // entry; from limit_ on, a word, numbered from the first after the
  // first level.
  template <class Count, int kBits = 0>
  [[nodiscard, gnu::always_inline]] std::uint32_t find_narrow(const Ipv4Address& a) const noexcept {
    const int bits = kBits == 0 ? bits_ : kBits;
    const std::uint64_t key = key_of(a);
    std::uint64_t rest = key << bits;
    std::uint32_t leaf = read_narrow_[leaf_index<Count>(read_words_[key >> (64 - bits)], rest)];
    if (leaf >= limit_) [[unlikely]] {
      do {
        rest <<= 6;
        leaf = read_narrow_[leaf_index<Count>(
            read_words_[static_cast<std::uint32_t>(leaf + word_of_leaf_)], rest)];
      } while (leaf >= limit_);
    }
    return read_entries_[leaf];
  }

  // Leaves of 32 bits, for tables of more labels and words than 16 bits
  // number: entries, or kWord and a word's number.
  template <class Count>
  [[nodiscard, gnu::always_inline]] std::uint32_t find_wide(const Ipv4Address& a) const noexcept {
    const std::uint64_t key = key_of(a);
    std::uint64_t rest = key << bits_;
    std::uint32_t leaf = read_wide_[leaf_index<Count>(read_words_[key >> (64 - bits_)], rest)];
    while ((leaf & kWord) != 0) {
      rest <<= 6;
      leaf = read_wide_[leaf_index<Count>(read_words_[leaf & ~kWord], rest)];
    }
    return leaf;
  }

  // The first level's 2^bits_ words, then the words of cut slots.
  std::vector<RunWord> words_;
  std::vector<std::uint16_t> narrow_;  // the leaves, of 16 bits
  std::vector<std::uint32_t> wide_;    // or of 32
  std::vector<std::uint32_t> entries_;
  const RunWord* read_words_ = kNoWords;
  const std::uint16_t* read_narrow_ = kNoLeaves;
  const std::uint32_t* read_wide_ = nullptr;
  const std::uint32_t* read_entries_ = kNoEntries;
  std::uint32_t limit_ = 1;         // the first leaf that is a word
  std::uint32_t word_of_leaf_ = 0;  // what a word's leaf adds to be its number
  int bits_ = 1;
  bool is_wide_ = false;
  bool is_full_ = false;  // narrow, of the widest first level
};

#if defined(__x86_64__) || defined(__i386__)
// The single lookup with the best population count the CPU has: starts
// at a function that chooses it, and stores it here for the next calls.
// (In the library whatever its own flags, since a program's may differ.)
using Ipv4ValueFind = std::uint32_t (*)(const Ipv4ValueTrie&, const Ipv4Address&) noexcept;
extern std::atomic<Ipv4ValueFind> ipv4_value_find;
#endif

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
inline std::uint32_t Ipv4ValueTrie::find(const Ipv4Address& a) const noexcept {
  return ipv4_value_find.load(std::memory_order_relaxed)(*this, a);
}
#else
inline std::uint32_t Ipv4ValueTrie::find(const Ipv4Address& a) const noexcept {
  return find_with<InlineCount>(a);
}
#endif

}  // namespace zephryn::net::detail
