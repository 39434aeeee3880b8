// Sets of addresses written as lists of prefixes: allow-lists, block-lists,
// route filters.
//
//   summarize_range(first, last, out)   the fewest prefixes of [first, last]
//   collapse(list)                      any list to its normal form, in place
//   union_of(a, b, out)                 the addresses of either
//   intersection_of(a, b, out)          the addresses of both
//   difference_of(a, b, out)            those of a that are not in b
//   contains(list, address)             membership, in O(log n)
//   is_normal(list)                     whether a list is in normal form
//
// A list's normal form is sorted, masked and disjoint, with no two
// prefixes that could merge into one (10.0.0.0/25 and 10.0.0.128/25 are
// 10.0.0.0/24): the one shortest list of prefixes for its set of
// addresses. union_of, intersection_of, difference_of and contains take
// lists in normal form, which collapse() makes. The first three check
// that in debug builds (an assertion; the check is linear, as they are);
// contains does not, since the check would cost more than the search. In
// release builds a list that is not in normal form gives a wrong answer,
// but nothing is ever read outside the list. Every result is in normal
// form.
//
// Every function works for Ipv4Prefix, Ipv6Prefix and IpPrefix lists, and
// allocates nothing: results go to an output iterator, collapse() works in
// the caller's span. In a list of IpPrefix each family is a set of its
// own, and the IPv4 prefixes come first, as IpPrefix orders them; a list
// of mixed families is no error. The difference of a list from the whole
// space (0.0.0.0/0, ::/0) is its complement.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <variant>

#include "zephryn/net/address.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net {

// Why summarize_range has no prefixes to give.
enum class RangeError : std::uint8_t {
  Reversed,      // the first address is past the last one
  MixedFamilies  // an IPv4 and an IPv6 address
};

namespace detail {

// An inclusive range of addresses of one family, as numbers.
template <class Address>
struct Interval {
  Bits<Address> first;
  Bits<Address> last;
};

template <class Address>
inline constexpr Bits<Address> kAllOnes = ~Bits<Address>{};

// The number of bits needed to write `w`: 0 for 0. (std::bit_width gives
// the argument's own type in some standard libraries, int in others.)
[[nodiscard]] constexpr int bit_width(std::uint32_t w) noexcept {
  return static_cast<int>(std::bit_width(w));
}
[[nodiscard]] constexpr int bit_width(Uint128 w) noexcept {
  return w.hi != 0 ? 64 + static_cast<int>(std::bit_width(w.hi))
                   : static_cast<int>(std::bit_width(w.lo));
}

// The form of one family in a list element: the element itself in a list
// of that family; in a list of IpPrefix, the variant's form, or null when
// it holds the other family.
template <class Address, class Element>
[[nodiscard]] constexpr const Prefix<Address>* form_if(const Element& e) noexcept {
  if constexpr (std::is_same_v<Element, Prefix<Address>>) {
    return &e;
  } else {
    return std::get_if<Prefix<Address>>(&e);
  }
}

// The same where the family is known to be right.
template <class Address, class Element>
[[nodiscard]] constexpr const Prefix<Address>& form_of(const Element& e) noexcept {
  return *form_if<Address>(e);
}

template <class Address>
[[nodiscard]] constexpr Bits<Address> first_bits(const Prefix<Address>& p) noexcept {
  return bits_of(p.address()) & mask_of<Address>(p.length());
}

template <class Address>
[[nodiscard]] constexpr Bits<Address> last_bits(const Prefix<Address>& p) noexcept {
  return bits_of(p.address()) | ~mask_of<Address>(p.length());
}

// Writes the fewest prefixes that cover exactly [first, last], in order,
// each as `wrap(prefix)`: from `first`, the largest block that starts
// there (its alignment) and does not pass `last` (its size), again and
// again.
template <class Address, class Out, class Wrap>
constexpr Out summarize_bits(Bits<Address> first, Bits<Address> last, Out out, Wrap wrap) {
  constexpr int kWidth = Family<Address>::kWidth;
  while (true) {
    const Bits<Address> span = last - first;
    // The largest k with 2^k - 1 <= span; the whole space when span is
    // every address, whose count does not fit.
    const int by_size = span == kAllOnes<Address> ? kWidth : bit_width(span + Bits<Address>{1}) - 1;
    const int by_alignment = first == Bits<Address>{} ? kWidth : trailing_zeros(first);
    const int k = by_size < by_alignment ? by_size : by_alignment;
    *out = wrap(PrefixAccess::make(address_of<Address>(first), kWidth - k));
    ++out;
    const Bits<Address> block_last = first | ~mask_of<Address>(kWidth - k);
    if (block_last == last) return out;
    first = block_last + Bits<Address>{1};
  }
}

// The maximal runs of contiguous prefixes of one family in a list in
// normal form, read one after the other as intervals. In a list of
// IpPrefix, the prefixes of the other family are passed over, so that a
// list that is not in normal form cannot make it read a form the variant
// does not hold.
template <class Address, class Element>
class IntervalReader {
 public:
  constexpr explicit IntervalReader(std::span<const Element> list) noexcept : list_{list} {}

  constexpr bool next(Interval<Address>& out) noexcept {
    const Prefix<Address>* p = nullptr;
    while (i_ < list_.size() && (p = form_if<Address>(list_[i_])) == nullptr) ++i_;
    if (p == nullptr) return false;
    out.first = first_bits(*p);
    out.last = last_bits(*p);
    for (++i_; i_ < list_.size() && out.last != kAllOnes<Address>; ++i_) {
      p = form_if<Address>(list_[i_]);
      if (p == nullptr || first_bits(*p) != out.last + Bits<Address>{1}) break;
      out.last = last_bits(*p);
    }
    return true;
  }

 private:
  std::span<const Element> list_;
  std::size_t i_ = 0;
};

// Takes intervals in order of their first address, joins those that
// overlap or touch, and writes each joined one as its fewest prefixes: so
// what it writes is in normal form.
template <class Address, class Out, class Wrap>
class Writer {
 public:
  constexpr Writer(Out out, Wrap wrap) : out_{out}, wrap_{wrap} {}

  constexpr void add(const Interval<Address>& i) {
    if (pending_ && (held_.last == kAllOnes<Address> || i.first <= held_.last + Bits<Address>{1})) {
      if (i.last > held_.last) held_.last = i.last;
      return;
    }
    flush();
    held_ = i;
    pending_ = true;
  }

  constexpr Out finish() {
    flush();
    return out_;
  }

 private:
  constexpr void flush() {
    if (pending_) out_ = summarize_bits<Address>(held_.first, held_.last, out_, wrap_);
    pending_ = false;
  }

  Out out_;
  Wrap wrap_;
  Interval<Address> held_{};
  bool pending_ = false;
};

struct Unite {
  template <class Address, class Element, class Out, class Wrap>
  static constexpr Out run(std::span<const Element> a, std::span<const Element> b, Out out,
                           Wrap wrap) {
    IntervalReader<Address, Element> ra{a};
    IntervalReader<Address, Element> rb{b};
    Writer<Address, Out, Wrap> writer{out, wrap};
    Interval<Address> x{};
    Interval<Address> y{};
    bool has_x = ra.next(x);
    bool has_y = rb.next(y);
    while (has_x || has_y) {
      if (!has_y || (has_x && x.first <= y.first)) {
        writer.add(x);
        has_x = ra.next(x);
      } else {
        writer.add(y);
        has_y = rb.next(y);
      }
    }
    return writer.finish();
  }
};

struct Intersect {
  template <class Address, class Element, class Out, class Wrap>
  static constexpr Out run(std::span<const Element> a, std::span<const Element> b, Out out,
                           Wrap wrap) {
    IntervalReader<Address, Element> ra{a};
    IntervalReader<Address, Element> rb{b};
    Writer<Address, Out, Wrap> writer{out, wrap};
    Interval<Address> x{};
    Interval<Address> y{};
    bool has_x = ra.next(x);
    bool has_y = rb.next(y);
    while (has_x && has_y) {
      const Bits<Address> first = x.first > y.first ? x.first : y.first;
      const Bits<Address> last = x.last < y.last ? x.last : y.last;
      if (first <= last) writer.add({first, last});
      // The one that ends first can meet nothing more.
      if (x.last < y.last) {
        has_x = ra.next(x);
      } else {
        has_y = rb.next(y);
      }
    }
    return writer.finish();
  }
};

struct Subtract {
  template <class Address, class Element, class Out, class Wrap>
  static constexpr Out run(std::span<const Element> a, std::span<const Element> b, Out out,
                           Wrap wrap) {
    IntervalReader<Address, Element> ra{a};
    IntervalReader<Address, Element> rb{b};
    Writer<Address, Out, Wrap> writer{out, wrap};
    Interval<Address> x{};
    Interval<Address> y{};
    bool has_x = ra.next(x);
    bool has_y = rb.next(y);
    while (has_x) {
      while (has_y && y.last < x.first) has_y = rb.next(y);
      if (!has_y || y.first > x.last) {
        writer.add(x);
        has_x = ra.next(x);
        continue;
      }
      // y overlaps x: what of x lies before y is kept; what lies after it
      // is the x still to judge.
      if (y.first > x.first) writer.add({x.first, y.first - Bits<Address>{1}});
      if (y.last >= x.last) {
        has_x = ra.next(x);
      } else {
        x.first = y.last + Bits<Address>{1};
        has_y = rb.next(y);
      }
    }
    return writer.finish();
  }
};

// Whether two prefixes are the two halves of one network, the first the
// lower half.
template <class Address>
[[nodiscard]] constexpr bool are_halves(const Prefix<Address>& low,
                                        const Prefix<Address>& high) noexcept {
  const int n = low.length();
  if (n == 0 || high.length() != n) return false;
  const Bits<Address> last_bit = mask_of<Address>(n) & ~mask_of<Address>(n - 1);
  return (bits_of(low.address()) & last_bit) == Bits<Address>{} &&
         (bits_of(low.address()) ^ bits_of(high.address())) == last_bit;
}

// The order of operator< (family, address bytes, length), comparing whole
// words.
[[nodiscard]] constexpr std::uint64_t sort_key(const Ipv4Prefix& p) noexcept {
  return std::uint64_t{bits_of(p.address())} << 8 | static_cast<std::uint64_t>(p.length());
}

[[nodiscard]] constexpr bool sorts_before(const Ipv4Prefix& a, const Ipv4Prefix& b) noexcept {
  return sort_key(a) < sort_key(b);
}

[[nodiscard]] constexpr bool sorts_before(const Ipv6Prefix& a, const Ipv6Prefix& b) noexcept {
  const Uint128 x = bits_of(a.address());
  const Uint128 y = bits_of(b.address());
  if (x.hi != y.hi) return x.hi < y.hi;
  if (x.lo != y.lo) return x.lo < y.lo;
  return a.length() < b.length();
}

[[nodiscard]] constexpr bool sorts_before(const IpPrefix& a, const IpPrefix& b) noexcept {
  if (a.index() != b.index()) return a.index() < b.index();
  if (a.index() == 0) return sorts_before(*std::get_if<0>(&a), *std::get_if<0>(&b));
  return sorts_before(*std::get_if<1>(&a), *std::get_if<1>(&b));
}

// The sort of collapse(): a most-significant-digit radix sort in place (an
// American flag sort), whose digits are the bytes of the key in the order
// of operator<: the family of an IpPrefix, the address bytes, the length.
// Each pass counts the digits of a run, moves every element to its
// digit's bucket by cycles of swaps, and sorts each bucket by the next
// digit; short runs go to an insertion sort. Its time is linear in the
// number of elements for each digit; its memory is one table of bucket
// ends a digit, at most 18 digits deep, whatever the number of elements.
template <class Element>
struct RadixKey;

template <class Address>
struct RadixKey<Prefix<Address>> {
  static constexpr int kDigits = static_cast<int>(sizeof(Address::bytes)) + 1;
  template <int I>
  [[nodiscard]] static constexpr unsigned digit(const Prefix<Address>& p) noexcept {
    if constexpr (I < kDigits - 1) {
      return p.address().bytes[I];
    } else {
      return static_cast<unsigned>(p.length());
    }
  }
};

template <>
struct RadixKey<IpPrefix> {
  static constexpr int kDigits = 1 + RadixKey<Ipv6Prefix>::kDigits;
  template <int I>
  [[nodiscard]] static constexpr unsigned digit(const IpPrefix& p) noexcept {
    if constexpr (I == 0) {
      return static_cast<unsigned>(p.index());
    } else {
      if (const auto* v4 = std::get_if<Ipv4Prefix>(&p)) {
        if constexpr (I - 1 < RadixKey<Ipv4Prefix>::kDigits) {
          return RadixKey<Ipv4Prefix>::digit<I - 1>(*v4);
        } else {
          return 0;
        }
      }
      return RadixKey<Ipv6Prefix>::digit<I - 1>(*std::get_if<Ipv6Prefix>(&p));
    }
  }
};

template <class Element, std::size_t Most>
constexpr void insertion_sort(std::span<Element> run) noexcept {
  for (std::size_t i = 1; i < run.size(); ++i) {
    const Element e = run[i];
    std::size_t j = i;
    for (; j > 0 && sorts_before(e, run[j - 1]); --j) run[j] = run[j - 1];
    run[j] = e;
  }
}

// Sorts `run`, whose elements have equal digits before `Digit` (a
// template argument, so that each digit is a load from a fixed place). The
// run is at most 2^32 long (radix_sort sees to that), so that a bucket's
// end fits in 32 bits and a level of the sort takes 2 KiB of the stack.
template <class Element, int Digit>
constexpr void radix_sort_from(std::span<Element> run) noexcept {
  using Key = RadixKey<Element>;
  if constexpr (Digit < Key::kDigits) {
    constexpr std::size_t kShort = 128;
    if (run.size() <= kShort) {
      insertion_sort<Element, kShort>(run);
      return;
    }
    std::uint32_t ends[256] = {};
    for (const Element& e : run) ++ends[Key::template digit<Digit>(e)];
    // All in one bucket: nothing to move at this digit.
    if (ends[Key::template digit<Digit>(run[0])] == run.size()) {
      radix_sort_from<Element, Digit + 1>(run);
      return;
    }
    std::uint32_t next[256];
    std::uint32_t total = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      next[b] = total;
      total += ends[b];
      ends[b] = total;
    }
    // Each element goes to the next free place of its bucket, the one it
    // displaces is placed next, until the cycle comes back to this bucket.
    for (std::size_t b = 0; b < 256; ++b) {
      while (next[b] < ends[b]) {
        Element e = run[next[b]];
        unsigned d = Key::template digit<Digit>(e);
        while (d != b) {
          std::swap(e, run[next[d]++]);
          d = Key::template digit<Digit>(e);
        }
        run[next[b]++] = e;
      }
    }
    std::uint32_t start = 0;
    for (const std::uint32_t end : ends) {
      radix_sort_from<Element, Digit + 1>(run.subspan(start, end - start));
      start = end;
    }
  }
}

template <class Element>
constexpr void radix_sort(std::span<Element> list) noexcept {
  // Lists often come sorted already (tables written out in order): one
  // pass finds that out, for a fraction of a pass of the sort.
  if (std::is_sorted(list.begin(), list.end(),
                     [](const Element& a, const Element& b) { return sorts_before(a, b); })) {
    return;
  }
  if (list.size() > 0xffffffffU) {
    // Past four billion prefixes: the standard sort, whose stack grows as
    // the logarithm of the length.
    std::sort(list.begin(), list.end(),
              [](const Element& a, const Element& b) { return sorts_before(a, b); });
    return;
  }
  radix_sort_from<Element, 0>(list);
}

// The normal form of a sorted, masked list of one family, in place:
// each prefix that lies in the last one kept is dropped, and each one kept
// is merged with the last one kept for as long as the two are halves of
// one network. Returns the length of the normal form.
template <class Address, class Element>
constexpr std::size_t merge_sorted(std::span<Element> list) noexcept {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Prefix<Address> p = form_of<Address>(list[i]);
    if (kept != 0 && contains(form_of<Address>(list[kept - 1]), p)) continue;
    while (kept != 0 && are_halves(form_of<Address>(list[kept - 1]), p)) {
      p = PrefixAccess::make(form_of<Address>(list[kept - 1]).address(), p.length() - 1);
      --kept;
    }
    list[kept++] = Element{p};
  }
  return kept;
}

// Where the IPv6 prefixes of a sorted list of IpPrefix start.
[[nodiscard]] constexpr std::size_t ipv6_start(std::span<const IpPrefix> list) noexcept {
  return static_cast<std::size_t>(
      std::ranges::partition_point(list, [](const IpPrefix& p) { return p.index() == 0; }) -
      list.begin());
}

template <class Address, class Element>
[[nodiscard]] constexpr bool is_normal_family(std::span<const Element> list) noexcept {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Prefix<Address>& p = form_of<Address>(list[i]);
    if (masked(p) != p) return false;
    if (i == 0) continue;
    const Prefix<Address>& before = form_of<Address>(list[i - 1]);
    // In order and disjoint: the one before ends before this one starts;
    // and no two that are halves of one network.
    if (!(last_bits(before) < first_bits(p)) || are_halves(before, p)) return false;
  }
  return true;
}

// The family of a list element, 0 for IPv4 and 1 for IPv6: the order of
// the families in a list of IpPrefix.
template <class Element>
[[nodiscard]] constexpr std::size_t family_index(const Element& e) noexcept {
  if constexpr (std::is_same_v<Element, IpPrefix>) {
    return e.index();
  } else {
    return std::is_same_v<Element, Ipv4Prefix> ? 0 : 1;
  }
}

template <class Address, class Element>
[[nodiscard]] constexpr bool contains_family(std::span<const Element> list,
                                             const Address& address) noexcept {
  const Bits<Address> a = bits_of(address);
  // The last prefix that starts at or before the address, in the order of
  // families and then addresses, is the only one that can hold it.
  if constexpr (std::is_same_v<Element, Prefix<Address>>) {
    // Without a branch on the comparisons, which a search over a list
    // larger than the caches cannot predict: the window [lo, lo + n) that
    // holds that prefix halves at each step.
    if (list.empty()) return false;
    std::size_t lo = 0;
    for (std::size_t n = list.size(); n > 1; n -= n / 2) {
      lo = bits_of(list[lo + n / 2].address()) <= a ? lo + n / 2 : lo;
    }
    return contains(list[lo], address);
  } else {
    constexpr std::size_t kFamily = std::is_same_v<Address, Ipv4Address> ? 0 : 1;
    const auto after =
        std::upper_bound(list.begin(), list.end(), a, [](const Bits<Address>& x, const Element& e) {
          const std::size_t family = family_index(e);
          if (family != kFamily) return kFamily < family;
          return x < bits_of(form_of<Address>(e).address());
        });
    if (after == list.begin()) return false;
    const Prefix<Address>* p = form_if<Address>(*(after - 1));
    return p != nullptr && contains(*p, address);
  }
}

struct Same {
  template <class P>
  constexpr P operator()(const P& p) const noexcept {
    return p;
  }
};

struct ToIpPrefix {
  template <class P>
  constexpr IpPrefix operator()(const P& p) const noexcept {
    return IpPrefix{p};
  }
};

}  // namespace detail

// ---- Range to prefixes

// Writes the fewest prefixes that cover exactly the addresses from `first`
// to `last`, both included, in order: at most 62 for IPv4 and 254 for
// IPv6. Returns the end of what it wrote, or RangeError::Reversed when
// `first` is past `last` (an error, not an empty list) having written
// nothing.
template <class Address, class Out>
  requires(std::is_same_v<Address, Ipv4Address> || std::is_same_v<Address, Ipv6Address>)
constexpr std::expected<Out, RangeError> summarize_range(const Address& first, const Address& last,
                                                         Out out) {
  if (last < first) return std::unexpected(RangeError::Reversed);
  return detail::summarize_bits<Address>(detail::bits_of(first), detail::bits_of(last), out,
                                         detail::Same{});
}

// The same for an IpAddress pair, written as IpPrefix; the two must be of
// one family, else RangeError::MixedFamilies.
template <class Out>
constexpr std::expected<Out, RangeError> summarize_range(const IpAddress& first,
                                                         const IpAddress& last, Out out) {
  if (first.index() != last.index()) return std::unexpected(RangeError::MixedFamilies);
  if (last < first) return std::unexpected(RangeError::Reversed);
  if (first.index() == 0) {
    return detail::summarize_bits<Ipv4Address>(detail::bits_of(*std::get_if<0>(&first)),
                                               detail::bits_of(*std::get_if<0>(&last)), out,
                                               detail::ToIpPrefix{});
  }
  return detail::summarize_bits<Ipv6Address>(detail::bits_of(*std::get_if<1>(&first)),
                                             detail::bits_of(*std::get_if<1>(&last)), out,
                                             detail::ToIpPrefix{});
}

// ---- Collapse

// Turns any list (any order, duplicates, overlaps, host bits set) into its
// normal form, in place, and returns its length: the normal form is the
// first that many elements, and what follows them is left unspecified, as
// after std::unique. It allocates nothing, and takes time linear in the
// length of the list (a radix sort on the bytes of each prefix) and a few
// KiB of the stack, whatever the length. The normal form of a normal form
// is itself.
inline std::size_t collapse(std::span<Ipv4Prefix> list) noexcept {
  for (Ipv4Prefix& p : list) p = masked(p);
  detail::radix_sort(list);
  return detail::merge_sorted<Ipv4Address>(list);
}

inline std::size_t collapse(std::span<Ipv6Prefix> list) noexcept {
  for (Ipv6Prefix& p : list) p = masked(p);
  detail::radix_sort(list);
  return detail::merge_sorted<Ipv6Address>(list);
}

// Each family on its own: the IPv4 normal form, then the IPv6 one.
inline std::size_t collapse(std::span<IpPrefix> list) noexcept {
  for (IpPrefix& p : list) p = masked(p);
  detail::radix_sort(list);
  const std::size_t v6 = detail::ipv6_start(list);
  const std::size_t n4 = detail::merge_sorted<Ipv4Address>(list.first(v6));
  const std::size_t n6 = detail::merge_sorted<Ipv6Address>(list.subspan(v6));
  std::move(list.begin() + static_cast<std::ptrdiff_t>(v6),
            list.begin() + static_cast<std::ptrdiff_t>(v6 + n6),
            list.begin() + static_cast<std::ptrdiff_t>(n4));
  return n4 + n6;
}

// ---- The normal form

// Whether a list is in normal form: sorted, masked, disjoint, and without
// two prefixes that are the halves of one network. O(n).
[[nodiscard]] constexpr bool is_normal(std::span<const Ipv4Prefix> list) noexcept {
  return detail::is_normal_family<Ipv4Address, Ipv4Prefix>(list);
}

[[nodiscard]] constexpr bool is_normal(std::span<const Ipv6Prefix> list) noexcept {
  return detail::is_normal_family<Ipv6Address, Ipv6Prefix>(list);
}

// Each family in normal form, the IPv4 prefixes first.
[[nodiscard]] constexpr bool is_normal(std::span<const IpPrefix> list) noexcept {
  const std::size_t v6 = detail::ipv6_start(list);
  return std::ranges::is_partitioned(list, [](const IpPrefix& p) { return p.index() == 0; }) &&
         detail::is_normal_family<Ipv4Address, IpPrefix>(list.first(v6)) &&
         detail::is_normal_family<Ipv6Address, IpPrefix>(list.subspan(v6));
}

// ---- Membership

// Whether a list in normal form holds an address, by binary search. The
// list is not checked: see is_normal().
[[nodiscard]] constexpr bool contains(std::span<const Ipv4Prefix> list,
                                      const Ipv4Address& address) noexcept {
  return detail::contains_family<Ipv4Address, Ipv4Prefix>(list, address);
}

[[nodiscard]] constexpr bool contains(std::span<const Ipv6Prefix> list,
                                      const Ipv6Address& address) noexcept {
  return detail::contains_family<Ipv6Address, Ipv6Prefix>(list, address);
}

// Only the prefixes of the address's family can hold it.
[[nodiscard]] constexpr bool contains(std::span<const IpPrefix> list,
                                      const IpAddress& address) noexcept {
  if (const auto* a = std::get_if<Ipv4Address>(&address)) {
    return detail::contains_family<Ipv4Address, IpPrefix>(list, *a);
  }
  return detail::contains_family<Ipv6Address, IpPrefix>(list, *std::get_if<Ipv6Address>(&address));
}

// ---- Union, intersection, difference
//
// Of two lists in normal form, into `out`, in time linear in the lengths
// of the lists and of the result, which is in normal form. Each returns
// the end of what it wrote.

namespace detail {

// Checks in debug builds that both lists are in normal form, then runs
// the algorithm on one family of them.
template <class Algorithm, class Address, class Element, class Out, class Wrap>
constexpr Out checked(std::span<const Element> a, std::span<const Element> b, Out out, Wrap wrap) {
  assert(is_normal(a) && is_normal(b) && "a list is not in normal form");
  return Algorithm::template run<Address>(a, b, out, wrap);
}

// Each family of two lists of IpPrefix, the IPv4 results first.
template <class Algorithm, class Out>
constexpr Out per_family(std::span<const IpPrefix> a, std::span<const IpPrefix> b, Out out) {
  out = checked<Algorithm, Ipv4Address>(a, b, out, ToIpPrefix{});
  return Algorithm::template run<Ipv6Address>(a, b, out, ToIpPrefix{});
}

}  // namespace detail

// The addresses in `a` or in `b`.
template <class Out>
constexpr Out union_of(std::span<const Ipv4Prefix> a, std::span<const Ipv4Prefix> b, Out out) {
  return detail::checked<detail::Unite, Ipv4Address>(a, b, out, detail::Same{});
}
template <class Out>
constexpr Out union_of(std::span<const Ipv6Prefix> a, std::span<const Ipv6Prefix> b, Out out) {
  return detail::checked<detail::Unite, Ipv6Address>(a, b, out, detail::Same{});
}
template <class Out>
constexpr Out union_of(std::span<const IpPrefix> a, std::span<const IpPrefix> b, Out out) {
  return detail::per_family<detail::Unite>(a, b, out);
}

// The addresses in both `a` and `b`.
template <class Out>
constexpr Out intersection_of(std::span<const Ipv4Prefix> a, std::span<const Ipv4Prefix> b,
                              Out out) {
  return detail::checked<detail::Intersect, Ipv4Address>(a, b, out, detail::Same{});
}
template <class Out>
constexpr Out intersection_of(std::span<const Ipv6Prefix> a, std::span<const Ipv6Prefix> b,
                              Out out) {
  return detail::checked<detail::Intersect, Ipv6Address>(a, b, out, detail::Same{});
}
template <class Out>
constexpr Out intersection_of(std::span<const IpPrefix> a, std::span<const IpPrefix> b, Out out) {
  return detail::per_family<detail::Intersect>(a, b, out);
}

// The addresses in `a` that are not in `b`; from the whole space, the
// complement of `b`.
template <class Out>
constexpr Out difference_of(std::span<const Ipv4Prefix> a, std::span<const Ipv4Prefix> b, Out out) {
  return detail::checked<detail::Subtract, Ipv4Address>(a, b, out, detail::Same{});
}
template <class Out>
constexpr Out difference_of(std::span<const Ipv6Prefix> a, std::span<const Ipv6Prefix> b, Out out) {
  return detail::checked<detail::Subtract, Ipv6Address>(a, b, out, detail::Same{});
}
template <class Out>
constexpr Out difference_of(std::span<const IpPrefix> a, std::span<const IpPrefix> b, Out out) {
  return detail::per_family<detail::Subtract>(a, b, out);
}

}  // namespace zephryn::net
