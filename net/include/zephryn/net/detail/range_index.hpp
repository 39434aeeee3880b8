// The IPv6 value lookup of the prefix tables: the space cut into the
// intervals that the prefixes' ends make, each with the label of its
// longest match, neighbours with equal labels merged, so that a lookup
// that wants only the value is a search for the interval that holds the
// address, in a structure a fraction of the trie's size.
//
// The intervals' starts are searched by their top 64 bits in a static
// B+ tree of one cache line a node: eight keys, nine ways, a vector
// compare and a population count a level, as many levels for every
// address. A /64 that holds longer prefixes is one interval there, whose
// label leads to a sorted list of its own starts. Over the tree, a
// directly indexed first level of the top bits gives the label of every
// block that no start cuts, so that addresses in the wide spaces between
// a table's networks take one read.
//
// A label is a number that the table gives a meaning to (a value number,
// or an entry number, plus one); 0 is no prefix. Labels take two bytes
// when they are small enough, else four.
//
// The compares come in four kinds: AVX-512, AVX2, SSE2 (whose 64-bit
// compares are scalar ones: SSE2 has none) and portable code for every
// other CPU; all give the same answers. The span lookups, compiled into
// the library, take the best the CPU has, whatever the program's flags;
// single lookups take the vector compares the program is compiled for, or
// call the library's best.
//
// Not an interface of its own: the names here may change at any release.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/word.hpp"
#include "zephryn/net/prefix.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEPHRYN_NET_X86 1
#endif

namespace zephryn::net::detail {

using Label = std::uint32_t;

// ---- Intervals

// A family's space as intervals: starts[i] begins interval i, which ends
// where the next begins (the last at the end of the space). starts[0] is
// 0, and no two neighbours have one label.
template <class Bits>
struct IntervalList {
  std::vector<Bits> starts;
  std::vector<Label> labels;

  // Appends an interval from `start`, at or past the last start: one that
  // starts where the last one did replaces it, and one with the label
  // before it extends that one.
  void append(Bits start, Label label) {
    if (!starts.empty() && starts.back() == start) {
      starts.pop_back();
      labels.pop_back();
    }
    if (!labels.empty() && labels.back() == label) return;
    starts.push_back(start);
    labels.push_back(label);
  }
};

// The intervals of `prefixes` (masked, sorted as sorts_before sorts them,
// distinct), prefix i labelled first + i + 1, addresses that none holds
// labelled 0.
template <class Address>
[[nodiscard]] IntervalList<Bits<Address>> intervals_of(std::span<const Prefix<Address>> prefixes,
                                                       Label first);

// The intervals with each label replaced by relabel(label), neighbours of
// one new label merged.
template <class Bits, class Relabel>
[[nodiscard]] IntervalList<Bits> relabeled(const IntervalList<Bits>& in, Relabel relabel) {
  IntervalList<Bits> out;
  for (std::size_t i = 0; i < in.starts.size(); ++i) {
    out.append(in.starts[i], relabel(in.labels[i]));
  }
  return out;
}

// The intervals with each run of neighbours that same(a, b) calls alike
// merged into the first of the run.
template <class Bits, class Same>
[[nodiscard]] IntervalList<Bits> merged(const IntervalList<Bits>& in, Same same) {
  IntervalList<Bits> out;
  for (std::size_t i = 0; i < in.starts.size(); ++i) {
    if (!out.labels.empty() && same(out.labels.back(), in.labels[i])) continue;
    out.append(in.starts[i], in.labels[i]);
  }
  return out;
}

// ---- The compares

// Which compares a search uses.
enum class Isa : std::uint8_t {
  Portable,
  Sse2,
  Avx2,
  Avx512,
};

// Whether the CPU has `isa` (asked once), and the best it has.
[[nodiscard]] bool supports(Isa isa) noexcept;
[[nodiscard]] Isa best_isa() noexcept;

// How many of a node's eight keys are below q. Keys are biased by 2^63,
// so that the signed compares of AVX2 order them as unsigned numbers.
struct PortableCompare {
  static constexpr Isa kIsa = Isa::Portable;

  [[nodiscard]] static unsigned below(const std::int64_t* node, std::int64_t q) noexcept {
    unsigned c = 0;
    for (int i = 0; i < 8; ++i) c += node[i] < q ? 1U : 0U;
    return c;
  }
};

// SSE2 has no 64-bit compare: its search is the portable one.
struct Sse2Compare : PortableCompare {
  static constexpr Isa kIsa = Isa::Sse2;
};

#if defined(ZEPHRYN_NET_X86)

// Each kind's functions compile for its CPU whatever the program's flags,
// and inline into callers compiled for it.
#define ZEPHRYN_NET_AVX2 gnu::target("avx2,popcnt")
#define ZEPHRYN_NET_AVX512 gnu::target("avx512f,avx2,popcnt")

struct Avx2Compare {
  static constexpr Isa kIsa = Isa::Avx2;

  [[nodiscard, ZEPHRYN_NET_AVX2]] static unsigned below(const std::int64_t* node,
                                                        std::int64_t q) noexcept {
    const __m256i v = _mm256_set1_epi64x(q);
    const auto* p = reinterpret_cast<const __m256i*>(node);
    const __m256i a = _mm256_cmpgt_epi64(v, _mm256_load_si256(p));
    const __m256i b = _mm256_cmpgt_epi64(v, _mm256_load_si256(p + 1));
    const auto lt = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(a))) |
                    static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(b))) << 4;
    return static_cast<unsigned>(_mm_popcnt_u32(lt));
  }
};

struct Avx512Compare {
  static constexpr Isa kIsa = Isa::Avx512;

  [[nodiscard, ZEPHRYN_NET_AVX512]] static unsigned below(const std::int64_t* node,
                                                          std::int64_t q) noexcept {
    const __mmask8 lt = _mm512_cmplt_epi64_mask(_mm512_load_si512(node), _mm512_set1_epi64(q));
    return static_cast<unsigned>(_mm_popcnt_u32(lt));
  }
};

#endif

// The vector compares this program is compiled for, if any.
#if defined(ZEPHRYN_NET_X86) && defined(__AVX512F__) && defined(__POPCNT__)
using InlineCompare = Avx512Compare;
#elif defined(ZEPHRYN_NET_X86) && defined(__AVX2__) && defined(__POPCNT__)
using InlineCompare = Avx2Compare;
#else
using InlineCompare = void;
#endif

// ---- Storage

// An owned array of trivial elements whose first lies at the start of a
// cache line, so that each node of the tree is one line.
template <class T>
class LineArray {
 public:
  LineArray() noexcept = default;
  explicit LineArray(std::size_t n) : data_{n == 0 ? nullptr : allocate(n)}, size_{n} {}
  LineArray(const LineArray& other) : LineArray(other.size_) {
    if (size_ != 0) std::memcpy(data_.get(), other.data_.get(), size_ * sizeof(T));
  }
  LineArray(LineArray&& other) noexcept
      : data_{std::move(other.data_)}, size_{std::exchange(other.size_, 0)} {}
  // By value: a copy from an lvalue, a move from an rvalue.
  LineArray& operator=(LineArray other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~LineArray() = default;

  [[nodiscard]] T* data() noexcept { return data_.get(); }
  [[nodiscard]] const T* data() const noexcept { return data_.get(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  static_assert(std::is_trivially_copyable_v<T>);
  struct Free {
    void operator()(T* p) const noexcept { ::operator delete(p, std::align_val_t{64}); }
  };
  static T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64}));
  }

  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
};

// A static B+ tree of sorted 64-bit keys, a cache line (eight keys) a
// node: every key is in the last level, in order, and a node above holds
// the least key under each of its children but the first, so that
// rank(x), the number of keys below x, descends from the root a compare a
// level. Keys lie biased by 2^63, as signed numbers; the last node of a
// level is filled up with the largest key, which nothing is below.
class SearchTree {
 public:
  static constexpr unsigned kKeys = 8;
  static constexpr unsigned kWays = kKeys + 1;
  static constexpr int kMaxDepth = 16;

  [[nodiscard]] static constexpr std::int64_t stored(std::uint64_t k) noexcept {
    return static_cast<std::int64_t>(k ^ (std::uint64_t{1} << 63));
  }

  // The tree of no keys: every rank is 0. Allocates nothing.
  SearchTree() noexcept = default;
  // The tree of `keys`, ascending. Throws std::bad_alloc.
  explicit SearchTree(std::span<const std::uint64_t> keys);

  SearchTree(const SearchTree& other) = default;
  SearchTree(SearchTree&& other) noexcept
      : nodes_{std::move(other.nodes_)},
        first_{std::exchange(other.first_, {})},
        depth_{std::exchange(other.depth_, 1)} {}
  SearchTree& operator=(SearchTree other) noexcept {
    std::swap(nodes_, other.nodes_);
    std::swap(first_, other.first_);
    std::swap(depth_, other.depth_);
    return *this;
  }
  ~SearchTree() = default;

  // The number of keys below x.
  template <class Compare>
  [[nodiscard]] std::size_t rank(std::uint64_t x) const noexcept {
    const std::int64_t q = stored(x);
    const std::int64_t* nodes = read();
    const auto levels = static_cast<std::size_t>(depth_);
    std::size_t p = 0;
    for (std::size_t level = 0; level + 1 < levels; ++level) {
      p = p * kWays + Compare::below(nodes + (first_[level] + p) * kKeys, q);
    }
    return p * kKeys + Compare::below(nodes + (first_[levels - 1] + p) * kKeys, q);
  }

  // The ranks of xs[0, n) into out, a level of all of them at a time, so
  // that their reads overlap.
  template <class Compare>
  void rank_many(const std::uint64_t* xs, std::size_t n, std::size_t* out) const noexcept {
    const std::int64_t* nodes = read();
    const auto levels = static_cast<std::size_t>(depth_);
    for (std::size_t i = 0; i < n; ++i) out[i] = 0;
    for (std::size_t level = 0; level + 1 < levels; ++level) {
      const std::int64_t* first = nodes + std::size_t{first_[level]} * kKeys;
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = out[i] * kWays + Compare::below(first + out[i] * kKeys, stored(xs[i]));
      }
    }
    const std::int64_t* last = nodes + std::size_t{first_[levels - 1]} * kKeys;
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = out[i] * kKeys + Compare::below(last + out[i] * kKeys, stored(xs[i]));
    }
  }

  [[nodiscard]] int depth() const noexcept { return depth_; }
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return nodes_.size() * sizeof(std::int64_t);
  }

 private:
  // The empty tree's one node, of keys that nothing is below.
  alignas(64) static constexpr std::int64_t kNone[kKeys] = {
      INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};

  [[nodiscard]] const std::int64_t* read() const noexcept {
    return nodes_.size() == 0 ? kNone : nodes_.data();
  }

  LineArray<std::int64_t> nodes_;                 // the levels, the root's first
  std::array<std::uint32_t, kMaxDepth> first_{};  // the first node of each level
  int depth_ = 1;
};

// Labels of two bytes each, or four; with none, every label is 0.
class LabelArray {
 public:
  LabelArray() noexcept = default;
  // `wide`: four bytes each, for labels past 2^16 - 1.
  LabelArray(std::span<const Label> labels, bool wide);

  [[nodiscard]] Label operator[](std::size_t i) const noexcept {
    static constexpr std::uint16_t kZeros[2] = {};
    const std::uint16_t* w = words_.empty() ? kZeros : words_.data();
    if (wide_) return Label{w[2 * i]} | Label{w[2 * i + 1]} << 16;
    return w[i];
  }
  [[nodiscard]] bool wide() const noexcept { return wide_; }
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return words_.capacity() * sizeof(std::uint16_t);
  }

 private:
  std::vector<std::uint16_t> words_;  // a label a word, or two, low first
  bool wide_ = false;
};

// ---- The intervals of IPv6

// A table's IPv6 intervals. The tree holds each start's top 64 bits less
// one, so that the rank of an address's top bits is the number of starts
// at or below them: the interval that holds it. A /64 with a start inside
// it (of a prefix longer than /64) is an interval of its own in the tree,
// labelled with the side flag and a side number: the side's starts (the
// low 64 bits of those inside the /64, with 0 first) and their labels are
// a sorted run of their own.
class Ipv6Ranges {
 public:
  // A first-level element with this bit is the label of its block.
  static constexpr std::uint32_t kLeaf = 0x80000000U;

  // The intervals of no prefix, every label 0. Allocates nothing.
  Ipv6Ranges() noexcept = default;
  // Throws std::bad_alloc.
  explicit Ipv6Ranges(const IntervalList<Uint128>& intervals);

  Ipv6Ranges(const Ipv6Ranges& other)
      : direct_{other.direct_},
        shift_{other.shift_},
        top_{other.top_},
        top_labels_{other.top_labels_},
        side_flag_{other.side_flag_},
        side_first_{other.side_first_},
        side_starts_{other.side_starts_},
        side_labels_{other.side_labels_} {
    point_at_direct();
  }
  Ipv6Ranges(Ipv6Ranges&& other) noexcept { *this = std::move(other); }
  Ipv6Ranges& operator=(const Ipv6Ranges& other) {
    if (this != &other) *this = Ipv6Ranges{other};
    return *this;
  }
  Ipv6Ranges& operator=(Ipv6Ranges&& other) noexcept {
    direct_ = std::exchange(other.direct_, {});
    shift_ = std::exchange(other.shift_, 63);
    top_ = std::move(other.top_);
    top_labels_ = std::exchange(other.top_labels_, {});
    side_flag_ = other.side_flag_;
    side_first_ = std::exchange(other.side_first_, {});
    side_starts_ = std::exchange(other.side_starts_, {});
    side_labels_ = std::exchange(other.side_labels_, {});
    point_at_direct();
    other.point_at_direct();
    return *this;
  }
  ~Ipv6Ranges() = default;

  // The label of the interval that holds `a`: inline with the vector
  // compares this program is compiled for, else with the best the CPU
  // has, out of line. The top 64 bits are read first, the others only if
  // a side needs them.
  [[nodiscard]] Label find(const Ipv6Address& a) const noexcept;

  // The same with `Compare`.
  template <class Compare>
  [[nodiscard]] Label find_with(const Ipv6Address& a) const noexcept {
    const std::uint32_t first = direct(high_of(a));
    if ((first & kLeaf) != 0) return first & ~kLeaf;
    return in_tree<Compare>(a);
  }

  // The label of `a` from the tree, and its side.
  template <class Compare>
  [[nodiscard]] Label in_tree(const Ipv6Address& a) const noexcept {
    const Label top = top_labels_[top_.template rank<Compare>(high_of(a))];
    if ((top & side_flag_) != 0) [[unlikely]] {
      return side(top & ~side_flag_, low_of(a));
    }
    return top;
  }

  [[nodiscard]] static std::uint64_t high_of(const Ipv6Address& a) noexcept {
    return load_big_endian<std::uint64_t>(a.bytes.data());
  }
  [[nodiscard]] static std::uint64_t low_of(const Ipv6Address& a) noexcept {
    return load_big_endian<std::uint64_t>(a.bytes.data() + 8);
  }

  // The labels of a[0, n) into out, with the compares of `isa`, which the
  // CPU must have; each label l as entries[l], when there are `entries`.
  void find_many(const Ipv6Address* a, std::size_t n, Label* out, Isa isa,
                 std::span<const Label> entries = {}) const noexcept;

  // The first level's element for an address whose top 64 bits are `high`.
  [[nodiscard]] std::uint32_t direct(std::uint64_t high) const noexcept {
    return read_direct_[high >> shift_];
  }

  // The label of `low` in side s.
  [[nodiscard]] Label side(Label s, std::uint64_t low) const noexcept {
    // The last start at or below `low`, without a branch on the data; the
    // side's first start is 0.
    const std::uint64_t* first = side_starts_.data() + side_first_[s];
    std::size_t n = side_first_[s + 1] - side_first_[s];
    std::size_t at = 0;
    while (n > 1) {
      const std::size_t half = n / 2;
      at = first[at + half] <= low ? at + half : at;
      n -= half;
    }
    return side_labels_[side_first_[s] + at];
  }

  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return direct_.capacity() * sizeof(std::uint32_t) + top_.memory_bytes() +
           top_labels_.memory_bytes() + side_first_.capacity() * sizeof(std::uint32_t) +
           side_starts_.capacity() * sizeof(std::uint64_t) +
           side_labels_.capacity() * sizeof(Label);
  }
  // How it is laid out, for the tests.
  [[nodiscard]] int depth() const noexcept { return top_.depth(); }
  [[nodiscard]] int direct_bits() const noexcept { return 64 - shift_; }
  [[nodiscard]] bool wide() const noexcept { return top_labels_.wide(); }
  [[nodiscard]] std::size_t sides() const noexcept {
    return side_first_.empty() ? 0 : side_first_.size() - 1;
  }

 private:
  friend struct Ipv6RangesAccess;

  // The empty first level: both halves of the space answer 0.
  static constexpr std::uint32_t kNoDirect[2] = {kLeaf, kLeaf};

  void point_at_direct() noexcept { read_direct_ = direct_.empty() ? kNoDirect : direct_.data(); }

  std::vector<std::uint32_t> direct_;  // 2^(64 - shift_) elements
  const std::uint32_t* read_direct_ = kNoDirect;
  int shift_ = 63;
  SearchTree top_;
  LabelArray top_labels_;
  Label side_flag_ = 0x8000;               // 0x80000000 when labels are wide
  std::vector<std::uint32_t> side_first_;  // side s: [side_first_[s], side_first_[s + 1])
  std::vector<std::uint64_t> side_starts_;
  std::vector<Label> side_labels_;
};

// The tree's search with the best compares the CPU has, for programs
// compiled for none.
[[nodiscard]] Label tree_with_best(const Ipv6Ranges& r, const Ipv6Address& a) noexcept;

inline Label Ipv6Ranges::find(const Ipv6Address& a) const noexcept {
  const std::uint32_t first = direct(high_of(a));
  if ((first & kLeaf) != 0) return first & ~kLeaf;
  if constexpr (std::is_void_v<InlineCompare>) {
    return tree_with_best(*this, a);
  } else {
    return in_tree<InlineCompare>(a);
  }
}

}  // namespace zephryn::net::detail
