// Readers of a table that takes changes, run beside its writer: built and
// run under ThreadSanitizer as well as in the other builds, where
// AddressSanitizer's leak check sees what the versions left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "prefix_map_model.hpp"
#include "zephryn/net/prefix_table.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net {
namespace {

using testing_support::TableMaker;

constexpr std::uint32_t kTagShift = 24;

// Contents that the writer switches the table between: each holds the
// default route of both families, so that every lookup finds something,
// and its values carry the content's number.
struct Contents {
  std::vector<IpPrefixMap<std::uint32_t>> frozen;
  std::vector<IpAddress> probes;

  explicit Contents(int count) {
    std::vector<std::vector<std::pair<IpPrefix, std::uint32_t>>> all;
    for (int k = 0; k < count; ++k) {
      TableMaker<Ipv4Address> m4{static_cast<std::uint64_t>(100 + k)};
      TableMaker<Ipv6Address> m6{static_cast<std::uint64_t>(200 + k)};
      std::vector<std::pair<IpPrefix, std::uint32_t>> pairs;
      const auto tag = static_cast<std::uint32_t>(k) << kTagShift;
      pairs.emplace_back(IpPrefix{Ipv4Prefix{}}, tag);
      pairs.emplace_back(IpPrefix{Ipv6Prefix{}}, tag);
      for (const auto& [p, v] : m4.table(300)) pairs.emplace_back(p, tag | (v & 0xffffffU));
      for (const auto& [p, v] : m6.table(300)) pairs.emplace_back(p, tag | (v & 0xffffffU));
      frozen.emplace_back(pairs);
      for (const auto& a : m4.probes(m4.table(50), 100)) probes.emplace_back(a);
      for (const auto& a : m6.probes(m6.table(50), 100)) probes.emplace_back(a);
    }
  }

  // The batch that turns content `from` into content `to`.
  [[nodiscard]] IpPrefixTable<std::uint32_t>::Batch switch_batch(std::size_t from,
                                                                 std::size_t to) const {
    IpPrefixTable<std::uint32_t>::Batch batch;
    for (const auto& [p, v] : frozen[from]) {
      if (!frozen[to].find(p)) batch.erase(p);
    }
    for (const auto& [p, v] : frozen[to]) batch.insert_or_assign(p, v);
    return batch;
  }
};

// "" when `got` is what content `k` answers for `a`.
std::string wrong(const Contents& c, const IpAddress& a, const IpPrefix& prefix,
                  std::uint32_t value) {
  const std::size_t k = value >> kTagShift;
  if (k >= c.frozen.size()) return "no such content";
  const auto want = c.frozen[k].match(a);
  if (!want || want->prefix != prefix || want->value != value) {
    return "an answer of no whole version for " + to_string(a);
  }
  return "";
}

TEST(PrefixTableThreads, ReadersSeeWholeVersionsWhileTheWriterChangesIt) {
  const Contents contents{3};
  IpPrefixTable<std::uint32_t> table{contents.frozen[0]};
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::string> first_failure(3);

  // Plain readers: each answer is a copy, of one version.
  const auto plain = [&](int id) {
    std::mt19937_64 random{static_cast<std::uint64_t>(id)};
    while (!done.load()) {
      const IpAddress& a = contents.probes[random() % contents.probes.size()];
      const auto m = table.match(a);
      const std::string w =
          m ? wrong(contents, a, m->prefix, m->value) : std::string{"nothing found"};
      if (!w.empty() && failures.fetch_add(1) == 0) first_failure[static_cast<std::size_t>(id)] = w;
    }
  };
  // A reader of snapshots: every answer of one is of the version it took,
  // the whole of it, and the same when asked again after more changes.
  const auto snapshots = [&](int id) {
    std::mt19937_64 random{static_cast<std::uint64_t>(id)};
    while (!done.load()) {
      const auto s = table.snapshot();
      const auto first = s.match(contents.probes[0]);
      const std::size_t k = first ? first->value >> kTagShift : contents.frozen.size();
      std::string w;
      if (k >= contents.frozen.size()) w = "a snapshot without its default route";
      if (w.empty() && s.size() != contents.frozen[k].size()) w = "a snapshot's size";
      std::size_t i = 0;
      for (const auto& [p, v] : s) {
        if (!w.empty()) break;
        const auto e = contents.frozen[k][i++];
        if (e.prefix != p || e.value != v) w = "a snapshot's entries";
      }
      for (int round = 0; round < 2 && w.empty(); ++round) {
        for (int j = 0; j < 200 && w.empty(); ++j) {
          const IpAddress& a = contents.probes[random() % contents.probes.size()];
          const auto m = s.match(a);
          if (!m || (m->value >> kTagShift) != k) {
            w = "a snapshot's answers of two versions";
          } else {
            w = wrong(contents, a, m->prefix, m->value);
          }
        }
        std::this_thread::yield();
      }
      if (!w.empty() && failures.fetch_add(1) == 0) first_failure[static_cast<std::size_t>(id)] = w;
    }
  };

  std::vector<std::thread> readers;
  readers.emplace_back(plain, 0);
  readers.emplace_back(plain, 1);
  readers.emplace_back(snapshots, 2);
  std::size_t at = 0;
  std::size_t most_kept = 0;
  for (int i = 0; i < 600; ++i) {
    const std::size_t to = (at + 1 + static_cast<std::size_t>(i) % 2) % contents.frozen.size();
    table.apply(contents.switch_batch(at, to));
    at = to;
    most_kept = std::max(most_kept, table.versions_kept());
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0) << first_failure[0] << first_failure[1] << first_failure[2];
  // How many old versions readers held back at most: not a bound (a reader
  // descheduled inside a lookup holds back every change meanwhile).
  RecordProperty("most_versions_kept", std::to_string(most_kept));
  // With no reader left, the next change frees every old version.
  table.insert_or_assign(IpPrefix{Ipv4Prefix{}}, 0);
  EXPECT_EQ(table.versions_kept(), 0U);
}

}  // namespace
}  // namespace zephryn::net
