// A slow, plainly correct model of the prefix tables, and the check of a
// table against it, shared by the table tests, the fuzzer and its corpus
// replay.
//
// The model keeps the pairs as they were given and answers a lookup by
// scanning all of them: of the prefixes that hold the address, the
// longest, and of pairs for the same network, the last. No trie, no
// sorting, no leaf pushing.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "window_set.hpp"
#include "zephryn/net/prefix_map.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::testing_support {

template <class Address>
using Pairs = std::vector<std::pair<net::Prefix<Address>, std::uint32_t>>;

template <class Address>
struct ModelAnswer {
  net::Prefix<Address> prefix;  // masked
  std::uint32_t value;
};

// The model's answer for `address`: the longest prefix of `pairs` that
// holds it, the last pair of that network; nothing if none holds it.
template <class Address>
std::optional<ModelAnswer<Address>> model_lookup(const Pairs<Address>& pairs,
                                                 const Address& address) {
  std::optional<ModelAnswer<Address>> best;
  for (const auto& [prefix, value] : pairs) {
    if (!net::contains(prefix, address)) continue;
    if (!best || prefix.length() >= best->prefix.length()) {
      best = ModelAnswer<Address>{net::masked(prefix), value};
    }
  }
  return best;
}

// The model's distinct networks, in prefix order, each with its last
// value.
template <class Address>
Pairs<Address> model_entries(const Pairs<Address>& pairs) {
  Pairs<Address> out;
  for (const auto& [prefix, value] : pairs) {
    const auto key = net::masked(prefix);
    const auto same =
        std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
    if (same == out.end()) {
      out.emplace_back(key, value);
    } else {
      same->second = value;
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// x >> n, 0 when n is the width of U128 or more.
inline U128 shifted_down(U128 x, int n) { return n >= 128 ? 0 : x >> n; }

template <class Address>
Address offset_address(const Address& a, U128 delta, bool down) {
  const U128 n = number_of(a);
  const U128 top = ~U128{0} >> (128 - net::Prefix<Address>::kWidth);
  return address_of_number<Address>((down ? n - delta : n + delta) & top);
}

// The probes that tell a table's edges: for each network its first and
// last address and the addresses just outside them.
template <class Address>
std::vector<Address> edge_probes(const Pairs<Address>& pairs) {
  std::vector<Address> probes;
  for (const auto& [prefix, value] : pairs) {
    const Address first = net::first_address(prefix);
    const Address last = net::last_address(prefix);
    probes.push_back(first);
    probes.push_back(last);
    probes.push_back(offset_address(first, 1, true));
    probes.push_back(offset_address(last, 1, false));
  }
  return probes;
}

// Random tables of the kind that finds faults in a trie: lengths weighted
// towards the byte boundaries and the trie's own level boundaries, and
// prefixes taken inside earlier ones (nesting, often eight deep), beside
// them (siblings) or from a few clusters, with host bits set and repeats.
template <class Address>
class TableMaker {
 public:
  static constexpr int kWidth = net::Prefix<Address>::kWidth;

  explicit TableMaker(std::uint64_t seed) : random_{seed} {}

  int length() {
    // Byte boundaries and their neighbours, the first level's widths (8
    // to 18) and the node levels after them, and the extremes.
    static constexpr int kV4[] = {0,  1,  7,  8,  9,  12, 15, 16, 17,
                                  18, 19, 23, 24, 25, 29, 30, 31, 32};
    static constexpr int kV6[] = {0,  1,  7,  8,  9,  15, 16, 17, 21,  22,  23,  31,  32, 33,
                                  47, 48, 49, 63, 64, 65, 95, 96, 124, 125, 126, 127, 128};
    const auto pick = [&](const auto& table) {
      return table[random_() % (sizeof table / sizeof table[0])];
    };
    if (random_() % 4 == 0) return static_cast<int>(random_() % (kWidth + 1));
    if constexpr (kWidth == 32) {
      return pick(kV4);
    } else {
      return pick(kV6);
    }
  }

  U128 number() {
    const U128 n = U128{random_()} << 64 | random_();
    return n >> (128 - kWidth);
  }

  Pairs<Address> table(std::size_t size) {
    Pairs<Address> pairs;
    std::vector<U128> clusters;
    for (int i = 0; i < 3; ++i) clusters.push_back(number());
    while (pairs.size() < size) {
      const int len = length();
      const std::uint32_t value = static_cast<std::uint32_t>(random_());
      const unsigned how = static_cast<unsigned>(random_() % 8);
      U128 at = 0;
      if (!pairs.empty() && how <= 2) {
        // Inside an earlier one (or, when shorter, holding it).
        at = number_of(pairs[random_() % pairs.size()].first.address()) ^
             shifted_down(number(), len + static_cast<int>(random_() % 8));
      } else if (!pairs.empty() && how == 3) {
        // A sibling: the other half at the earlier one's length.
        const auto& [p, v] = pairs[random_() % pairs.size()];
        if (p.length() == 0) continue;
        pairs.emplace_back(
            make(number_of(p.address()) ^ (U128{1} << (kWidth - p.length())), p.length()), value);
        continue;
      } else if (!pairs.empty() && how == 4) {
        // The same network again, with other host bits.
        const auto& [p, v] = pairs[random_() % pairs.size()];
        pairs.emplace_back(
            make(number_of(p.address()) ^ shifted_down(number(), p.length()), p.length()), value);
        continue;
      } else if (how <= 6) {
        at = clusters[random_() % clusters.size()] ^ (number() >> (kWidth / 2));
      } else {
        at = number();
      }
      pairs.emplace_back(make(at, len), value);
    }
    return pairs;
  }

  // A chain of `depth` networks each inside the one before, all holding
  // one address.
  Pairs<Address> chain(int depth) {
    Pairs<Address> pairs;
    const U128 at = number();
    std::vector<int> lengths;
    for (int i = 0; i < depth; ++i) lengths.push_back(length());
    std::sort(lengths.begin(), lengths.end());
    for (const int len : lengths)
      pairs.emplace_back(make(at, len), static_cast<std::uint32_t>(len));
    return pairs;
  }

  // Probes for `pairs`: the edges, and as many again near the networks or
  // anywhere.
  std::vector<Address> probes(const Pairs<Address>& pairs, std::size_t random_count) {
    std::vector<Address> out = edge_probes(pairs);
    for (std::size_t i = 0; i < random_count; ++i) {
      if (!pairs.empty() && random_() % 2 == 0) {
        const auto& p = pairs[random_() % pairs.size()].first;
        out.push_back(address_of_number<Address>(number_of(p.address()) ^
                                                 shifted_down(number(), p.length())));
      } else {
        out.push_back(address_of_number<Address>(number()));
      }
    }
    return out;
  }

  std::mt19937_64& random() { return random_; }

 private:
  static net::Prefix<Address> make(U128 at, int length) {
    return *net::make_prefix(address_of_number<Address>(at), length);
  }

  std::mt19937_64 random_;
};

// The compares this CPU can run, the portable ones always among them.
inline std::vector<net::detail::Isa> isas_here() {
  std::vector<net::detail::Isa> out;
  for (const auto isa : {net::detail::Isa::Portable, net::detail::Isa::Sse2, net::detail::Isa::Avx2,
                         net::detail::Isa::Avx512}) {
    if (net::detail::supports(isa)) out.push_back(isa);
  }
  return out;
}

inline std::string isa_name(net::detail::Isa isa) {
  switch (isa) {
    case net::detail::Isa::Portable: return "portable";
    case net::detail::Isa::Sse2: return "SSE2";
    case net::detail::Isa::Avx2: return "AVX2";
    case net::detail::Isa::Avx512: return "AVX-512";
  }
  return "?";
}

// Empty when the IPv6 intervals of `entries` (the model's, in prefix
// order), entry i labelled label_of(i), answer every probe as the model
// does (`matched[k]`, the index of the entry that matched probe k, or the
// number of entries for none) on every path: the single search as a table
// takes it and with each kind of compare the CPU has, and the span
// lookups with each; else the first difference.
template <class LabelOf>
std::string ranges_mismatch(const Pairs<net::Ipv6Address>& entries,
                            const std::vector<net::Ipv6Address>& probes,
                            const std::vector<std::size_t>& matched, LabelOf label_of) {
  namespace d = net::detail;
  std::vector<net::Ipv6Prefix> prefixes;
  for (const auto& e : entries) prefixes.push_back(e.first);
  const auto intervals =
      d::relabeled(d::intervals_of(std::span<const net::Ipv6Prefix>{prefixes}, 0),
                   [&](d::Label l) { return l == 0 ? d::Label{0} : label_of(l - 1); });
  const d::Ipv6Ranges ranges{intervals};
  std::vector<d::Label> want(probes.size());
  for (std::size_t i = 0; i < probes.size(); ++i) {
    want[i] = matched[i] == entries.size() ? 0 : label_of(matched[i]);
    const net::Ipv6Address& a = probes[i];
    const std::string at = " at " + net::to_string(a) + ": ";
    if (ranges.find(a) != want[i]) return "find" + at;
    if (ranges.find_with<d::PortableCompare>(a) != want[i]) return "portable find" + at;
#if defined(ZEPHRYN_NET_X86)
    if (d::supports(d::Isa::Avx2) && ranges.find_with<d::Avx2Compare>(a) != want[i]) {
      return "AVX2 find" + at;
    }
    if (d::supports(d::Isa::Avx512) && ranges.find_with<d::Avx512Compare>(a) != want[i]) {
      return "AVX-512 find" + at;
    }
#endif
  }
  for (const d::Isa isa : isas_here()) {
    std::vector<d::Label> got(probes.size(), 0xdeadbeef);
    ranges.find_many(probes.data(), probes.size(), got.data(), isa);
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (got[i] != want[i]) {
        return isa_name(isa) + " span find at " + net::to_string(probes[i]) + ": " +
               std::to_string(got[i]) + ", expected " + std::to_string(want[i]);
      }
    }
  }
  return {};
}

// The population count instruction where the compiler has it, for the
// value trie's paths that the library takes on CPUs with it.
struct BuiltinCount {
  [[nodiscard]] static int of(std::uint64_t x) noexcept { return std::popcount(x); }
};

// Empty when the IPv4 value trie of `entries` (the model's, in prefix
// order), entry i labelled label_of(i) and each label l answering
// answer_of[l] (or l, when answer_of is empty), answers every probe as the
// model does (`matched`, as for ranges_mismatch) on every path: the
// single lookup as a table takes it, with the portable population count
// and with the builtin one, and the span lookups with each; with a first
// level of `bits` (0: its own width), so that a small table takes the
// paths of a large one; else the first difference.
template <class LabelOf>
std::string value_trie_mismatch(const Pairs<net::Ipv4Address>& entries,
                                const std::vector<net::Ipv4Address>& probes,
                                const std::vector<std::size_t>& matched, LabelOf label_of,
                                const std::vector<net::detail::Label>& answer_of, int bits) {
  namespace d = net::detail;
  std::vector<net::Ipv4Prefix> prefixes;
  for (const auto& e : entries) prefixes.push_back(e.first);
  const auto intervals =
      d::relabeled(d::intervals_of(std::span<const net::Ipv4Prefix>{prefixes}, 0),
                   [&](d::Label l) { return l == 0 ? d::Label{0} : label_of(l - 1); });
  const d::Ipv4ValueTrie trie{intervals, answer_of, bits};
  const auto answer = [&](d::Label l) { return answer_of.empty() ? l : answer_of[l]; };
  std::vector<std::uint32_t> want(probes.size());
  for (std::size_t i = 0; i < probes.size(); ++i) {
    want[i] = answer(matched[i] == entries.size() ? 0 : label_of(matched[i]));
    const std::string at = " at " + net::to_string(probes[i]) + ": ";
    if (trie.find(probes[i]) != want[i]) return "find" + at;
    if (trie.find_with<d::InlineCount>(probes[i]) != want[i]) return "inline find" + at;
    if (trie.find_with<BuiltinCount>(probes[i]) != want[i]) return "builtin find" + at;
  }
  std::vector<std::uint32_t> got(probes.size(), 0xdeadbeef);
  std::vector<std::uint32_t> inline_got(probes.size(), 0xdeadbeef);
  trie.find_many(probes.data(), probes.size(), got.data());
  trie.find_many_with<d::InlineCount>(probes.data(), probes.size(), inline_got.data());
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (got[i] != want[i] || inline_got[i] != want[i]) {
      return std::string{got[i] != want[i] ? "span" : "inline span"} + " find at " +
             net::to_string(probes[i]) + ": " +
             std::to_string(got[i] != want[i] ? got[i] : inline_got[i]) + ", expected " +
             std::to_string(want[i]);
    }
  }
  return {};
}

// Empty when the table built from `pairs` answers every probe as the
// model does (lookup, match, and both span lookups, the library's and the
// one without the population count instruction), finds each of its
// networks, and holds the model's entries in order, and when its
// intervals answer as the model on every path, labelled by entry and by
// a value of few (so that many neighbours merge); else the first
// difference.
//
// `widest`: the IPv4 value trie is also built with the widest first level,
// where a large table's paths run: 4 MiB, too slow to make for every small
// table.
//
// `model` answers for the pairs: the scan, or for a table too large to
// scan for each probe, the networks by length.
template <class Address, class Model>
std::string map_mismatch_with(const Model& model, const Pairs<Address>& pairs,
                              const std::vector<Address>& probes, bool widest) {
  const net::PrefixMap<Address, std::uint32_t> map{pairs};
  const Pairs<Address> entries = model.entries();
  if (map.size() != entries.size()) {
    return "size " + std::to_string(map.size()) + ", expected " + std::to_string(entries.size());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto e = map[i];
    if (e.prefix != entries[i].first || e.value != entries[i].second) {
      return "entry " + std::to_string(i) + " is " + net::to_string(e.prefix) + ", expected " +
             net::to_string(entries[i].first);
    }
    const auto found = map.find(entries[i].first);
    if (!found || &found->value != &map.values()[i]) {
      return "find(" + net::to_string(entries[i].first) + ") is not its entry";
    }
  }

  // Filled with what no lookup answers, so that one left out shows.
  const std::uint32_t unwritten = 0;
  std::vector<const std::uint32_t*> values(probes.size(), &unwritten);
  const net::Prefix<Address> unwritten_prefix;
  std::vector<const net::Prefix<Address>*> matched(probes.size(), &unwritten_prefix);
  map.lookup(probes, values);
  map.match(probes, matched);
  const auto in_values = [&](const std::uint32_t* v) {
    return v >= map.values().data() && v < map.values().data() + map.size();
  };
  std::vector<std::size_t> matched_entry(probes.size(), entries.size());
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Address& a = probes[i];
    const auto want = model.lookup(a);
    if (want) {
      matched_entry[i] = static_cast<std::size_t>(
          std::lower_bound(entries.begin(), entries.end(), want->prefix,
                           [](const auto& e, const auto& p) { return e.first < p; }) -
          entries.begin());
    }
    const auto got = map.match(a);
    const std::string at = " at " + net::to_string(a) + ": ";
    if (!want) {
      if (got) return "match" + at + net::to_string(got->prefix) + ", expected none";
    } else if (!got) {
      return "match" + at + "none, expected " + net::to_string(want->prefix);
    } else if (got->prefix != want->prefix || got->value != want->value) {
      return "match" + at + net::to_string(got->prefix) + ", expected " +
             net::to_string(want->prefix);
    }
    const net::Prefix<Address>* prefix = got ? &got->prefix : nullptr;
    // lookup() gives the value, of this entry or an equal one of another.
    for (const auto* v : {map.lookup(a), values[i]}) {
      if (!want) {
        if (v != nullptr) return "lookup" + at + "a value, expected none";
      } else if (v == nullptr || !in_values(v) || *v != want->value) {
        return "lookup" + at + "not the value of match()";
      }
    }
    if (matched[i] != prefix) return "span match" + at + "not the prefix of match()";
  }

  // Built for matches alone, every lookup answers with the matched entry
  // itself, and the table is the same but for its index.
  const net::PrefixMap<Address, std::uint32_t> tries_only{pairs, net::PrefixMapIndex::Matches};
  std::vector<const std::uint32_t*> own(probes.size(), &unwritten);
  tries_only.lookup(probes, own);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const std::uint32_t* want = matched_entry[i] == entries.size()
                                    ? nullptr
                                    : tries_only.values().data() + matched_entry[i];
    if (tries_only.lookup(probes[i]) != want || own[i] != want) {
      return "lookup of the table of matches at " + net::to_string(probes[i]) +
             ": not the matched entry's value";
    }
  }
  if (!entries.empty() && tries_only.memory_bytes() >= map.memory_bytes()) {
    return "the table of matches is no smaller";
  }

  // The trie's span lookup as CPUs without the population count
  // instruction run it, which this one may never take otherwise.
  std::vector<net::Prefix<Address>> prefixes;
  for (const auto& e : entries) prefixes.push_back(e.first);
  const net::detail::PrefixTrie<Address> trie{prefixes, 0};
  std::vector<net::detail::EntryNumber> portable(probes.size());
  trie.template lookup_many<net::detail::PortableCount>(probes.data(), probes.size(),
                                                        portable.data());
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (portable[i] != trie.lookup(probes[i])) {
      return "portable span lookup at " + net::to_string(probes[i]) + ": not the lookup's answer";
    }
  }

  // The intervals on every path, by entry and by a value of five.
  if constexpr (std::is_same_v<Address, net::Ipv4Address>) {
    // By entry, with leaves of 32 bits past 2^16 of them; and by value,
    // answering through a table, with the first level of a small table,
    // of the widest (a large table's own paths) and of one between.
    const auto by_entry = [](std::size_t i) { return static_cast<net::detail::Label>(i + 1); };
    const auto by_value = [&](std::size_t i) {
      return static_cast<net::detail::Label>(entries[i].second % 5 + 1);
    };
    const std::vector<net::detail::Label> answers = {0, 11, 12, 13, 14, 15};
    for (const int bits : {0, 13, widest ? net::detail::Ipv4ValueTrie::kMaxDirectBits : 0}) {
      if (auto m = value_trie_mismatch(entries, probes, matched_entry, by_entry, {}, bits);
          !m.empty()) {
        return "by entry, " + std::to_string(bits) + " bits: " + m;
      }
      if (auto m = value_trie_mismatch(entries, probes, matched_entry, by_value, answers, bits);
          !m.empty()) {
        return "by value, " + std::to_string(bits) + " bits: " + m;
      }
    }
  }
  if constexpr (std::is_same_v<Address, net::Ipv6Address>) {
    if (auto m =
            ranges_mismatch(entries, probes, matched_entry,
                            [](std::size_t i) { return static_cast<net::detail::Label>(i + 1); });
        !m.empty()) {
      return "by entry: " + m;
    }
    if (auto m =
            ranges_mismatch(entries, probes, matched_entry,
                            [&](std::size_t i) {
                              return static_cast<net::detail::Label>(entries[i].second % 5 + 1);
                            });
        !m.empty()) {
      return "by value: " + m;
    }
  }
  return {};
}

// The scan model of `pairs`.
template <class Address>
struct ScanModel {
  const Pairs<Address>& pairs;

  [[nodiscard]] Pairs<Address> entries() const { return model_entries(pairs); }
  [[nodiscard]] std::optional<ModelAnswer<Address>> lookup(const Address& a) const {
    return model_lookup(pairs, a);
  }
};

// A model for tables too large to scan: each length's networks in a map of
// their masked addresses to the last value given, and a lookup that asks
// each length from the longest down. Still no trie and no leaf pushing.
template <class Address>
class LengthModel {
 public:
  static constexpr int kWidth = net::Prefix<Address>::kWidth;

  explicit LengthModel(const Pairs<Address>& pairs) {
    for (const auto& [prefix, value] : pairs) {
      const auto key = net::masked(prefix);
      by_length_[static_cast<std::size_t>(key.length())][number_of(key.address())] = value;
    }
  }

  [[nodiscard]] Pairs<Address> entries() const {
    Pairs<Address> out;
    for (int length = 0; length <= kWidth; ++length) {
      for (const auto& [at, value] : by_length_[static_cast<std::size_t>(length)]) {
        out.emplace_back(*net::make_prefix(address_of_number<Address>(at), length), value);
      }
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }

  [[nodiscard]] std::optional<ModelAnswer<Address>> lookup(const Address& a) const {
    for (int length = kWidth; length >= 0; --length) {
      const auto key = net::masked(*net::make_prefix(a, length));
      const auto& here = by_length_[static_cast<std::size_t>(length)];
      if (const auto it = here.find(number_of(key.address())); it != here.end()) {
        return ModelAnswer<Address>{key, it->second};
      }
    }
    return std::nullopt;
  }

 private:
  std::array<std::map<U128, std::uint32_t>, kWidth + 1> by_length_;
};

template <class Address>
std::string map_mismatch(const Pairs<Address>& pairs, const std::vector<Address>& probes,
                         bool widest = false) {
  return map_mismatch_with(ScanModel<Address>{pairs}, pairs, probes, widest);
}

}  // namespace zephryn::testing_support
