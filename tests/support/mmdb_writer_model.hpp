// A slow, plain model of the MaxMind DB writer, and the check of a
// written file against it, shared by the writer's tests and the fuzz
// target: the operations in order, and the record of an address the fold
// of those that hold it; the file's networks the runs of one record, each
// as its fewest prefixes; an address's prefix length the longest block
// around it inside its run (at most half the space, as a tree's root is
// a node). No tree, no collapsing of nodes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/mmdb_writer.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::testing_support {

namespace mmdb = net::mmdb;
using WriterU128 = unsigned __int128;

// An insert or a removal of a network, as numbers of the tree's addresses
// (IPv4 networks of an IPv6 tree below ::/96).
struct WriterOp {
  WriterU128 first = 0;
  WriterU128 last = 0;
  std::optional<mmdb::Data> record;  // none for a removal
  mmdb::Merge merge = mmdb::Merge::Replace;
};

inline mmdb::Data model_merged(const mmdb::Data& old, const mmdb::Data& incoming,
                               mmdb::Merge merge) {
  if (merge == mmdb::Merge::Replace || old.type() != mmdb::Type::Map ||
      incoming.type() != mmdb::Type::Map) {
    return incoming;
  }
  mmdb::Data::Map out = old.as_map();
  for (const mmdb::Data::Entry& e : incoming.as_map()) {
    auto same = std::ranges::find(out, e.key, &mmdb::Data::Entry::key);
    if (same == out.end()) {
      out.push_back(e);
    } else {
      same->value =
          merge == mmdb::Merge::Deep ? model_merged(same->value, e.value, merge) : e.value;
    }
  }
  return mmdb::Data::map(std::move(out));
}

inline std::optional<mmdb::Data> model_record(const std::vector<WriterOp>& ops, WriterU128 x) {
  std::optional<mmdb::Data> r;
  for (const WriterOp& op : ops) {
    if (x < op.first || x > op.last) continue;
    if (!op.record) {
      r.reset();
    } else {
      r = r ? model_merged(*r, *op.record, op.merge) : *op.record;
    }
  }
  return r;
}

template <class Address>
Address writer_address(WriterU128 n) {
  Address out;
  for (std::size_t i = 0; i < out.bytes.size(); ++i) {
    out.bytes[out.bytes.size() - 1 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  }
  return out;
}

// Empty when `db` holds what `ops` put in a tree of `Address`es: each
// run's record at its ends and at `extra` (a random offset into each), the
// prefix lengths, and the walk; else the first difference.
template <class Address, class Extra>
std::string writer_mismatch(const std::vector<WriterOp>& ops, const mmdb::Database& db,
                            Extra extra) {
  constexpr int kWidth = static_cast<int>(sizeof(Address::bytes) * 8);
  const WriterU128 top = ~WriterU128{0} >> (128 - kWidth);
  std::vector<WriterU128> cuts = {0};
  for (const WriterOp& op : ops) {
    cuts.push_back(op.first);
    if (op.last != top) cuts.push_back(op.last + 1);
  }
  std::ranges::sort(cuts);
  cuts.erase(std::ranges::unique(cuts).begin(), cuts.end());
  struct Run {
    WriterU128 first, last;
    std::optional<mmdb::Data> record;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const WriterU128 last = i + 1 < cuts.size() ? cuts[i + 1] - 1 : top;
    auto rec = model_record(ops, cuts[i]);
    if (!runs.empty() && runs.back().record == rec) {
      runs.back().last = last;
    } else {
      runs.push_back({cuts[i], last, std::move(rec)});
    }
  }
  for (const Run& run : runs) {
    const WriterU128 span = run.last - run.first;
    const WriterU128 random = extra();
    const WriterU128 inside = span == ~WriterU128{0} ? random : random % (span + 1);
    for (const WriterU128 x : {run.first, run.last, run.first + inside}) {
      const net::IpAddress at{writer_address<Address>(x)};
      const auto m = db.lookup(at);
      if (m.has_value() != run.record.has_value()) {
        return "at " + net::to_string(at) + (m ? ": a record, expected none" : ": none");
      }
      if (!m) continue;
      if (!(mmdb::Data::from(m->record) == *run.record))
        return "at " + net::to_string(at) + ": another record";
      // A tree's root is a node: no network is wider than half the space.
      int length = kWidth;
      while (length > 1) {
        const WriterU128 host = ~WriterU128{0} >> (128 - kWidth + length - 1);
        const WriterU128 lo = x & ~host;
        if (lo < run.first || (lo | host) > run.last) break;
        --length;
      }
      if (m->prefix_length != length) {
        return "at " + net::to_string(at) + ": length " + std::to_string(m->prefix_length) +
               ", expected " + std::to_string(length);
      }
    }
  }
  std::vector<std::pair<net::IpPrefix, mmdb::Data>> want;
  for (const Run& run : runs) {
    if (!run.record) continue;
    std::vector<net::Prefix<Address>> prefixes;
    (void)net::summarize_range(writer_address<Address>(run.first),
                               writer_address<Address>(run.last), std::back_inserter(prefixes));
    for (const auto& p : prefixes) {
      if (p.length() == 0) {
        // The whole space is the root's two halves.
        const WriterU128 half = WriterU128{1} << (kWidth - 1);
        want.emplace_back(net::IpPrefix{*net::make_prefix(writer_address<Address>(0), 1)},
                          *run.record);
        want.emplace_back(net::IpPrefix{*net::make_prefix(writer_address<Address>(half), 1)},
                          *run.record);
        continue;
      }
      want.emplace_back(net::IpPrefix{p}, *run.record);
    }
  }
  std::vector<std::pair<net::IpPrefix, mmdb::Data>> got;
  db.for_each_network([&](const net::IpPrefix& n, const mmdb::Value& v) {
    got.emplace_back(n, mmdb::Data::from(v));
  });
  if (got.size() != want.size()) {
    return "the walk has " + std::to_string(got.size()) + " networks, expected " +
           std::to_string(want.size());
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].first != want[i].first || !(got[i].second == want[i].second)) {
      return "the walk's network " + std::to_string(i) + " is " + net::to_string(got[i].first) +
             ", expected " + net::to_string(want[i].first);
    }
  }
  return {};
}

}  // namespace zephryn::testing_support
