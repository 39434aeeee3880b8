// The lookup structure of the prefix tables: a multiway trie compressed
// with population counts, as Asai and Ohara describe it (Poptrie,
// SIGCOMM 2015), over a directly indexed first level.
//
// The first bits of an address (18 of IPv4, 16 of IPv6, fewer for a small
// table) index an array whose element is either the answer for every
// address under it or a node. A node covers the next six bits: 64 slots,
// each a child node or a leaf. It keeps no array of 64 of either, only
// two bitmaps: `children` has a bit
// for each slot that is a node, and the children lie side by side, so the
// child of slot s is the one numbered by the count of `children` bits up
// to s; `runs` has a bit for each leaf slot whose answer differs from the
// leaf slot before it, and one answer a run is kept, found the same way.
// Every answer is pushed down to the leaves when the trie is built (leaf
// pushing), so a lookup reads one word a level and never goes back up.
//
// An answer is the number of an entry of the table, plus one: 0 is no
// prefix. The trie knows nothing of values; the table keeps those.
//
// Not an interface of its own: the names here may change at any release.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/word.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net::detail {

// One plus the index of an entry; 0 for none.
using EntryNumber = std::uint32_t;

// The most entries a table can hold: an element of the first level keeps
// one bit to say that it leads to a node.
inline constexpr std::size_t kMaxEntries = 0x7fffffff;

// A node: 32 bytes, aligned, so that reading one touches one cache line.
//
// Its leaves are a byte each, since the answers of a node's leaves are
// close together in the table's order (the prefixes under a node are
// neighbours in prefix order): byte b answers `base + b`, and byte 0 the
// answer the node inherited, which may lie anywhere. (A node whose own
// answers lie further apart is made into 64 children when it is built.)
struct alignas(32) TrieNode {
  std::uint64_t children = 0;  // bit s: slot s leads to a node
  std::uint64_t runs = 0;      // bit s: slot s is a leaf starting a run
  // Where the children and the leaves lie, each less one, so that a count
  // that includes the slot's own bit lands on it (unsigned arithmetic: a
  // base of 0 is stored as 2^32 - 1).
  std::uint32_t child_base = 0;
  std::uint32_t leaf_base = 0;
  EntryNumber base = 0;
  EntryNumber inherited = 0;
};

// How an address is cut: into a key whose first bit is the address's
// first, the first level's bits, then six bits a node.
template <class Address>
struct TrieKey;

template <>
struct TrieKey<Ipv4Address> {
  // The address in the high half, so that the last node's six bits are
  // the address's last bits and zeros.
  using Key = std::uint64_t;
  // At most 2^18 elements, 1 MiB: a /24, the most common length of a
  // routing table, is then a leaf of the first node.
  static constexpr int kMaxDirectBits = 18;

  [[nodiscard]] static Key of(const Ipv4Address& a) noexcept {
    return Key{Family<Ipv4Address>::to_bits(a)} << 32;
  }
  // The first `n` bits (1 to 63), and what follows them.
  [[nodiscard]] static constexpr std::size_t first(Key k, int n) noexcept {
    return static_cast<std::size_t>(k >> (64 - n));
  }
  [[nodiscard]] static constexpr Key after(Key k, int n) noexcept { return k << n; }
  // The first six bits: a node's slot.
  [[nodiscard]] static constexpr unsigned slot(Key k) noexcept {
    return static_cast<unsigned>(k >> 58);
  }
  // 63 less the slot: a bitmap shifted left by it keeps the slot's bit
  // and those below, with the slot's bit on top.
  [[nodiscard]] static constexpr unsigned slot_shift(Key k) noexcept {
    return static_cast<unsigned>(~k >> 58);
  }
};

template <>
struct TrieKey<Ipv6Address> {
  using Key = Uint128;
  // At most 2^16 elements, 256 KiB: tables of IPv6 are smaller, and most
  // of their prefixes lie in one 2^16th of the space (2000::/3) anyway.
  static constexpr int kMaxDirectBits = 16;

  [[nodiscard]] static Key of(const Ipv6Address& a) noexcept {
    return Family<Ipv6Address>::to_bits(a);
  }
  [[nodiscard]] static constexpr std::size_t first(Key k, int n) noexcept {
    return static_cast<std::size_t>(k.hi >> (64 - n));
  }
  // Shifted by 1 to 63 bits, without the general shift's tests.
  [[nodiscard]] static constexpr Key after(Key k, int n) noexcept {
    return {k.hi << n | k.lo >> (64 - n), k.lo << n};
  }
  [[nodiscard]] static constexpr unsigned slot(Key k) noexcept {
    return static_cast<unsigned>(k.hi >> 58);
  }
  [[nodiscard]] static constexpr unsigned slot_shift(Key k) noexcept {
    return static_cast<unsigned>(~k.hi >> 58);
  }
};

// The number of bits set. Where the compiler may not use the CPU's
// instruction (x86-64 before -mpopcnt), a few shifts and a multiply in
// place: the library's own call for it walks a table, at many times the
// cost. The span lookups, compiled into the library, use the instruction
// when the CPU has it whatever the caller's flags.
struct PortableCount {
  [[nodiscard]] static constexpr int of(std::uint64_t x) noexcept {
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

// The empty trie's first level: an element for each half of the space,
// both answering 0, so that a lookup needs no test for an empty trie.
inline constexpr std::uint32_t kNoDirect[2] = {0, 0};

template <class Address>
class PrefixTrie {
  using Shape = TrieKey<Address>;
  using Key = typename Shape::Key;

 public:
  // A first-level element with this bit leads to the node numbered by the
  // other bits; without it, it is the answer.
  static constexpr std::uint32_t kNodeFlag = 0x80000000U;

  // The empty trie answers 0 everywhere and holds no memory.
  PrefixTrie() noexcept = default;

  // The trie of `prefixes`: masked, sorted as operator< sorts them and
  // without duplicates. The prefix at index i answers first + i + 1.
  // Allocates; throws std::bad_alloc.
  PrefixTrie(std::span<const Prefix<Address>> prefixes, EntryNumber first);

  PrefixTrie(const PrefixTrie& other)
      : direct_store_{other.direct_store_},
        node_store_{other.node_store_},
        leaf_store_{other.leaf_store_},
        direct_bits_{other.direct_bits_} {
    point_at_stores();
  }
  PrefixTrie(PrefixTrie&& other) noexcept
      : direct_store_{std::move(other.direct_store_)},
        node_store_{std::move(other.node_store_)},
        leaf_store_{std::move(other.leaf_store_)},
        direct_bits_{other.direct_bits_} {
    point_at_stores();
    other = PrefixTrie{};
  }
  PrefixTrie& operator=(const PrefixTrie& other) {
    if (this != &other) *this = PrefixTrie{other};
    return *this;
  }
  PrefixTrie& operator=(PrefixTrie&& other) noexcept {
    direct_store_ = std::move(other.direct_store_);
    node_store_ = std::move(other.node_store_);
    leaf_store_ = std::move(other.leaf_store_);
    direct_bits_ = other.direct_bits_;
    point_at_stores();
    other.direct_store_.clear();
    other.node_store_.clear();
    other.leaf_store_.clear();
    other.direct_bits_ = 1;
    other.point_at_stores();
    return *this;
  }
  ~PrefixTrie() = default;

  // The answer for one address.
  [[nodiscard]] EntryNumber lookup(const Address& address) const noexcept {
    return lookup_with<PortableCount>(address);
  }

  // Forced inline, as are the functions it calls, so that the span lookup
  // compiled for the population count instruction has it throughout.
  template <class Count>
  [[nodiscard, gnu::always_inline]] EntryNumber lookup_with(const Address& address) const noexcept {
    const Key key = Shape::of(address);
    const std::uint32_t top = direct_[Shape::first(key, direct_bits_)];
    if ((top & kNodeFlag) == 0) return top;
    // Most lookups of a large table end at their first node.
    const TrieNode* node = nodes_ + (top & ~kNodeFlag);
    const Key rest = Shape::after(key, direct_bits_);
    const unsigned shift = Shape::slot_shift(rest);
    if (static_cast<std::int64_t>(node->children << shift) < 0) [[unlikely]] {
      return descend<Count>(node, rest);
    }
    return leaf(*node, Count::of(node->runs << shift));
  }

  // The answers for many addresses, written to out[0, n): with the CPU's
  // population count instruction where it has one, whatever this
  // program's flags, and the first read of each lookup started early.
  void lookup(const Address* addresses, std::size_t n, EntryNumber* out) const noexcept;

  // The span lookup with `Count`'s population count, defined in the
  // library's source.
  template <class Count>
  void lookup_many(const Address* addresses, std::size_t n, EntryNumber* out) const noexcept;

  // The bytes the trie holds.
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return direct_store_.capacity() * sizeof(std::uint32_t) +
           node_store_.capacity() * sizeof(TrieNode) + leaf_store_.capacity();
  }

 private:
  void point_at_stores() noexcept {
    if (direct_store_.empty()) {
      direct_ = kNoDirect;
      nodes_ = nullptr;
      leaves_ = nullptr;
    } else {
      direct_ = direct_store_.data();
      nodes_ = node_store_.data();
      leaves_ = leaf_store_.data();
    }
  }

  // The answer of leaf number `run` (counted from 1) of `node`.
  [[nodiscard, gnu::always_inline]] EntryNumber leaf(const TrieNode& node, int run) const noexcept {
    const std::uint8_t b =
        leaves_[static_cast<std::uint32_t>(node.leaf_base + static_cast<std::uint32_t>(run))];
    return b == 0 ? node.inherited : node.base + b;
  }

  // From a node down to the leaf of `rest`'s slots.
  template <class Count>
  [[nodiscard, gnu::always_inline]] EntryNumber descend(const TrieNode* node,
                                                        Key rest) const noexcept {
    while (true) {
      const unsigned shift = Shape::slot_shift(rest);
      const std::uint64_t children = node->children << shift;
      if (static_cast<std::int64_t>(children) >= 0) {
        return leaf(*node, Count::of(node->runs << shift));
      }
      node = nodes_ + static_cast<std::uint32_t>(node->child_base +
                                                 static_cast<std::uint32_t>(Count::of(children)));
      rest = Shape::after(rest, 6);
    }
  }

  std::vector<std::uint32_t> direct_store_;  // 2^direct_bits_ elements
  std::vector<TrieNode> node_store_;
  std::vector<std::uint8_t> leaf_store_;
  // Where lookups read: the stores, or the empty trie's first level.
  const std::uint32_t* direct_ = kNoDirect;
  const TrieNode* nodes_ = nullptr;
  const std::uint8_t* leaves_ = nullptr;
  int direct_bits_ = 1;
};

extern template class PrefixTrie<Ipv4Address>;
extern template class PrefixTrie<Ipv6Address>;

// The answers for addresses of both families, each from its family's
// trie, written to out[0, n), with the population count instruction where
// the CPU has one.
void lookup_each(const PrefixTrie<Ipv4Address>& v4, const PrefixTrie<Ipv6Address>& v6,
                 const IpAddress* addresses, std::size_t n, EntryNumber* out) noexcept;

}  // namespace zephryn::net::detail
