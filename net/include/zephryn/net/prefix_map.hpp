// Tables of networks with a value each, asked which of their networks
// holds an address: longest-prefix match, as a routing table gives the
// route of a destination, an origin-AS table the AS of a client and a
// geolocation table the country of an address.
//
//   Ipv4PrefixMap<V>, Ipv6PrefixMap<V>   PrefixMap<Ipv4Address, V>, ...<Ipv6Address, V>
//   IpPrefixMap<V>                       PrefixMap<IpAddress, V>: both families
//
//   lookup(address)             the value of the longest prefix that holds
//                               the address, or null
//   match(address)              that prefix and its value, or nothing
//   find(prefix)                exactly that network and its value, or
//                               nothing
//   lookup(addresses, values)   many lookups at once, faster than one by one
//   match(addresses, prefixes)  the same for the prefixes
//
// A table is built once, from (prefix, value) pairs in any order: each
// prefix is masked (192.0.2.1/24 is the network 192.0.2.0/24), and of two
// pairs for one network the later wins, as it would by assignment. It is
// then immutable: to change it, build it again, which is fast (half a
// million prefixes in tens of milliseconds). Building allocates and
// throws std::bad_alloc when memory runs out; nothing else can fail.
//
// Lookups are noexcept, allocate nothing, take time bounded by the
// address's width (a few memory reads, whatever the size of the table),
// and only read the table, so that any number of threads may look up in
// one table at once.
//
// The table is laid out as std::flat_map lays out a map: its networks in
// one array, in prefix order (IPv4 first, then address and length), and
// their values in another, each value once; the lookup structures hold
// 32-bit entry numbers. So a large value does not make them larger, and a
// lookup reads only the value it gives, not the prefix beside it.
// Iterating gives each network and a reference to its value, in prefix
// order, so that a table can be written back out.
//
// match() and find() name the entry; lookup() gives the value. It takes it
// from the intervals between the prefixes' ends, where values that compare
// equal (and hash, or are ordered) are one value: the pointer lookup()
// gives may then be to an equal value that another entry holds.
//
// An IpPrefixMap looks an IPv4 address up among its IPv4 prefixes and an
// IPv6 address among its IPv6 ones, and an IPv4-mapped IPv6 address
// (::ffff:192.0.2.1) is an IPv6 address, as everywhere in this library:
// unmapped() first to look it up as IPv4.
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/prefix_trie.hpp"
#include "zephryn/net/detail/range_index.hpp"
#include "zephryn/net/detail/value_trie.hpp"
#include "zephryn/net/prefix.hpp"
#include "zephryn/net/prefix_set.hpp"

namespace zephryn::net {

// A network of a table and its value: what a table is built from (with
// values), and what iterating, match() and find() give (with references
// to the table's own). Structured bindings take it apart:
// `for (const auto& [prefix, value] : table)`.
template <class P, class Value>
struct PrefixMapEntry {
  P prefix;
  Value value;
};

// Which lookups a table's structures are built for. Every lookup gives
// the same answers either way; only the speeds, the build's time and the
// memory differ.
enum class PrefixMapIndex : std::uint8_t {
  // The trie for match() and find(), and for lookup() of IPv6 addresses
  // the intervals of the values beside it: the default.
  Values,
  // The trie alone, lookup() too reading it: for a table that is asked
  // match() more than lookup() (a command that writes the prefix of each
  // address), built sooner and smaller.
  Matches,
};

namespace detail {

template <class Address>
struct MapPrefix {
  using Type = Prefix<Address>;
};
template <>
struct MapPrefix<IpAddress> {
  using Type = IpPrefix;
};

template <class Address>
concept MapAddress = std::same_as<Address, Ipv4Address> || std::same_as<Address, Ipv6Address> ||
                     std::same_as<Address, IpAddress>;

// A member of a pair taken apart by a structured binding, moved when the
// pair was an rvalue and copied otherwise.
template <class Element, class Member>
[[nodiscard]] constexpr auto&& forward_member(Member& member) noexcept {
  if constexpr (std::is_lvalue_reference_v<Element>) {
    return member;
  } else {
    return std::move(member);
  }
}

// The values of a table: a plain array of them, where std::vector<bool>
// would pack bools into bits and give no pointer to one.
template <class Value>
class ValueArray {
 public:
  ValueArray() noexcept = default;
  ValueArray(const ValueArray& other) : ValueArray{} {
    reserve(other.size_);
    for (std::size_t i = 0; i < other.size_; ++i) push_back(other.data_[i]);
  }
  ValueArray(ValueArray&& other) noexcept
      : data_{std::exchange(other.data_, nullptr)},
        size_{std::exchange(other.size_, 0)},
        capacity_{std::exchange(other.capacity_, 0)} {}
  // By value: a copy when given an lvalue, a move when given an rvalue.
  ValueArray& operator=(ValueArray other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~ValueArray() { release(); }

  // Room for `n` values in all; the values there move to it.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    ValueArray bigger;
    bigger.data_ = std::allocator<Value>{}.allocate(n);
    bigger.capacity_ = n;
    for (std::size_t i = 0; i < size_; ++i) bigger.push_back(std::move(data_[i]));
    *this = std::move(bigger);
  }
  template <class V>
  void push_back(V&& value) {
    if (size_ == capacity_) reserve(capacity_ == 0 ? 1 : 2 * capacity_);
    std::construct_at(data_ + size_, static_cast<V&&>(value));
    ++size_;
  }
  void shrink_to_fit() {
    if (size_ == capacity_) return;
    ValueArray exact;
    if (size_ != 0) {
      exact.data_ = std::allocator<Value>{}.allocate(size_);
      exact.capacity_ = size_;
      for (std::size_t i = 0; i < size_; ++i) exact.push_back(std::move(data_[i]));
    }
    *this = std::move(exact);
  }

  [[nodiscard]] const Value* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] const Value& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  void release() noexcept {
    std::destroy_n(data_, size_);
    if (data_ != nullptr) std::allocator<Value>{}.deallocate(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  Value* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// An entry number from a label of the IPv6 intervals: through the table of
// value numbers to entries, or, when it is empty, the label itself.
[[nodiscard]] inline EntryNumber entry_of(Label label,
                                          const std::vector<EntryNumber>& entries) noexcept {
  if (label == 0 || entries.empty()) return label;
  return entries[label];
}

// The lookup structures of a table of one family. The trie names the
// entry that matched, for match(); lookup() takes an entry of the value
// (of equal values, the first) from the intervals of the values, a
// structure a fraction of the trie's size: for IPv4 a trie of fixed
// strides, for IPv6 a search tree. `shape` turns the intervals of the
// entries into those of their values, and `value_entries` maps its labels
// to entries (or is empty: they are entries). Built for matches alone,
// lookup() reads the trie too.
template <class Address>
class TableTries;

template <>
class TableTries<Ipv4Address> {
 public:
  template <class Shape>
  void build(std::span<const Ipv4Prefix> prefixes, Shape shape,
             const std::vector<EntryNumber>& value_entries) {
    build(prefixes);
    values_ = Ipv4ValueTrie{shape(intervals_of(prefixes, 0)), value_entries};
    by_value_ = true;
  }
  void build(std::span<const Ipv4Prefix> prefixes) { trie_ = PrefixTrie<Ipv4Address>{prefixes, 0}; }

  [[nodiscard]] EntryNumber lookup(const Ipv4Address& a) const noexcept { return trie_.lookup(a); }
  void lookup(const Ipv4Address* a, std::size_t n, EntryNumber* out) const noexcept {
    trie_.lookup(a, n, out);
  }
  // The value trie is read first, whatever the index: a table built for
  // matches has an empty one, whose answer costs a few instructions on
  // data that stays in the cache, and read ahead of the test, its fields
  // are read once for a loop of lookups, not once a lookup.
  [[nodiscard]] EntryNumber value_entry(const Ipv4Address& a) const noexcept {
    const EntryNumber n = values_.find(a);
    if (by_value_) [[likely]] {
      return n;
    }
    return trie_.lookup(a);
  }
  void value_entries(const Ipv4Address* a, std::size_t n, EntryNumber* out) const noexcept {
    if (!by_value_) return trie_.lookup(a, n, out);
    values_.find_many(a, n, out);
  }
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return trie_.memory_bytes() + values_.memory_bytes();
  }
  [[nodiscard]] const PrefixTrie<Ipv4Address>& trie() const noexcept { return trie_; }

 private:
  PrefixTrie<Ipv4Address> trie_;
  Ipv4ValueTrie values_;
  bool by_value_ = false;
};

template <>
class TableTries<Ipv6Address> {
 public:
  template <class Shape>
  void build(std::span<const Ipv6Prefix> prefixes, Shape shape,
             std::vector<EntryNumber> value_entries) {
    build(prefixes);
    ranges_ = Ipv6Ranges{shape(intervals_of(prefixes, 0))};
    value_entries_ = std::move(value_entries);
    by_value_ = true;
  }
  void build(std::span<const Ipv6Prefix> prefixes) { trie_ = PrefixTrie<Ipv6Address>{prefixes, 0}; }

  [[nodiscard]] EntryNumber lookup(const Ipv6Address& a) const noexcept { return trie_.lookup(a); }
  void lookup(const Ipv6Address* a, std::size_t n, EntryNumber* out) const noexcept {
    trie_.lookup(a, n, out);
  }
  [[nodiscard]] EntryNumber value_entry(const Ipv6Address& a) const noexcept {
    if (!by_value_) return trie_.lookup(a);
    return entry_of(ranges_.find(a), value_entries_);
  }
  void value_entries(const Ipv6Address* a, std::size_t n, EntryNumber* out) const noexcept {
    if (!by_value_) return trie_.lookup(a, n, out);
    ranges_.find_many(a, n, out, best_isa(), value_entries_);
  }
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return trie_.memory_bytes() + ranges_.memory_bytes() +
           value_entries_.capacity() * sizeof(EntryNumber);
  }

 private:
  PrefixTrie<Ipv6Address> trie_;
  Ipv6Ranges ranges_;
  std::vector<EntryNumber> value_entries_;
  bool by_value_ = false;
};

// The structures of a table of both families, one set a family: the IPv4
// entries come first, so those of IPv6 are numbered after them, and each
// family's values are numbered apart.
template <>
class TableTries<IpAddress> {
 public:
  template <class Shape>
  void build(std::span<const IpPrefix> prefixes, Shape shape,
             const std::vector<EntryNumber>& v4_entries, std::vector<EntryNumber> v6_entries) {
    const auto [v4_prefixes, v6_prefixes] = split(prefixes);
    v4_.build(v4_prefixes, shape, v4_entries);
    const auto first = static_cast<EntryNumber>(v4_prefixes.size());
    v6_ = PrefixTrie<Ipv6Address>{v6_prefixes, first};
    ranges6_ = Ipv6Ranges{shape(intervals_of(std::span<const Ipv6Prefix>{v6_prefixes}, first))};
    value_entries_ = std::move(v6_entries);
    by_value_ = true;
  }
  // The tries alone: lookup() reads them too.
  void build(std::span<const IpPrefix> prefixes) {
    const auto [v4_prefixes, v6_prefixes] = split(prefixes);
    v4_.build(v4_prefixes);
    v6_ = PrefixTrie<Ipv6Address>{v6_prefixes, static_cast<EntryNumber>(v4_prefixes.size())};
  }

  [[nodiscard]] EntryNumber lookup(const IpAddress& a) const noexcept {
    if (const auto* v4 = std::get_if<Ipv4Address>(&a)) return v4_.lookup(*v4);
    return v6_.lookup(*std::get_if<Ipv6Address>(&a));
  }
  void lookup(const IpAddress* a, std::size_t n, EntryNumber* out) const noexcept {
    lookup_each(v4_.trie(), v6_, a, n, out);
  }
  [[nodiscard]] EntryNumber value_entry(const IpAddress& a) const noexcept {
    if (const auto* v4 = std::get_if<Ipv4Address>(&a)) return v4_.value_entry(*v4);
    if (!by_value_) return v6_.lookup(*std::get_if<Ipv6Address>(&a));
    return entry_of(ranges6_.find(*std::get_if<Ipv6Address>(&a)), value_entries_);
  }
  // A span of IPv4 addresses alone.
  void value_entries(const Ipv4Address* a, std::size_t n, EntryNumber* out) const noexcept {
    v4_.value_entries(a, n, out);
  }
  // Runs of one family, each a span of its own.
  void value_entries(const IpAddress* a, std::size_t n, EntryNumber* out) const noexcept {
    if (!by_value_) return lookup(a, n, out);
    constexpr std::size_t kRun = 64;
    Ipv4Address run4[kRun];
    Ipv6Address run6[kRun];
    for (std::size_t i = 0; i < n;) {
      std::size_t m = 0;
      if (a[i].index() == 0) {
        for (; m < kRun && i + m < n && a[i + m].index() == 0; ++m) {
          run4[m] = *std::get_if<0>(&a[i + m]);
        }
        v4_.value_entries(run4, m, out + i);
      } else {
        for (; m < kRun && i + m < n && a[i + m].index() == 1; ++m) {
          run6[m] = *std::get_if<1>(&a[i + m]);
        }
        ranges6_.find_many(run6, m, out + i, best_isa(), value_entries_);
      }
      i += m;
    }
  }
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return v4_.memory_bytes() + v6_.memory_bytes() + ranges6_.memory_bytes() +
           value_entries_.capacity() * sizeof(EntryNumber);
  }

 private:
  // The prefixes of each family, IPv4 first in the list.
  static std::pair<std::vector<Ipv4Prefix>, std::vector<Ipv6Prefix>> split(
      std::span<const IpPrefix> prefixes) {
    const std::size_t first_v6 = ipv6_start(prefixes);
    std::pair<std::vector<Ipv4Prefix>, std::vector<Ipv6Prefix>> out;
    out.first.reserve(first_v6);
    for (const IpPrefix& p : prefixes.first(first_v6)) out.first.push_back(*std::get_if<0>(&p));
    out.second.reserve(prefixes.size() - first_v6);
    for (const IpPrefix& p : prefixes.subspan(first_v6)) out.second.push_back(*std::get_if<1>(&p));
    return out;
  }

  TableTries<Ipv4Address> v4_;
  PrefixTrie<Ipv6Address> v6_;
  Ipv6Ranges ranges6_;
  std::vector<EntryNumber> value_entries_;
  bool by_value_ = false;
};

// Values that a table can number, so that equal ones are one: those that
// compare equal and hash, or compare equal and are ordered.
template <class Value>
concept HashableValue = std::equality_comparable<Value> && requires(const Value& v) {
  { std::hash<Value>{}(v) } -> std::convertible_to<std::size_t>;
};
template <class Value>
concept NumberableValue = HashableValue<Value> || std::totally_ordered<Value>;

}  // namespace detail

template <class Address, class Value>
  requires detail::MapAddress<Address> && std::movable<Value>
class PrefixMap {
 public:
  using address_type = Address;
  using prefix_type = typename detail::MapPrefix<Address>::Type;
  using mapped_type = Value;
  // What the table is built from, and what it gives: a network with a
  // reference to its value.
  using value_type = PrefixMapEntry<prefix_type, Value>;
  using reference = PrefixMapEntry<const prefix_type&, const Value&>;
  using size_type = std::size_t;

  // The entries in prefix order, as references: a random-access iterator.
  class const_iterator {
   public:
    using value_type = reference;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::random_access_iterator_tag;

    const_iterator() noexcept = default;
    [[nodiscard]] reference operator*() const noexcept { return (*map_)[i_]; }
    [[nodiscard]] reference operator[](difference_type n) const noexcept {
      return (*map_)[i_ + static_cast<std::size_t>(n)];
    }
    const_iterator& operator++() noexcept { return ++i_, *this; }
    const_iterator operator++(int) noexcept { return {map_, i_++}; }
    const_iterator& operator--() noexcept { return --i_, *this; }
    const_iterator operator--(int) noexcept { return {map_, i_--}; }
    const_iterator& operator+=(difference_type n) noexcept {
      i_ += static_cast<std::size_t>(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) noexcept { return *this += -n; }
    [[nodiscard]] friend const_iterator operator+(const_iterator it, difference_type n) noexcept {
      return it += n;
    }
    [[nodiscard]] friend const_iterator operator+(difference_type n, const_iterator it) noexcept {
      return it += n;
    }
    [[nodiscard]] friend const_iterator operator-(const_iterator it, difference_type n) noexcept {
      return it -= n;
    }
    [[nodiscard]] friend difference_type operator-(const_iterator a, const_iterator b) noexcept {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const_iterator a, const_iterator b) noexcept { return a.i_ == b.i_; }
    friend auto operator<=>(const_iterator a, const_iterator b) noexcept { return a.i_ <=> b.i_; }

   private:
    friend class PrefixMap;
    const_iterator(const PrefixMap* map, std::size_t i) noexcept : map_{map}, i_{i} {}

    const PrefixMap* map_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  // The empty table: every lookup finds nothing. Allocates nothing.
  PrefixMap() noexcept = default;

  // The table of `pairs`: any input range whose elements a structured
  // binding takes apart into a prefix (of this table's family, or for an
  // IpPrefixMap of either) and a value, such as std::pair, std::tuple or
  // a struct of two members. Values are copied, or moved from a range of
  // rvalues (std::views::as_rvalue, move iterators). Throws std::bad_alloc,
  // and std::length_error past 2^31 - 1 pairs.
  //
  // `index` says which lookups the table is built for; every lookup gives
  // the same answers either way (see PrefixMapIndex).
  template <std::ranges::input_range Pairs>
    requires(!std::same_as<std::remove_cvref_t<Pairs>, PrefixMap>)
  explicit PrefixMap(Pairs&& pairs, PrefixMapIndex index = PrefixMapIndex::Values) {
    std::vector<value_type> staged;
    if constexpr (std::ranges::sized_range<Pairs>) staged.reserve(std::ranges::size(pairs));
    for (auto&& element : pairs) {
      auto&& [prefix, value] = element;
      // Masked before it widens to an IpPrefix, so that no variant is
      // visited for it.
      staged.push_back(value_type{prefix_type(masked(prefix)),
                                  detail::forward_member<decltype(element)>(value)});
    }
    build(std::move(staged), index);
  }

  PrefixMap(std::initializer_list<value_type> entries) : PrefixMap(std::span{entries}) {}

  // The value of the longest prefix that holds `address`, or null. Of
  // values that compare equal (and hash, or are ordered), one is kept for
  // all: the pointer may be to an equal value of another entry. match()
  // names the entry itself.
  [[nodiscard]] const Value* lookup(const Address& address) const noexcept {
    return value_of(tries_.value_entry(address));
  }

  // The longest prefix that holds `address` and its value, or nothing.
  [[nodiscard]] std::optional<reference> match(const Address& address) const noexcept {
    const detail::EntryNumber n = tries_.lookup(address);
    if (n == 0) return std::nullopt;
    return (*this)[n - 1];
  }

  // Looks up each of `addresses`, writing the value found (or null) to
  // the same place of `values`: as many as both spans hold. The lookups
  // of a group go side by side, their memory reads overlapping, so that
  // many addresses take less time than one by one.
  void lookup(std::span<const Address> addresses, std::span<const Value*> values) const noexcept {
    const std::size_t n = std::min(addresses.size(), values.size());
    constexpr std::size_t kBlock = 256;
    detail::EntryNumber numbers[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
      const std::size_t m = std::min(kBlock, n - start);
      tries_.value_entries(addresses.data() + start, m, numbers);
      for (std::size_t i = 0; i < m; ++i) {
        values[start + i] = value_of(numbers[i]);
      }
    }
  }

  // For a table of both families, addresses all of IPv4 (a column of
  // IPv4 numbers), looked up among its IPv4 prefixes as they are, without
  // the variant of each.
  void lookup(std::span<const Ipv4Address> addresses, std::span<const Value*> values) const noexcept
    requires std::same_as<Address, IpAddress>
  {
    const std::size_t n = std::min(addresses.size(), values.size());
    constexpr std::size_t kBlock = 256;
    detail::EntryNumber numbers[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
      const std::size_t m = std::min(kBlock, n - start);
      tries_.value_entries(addresses.data() + start, m, numbers);
      for (std::size_t i = 0; i < m; ++i) values[start + i] = value_of(numbers[i]);
    }
  }

  // The same, writing the longest prefix that holds each address (or
  // null) to `found`: a pointer into prefixes(), so that the value of
  // found[i] is values()[found[i] - prefixes().data()].
  void match(std::span<const Address> addresses,
             std::span<const prefix_type*> found) const noexcept {
    for_each_answer(addresses, found.size(), [&](std::size_t i, detail::EntryNumber n) {
      found[i] = n == 0 ? nullptr : prefixes_.data() + (n - 1);
    });
  }

  // Exactly the network `prefix` (masked first) and its value, or nothing.
  [[nodiscard]] std::optional<reference> find(const prefix_type& prefix) const noexcept {
    const prefix_type key = masked(prefix);
    const auto before = [](const prefix_type& a, const prefix_type& b) {
      return detail::sorts_before(a, b);
    };
    const auto at = std::lower_bound(prefixes_.begin(), prefixes_.end(), key, before);
    if (at == prefixes_.end() || before(key, *at)) return std::nullopt;
    return (*this)[static_cast<std::size_t>(at - prefixes_.begin())];
  }

  // The entries whose networks hold `prefix` (masked first), itself
  // included when it is one, widest first: one at most of each length.
  // Throws std::bad_alloc.
  [[nodiscard]] std::vector<reference> covering(const prefix_type& prefix) const {
    std::vector<reference> out;
    int length = 0;
    if constexpr (std::is_same_v<prefix_type, IpPrefix>) {
      length = detail::visit_form([](const auto& form) { return form.length(); }, prefix);
    } else {
      length = prefix.length();
    }
    for (int l = 0; l <= length; ++l) {
      const auto wider = supernet(prefix, l);
      if (!wider) continue;
      if (const auto entry = find(*wider)) out.push_back(*entry);
    }
    return out;
  }

  // The entries whose networks lie inside `prefix` (masked first), itself
  // included when it is one, in prefix order. In that order they are one
  // run of the table, from where `prefix` would be: a network that sorts
  // after it and lies outside it has nothing inside it after it.
  [[nodiscard]] std::ranges::subrange<const_iterator> covered(
      const prefix_type& prefix) const noexcept {
    const prefix_type key = masked(prefix);
    const auto before = [](const prefix_type& a, const prefix_type& b) {
      return detail::sorts_before(a, b);
    };
    const auto from = std::lower_bound(prefixes_.begin(), prefixes_.end(), key, before);
    const auto to = std::partition_point(from, prefixes_.end(),
                                         [&](const prefix_type& p) { return contains(key, p); });
    return {begin() + (from - prefixes_.begin()), begin() + (to - prefixes_.begin())};
  }

  // The number of entries: of distinct networks.
  [[nodiscard]] std::size_t size() const noexcept { return prefixes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return prefixes_.empty(); }

  // The bytes the table holds: its networks, its values and its lookup
  // structures (not what the values themselves may hold elsewhere, as a
  // std::string's text).
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return prefixes_.capacity() * sizeof(prefix_type) + values_.capacity() * sizeof(Value) +
           tries_.memory_bytes();
  }

  // The networks in prefix order, and their values in the same order.
  [[nodiscard]] std::span<const prefix_type> prefixes() const noexcept { return prefixes_; }
  [[nodiscard]] std::span<const Value> values() const noexcept {
    return {values_.data(), values_.size()};
  }

  // Entry i in prefix order (i below size()).
  [[nodiscard]] reference operator[](std::size_t i) const noexcept {
    return {prefixes_[i], values_[i]};
  }
  [[nodiscard]] const_iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] const_iterator end() const noexcept { return {this, prefixes_.size()}; }

 private:
  // Sorts the pairs by prefix, keeps the last pair of each network, and
  // builds the lookup structure over the result.
  void build(std::vector<value_type> staged, PrefixMapIndex index) {
    if (staged.size() > detail::kMaxEntries) {
      throw std::length_error("a prefix table holds at most 2^31 - 1 entries");
    }
    const auto before = [](const value_type& a, const value_type& b) {
      return detail::sorts_before(a.prefix, b.prefix);
    };
    prefixes_.reserve(staged.size());
    values_.reserve(staged.size());
    // Tables are often written out sorted: then the pairs of a network
    // are neighbours, in the order given, and the last of them stays.
    if (std::is_sorted(staged.begin(), staged.end(), before)) {
      for (std::size_t i = 0; i < staged.size(); ++i) {
        if (i + 1 < staged.size() && !before(staged[i], staged[i + 1])) continue;
        prefixes_.push_back(staged[i].prefix);
        values_.push_back(std::move(staged[i].value));
      }
    } else {
      // Else the prefixes are sorted with their places, which order the
      // pairs of one network, and the values move once, to their places.
      struct Key {
        prefix_type prefix;
        std::uint32_t place;
      };
      std::vector<Key> keys;
      keys.reserve(staged.size());
      for (std::size_t i = 0; i < staged.size(); ++i) {
        keys.push_back({staged[i].prefix, static_cast<std::uint32_t>(i)});
      }
      std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (detail::sorts_before(a.prefix, b.prefix)) return true;
        return !detail::sorts_before(b.prefix, a.prefix) && a.place < b.place;
      });
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + 1 < keys.size() && !detail::sorts_before(keys[i].prefix, keys[i + 1].prefix)) {
          continue;
        }
        prefixes_.push_back(keys[i].prefix);
        values_.push_back(std::move(staged[keys[i].place].value));
      }
    }
    staged = std::vector<value_type>();  // its memory back before the trie takes more
    prefixes_.shrink_to_fit();
    values_.shrink_to_fit();
    build_lookups(index);
  }

  // The trie over the entries, and the intervals over their values:
  // numbered, so that equal values are one, where they hash or are
  // ordered; else neighbours of equal values merged where they compare;
  // else by entry. Each family's values are numbered apart. Of many
  // distinct IPv6 values (past kMaxValueNumbers), the IPv6 intervals are
  // labelled with the first entry of each value instead of its number, so
  // that a lookup reads no table of numbers to entries; the IPv4 trie
  // keeps entries in its leaves anyway.
  void build_lookups(PrefixMapIndex index) {
    const std::span<const prefix_type> prefixes{prefixes_};
    if (index == PrefixMapIndex::Matches) {
      (void)tries_.build(prefixes);
      return;
    }
    if constexpr (detail::NumberableValue<Value>) {
      std::vector<detail::Label> number_of(prefixes_.size());
      std::size_t first_v6 = 0;
      if constexpr (std::same_as<Address, IpAddress>) first_v6 = detail::ipv6_start(prefixes);
      if constexpr (std::same_as<Address, Ipv6Address>) first_v6 = 0;
      if constexpr (std::same_as<Address, Ipv4Address>) first_v6 = prefixes_.size();
      std::vector<detail::EntryNumber> v4_entries = number_values(0, first_v6, number_of);
      std::vector<detail::EntryNumber> v6_entries =
          number_values(first_v6, prefixes_.size(), number_of);
      if (v6_entries.size() > kMaxValueNumbers) {
        for (std::size_t i = first_v6; i < prefixes_.size(); ++i) {
          number_of[i] = v6_entries[number_of[i]];
        }
        v6_entries = {};
      }
      v6_entries.shrink_to_fit();
      const auto shape = [&](const auto& by_entry) {
        return detail::relabeled(by_entry, [&](detail::Label entry) {
          return entry == 0 ? detail::Label{0} : number_of[entry - 1];
        });
      };
      if constexpr (std::same_as<Address, Ipv4Address>) {
        tries_.build(prefixes, shape, v4_entries);
      } else if constexpr (std::same_as<Address, Ipv6Address>) {
        tries_.build(prefixes, shape, std::move(v6_entries));
      } else {
        tries_.build(prefixes, shape, v4_entries, std::move(v6_entries));
      }
    } else {
      const auto shape = [&](const auto& by_entry) {
        if constexpr (std::equality_comparable<Value>) {
          return detail::merged(by_entry, [&](detail::Label a, detail::Label b) {
            return a != 0 && b != 0 && values_[a - 1] == values_[b - 1];
          });
        } else {
          return by_entry;
        }
      };
      if constexpr (std::same_as<Address, IpAddress>) {
        tries_.build(prefixes, shape, {}, {});
      } else {
        tries_.build(prefixes, shape, {});
      }
    }
  }

  // Numbers the values of entries [begin, end), so that equal ones are
  // one: number_of[i] is entry i's number (from 1), and the numbers'
  // first entries are given back (element 0 for no entry).
  std::vector<detail::EntryNumber> number_values(std::size_t begin, std::size_t end,
                                                 std::vector<detail::Label>& number_of)
    requires detail::NumberableValue<Value>
  {
    std::vector<detail::EntryNumber> entries{0};
    const auto number = [&](auto& numbers) {
      for (std::size_t i = begin; i < end; ++i) {
        // Tables written in order hold runs of one value.
        if (i != begin && values_[i] == values_[i - 1]) {
          number_of[i] = number_of[i - 1];
          continue;
        }
        const auto next = static_cast<detail::Label>(entries.size());
        const auto [at, added] = numbers.try_emplace(values_.data() + i, next);
        if (added) entries.push_back(static_cast<detail::EntryNumber>(i + 1));
        number_of[i] = at->second;
      }
    };
    if constexpr (detail::HashableValue<Value>) {
      const auto hash = [](const Value* v) { return std::hash<Value>{}(*v); };
      const auto equal = [](const Value* a, const Value* b) { return *a == *b; };
      // Sized as it fills: a table has few distinct values more often than
      // many, and buckets for every entry cost more than the numbering.
      std::unordered_map<const Value*, detail::Label, decltype(hash), decltype(equal)> numbers(
          0, hash, equal);
      number(numbers);
    } else {
      const auto less = [](const Value* a, const Value* b) { return *a < *b; };
      std::map<const Value*, detail::Label, decltype(less)> numbers(less);
      number(numbers);
    }
    return entries;
  }

  // The value of entry number n, or null for 0, without a branch: on
  // addresses that a table holds half the time, a branch on the answer
  // is mispredicted every other lookup, and the lookups then cannot
  // overlap. Compilers make a branch of `n == 0 ? nullptr : ...`, so the
  // choice is a mask, on the address as an integer (one before the array
  // is no pointer).
  [[nodiscard]] const Value* value_of(detail::EntryNumber n) const noexcept {
    const std::uintptr_t before = reinterpret_cast<std::uintptr_t>(values_.data()) - sizeof(Value);
    const std::uintptr_t at = before + std::uintptr_t{n} * sizeof(Value);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the mask is the point
    return reinterpret_cast<const Value*>(at & (std::uintptr_t{0} - std::uintptr_t{n != 0}));
  }

  // The most value numbers the intervals are labelled with: their table to
  // entries then takes 16 KiB, which stays in the cache.
  static constexpr std::size_t kMaxValueNumbers = 4096;

  // Looks up the addresses (as many as `room`) a block at a time through
  // entry numbers on the stack, and hands each answer to `put`.
  template <class Put>
  void for_each_answer(std::span<const Address> addresses, std::size_t room,
                       Put put) const noexcept {
    const std::size_t n = std::min(addresses.size(), room);
    constexpr std::size_t kBlock = 256;
    detail::EntryNumber numbers[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
      const std::size_t m = std::min(kBlock, n - start);
      tries_.lookup(addresses.data() + start, m, numbers);
      for (std::size_t i = 0; i < m; ++i) put(start + i, numbers[i]);
    }
  }

  std::vector<prefix_type> prefixes_;  // sorted, masked, distinct
  detail::ValueArray<Value> values_;   // values_[i] is prefixes_[i]'s
  detail::TableTries<Address> tries_;
};

template <class Value>
using Ipv4PrefixMap = PrefixMap<Ipv4Address, Value>;
template <class Value>
using Ipv6PrefixMap = PrefixMap<Ipv6Address, Value>;
template <class Value>
using IpPrefixMap = PrefixMap<IpAddress, Value>;

}  // namespace zephryn::net
