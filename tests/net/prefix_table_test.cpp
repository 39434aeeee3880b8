#include "zephryn/net/prefix_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "judge.hpp"
#include "prefix_map_model.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net {
namespace {

using testing_support::address_of_number;
using testing_support::must;
using testing_support::number_of;
using testing_support::TableMaker;

template <class P>
P prefix(const char* text) {
  if constexpr (std::is_same_v<P, Ipv4Prefix>) {
    return *parse_ipv4_prefix(text);
  } else if constexpr (std::is_same_v<P, Ipv6Prefix>) {
    return *parse_ipv6_prefix(text);
  } else {
    return *parse_ip_prefix(text);
  }
}
Ipv4Address v4(const char* text) { return *parse_ipv4_address(text); }

// The obviously correct table: the networks in a std::map, every answer a
// scan of all of them.
template <class Address>
struct Reference {
  using P = typename detail::MapPrefix<Address>::Type;
  std::map<P, std::uint32_t> entries;

  [[nodiscard]] std::optional<std::pair<P, std::uint32_t>> match(const Address& a) const {
    std::optional<std::pair<P, std::uint32_t>> best;
    for (const auto& [p, v] : entries) {
      if (contains(p, a) && (!best || length_of(p) > length_of(best->first))) best = {p, v};
    }
    return best;
  }
  [[nodiscard]] std::vector<std::pair<P, std::uint32_t>> covering(const P& q) const {
    std::vector<std::pair<P, std::uint32_t>> out;
    for (const auto& [p, v] : entries) {
      if (contains(p, q)) out.emplace_back(p, v);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return length_of(a.first) < length_of(b.first); });
    return out;
  }
  [[nodiscard]] std::vector<std::pair<P, std::uint32_t>> covered(const P& q) const {
    std::vector<std::pair<P, std::uint32_t>> out;
    for (const auto& [p, v] : entries) {
      if (contains(q, p)) out.emplace_back(p, v);
    }
    return out;
  }
  static int length_of(const P& p) {
    if constexpr (std::is_same_v<P, IpPrefix>) {
      return std::visit([](const auto& f) { return f.length(); }, p);
    } else {
      return p.length();
    }
  }
};

template <class P>
std::vector<std::pair<P, std::uint32_t>> pairs_of(const std::map<P, std::uint32_t>& entries) {
  return {entries.begin(), entries.end()};
}

// What a snapshot holds, against the reference, on `probes` and the
// networks `queries`: "" when all agree, else the first difference.
template <class Address, class Snapshot>
std::string mismatch(const Snapshot& s, const Reference<Address>& ref,
                     const std::vector<Address>& probes,
                     const std::vector<typename Reference<Address>::P>& queries) {
  using P = typename Reference<Address>::P;
  if (s.size() != ref.entries.size()) {
    return "size " + std::to_string(s.size()) + " against " + std::to_string(ref.entries.size());
  }
  std::vector<std::pair<P, std::uint32_t>> listed;
  for (const auto& [p, v] : s) listed.emplace_back(p, v);
  if (listed != pairs_of(ref.entries)) return "the entries in order differ";
  std::vector<const std::uint32_t*> spans(probes.size());
  s.lookup(std::span<const Address>{probes}, std::span<const std::uint32_t*>{spans});
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const auto want = ref.match(probes[i]);
    const auto got = s.match(probes[i]);
    const std::uint32_t* value = s.lookup(probes[i]);
    const bool same = want ? got && got->prefix == want->first && got->value == want->second &&
                                 value != nullptr && *value == want->second && spans[i] == value
                           : !got && value == nullptr && spans[i] == nullptr;
    if (!same) return "lookup of " + to_string(probes[i]);
  }
  for (const P& q : queries) {
    const auto found = s.find(q);
    const auto at = ref.entries.find(masked(q));
    if (at == ref.entries.end()
            ? found.has_value()
            : !found || found->prefix != at->first || found->value != at->second) {
      return "find of " + to_string(q);
    }
    std::vector<std::pair<P, std::uint32_t>> got;
    for (const auto& [p, v] : s.covering(q)) got.emplace_back(p, v);
    if (got != ref.covering(masked(q))) return "covering of " + to_string(q);
    got.clear();
    for (const auto& [p, v] : s.covered(q)) got.emplace_back(p, v);
    if (got != ref.covered(masked(q))) return "covered of " + to_string(q);
  }
  return "";
}

TEST(PrefixTable, ChangesOneAtATime) {
  Ipv4PrefixTable<int> t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.lookup(v4("10.1.2.3")), std::nullopt);
  EXPECT_TRUE(t.insert_or_assign(prefix<Ipv4Prefix>("10.0.0.0/8"), 1));
  EXPECT_FALSE(t.insert_or_assign(prefix<Ipv4Prefix>("10.9.9.9/8"), 2));  // masked: assigned
  EXPECT_FALSE(t.insert(prefix<Ipv4Prefix>("10.0.0.0/8"), 3));            // there: unchanged
  EXPECT_TRUE(t.insert(prefix<Ipv4Prefix>("10.1.0.0/16"), 4));
  EXPECT_EQ(t.size(), 2U);
  EXPECT_EQ(t.lookup(v4("10.1.2.3")), 4);
  EXPECT_EQ(t.lookup(v4("10.2.2.3")), 2);
  EXPECT_EQ(must(t.find(prefix<Ipv4Prefix>("10.0.0.0/8"))).value, 2);
  EXPECT_FALSE(t.erase(prefix<Ipv4Prefix>("10.0.0.0/9")));  // absent
  EXPECT_TRUE(t.erase(prefix<Ipv4Prefix>("10.1.255.0/16")));
  EXPECT_EQ(t.lookup(v4("10.1.2.3")), 2);
  EXPECT_TRUE(t.contains(prefix<Ipv4Prefix>("10.0.0.0/8")));
  EXPECT_FALSE(t.contains(prefix<Ipv4Prefix>("10.1.0.0/16")));
  t.clear();
  EXPECT_EQ(t.size(), 0U);
  EXPECT_EQ(t.lookup(v4("10.2.2.3")), std::nullopt);
}

// The whole space, the longest networks and the byte boundaries where a
// level of eight bits ends, with a bucket burst into an inner node and
// emptied again.
TEST(PrefixTable, EdgesOfTheSpaceAndOfTheLevels) {
  Ipv4PrefixTable<int> t;
  t.insert_or_assign(prefix<Ipv4Prefix>("0.0.0.0/0"), 0);
  t.insert_or_assign(prefix<Ipv4Prefix>("255.255.255.255/32"), 32);
  t.insert_or_assign(prefix<Ipv4Prefix>("0.0.0.0/32"), 31);
  // More than a bucket holds under one /24: it bursts twice.
  for (int i = 0; i < 100; ++i) {
    const auto p = must(make_prefix(
        address_of_number<Ipv4Address>(0xc0a80100U + static_cast<std::uint32_t>(i)), 32));
    t.insert_or_assign(p, 1000 + i);
  }
  t.insert_or_assign(prefix<Ipv4Prefix>("192.168.1.0/24"), 24);
  t.insert_or_assign(prefix<Ipv4Prefix>("192.168.1.128/25"), 25);
  t.insert_or_assign(prefix<Ipv4Prefix>("192.168.0.0/23"), 23);
  EXPECT_EQ(t.lookup(v4("192.168.1.99")), 1099);
  EXPECT_EQ(t.lookup(v4("192.168.1.100")), 24);
  EXPECT_EQ(t.lookup(v4("192.168.1.200")), 25);
  EXPECT_EQ(t.lookup(v4("192.168.0.200")), 23);
  EXPECT_EQ(t.lookup(v4("192.168.2.0")), 0);
  EXPECT_EQ(t.lookup(v4("255.255.255.255")), 32);
  EXPECT_EQ(t.lookup(v4("255.255.255.254")), 0);
  EXPECT_EQ(t.lookup(v4("0.0.0.0")), 31);
  EXPECT_EQ(t.lookup(v4("0.0.0.1")), 0);
  const auto s = t.snapshot();
  EXPECT_EQ(s.covered(prefix<Ipv4Prefix>("192.168.1.0/24")).size(), 102U);
  const auto up = s.covering(prefix<Ipv4Prefix>("192.168.1.200/32"));
  ASSERT_EQ(up.size(), 4U);
  EXPECT_EQ(to_string(up[0].prefix), "0.0.0.0/0");
  EXPECT_EQ(to_string(up[3].prefix), "192.168.1.128/25");
  for (int i = 0; i < 100; ++i) {
    const auto p = must(make_prefix(
        address_of_number<Ipv4Address>(0xc0a80100U + static_cast<std::uint32_t>(i)), 32));
    EXPECT_TRUE(t.erase(p));
  }
  EXPECT_EQ(t.lookup(v4("192.168.1.99")), 24);
  EXPECT_EQ(t.size(), 6U);
  // The snapshot taken before still sees all of it.
  EXPECT_EQ(*s.lookup(v4("192.168.1.99")), 1099);
  EXPECT_EQ(s.size(), 106U);
}

TEST(PrefixTable, BothFamiliesInOneTable) {
  IpPrefixTable<std::string> t{{prefix<IpPrefix>("0.0.0.0/0"), "v4 default"},
                               {prefix<IpPrefix>("::/0"), "v6 default"},
                               {prefix<IpPrefix>("2001:db8::/32"), "doc"},
                               {prefix<IpPrefix>("::ffff:0:0/96"), "mapped"}};
  EXPECT_EQ(t.lookup(*parse_ip_address("192.0.2.1")), "v4 default");
  EXPECT_EQ(t.lookup(*parse_ip_address("2001:db8::1")), "doc");
  EXPECT_EQ(t.lookup(*parse_ip_address("::ffff:192.0.2.1")), "mapped");
  EXPECT_EQ(t.lookup(*parse_ip_address("3000::")), "v6 default");
  const auto s = t.snapshot();
  std::vector<std::string> order;
  for (const auto& [p, v] : s) order.push_back(to_string(p));
  EXPECT_EQ(order,
            (std::vector<std::string>{"0.0.0.0/0", "::/0", "::ffff:0.0.0.0/96", "2001:db8::/32"}));
  EXPECT_TRUE(t.erase(prefix<IpPrefix>("0.0.0.0/0")));
  EXPECT_EQ(t.lookup(*parse_ip_address("192.0.2.1")), std::nullopt);
  EXPECT_EQ(t.lookup(*parse_ip_address("::ffff:192.0.2.1")), "mapped");
}

// What changes replace is freed at the next change, unless a snapshot
// holds it: then once the snapshot is let go.
TEST(PrefixTable, OldVersionsAreFreedOnceNothingHoldsThem) {
  Ipv4PrefixTable<int> t;
  t.insert_or_assign(prefix<Ipv4Prefix>("10.0.0.0/8"), 1);
  t.insert_or_assign(prefix<Ipv4Prefix>("10.0.0.0/8"), 2);
  EXPECT_EQ(t.versions_kept(), 0U);
  {
    auto held = t.snapshot();
    for (int i = 0; i < 50; ++i) t.insert_or_assign(prefix<Ipv4Prefix>("10.0.0.0/8"), 10 + i);
    EXPECT_EQ(t.versions_kept(), 1U);
    EXPECT_EQ(*held.lookup(v4("10.1.1.1")), 2);
    auto moved = std::move(held);
    (void)moved;
  }
  EXPECT_EQ(t.versions_kept(), 1U);  // until the next change
  t.erase(prefix<Ipv4Prefix>("10.0.0.0/8"));
  EXPECT_EQ(t.versions_kept(), 0U);
  EXPECT_EQ(t.lookup(v4("10.1.1.1")), std::nullopt);
}

// A value that counts its copies alive: those in the nodes that the
// versions still held keep, and nothing more.
struct Counted {
  static inline long alive = 0;
  int n = 0;
  explicit Counted(int v) : n{v} { ++alive; }
  Counted(const Counted& other) : n{other.n} { ++alive; }
  Counted(Counted&& other) noexcept : n{other.n} { ++alive; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --alive; }
};

// Changes replayed while a snapshot is held keep the snapshot's nodes and
// the current version's, not the nodes of the versions in between: each
// version's nodes hold each of its entries once, so that the values alive
// are at most the entries of the two.
TEST(PrefixTable, ReplayedChangesKeepOnlyWhatTheVersionsHeldHave) {
  TableMaker<Ipv4Address> maker{17};
  const auto pairs = maker.table(2000);
  auto t = std::make_unique<Ipv4PrefixTable<Counted>>();
  for (const auto& [p, v] : pairs) t->insert_or_assign(p, Counted{static_cast<int>(v)});
  const std::size_t size = t->size();
  EXPECT_EQ(Counted::alive, static_cast<long>(size));
  auto held = t->snapshot();
  std::mt19937_64& random = maker.random();
  long most = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto& [p, v] = pairs[random() % pairs.size()];
    if (i % 2 == 0) {
      t->erase(p);
    } else {
      t->insert_or_assign(p, Counted{i});
    }
    most = std::max(most, Counted::alive - static_cast<long>(t->size()));
  }
  // Past the current version's own, the snapshot's entries at most: with
  // no reader in a lookup, each change frees the version it replaced.
  EXPECT_LE(most, static_cast<long>(size));
  EXPECT_EQ(held.size(), size);  // and it still answers as it did
  for (const auto& [p, v] : pairs) EXPECT_TRUE(held.find(p).has_value());
  held = {};
  t->insert_or_assign(pairs[0].first, Counted{0});
  EXPECT_EQ(Counted::alive, static_cast<long>(t->size()));
  t.reset();
  EXPECT_EQ(Counted::alive, 0);
}

// Frozen to updatable and back, without text.
TEST(PrefixTable, FrozenTablesAndBack) {
  TableMaker<Ipv4Address> maker{3};
  const auto pairs = maker.table(3000);
  const Ipv4PrefixMap<std::uint32_t> frozen{pairs};
  const Ipv4PrefixTable<std::uint32_t> table{frozen};
  const Ipv4PrefixTable<std::uint32_t> direct{pairs};
  const auto again = table.freeze();
  ASSERT_EQ(again.size(), frozen.size());
  EXPECT_TRUE(std::ranges::equal(
      again, frozen, [](auto a, auto b) { return a.prefix == b.prefix && a.value == b.value; }));
  const auto s = direct.snapshot();
  EXPECT_TRUE(std::ranges::equal(
      s, frozen, [](auto a, auto b) { return a.prefix == b.prefix && a.value == b.value; }));
}

// Long random sequences of changes, one at a time and in batches, against
// the reference after each step; and snapshots taken on the way, which
// must still answer as the reference did when they were taken.
template <class Address>
void check_random_changes(std::uint64_t seed, int steps) {
  using P = typename Reference<Address>::P;
  TableMaker<std::conditional_t<std::is_same_v<Address, IpAddress>, Ipv4Address, Address>> maker{
      seed};
  TableMaker<Ipv6Address> maker6{seed + 1};
  std::mt19937_64& random = maker.random();
  // A pool of networks, so that one is inserted, erased and inserted
  // again; clustered, so that buckets burst and nodes go deep.
  std::vector<P> pool;
  for (const auto& [p, v] : maker.table(400)) pool.push_back(P{p});
  if constexpr (std::is_same_v<Address, IpAddress>) {
    for (const auto& [p, v] : maker6.table(400)) pool.push_back(P{p});
  }
  const auto probes_of = [&](const Reference<Address>& ref) {
    std::vector<Address> probes;
    const auto add = [&](const auto& form) {
      using A = std::remove_cvref_t<decltype(first_address(form))>;
      probes.push_back(Address{first_address(form)});
      probes.push_back(Address{last_address(form)});
      probes.push_back(Address{testing_support::offset_address<A>(first_address(form), 1, true)});
      probes.push_back(Address{testing_support::offset_address<A>(last_address(form), 1, false)});
    };
    for (const auto& [p, v] : ref.entries) {
      if constexpr (std::is_same_v<P, IpPrefix>) {
        std::visit(add, p);
      } else {
        add(p);
      }
    }
    for (int i = 0; i < 50; ++i) {
      const P& p = pool[random() % pool.size()];
      if constexpr (std::is_same_v<P, IpPrefix>) {
        std::visit([&](const auto& f) { probes.push_back(Address{first_address(f)}); }, p);
      } else {
        probes.push_back(address_of_number<Address>(
            number_of(p.address()) ^ testing_support::shifted_down(maker.number(), p.length())));
      }
    }
    return probes;
  };

  PrefixTable<Address, std::uint32_t> table;
  Reference<Address> ref;
  struct Held {
    typename PrefixTable<Address, std::uint32_t>::Snapshot snapshot;
    Reference<Address> then;
  };
  std::vector<Held> held;
  for (int step = 0; step < steps; ++step) {
    const auto what = static_cast<unsigned>(random() % 16);
    const P p = pool[random() % pool.size()];
    const auto value = static_cast<std::uint32_t>(random() % 1000);
    if (what < 6) {
      EXPECT_EQ(table.insert_or_assign(p, value), !ref.entries.contains(masked(p)));
      ref.entries[masked(p)] = value;
    } else if (what < 8) {
      EXPECT_EQ(table.insert(p, value), ref.entries.try_emplace(masked(p), value).second);
    } else if (what < 13) {
      EXPECT_EQ(table.erase(p), ref.entries.erase(masked(p)) == 1);
    } else if (what < 15) {
      typename PrefixTable<Address, std::uint32_t>::Batch batch;
      const int n = static_cast<int>(random() % 200);
      for (int i = 0; i < n; ++i) {
        const P q = pool[random() % pool.size()];
        const auto v = static_cast<std::uint32_t>(random() % 1000);
        switch (random() % 3) {
          case 0:
            batch.insert_or_assign(q, v);
            ref.entries[masked(q)] = v;
            break;
          case 1:
            batch.insert(q, v);
            ref.entries.try_emplace(masked(q), v);
            break;
          default: batch.erase(q); ref.entries.erase(masked(q));
        }
      }
      table.apply(batch);
    } else if (random() % 8 == 0) {
      table.clear();
      ref.entries.clear();
    }
    if (random() % 20 == 0) held.push_back({table.snapshot(), ref});
    if (held.size() > 4) held.erase(held.begin() + static_cast<std::ptrdiff_t>(random() % 4));
    if (step % 10 != 0) continue;
    std::vector<P> queries;
    queries.reserve(21);
    for (int i = 0; i < 20; ++i) queries.push_back(pool[random() % pool.size()]);
    queries.push_back(P{});
    ASSERT_EQ(mismatch(table.snapshot(), ref, probes_of(ref), queries), "")
        << "seed " << seed << " step " << step;
    for (const Held& h : held) {
      ASSERT_EQ(mismatch(h.snapshot, h.then, probes_of(h.then), queries), "")
          << "a snapshot, seed " << seed << " step " << step;
    }
    // The copies the table itself gives.
    const Address a = probes_of(ref)[0];
    const auto m = table.match(a);
    const auto want = ref.match(a);
    ASSERT_EQ(m.has_value(), want.has_value());
    if (m) {
      EXPECT_EQ(std::make_pair(must(m).prefix, must(m).value), must(want));
    }
  }
}

TEST(PrefixTableModel, Ipv4ChangesAnswerAsTheReference) {
  check_random_changes<Ipv4Address>(1, 3000);
}
TEST(PrefixTableModel, Ipv6ChangesAnswerAsTheReference) {
  check_random_changes<Ipv6Address>(2, 3000);
}
TEST(PrefixTableModel, BothFamiliesChangesAnswerAsTheReference) {
  check_random_changes<IpAddress>(3, 2000);
}

// A value whose copy throws when told to, to show that a change that
// throws midway leaves the table as it was.
struct Fragile {
  static inline int copies_left = -1;  // -1: never throws
  int n = 0;
  explicit Fragile(int v) : n{v} {}
  Fragile(const Fragile& other) : n{other.n} {
    if (copies_left == 0) throw std::runtime_error("copy");
    if (copies_left > 0) --copies_left;
  }
  Fragile& operator=(const Fragile& other) {
    if (this == &other) return *this;
    if (copies_left == 0) throw std::runtime_error("copy");
    if (copies_left > 0) --copies_left;
    n = other.n;
    return *this;
  }
  Fragile(Fragile&&) noexcept = default;
  Fragile& operator=(Fragile&&) noexcept = default;
  ~Fragile() = default;
};

TEST(PrefixTable, AChangeThatThrowsChangesNothing) {
  Ipv4PrefixTable<Fragile> t;
  TableMaker<Ipv4Address> maker{9};
  const auto pairs = maker.table(500);
  for (const auto& [p, v] : pairs) t.insert_or_assign(p, Fragile{static_cast<int>(v)});
  const auto before = [&] {
    std::vector<std::pair<Ipv4Prefix, int>> out;
    for (const auto& [p, v] : t.snapshot()) out.emplace_back(p, v.n);
    return out;
  }();
  // A batch given as an lvalue copies each value; the copy at every place
  // throws in turn, in batches that also erase and burst buckets.
  for (int at = 0; at < 60; at += 7) {
    Ipv4PrefixTable<Fragile>::Batch batch;
    for (int i = 0; i < 40; ++i) {
      const auto& [p, v] = pairs[static_cast<std::size_t>(i * 11 % 500)];
      if (i % 3 == 0) batch.erase(p);
      batch.insert_or_assign(
          must(make_prefix(
              address_of_number<Ipv4Address>(0x0a000000U + static_cast<std::uint32_t>(i)), 32)),
          Fragile{i});
    }
    Fragile::copies_left = at;
    EXPECT_THROW(t.apply(batch), std::runtime_error) << at;
    Fragile::copies_left = -1;
    std::vector<std::pair<Ipv4Prefix, int>> now;
    for (const auto& [p, v] : t.snapshot()) now.emplace_back(p, v.n);
    ASSERT_EQ(now, before) << at;
    EXPECT_EQ(t.lookup(v4("10.0.0.1")).has_value(), std::ranges::any_of(before, [](const auto& e) {
                return contains(e.first, v4("10.0.0.1"));
              }));
  }
  Fragile::copies_left = 0;
  EXPECT_THROW(t.insert_or_assign(pairs[0].first, Fragile{1}), std::runtime_error);
  Fragile::copies_left = -1;
  EXPECT_EQ(t.size(), before.size());
}

// A change from within a value's copy, while a change is made, would be
// lost (the outer change shows its own version over it): it is refused.
struct Meddler {
  static inline bool on_copy = false;
  int n = 0;
  explicit Meddler(int v) : n{v} {}
  Meddler(const Meddler& other) : n{other.n} {
    if (on_copy) meddle();
  }
  Meddler(Meddler&&) noexcept = default;
  Meddler& operator=(const Meddler& other) = default;
  Meddler& operator=(Meddler&&) noexcept = default;
  ~Meddler() = default;
  static void meddle();
};

Ipv4PrefixTable<Meddler>* g_meddled = nullptr;

void Meddler::meddle() {
  on_copy = false;
  g_meddled->insert_or_assign(prefix<Ipv4Prefix>("198.51.100.0/24"), Meddler{0});
}

TEST(PrefixTable, AChangeFromWithinAChangeIsRefused) {
  Ipv4PrefixTable<Meddler> t;
  g_meddled = &t;
  t.insert_or_assign(prefix<Ipv4Prefix>("10.0.0.0/8"), Meddler{1});
  t.insert_or_assign(prefix<Ipv4Prefix>("10.1.0.0/16"), Meddler{2});
  Meddler::on_copy = true;
  EXPECT_THROW(t.insert_or_assign(prefix<Ipv4Prefix>("10.2.0.0/16"), Meddler{3}), std::logic_error);
  EXPECT_FALSE(Meddler::on_copy);  // the copy did try
  EXPECT_EQ(t.size(), 2U);
  EXPECT_FALSE(t.contains(prefix<Ipv4Prefix>("198.51.100.0/24")));
  EXPECT_FALSE(t.contains(prefix<Ipv4Prefix>("10.2.0.0/16")));
  // And the table takes changes after it.
  EXPECT_TRUE(t.insert_or_assign(prefix<Ipv4Prefix>("10.2.0.0/16"), Meddler{3}));
  g_meddled = nullptr;
}

}  // namespace
}  // namespace zephryn::net
