// Tables of networks with a value each that take changes while they
// answer: a routing table fed by a routing daemon, a block-list that
// changes every minute, an allow-list that an interface edits.
//
//   Ipv4PrefixTable<V>, Ipv6PrefixTable<V>   PrefixTable<Ipv4Address, V>, ...
//   IpPrefixTable<V>                         PrefixTable<IpAddress, V>: both families
//
// Changes (one writer at a time; the table serializes them with a lock of
// its own, so any thread may call them):
//   insert_or_assign(prefix, value)   sets the network's value; whether it
//                                     was new
//   insert(prefix, value)             the same, leaving a network that is
//                                     there as it is
//   erase(prefix)                     whether the network was there
//   clear()
//   apply(batch)                      a PrefixTableBatch of the above,
//                                     seen by readers whole or not at all
// Each prefix is masked first (192.0.2.1/24 is the network 192.0.2.0/24).
// A change that throws (std::bad_alloc, or a value's copy) leaves the
// table as it was. A value's copy, assignment and destructor must not
// change the table they are in: a change from within a change throws
// std::logic_error (from a destructor, that ends the program).
//
// Reads, from any number of threads at once, while the writer changes
// the table: lookup(), match(), find(), covering(), covered(), size()
// give copies of what the table holds at that moment. snapshot() gives a
// handle to the table as it is: what it answers never changes while it is
// held, however many changes follow, and its answers are references into
// it, as a frozen table's are, with the frozen table's lookups, iteration
// in prefix order, and freeze() to make a PrefixMap of it. Readers never
// block and never wait for the writer, and a snapshot's lookups allocate
// nothing (the table's own copy the value). A snapshot must be let go
// before its table is destroyed.
//
// A change copies the few nodes on the path to its network and shows the
// new version by one store of its root (see detail/table_trie.hpp). What
// a change replaced is freed by the writer, at that change or a later
// one, once no reader can still be reading it and no snapshot holds a
// version that has it: so a table that takes changes for hours holds its
// own size, and what the snapshots still held have of their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/read_section.hpp"
#include "zephryn/net/detail/table_trie.hpp"
#include "zephryn/net/prefix.hpp"
#include "zephryn/net/prefix_map.hpp"
#include "zephryn/net/prefix_set.hpp"

namespace zephryn::net {

// Changes given together to PrefixTable::apply(), in order: a later
// change of one network is applied after an earlier one.
template <class P, class Value>
class PrefixTableBatch {
 public:
  enum class Kind : std::uint8_t { Assign, Insert, Erase };
  struct Change {
    Kind kind;
    P prefix;
    std::optional<Value> value;  // none for an erase
  };

  void insert_or_assign(const P& prefix, Value value) {
    changes_.push_back({Kind::Assign, prefix, std::move(value)});
  }
  void insert(const P& prefix, Value value) {
    changes_.push_back({Kind::Insert, prefix, std::move(value)});
  }
  void erase(const P& prefix) { changes_.push_back({Kind::Erase, prefix, std::nullopt}); }
  void reserve(std::size_t n) { changes_.reserve(n); }
  void clear() noexcept { changes_.clear(); }

  [[nodiscard]] std::size_t size() const noexcept { return changes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return changes_.empty(); }
  [[nodiscard]] std::span<const Change> changes() const noexcept { return changes_; }
  [[nodiscard]] std::span<Change> changes() noexcept { return changes_; }

 private:
  std::vector<Change> changes_;
};

template <class Address, class Value>
  requires detail::MapAddress<Address> && std::copy_constructible<Value>
class PrefixTable {
  using Trie4 = detail::TableTrie<Ipv4Address, Value>;
  using Trie6 = detail::TableTrie<Ipv6Address, Value>;
  static constexpr bool kHas4 = !std::same_as<Address, Ipv6Address>;
  static constexpr bool kHas6 = !std::same_as<Address, Ipv4Address>;

  // A version of the table: the root of each family, and what holds it.
  // Versions are numbered in order; a node is in the versions from its
  // generation to the one before it was replaced, and waits, once
  // replaced, in the list of the oldest version of those that is left.
  struct Version {
    typename Trie4::Node* v4 = nullptr;
    typename Trie6::Node* v6 = nullptr;
    std::size_t size = 0;
    std::uint64_t number = 0;
    mutable std::atomic<std::uint32_t> holders{0};  // snapshots of it
    detail::ReaderMarks readers;                    // when it was retired
    typename Trie4::Node* waiting4 = nullptr;
    typename Trie6::Node* waiting6 = nullptr;
  };

 public:
  using address_type = Address;
  using prefix_type = typename detail::MapPrefix<Address>::Type;
  using mapped_type = Value;
  using value_type = PrefixMapEntry<prefix_type, Value>;
  // The network by value (an IpPrefixTable keeps each family's networks
  // apart, not as IpPrefix), its value by reference.
  using reference = PrefixMapEntry<prefix_type, const Value&>;
  using Batch = PrefixTableBatch<prefix_type, Value>;
  using Map = PrefixMap<Address, Value>;

  class Snapshot;

  PrefixTable() : current_{new Version} {}

  // From (prefix, value) pairs, as a PrefixMap is built: of two pairs for
  // one network, the later wins.
  template <std::ranges::input_range R>
    requires(!std::same_as<std::remove_cvref_t<R>, PrefixTable> &&
             !std::same_as<std::remove_cvref_t<R>, Map>)
  explicit PrefixTable(R&& entries) : PrefixTable() {
    Batch batch;
    if constexpr (std::ranges::sized_range<R>) batch.reserve(std::ranges::size(entries));
    for (auto&& element : entries) {
      auto&& [prefix, value] = element;
      batch.insert_or_assign(prefix_type(prefix),
                             Value(detail::forward_member<decltype(element)>(value)));
    }
    apply(std::move(batch));
  }
  PrefixTable(std::initializer_list<value_type> entries) : PrefixTable(std::span{entries}) {}

  // The contents of a frozen table.
  explicit PrefixTable(const Map& map) : PrefixTable() {
    Batch batch;
    batch.reserve(map.size());
    for (const auto& [prefix, value] : map) batch.insert_or_assign(prefix, value);
    apply(std::move(batch));
  }

  // Readers hold the table's address.
  PrefixTable(const PrefixTable&) = delete;
  PrefixTable& operator=(const PrefixTable&) = delete;

  ~PrefixTable() {
    for (Version* v : retired_) {
      free_list(v->waiting4);
      free_list(v->waiting6);
      delete v;
    }
    Version* v = current_.load();
    Trie4::free_tree(v->v4);
    Trie6::free_tree(v->v6);
    delete v;
  }

  // ---- Changes

  bool insert_or_assign(const prefix_type& prefix, Value value) {
    return change([&](Version& next, Works& work) {
      return put(next, work, prefix, std::move(value), detail::PutMode::Assign);
    });
  }
  bool insert(const prefix_type& prefix, Value value) {
    return change([&](Version& next, Works& work) {
      return put(next, work, prefix, std::move(value), detail::PutMode::Insert);
    });
  }
  bool erase(const prefix_type& prefix) {
    return change([&](Version& next, Works& work) { return take(next, work, prefix); });
  }
  void clear() {
    change([&](Version& next, Works& work) {
      work.v4.replace_all(std::exchange(next.v4, nullptr));
      work.v6.replace_all(std::exchange(next.v6, nullptr));
      next.size = 0;
      return true;
    });
  }
  // The batch's changes in order, shown to readers at once.
  void apply(const Batch& batch) {
    change([&](Version& next, Works& work) {
      for (const auto& c : batch.changes()) apply_one(next, work, c);
      return true;
    });
  }
  void apply(Batch&& batch) {
    change([&](Version& next, Works& work) {
      for (auto& c : batch.changes()) apply_one(next, work, c);
      return true;
    });
  }

  // ---- Reads of the table as it is

  [[nodiscard]] std::optional<Value> lookup(const Address& address) const {
    return read([&](const Snapshot& view) -> std::optional<Value> {
      if (const Value* v = view.lookup(address)) return *v;
      return std::nullopt;
    });
  }
  [[nodiscard]] std::optional<value_type> match(const Address& address) const {
    return read([&](const Snapshot& view) { return copied(view.match(address)); });
  }
  [[nodiscard]] std::optional<value_type> find(const prefix_type& prefix) const {
    return read([&](const Snapshot& view) { return copied(view.find(prefix)); });
  }
  [[nodiscard]] bool contains(const prefix_type& prefix) const noexcept {
    return read([&](const Snapshot& view) { return view.find(prefix).has_value(); });
  }
  [[nodiscard]] std::vector<value_type> covering(const prefix_type& prefix) const {
    return read([&](const Snapshot& view) { return copied(view.covering(prefix)); });
  }
  [[nodiscard]] std::vector<value_type> covered(const prefix_type& prefix) const {
    return read([&](const Snapshot& view) { return copied(view.covered(prefix)); });
  }
  [[nodiscard]] std::size_t size() const noexcept {
    const detail::ReadSection section;
    return current_.load()->size;
  }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }

  // The table as it is, for as long as the snapshot is held.
  [[nodiscard]] Snapshot snapshot() const noexcept {
    const detail::ReadSection section;
    Version* v = current_.load();
    v->holders.fetch_add(1);
    return Snapshot{v, this};
  }

  // A frozen table of the contents as they are.
  [[nodiscard]] Map freeze(PrefixMapIndex index = PrefixMapIndex::Values) const {
    return snapshot().freeze(index);
  }

  // The bytes the current version holds (not what its values hold
  // elsewhere, nor versions that readers or snapshots keep).
  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    const std::lock_guard lock{writer_};
    const Version* v = current_.load();
    return sizeof(Version) + Trie4::memory_bytes(v->v4) + Trie6::memory_bytes(v->v6);
  }

  // The old versions not yet freed: held by snapshots, or by readers that
  // were in a lookup at the last change.
  [[nodiscard]] std::size_t versions_kept() const noexcept {
    const std::lock_guard lock{writer_};
    return retired_.size();
  }

  class Snapshot {
   public:
    class const_iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      // As a frozen table's iterator has it: the reference, so that the
      // ranges library finds the two alike.
      using value_type = PrefixTable::reference;
      using difference_type = std::ptrdiff_t;
      using reference = PrefixTable::reference;

      const_iterator() noexcept = default;
      [[nodiscard]] reference operator*() const noexcept {
        if constexpr (!kHas6) {
          return entry(c4_.hit());
        } else if constexpr (!kHas4) {
          return entry(c6_.hit());
        } else {
          if (!c4_.done()) return entry(c4_.hit());
          return entry(c6_.hit());
        }
      }
      // The IPv4 networks first, then the IPv6 ones.
      const_iterator& operator++() noexcept {
        if (!c4_.done()) {
          c4_.next();
        } else {
          c6_.next();
        }
        return *this;
      }
      const_iterator operator++(int) noexcept {
        const_iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
        return a.c4_.hit().prefix == b.c4_.hit().prefix && a.c6_.hit().prefix == b.c6_.hit().prefix;
      }

     private:
      friend class Snapshot;
      explicit const_iterator(const Version* v) noexcept : c4_{v->v4}, c6_{v->v6} {}

      typename Trie4::Cursor c4_;
      typename Trie6::Cursor c6_;
    };

    Snapshot() noexcept = default;
    Snapshot(Snapshot&& other) noexcept
        : version_{std::exchange(other.version_, nullptr)},
          table_{std::exchange(other.table_, nullptr)} {}
    Snapshot& operator=(Snapshot&& other) noexcept {
      if (this != &other) {
        release();
        version_ = std::exchange(other.version_, nullptr);
        table_ = std::exchange(other.table_, nullptr);
      }
      return *this;
    }
    ~Snapshot() { release(); }

    // Whether it holds a version (a default one, or one moved from, does not).
    explicit operator bool() const noexcept { return version_ != nullptr; }

    // The value of the longest network that holds `address`, or null.
    [[nodiscard]] const Value* lookup(const Address& address) const noexcept {
      return on_address(address, [](const auto& hit) { return hit.value; });
    }
    // Each of `addresses` looked up, to the same place of `values`: as many
    // as both hold.
    void lookup(std::span<const Address> addresses, std::span<const Value*> values) const noexcept {
      const std::size_t n = std::min(addresses.size(), values.size());
      for (std::size_t i = 0; i < n; ++i) values[i] = lookup(addresses[i]);
    }
    [[nodiscard]] std::optional<reference> match(const Address& address) const noexcept {
      return on_address(address, [](const auto& hit) { return entry_of(hit); });
    }
    // Exactly the network `prefix` (masked first), or nothing.
    [[nodiscard]] std::optional<reference> find(const prefix_type& prefix) const noexcept {
      return on_form(masked(prefix), [&](const auto& p, const auto* root, auto trie) {
        return entry_of(decltype(trie)::type::find(root, p));
      });
    }
    // The networks that hold `prefix` (masked first), itself included,
    // widest first. Throws std::bad_alloc.
    [[nodiscard]] std::vector<reference> covering(const prefix_type& prefix) const {
      std::vector<reference> out;
      (void)on_form(masked(prefix), [&](const auto& p, const auto* root, auto trie) {
        decltype(trie)::type::covering(root, p,
                                       [&](const auto& hit) { out.push_back(entry(hit)); });
        return 0;
      });
      return out;
    }
    // The networks inside `prefix` (masked first), itself included, in
    // prefix order. Throws std::bad_alloc.
    [[nodiscard]] std::vector<reference> covered(const prefix_type& prefix) const {
      std::vector<reference> out;
      (void)on_form(masked(prefix), [&](const auto& p, const auto* root, auto trie) {
        decltype(trie)::type::covered(root, p, [&](const auto& hit) { out.push_back(entry(hit)); });
        return 0;
      });
      return out;
    }

    [[nodiscard]] std::size_t size() const noexcept { return version_ ? version_->size : 0; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] const_iterator begin() const noexcept {
      return version_ ? const_iterator{version_} : const_iterator{};
    }
    [[nodiscard]] const_iterator end() const noexcept { return {}; }

    // A frozen table of this version.
    [[nodiscard]] Map freeze(PrefixMapIndex index = PrefixMapIndex::Values) const {
      std::vector<value_type> entries;
      entries.reserve(size());
      for (const auto& [prefix, value] : *this) entries.push_back({prefix, value});
      return Map{std::move(entries), index};
    }

   private:
    friend class PrefixTable;
    Snapshot(const Version* v, const PrefixTable* table) noexcept : version_{v}, table_{table} {}

    void release() noexcept {
      if (table_ != nullptr) version_->holders.fetch_sub(1);
      version_ = nullptr;
      table_ = nullptr;
    }

    template <class Trie>
    struct Tag {
      using type = Trie;
    };

    // f(form prefix, its family's root, Tag<its family's trie>).
    template <class F>
    [[nodiscard]] auto on_form(const prefix_type& p, F f) const {
      const typename Trie4::Node* r4 = version_ ? version_->v4 : nullptr;
      const typename Trie6::Node* r6 = version_ ? version_->v6 : nullptr;
      if constexpr (std::same_as<Address, Ipv4Address>) {
        return f(p, r4, Tag<Trie4>{});
      } else if constexpr (std::same_as<Address, Ipv6Address>) {
        return f(p, r6, Tag<Trie6>{});
      } else {
        if (const auto* v4 = std::get_if<Ipv4Prefix>(&p)) return f(*v4, r4, Tag<Trie4>{});
        return f(*std::get_if<Ipv6Prefix>(&p), r6, Tag<Trie6>{});
      }
    }

    // f(the longest match of `address` in its family's trie).
    template <class F>
    [[nodiscard]] auto on_address(const Address& address, F f) const noexcept {
      const typename Trie4::Node* r4 = version_ ? version_->v4 : nullptr;
      const typename Trie6::Node* r6 = version_ ? version_->v6 : nullptr;
      if constexpr (std::same_as<Address, Ipv4Address>) {
        return f(Trie4::lookup(r4, detail::bits_of(address)));
      } else if constexpr (std::same_as<Address, Ipv6Address>) {
        return f(Trie6::lookup(r6, detail::bits_of(address)));
      } else {
        if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
          return f(Trie4::lookup(r4, detail::bits_of(*v4)));
        }
        return f(Trie6::lookup(r6, detail::bits_of(*std::get_if<Ipv6Address>(&address))));
      }
    }
    template <class Hit>
    [[nodiscard]] static std::optional<reference> entry_of(const Hit& hit) noexcept {
      if (hit.value == nullptr) return std::nullopt;
      return entry(hit);
    }
    template <class Hit>
    [[nodiscard]] static reference entry(const Hit& hit) noexcept {
      return {prefix_type{*hit.prefix}, *hit.value};
    }

    const Version* version_ = nullptr;
    const PrefixTable* table_ = nullptr;  // null for a view within a read section
  };

 private:
  struct Works {
    typename Trie4::Work v4;
    typename Trie6::Work v6;
  };

  // f(a view of the current version), within a read section: the view
  // holds no count, the section keeps the version from being freed.
  template <class F>
  auto read(F f) const {
    const detail::ReadSection section;
    const Snapshot view{current_.load(), nullptr};
    return f(view);
  }

  [[nodiscard]] static std::optional<value_type> copied(const std::optional<reference>& r) {
    if (!r) return std::nullopt;
    return value_type{r->prefix, r->value};
  }
  [[nodiscard]] static std::vector<value_type> copied(const std::vector<reference>& rs) {
    std::vector<value_type> out;
    out.reserve(rs.size());
    for (const auto& r : rs) out.push_back({r.prefix, r.value});
    return out;
  }

  template <class V>
  static bool put(Version& next, Works& work, const prefix_type& prefix, V&& value,
                  detail::PutMode mode) {
    const prefix_type p = masked(prefix);
    bool added = false;
    if constexpr (std::same_as<Address, Ipv4Address>) {
      added = Trie4::put(work.v4, next.v4, p, static_cast<V&&>(value), mode);
    } else if constexpr (std::same_as<Address, Ipv6Address>) {
      added = Trie6::put(work.v6, next.v6, p, static_cast<V&&>(value), mode);
    } else if (const auto* v4 = std::get_if<Ipv4Prefix>(&p)) {
      added = Trie4::put(work.v4, next.v4, *v4, static_cast<V&&>(value), mode);
    } else {
      added =
          Trie6::put(work.v6, next.v6, *std::get_if<Ipv6Prefix>(&p), static_cast<V&&>(value), mode);
    }
    if (added) ++next.size;
    return added;
  }
  static bool take(Version& next, Works& work, const prefix_type& prefix) {
    const prefix_type p = masked(prefix);
    bool gone = false;
    if constexpr (std::same_as<Address, Ipv4Address>) {
      gone = Trie4::erase(work.v4, next.v4, p);
    } else if constexpr (std::same_as<Address, Ipv6Address>) {
      gone = Trie6::erase(work.v6, next.v6, p);
    } else if (const auto* v4 = std::get_if<Ipv4Prefix>(&p)) {
      gone = Trie4::erase(work.v4, next.v4, *v4);
    } else {
      gone = Trie6::erase(work.v6, next.v6, *std::get_if<Ipv6Prefix>(&p));
    }
    if (gone) --next.size;
    return gone;
  }
  // One change of a batch; `Change` is const for a batch given as an
  // lvalue, whose values are then copied, and moved from otherwise. An
  // erase has no value to read.
  template <class Change>
  static void apply_one(Version& next, Works& work, Change& c) {
    switch (c.kind) {
      case Batch::Kind::Assign:
        (void)put(next, work, c.prefix, value_of(c), detail::PutMode::Assign);
        return;
      case Batch::Kind::Insert:
        (void)put(next, work, c.prefix, value_of(c), detail::PutMode::Insert);
        return;
      case Batch::Kind::Erase: (void)take(next, work, c.prefix); return;
    }
  }
  [[nodiscard]] static const Value& value_of(const typename Batch::Change& c) noexcept {
    return *c.value;  // NOLINT(bugprone-unchecked-optional-access): not an erase
  }
  [[nodiscard]] static Value&& value_of(typename Batch::Change& c) noexcept {
    return std::move(*c.value);  // NOLINT(bugprone-unchecked-optional-access): not an erase
  }

  // Runs `f` on a new version made from the current one, and shows it:
  // or, when `f` throws, lets it go and leaves the table as it was, and
  // frees the old versions that nothing holds. A change from within a
  // value's copy, while a change is made, would be lost (this one would
  // show its own version over it): it throws std::logic_error.
  template <class F>
  auto change(F f) {
    std::vector<Version*> unused;
    const std::lock_guard lock{writer_};
    if (changing_) throw std::logic_error("a table changed while its own change is made");
    class Changing {
     public:
      explicit Changing(bool& flag) noexcept : flag_{flag} { flag_ = true; }
      Changing(const Changing&) = delete;
      Changing& operator=(const Changing&) = delete;
      ~Changing() { flag_ = false; }

     private:
      bool& flag_;
    };
    std::optional<Changing> changing;
    changing.emplace(changing_);
    Version* old = current_.load();
    auto next = std::make_unique<Version>();
    next->v4 = old->v4;
    next->v6 = old->v6;
    next->size = old->size;
    next->number = generation_;
    Works work{typename Trie4::Work{generation_}, typename Trie6::Work{generation_}};
    decltype(f(*next, work)) result{};
    try {
      result = f(*next, work);
      work.v4.finish();
      work.v6.finish();
      retired_.reserve(retired_.size() + 1);
      unused.reserve(retired_.size() + 1);
    } catch (...) {
      work.v4.discard(next->v4);
      work.v6.discard(next->v6);
      throw;
    }
    const std::uint64_t number = generation_++;
    current_.store(next.release());
    old->readers.take();
    retired_.push_back(old);
    // What this version replaced waits for the versions that have it.
    for (auto* n : work.v4.replaced()) wait(n, number, retired_.size(), &Version::waiting4);
    for (auto* n : work.v6.replaced()) wait(n, number, retired_.size(), &Version::waiting6);
    work.v4.replaced().clear();
    work.v6.replaced().clear();
    // Then the versions that no reader can see and no snapshot holds go,
    // the oldest first, each passing on what it kept to the next it has.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < retired_.size(); ++i) {
      Version* v = retired_[i];
      if (v->holders.load() != 0 || !v->readers.readers_left()) {
        retired_[kept++] = v;
        continue;
      }
      pass_on(std::exchange(v->waiting4, nullptr), i + 1, &Version::waiting4);
      pass_on(std::exchange(v->waiting6, nullptr), i + 1, &Version::waiting6);
      unused.push_back(v);
    }
    retired_.resize(kept);
    changing.reset();
    for (Version* v : unused) delete v;
    return result;
  }

  // Puts node `n`, replaced by version `replaced`, in the list of the
  // oldest of retired_[from, to) that has it (number at or past its
  // generation, before `replaced`), or frees it if none does.
  template <class Node>
  void wait(Node* n, std::uint64_t replaced, std::size_t to, Node* Version::* list) noexcept {
    n->replaced = replaced;
    place(n, 0, to, list);
  }
  template <class Node>
  void place(Node* n, std::size_t from, std::size_t to, Node* Version::* list) noexcept {
    for (std::size_t i = from; i < to; ++i) {
      Version* v = retired_[i];
      if (v->number < n->generation) continue;
      if (v->number >= n->replaced) break;
      n->next_waiting = v->*list;
      v->*list = n;
      return;
    }
    destroy(n);
  }
  // The nodes of a version that goes, each to the next version after it
  // that has it (from retired_[from]), or freed.
  template <class Node>
  void pass_on(Node* head, std::size_t from, Node* Version::* list) noexcept {
    while (head != nullptr) {
      Node* n = std::exchange(head, head->next_waiting);
      n->next_waiting = nullptr;
      place(n, from, retired_.size(), list);
    }
  }
  template <class Node>
  static void free_list(Node* head) noexcept {
    while (head != nullptr) {
      destroy(std::exchange(head, head->next_waiting));
    }
  }
  static void destroy(typename Trie4::Node* n) noexcept { Trie4::destroy(n); }
  static void destroy(typename Trie6::Node* n) noexcept { Trie6::destroy(n); }

  std::atomic<Version*> current_;
  mutable std::recursive_mutex writer_;
  bool changing_ = false;
  std::vector<Version*> retired_;  // the writer's
  std::uint64_t generation_ = 1;
};

template <class Value>
using Ipv4PrefixTable = PrefixTable<Ipv4Address, Value>;
template <class Value>
using Ipv6PrefixTable = PrefixTable<Ipv6Address, Value>;
template <class Value>
using IpPrefixTable = PrefixTable<IpAddress, Value>;

}  // namespace zephryn::net
