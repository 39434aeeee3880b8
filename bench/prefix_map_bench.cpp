// The prefix tables side by side with the C libraries people use for the
// same lookups, on the same tables and the same arrays of addresses, in
// one process:
//
//   asn4      pyasn's IPv4 BGP table: ours against DPDK's rte_lpm and
//             rte_fib (DIR-24-8)
//   asn6      pyasn's IPv6 table: ours against rte_lpm6 and rte_fib6 (trie)
//   country   tor-geoipdb's countries: ours against libmaxminddb on an
//             .mmdb of the same table (MMDB_lookup_sockaddr, then the
//             country's iso_code read with MMDB_get_value)
//
// Where lookup() reads the value from the IPv6 intervals (asn6 and
// country), ours by match() beside it: the trie, as before them.
//
// Each on two arrays of addresses: uniformly random ones (IPv6: in
// 2000::/3, where the tables are) and random ones inside the table's
// prefixes (a prefix drawn uniformly, then an address in it); each peer's
// answer is checked against ours on every address of both before anything
// is timed. Then three ways, in rounds that take each contender in turn:
// one lookup at a time; the span lookup against the peer's bulk lookup
// (rte_*_lookup_bulk; libmaxminddb has none, so it is one at a time); and
// a dependent chain, where the next address depends on the last answer,
// which measures latency. The median of the rounds is reported, with
// lookups per second per core, the bytes each holds per prefix and the
// time each takes to build its table from the file's order.
//
// DPDK runs with --no-huge --no-pci: no hugepages, no devices (or with
// --hugepages DIR, a hugetlbfs mount with free pages, DPDK's own best
// set-up). Ours and DPDK both compile with DPDK's flags (-march=corei7).
//
// It also writes, for bench/prefix_map_radix.py, an array of addresses of
// the country table and our answers for them, and our time for them.
//
// usage: prefix_map_bench TABLE_DIR OUT_DIR [--smoke] [--hugepages DIR]
//                         [--only asn4|asn6|country]
//   TABLE_DIR  asn4.txt, asn6.txt, country.txt, country.mmdb (make_tables.py)
//   --smoke    few addresses and one round: the answers are checked, no
//              timing is judged
#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <rte_eal.h>
#include <rte_errno.h>
#include <rte_fib.h>
#include <rte_fib6.h>
#include <rte_lpm.h>
#include <rte_lpm6.h>
#include <rte_malloc.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "prefix_map_ways.hpp"
#include "zephryn/net/prefix_map.hpp"
#include "zephryn/net/prefix_table.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace {

namespace net = zephryn::net;
using Clock = std::chrono::steady_clock;

// What no address answers, in the answers compared across contenders.
constexpr std::uint64_t kNone = ~std::uint64_t{0};
// rte_fib's answer for no route: a next hop of 4 bytes keeps a bit of its
// own, so the largest it takes.
constexpr std::uint64_t kFibNone = 0x7fffffff;
using prefix_map_bench::Contender;
using prefix_map_bench::Country;
using prefix_map_bench::g_zero;
using prefix_map_bench::match_for;
using prefix_map_bench::ours_for;
using prefix_map_bench::plain_ours;
using prefix_map_bench::pointer_bits;

struct Options {
  std::filesystem::path tables;
  std::filesystem::path out;
  bool smoke = false;
  std::string hugepages;
  std::string only;  // one table's rows, or all
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "prefix_map_bench: %s\n", why.c_str());
  std::exit(1);
}

// ---- Tables

template <class P>
std::vector<std::pair<P, std::string>> read_table(const std::filesystem::path& path) {
  std::ifstream in{path};
  if (!in) fail(path.string() + ": cannot be read");
  std::vector<std::pair<P, std::string>> out;
  std::string prefix;
  std::string value;
  while (in >> prefix >> value) {
    const auto p = net::parse_ip_prefix(prefix);
    if (!p) fail(path.string() + ": not a prefix: " + prefix);
    if constexpr (std::is_same_v<P, net::IpPrefix>) {
      out.emplace_back(*p, value);
    } else {
      const auto* form = std::get_if<P>(&*p);
      if (form == nullptr) fail(path.string() + ": a prefix of the other family: " + prefix);
      out.emplace_back(*form, value);
    }
  }
  return out;
}

std::uint32_t as_number(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text));
}

std::uint64_t country_code(const char* text, std::size_t size) {
  if (size != 2) fail("a country code of other than two letters");
  return std::uint64_t{static_cast<unsigned char>(text[0])} << 8 |
         static_cast<unsigned char>(text[1]);
}

// ---- Addresses

template <class Address>
Address random_in(const net::Prefix<Address>& p, std::mt19937_64& r) {
  Address a = p.address();
  for (std::size_t i = 0; i < a.bytes.size(); ++i) {
    const int fixed = std::clamp(p.length() - static_cast<int>(8 * i), 0, 8);
    const auto keep = static_cast<std::uint8_t>(0xff00U >> fixed);
    a.bytes[i] = static_cast<std::uint8_t>((a.bytes[i] & keep) | (r() & ~keep & 0xffU));
  }
  return a;
}

template <class Address>
std::vector<Address> inside(const std::vector<net::Prefix<Address>>& prefixes, std::size_t n,
                            std::mt19937_64& r) {
  std::vector<Address> out(n);
  for (auto& a : out) a = random_in(prefixes[r() % prefixes.size()], r);
  return out;
}

template <class Address>
std::vector<Address> uniform(std::size_t n, std::mt19937_64& r) {
  const char* space = sizeof(Address::bytes) == 4 ? "0.0.0.0/0" : "2000::/3";
  const auto p = net::parse_ip_prefix(space);
  std::vector<Address> out(n);
  for (auto& a : out) a = random_in(std::get<net::Prefix<Address>>(*p), r);
  return out;
}

// ---- Timing

void time_side_by_side(std::vector<Contender>& contenders, std::size_t lookups, int rounds) {
  std::uint64_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    for (Contender& c : contenders) {
      const auto start = Clock::now();
      sink += c.run();
      const auto end = Clock::now();
      c.ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                     static_cast<double>(lookups));
    }
  }
  if (sink == 42) std::puts("");  // keeps the runs
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The contenders of a row are ours (built with DPDK's flags), ours built
// with -O3 alone, ours by match, then the peers. A row is two lines: ours
// against ours by match and the peers, then ours -O3 against the peers.
void report(const std::string& row, std::vector<Contender>& contenders) {
  const auto line = [&](const std::string& name, std::size_t base, std::size_t first) {
    const double ours = median(contenders[base].ns);
    std::printf("%-38s ours %7.2f ns %6.1f M/s", name.c_str(), ours, 1e3 / ours);
    for (std::size_t i = first; i < contenders.size(); ++i) {
      const double peer = median(contenders[i].ns);
      std::printf(" | %s %.2f ns, ours %.2fx", contenders[i].name.c_str(), peer, peer / ours);
    }
    std::printf("\n");
  };
  line(row, 0, 2);
  line(row + ", -O3", 1, 3);
}

// The answers of `answer` for every address, against ours.
template <class Address, class Answer>
void check(const std::string& what, const std::vector<Address>& addresses,
           const std::vector<std::uint64_t>& ours, Answer answer) {
  std::size_t wrong = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (answer(i) != ours[i] && wrong++ == 0) first = i;
  }
  if (wrong != 0) {
    fail(what + ": " + std::to_string(wrong) + " answers differ from ours, the first at " +
         net::to_string(addresses[first]));
  }
}

std::size_t dpdk_heap_bytes() {
  rte_malloc_socket_stats stats{};
  if (rte_malloc_get_socket_stats(0, &stats) != 0) fail("rte_malloc_get_socket_stats failed");
  return stats.heap_allocsz_bytes;
}

void print_build(const std::string& name, double ms, std::size_t bytes, std::size_t prefixes) {
  std::printf("  build %-12s %9.1f ms  %10zu bytes, %6.1f bytes a prefix\n", name.c_str(), ms,
              bytes, static_cast<double>(bytes) / static_cast<double>(prefixes));
}

template <class F>
double ms_of(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the three ways over each array of addresses: `make(addresses)`
// gives the contenders' runs for one way.
template <class Address, class Make>
void rows(const std::string& table,
          const std::vector<std::pair<std::string, std::vector<Address>>>& sets, int rounds,
          Make make) {
  for (const auto& [set_name, addresses] : sets) {
    for (const char* way : {"one at a time", "span/bulk", "chain"}) {
      std::vector<Contender> contenders = make(addresses, std::string{way});
      time_side_by_side(contenders, addresses.size(), rounds);
      report(table + " " + set_name + ", " + way, contenders);
    }
  }
}

// ---- Tables that take changes

// The cores this process may run on, as they were before DPDK pinned it
// to one: the reader threads of the rows below run on the others.
cpu_set_t g_allowed;

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// A peer's single changes, by index into the table's pairs: 0 on success.
struct ChangePeer {
  std::string name;
  std::function<int(std::size_t)> erase;
  std::function<int(std::size_t)> add;
};

// One change at a time into the full table: each of `picks` erased, then
// inserted again, each call timed. Prints the median and 99th percentile.
void time_changes(const std::string& name, const std::vector<std::size_t>& picks,
                  const std::function<int(std::size_t)>& erase,
                  const std::function<int(std::size_t)>& add) {
  std::vector<double> erase_ns;
  std::vector<double> add_ns;
  for (const std::size_t i : picks) {
    const auto t0 = Clock::now();
    const int e = erase(i);
    const auto t1 = Clock::now();
    const int a = add(i);
    const auto t2 = Clock::now();
    if (e != 0 || a != 0) {
      // A peer's table built as small as it fits (rte_fib6's groups) may
      // have no room to add back what it took out: its row says so.
      std::printf("  one change %-10s failed at change %zu: %d, %d\n", name.c_str(),
                  erase_ns.size(), e, a);
      return;
    }
    erase_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    add_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  std::printf(
      "  one change %-10s insert median %6.3f us p99 %7.3f us | erase median %6.3f us p99 %7.3f "
      "us\n",
      name.c_str(), percentile(add_ns, 0.5) / 1e3, percentile(add_ns, 0.99) / 1e3,
      percentile(erase_ns, 0.5) / 1e3, percentile(erase_ns, 0.99) / 1e3);
}

// The updatable table on the pairs of a family's table: its build and
// memory against the frozen one's, single changes against DPDK's, a
// replayed stream of withdrawals and announcements, a batch that replaces
// the whole table, and lookups alone and beside a writer.
template <class Address>
void change_rows(const std::string& table_name,
                 const std::vector<std::pair<net::Prefix<Address>, std::uint32_t>>& pairs,
                 const net::PrefixMap<Address, std::uint32_t>& frozen, double frozen_ms,
                 const std::vector<ChangePeer>& peers, std::size_t n, int rounds, bool smoke) {
  using Table = net::PrefixTable<Address, std::uint32_t>;
  std::printf("%s, the table that takes changes:\n", table_name.c_str());
  std::unique_ptr<Table> table;
  const double build_ms = ms_of([&] { table = std::make_unique<Table>(pairs); });
  std::printf(
      "  build %-12s %9.1f ms  %10zu bytes; %.2fx the frozen build's time, %.2fx its memory\n",
      "updatable", build_ms, table->memory_bytes(), build_ms / frozen_ms,
      static_cast<double>(table->memory_bytes()) / static_cast<double>(frozen.memory_bytes()));

  std::mt19937_64 r{11};
  std::vector<std::size_t> picks(smoke ? 200 : 20000);
  for (auto& i : picks) i = r() % pairs.size();
  time_changes(
      "ours", picks, [&](std::size_t i) { return table->erase(pairs[i].first) ? 0 : 1; },
      [&](std::size_t i) {
        return table->insert_or_assign(pairs[i].first, pairs[i].second) ? 0 : 1;
      });
  for (const ChangePeer& peer : peers) time_changes(peer.name, picks, peer.erase, peer.add);

  std::vector<net::Prefix<Address>> prefixes;
  for (const auto& [p, v] : pairs) prefixes.push_back(p);
  const std::vector<Address> addresses = inside(prefixes, n, r);
  const auto same_as_frozen = [&](const char* when) {
    const auto s = table->snapshot();
    for (const Address& a : addresses) {
      const std::uint32_t* x = s.lookup(a);
      const std::uint32_t* y = frozen.lookup(a);
      if ((x == nullptr) != (y == nullptr) || (x != nullptr && *x != *y)) {
        fail(table_name + ": the updatable table differs from the frozen one " + when + " at " +
             net::to_string(a));
      }
    }
  };
  same_as_frozen("after the single changes");

  // The stream: batch j withdraws its own prefixes and announces again
  // those that batch j - 1 withdrew, so that the table stays near full.
  const std::size_t per = smoke ? 100 : 1000;
  const std::size_t count = smoke ? 10 : 100;
  std::vector<typename Table::Batch> stream(count + 1);
  std::vector<std::size_t> withdrawn;
  for (std::size_t j = 0; j <= count; ++j) {
    std::vector<std::size_t> now(per / 2);
    for (auto& i : now) i = r() % pairs.size();
    if (j == count) now.clear();  // the last one only announces again
    for (const std::size_t i : now) stream[j].erase(pairs[i].first);
    for (const std::size_t i : withdrawn)
      stream[j].insert_or_assign(pairs[i].first, pairs[i].second);
    withdrawn = now;
  }
  const double replay_ms = ms_of([&] {
    for (const auto& batch : stream) table->apply(batch);
  });
  std::printf("  replay    %zu batches of %zu changes: %.0f changes/s\n", count, per,
              static_cast<double>(count * per) / (replay_ms / 1e3));
  same_as_frozen("after the stream");

  typename Table::Batch whole;
  for (const auto& [p, v] : pairs) whole.insert_or_assign(p, v ^ 1U);
  const double whole_ms = ms_of([&] { table->apply(whole); });
  std::printf("  replace   the whole table in one batch: %.1f ms, %.2fx the updatable build\n",
              whole_ms, whole_ms / build_ms);
  typename Table::Batch back;
  for (const auto& [p, v] : pairs) back.insert_or_assign(p, v);
  table->apply(back);

  // Lookups: the frozen table, a snapshot, and the table itself (a copy
  // in a read section), one at a time.
  std::vector<Contender> contenders;
  contenders.push_back({"frozen", [&] {
                          std::uint64_t sum = 0;
                          for (const Address& a : addresses) {
                            const std::uint32_t* v = frozen.lookup(a);
                            sum += v == nullptr ? 0 : *v;
                          }
                          return sum;
                        }});
  const auto held = table->snapshot();
  contenders.push_back({"snapshot", [&] {
                          std::uint64_t sum = 0;
                          for (const Address& a : addresses) {
                            const std::uint32_t* v = held.lookup(a);
                            sum += v == nullptr ? 0 : *v;
                          }
                          return sum;
                        }});
  contenders.push_back({"table", [&] {
                          std::uint64_t sum = 0;
                          for (const Address& a : addresses) sum += table->lookup(a).value_or(0);
                          return sum;
                        }});
  time_side_by_side(contenders, addresses.size(), rounds);
  const double frozen_ns = median(contenders[0].ns);
  std::printf(
      "  lookups   inside, one at a time: frozen %.2f ns | snapshot %.2f ns, %.2fx | "
      "table %.2f ns, %.2fx\n",
      frozen_ns, median(contenders[1].ns), frozen_ns / median(contenders[1].ns),
      median(contenders[2].ns), frozen_ns / median(contenders[2].ns));

  // Three readers, on cores other than the writer's, looking up for a
  // while: alone, then while the writer replays the stream over and over.
  const auto readers_rate = [&](bool writing) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        sched_setaffinity(0, sizeof g_allowed, &g_allowed);
        std::uint64_t mine = 0;
        std::uint64_t sum = 0;
        std::size_t at = static_cast<std::size_t>(t) * 7919 % addresses.size();
        while (!stop.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 1024; ++k) {
            sum += table->lookup(addresses[at]).value_or(0);
            at = at + 1 == addresses.size() ? 0 : at + 1;
          }
          mine += 1024;
        }
        done += mine + (sum == 42 ? 1 : 0);
      });
    }
    const auto start = Clock::now();
    const auto window = std::chrono::milliseconds(smoke ? 50 : 1000);
    std::size_t batches = 0;
    while (Clock::now() - start < window) {
      if (writing) {
        table->apply(stream[batches % stream.size()]);
        ++batches;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    stop = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& t : threads) t.join();
    return static_cast<double>(done.load()) / seconds;
  };
  const double alone = readers_rate(false);
  const double beside = readers_rate(true);
  std::printf("  readers   3 threads: alone %.1f M lookups/s | beside the writer %.1f M/s, %.2fx\n",
              alone / 1e6, beside / 1e6, beside / alone);
}

// ---- IPv4, pyasn

void asn4(const Options& options, std::size_t n, int rounds) {
  const auto table = read_table<net::Ipv4Prefix>(options.tables / "asn4.txt");
  std::vector<std::pair<net::Ipv4Prefix, std::uint32_t>> pairs;
  for (const auto& [p, v] : table) pairs.emplace_back(p, as_number(v));
  std::printf("asn4: %zu prefixes\n", pairs.size());

  net::Ipv4PrefixMap<std::uint32_t> ours;
  const double ours_ms = ms_of([&] { ours = net::Ipv4PrefixMap<std::uint32_t>{pairs}; });
  print_build("ours", ours_ms, ours.memory_bytes(), pairs.size());
  std::vector<std::pair<net::Ipv4Prefix, std::uint32_t>> shuffled = pairs;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64{4});
  const double shuffled_ms = ms_of([&] { net::Ipv4PrefixMap<std::uint32_t>{shuffled}; });
  std::printf("  build %-12s %9.1f ms  (the same pairs shuffled)\n", "ours", shuffled_ms);

  // tbl8 groups: one for each /24 that holds a longer prefix.
  std::set<std::uint32_t> groups;
  for (const auto& [p, v] : pairs) {
    if (p.length() > 24) groups.insert(net::detail::bits_of(p.address()) >> 8);
    if (v >= 1U << 24) fail("an AS number past rte_lpm's 24-bit next hop");
  }
  const auto tbl8s = static_cast<std::uint32_t>(groups.size() + 16);
  std::size_t before = dpdk_heap_bytes();
  rte_lpm* lpm = nullptr;
  const double lpm_ms = ms_of([&] {
    rte_lpm_config config{static_cast<std::uint32_t>(pairs.size()), tbl8s, 0};
    lpm = rte_lpm_create("asn4", 0, &config);
    if (lpm == nullptr) fail(std::string{"rte_lpm_create: "} + rte_strerror(rte_errno));
    for (const auto& [p, v] : pairs) {
      if (rte_lpm_add(lpm, net::detail::bits_of(p.address()), static_cast<std::uint8_t>(p.length()),
                      v) != 0) {
        fail("rte_lpm_add failed");
      }
    }
  });
  print_build("rte_lpm", lpm_ms, dpdk_heap_bytes() - before, pairs.size());
  before = dpdk_heap_bytes();
  rte_fib* fib = nullptr;
  const double fib_ms = ms_of([&] {
    rte_fib_conf config{};
    config.type = RTE_FIB_DIR24_8;
    config.default_nh = kFibNone;
    config.max_routes = static_cast<int>(pairs.size());
    config.dir24_8.nh_sz = RTE_FIB_DIR24_8_4B;
    config.dir24_8.num_tbl8 = tbl8s;
    fib = rte_fib_create("asn4fib", 0, &config);
    if (fib == nullptr) fail(std::string{"rte_fib_create: "} + rte_strerror(rte_errno));
    for (const auto& [p, v] : pairs) {
      if (rte_fib_add(fib, net::detail::bits_of(p.address()), static_cast<std::uint8_t>(p.length()),
                      v) != 0) {
        fail("rte_fib_add failed");
      }
    }
  });
  print_build("rte_fib", fib_ms, dpdk_heap_bytes() - before, pairs.size());
  // Its scalar lookup, and the AVX-512 one where DPDK takes it (started
  // with --force-max-simd-bitwidth=512, on a CPU that has it).
  std::vector<std::pair<std::string, rte_fib_lookup_type>> fib_lookups = {
      {"rte_fib", RTE_FIB_LOOKUP_DIR24_8_SCALAR_MACRO}};
  if (rte_fib_select_lookup(fib, RTE_FIB_LOOKUP_DIR24_8_VECTOR_AVX512) == 0) {
    fib_lookups.emplace_back("rte_fib AVX-512", RTE_FIB_LOOKUP_DIR24_8_VECTOR_AVX512);
  }

  std::mt19937_64 r{1};
  const std::vector<net::Ipv4Prefix> prefixes(ours.prefixes().begin(), ours.prefixes().end());
  const std::vector<std::pair<std::string, std::vector<net::Ipv4Address>>> sets = {
      {"uniform", uniform<net::Ipv4Address>(n, r)}, {"inside", inside(prefixes, n, r)}};

  for (const auto& [set_name, addresses] : sets) {
    std::vector<std::uint32_t> hosts(addresses.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) hosts[i] = net::detail::bits_of(addresses[i]);
    std::vector<std::uint64_t> answers(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const auto* v = ours.lookup(addresses[i]);
      answers[i] = v == nullptr ? kNone : *v;
    }
    check("rte_lpm " + set_name, addresses, answers, [&](std::size_t i) {
      std::uint32_t hop = 0;
      return rte_lpm_lookup(lpm, hosts[i], &hop) == 0 ? std::uint64_t{hop} : kNone;
    });
    for (const auto& [name, type] : fib_lookups) {
      rte_fib_select_lookup(fib, type);
      std::vector<std::uint64_t> hops(hosts.size());
      rte_fib_lookup_bulk(fib, hosts.data(), hops.data(), static_cast<int>(hosts.size()));
      check(name + " " + set_name, addresses, answers,
            [&](std::size_t i) { return hops[i] == kFibNone ? kNone : hops[i]; });
    }
  }
  std::printf("  rte_lpm and %s answer as ours on every address\n",
              fib_lookups.size() == 2 ? "rte_fib's two lookups" : "rte_fib");

  if (options.only != "changes")
    rows<net::Ipv4Address>("asn4", sets, rounds,
                           [&](const std::vector<net::Ipv4Address>& a, const std::string& way) {
                             auto hosts = std::make_shared<std::vector<std::uint32_t>>(a.size());
                             for (std::size_t i = 0; i < a.size(); ++i) {
                               (*hosts)[i] = net::detail::bits_of(a[i]);
                             }
                             const std::size_t mask = a.size() - 1;  // a power of two
                             std::vector<Contender> c;
                             c.push_back(ours_for(ours, a, way, pointer_bits));
                             c.push_back(plain_ours(ours, a, way));
                             c.push_back(match_for(ours, a, way, pointer_bits));
                             if (way == "one at a time") {
                               c.emplace_back("rte_lpm", [&, hosts] {
                                 std::uint64_t sum = 0;
                                 std::uint32_t hop = 0;
                                 for (const std::uint32_t x : *hosts) {
                                   rte_lpm_lookup(lpm, x, &hop);
                                   sum += hop;
                                 }
                                 return sum;
                               });
                             } else if (way == "span/bulk") {
                               c.emplace_back("rte_lpm", [&, hosts] {
                                 std::uint64_t sum = 0;
                                 std::uint32_t hops[64];
                                 for (std::size_t i = 0; i < hosts->size(); i += 64) {
                                   rte_lpm_lookup_bulk(lpm, hosts->data() + i, hops, 64);
                                   for (const auto h : hops) sum += h;
                                 }
                                 return sum;
                               });
                               for (const auto& [name, type] : fib_lookups) {
                                 c.emplace_back(name, [&, hosts, type] {
                                   rte_fib_select_lookup(fib, type);
                                   std::uint64_t sum = 0;
                                   std::uint64_t hops[64];
                                   for (std::size_t i = 0; i < hosts->size(); i += 64) {
                                     rte_fib_lookup_bulk(fib, hosts->data() + i, hops, 64);
                                     for (const auto h : hops) sum += h;
                                   }
                                   return sum;
                                 });
                               }
                             } else {
                               c.emplace_back("rte_lpm", [&, hosts, mask] {
                                 std::size_t at = 0;
                                 for (std::size_t i = 0; i < hosts->size(); ++i) {
                                   std::uint32_t hop = 0;
                                   rte_lpm_lookup(lpm, (*hosts)[at], &hop);
                                   at = (i + 1 + (hop & g_zero)) & mask;
                                 }
                                 return std::uint64_t{at};
                               });
                             }
                             return c;
                           });
  const auto bits = [&](std::size_t i) { return net::detail::bits_of(pairs[i].first.address()); };
  const auto depth = [&](std::size_t i) {
    return static_cast<std::uint8_t>(pairs[i].first.length());
  };
  change_rows<net::Ipv4Address>(
      "asn4", pairs, ours, ours_ms,
      {{"rte_lpm", [&](std::size_t i) { return rte_lpm_delete(lpm, bits(i), depth(i)); },
        [&](std::size_t i) { return rte_lpm_add(lpm, bits(i), depth(i), pairs[i].second); }},
       {"rte_fib", [&](std::size_t i) { return rte_fib_delete(fib, bits(i), depth(i)); },
        [&](std::size_t i) { return rte_fib_add(fib, bits(i), depth(i), pairs[i].second); }}},
      n, rounds, options.smoke);
  rte_fib_free(fib);
  rte_lpm_free(lpm);
}

// ---- IPv6, pyasn

void asn6(const Options& options, std::size_t n, int rounds) {
  const auto table = read_table<net::Ipv6Prefix>(options.tables / "asn6.txt");
  std::vector<std::pair<net::Ipv6Prefix, std::uint32_t>> pairs;
  for (const auto& [p, v] : table) pairs.emplace_back(p, as_number(v));
  std::printf("asn6: %zu prefixes\n", pairs.size());

  net::Ipv6PrefixMap<std::uint32_t> ours;
  const double ours_ms = ms_of([&] { ours = net::Ipv6PrefixMap<std::uint32_t>{pairs}; });
  print_build("ours", ours_ms, ours.memory_bytes(), pairs.size());

  // tbl8 groups: one for each distinct path of 8 bits past the first 24
  // that a prefix goes through.
  std::set<std::pair<int, net::detail::Uint128>> groups;
  for (const auto& [p, v] : pairs) {
    for (int level = 24; level < p.length(); level += 8) {
      groups.insert({level, net::detail::bits_of(p.address()) >> (128 - level)});
    }
    if (v >= 1U << 21) fail("an AS number past rte_lpm6's 21-bit next hop");
  }
  const auto tbl8s = static_cast<std::uint32_t>(groups.size() + 16);
  std::size_t before = dpdk_heap_bytes();
  rte_lpm6* lpm = nullptr;
  const double lpm_ms = ms_of([&] {
    rte_lpm6_config config{static_cast<std::uint32_t>(pairs.size()), tbl8s, 0};
    lpm = rte_lpm6_create("asn6", 0, &config);
    if (lpm == nullptr) fail(std::string{"rte_lpm6_create: "} + rte_strerror(rte_errno));
    for (const auto& [p, v] : pairs) {
      if (rte_lpm6_add(lpm, p.address().bytes.data(), static_cast<std::uint8_t>(p.length()), v) !=
          0) {
        fail("rte_lpm6_add failed");
      }
    }
  });
  print_build("rte_lpm6", lpm_ms, dpdk_heap_bytes() - before, pairs.size());
  // rte_fib6 takes its tbl8 groups otherwise: from the estimate up,
  // doubling until the table fits, the last try's time and memory kept.
  rte_fib6* fib = nullptr;
  double fib_ms = 0;
  for (std::uint32_t fib_tbl8s = tbl8s; fib == nullptr; fib_tbl8s *= 2) {
    before = dpdk_heap_bytes();
    fib_ms = ms_of([&] {
      rte_fib6_conf config{};
      config.type = RTE_FIB6_TRIE;
      config.default_nh = kFibNone;
      config.max_routes = static_cast<int>(pairs.size());
      config.trie.nh_sz = RTE_FIB6_TRIE_4B;
      config.trie.num_tbl8 = fib_tbl8s;
      fib = rte_fib6_create("asn6fib", 0, &config);
      if (fib == nullptr) fail(std::string{"rte_fib6_create: "} + rte_strerror(rte_errno));
      for (const auto& [p, v] : pairs) {
        const int e =
            rte_fib6_add(fib, p.address().bytes.data(), static_cast<std::uint8_t>(p.length()), v);
        if (e == -ENOSPC) {
          rte_fib6_free(fib);
          fib = nullptr;
          return;
        }
        if (e != 0)
          fail("rte_fib6_add: " + std::string{rte_strerror(-e)} + " at " + net::to_string(p));
      }
    });
  }
  print_build("rte_fib6", fib_ms, dpdk_heap_bytes() - before, pairs.size());
  std::vector<std::pair<std::string, rte_fib6_lookup_type>> fib_lookups = {
      {"rte_fib6", RTE_FIB6_LOOKUP_TRIE_SCALAR}};
  if (rte_fib6_select_lookup(fib, RTE_FIB6_LOOKUP_TRIE_VECTOR_AVX512) == 0) {
    fib_lookups.emplace_back("rte_fib6 AVX-512", RTE_FIB6_LOOKUP_TRIE_VECTOR_AVX512);
  }

  std::mt19937_64 r{2};
  const std::vector<net::Ipv6Prefix> prefixes(ours.prefixes().begin(), ours.prefixes().end());
  const std::vector<std::pair<std::string, std::vector<net::Ipv6Address>>> sets = {
      {"uniform", uniform<net::Ipv6Address>(n, r)}, {"inside", inside(prefixes, n, r)}};

  for (const auto& [set_name, addresses] : sets) {
    std::vector<std::uint64_t> answers(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const auto* v = ours.lookup(addresses[i]);
      answers[i] = v == nullptr ? kNone : *v;
    }
    check("rte_lpm6 " + set_name, addresses, answers, [&](std::size_t i) {
      std::uint32_t hop = 0;
      return rte_lpm6_lookup(lpm, addresses[i].bytes.data(), &hop) == 0 ? std::uint64_t{hop}
                                                                        : kNone;
    });
    for (const auto& [name, type] : fib_lookups) {
      rte_fib6_select_lookup(fib, type);
      std::vector<std::uint64_t> hops(addresses.size());
      rte_fib6_lookup_bulk(
          fib,
          reinterpret_cast<std::uint8_t(*)[16]>(const_cast<net::Ipv6Address*>(addresses.data())),
          hops.data(), static_cast<int>(addresses.size()));
      check(name + " " + set_name, addresses, answers,
            [&](std::size_t i) { return hops[i] == kFibNone ? kNone : hops[i]; });
    }
  }
  std::printf("  rte_lpm6 and %s answer as ours on every address\n",
              fib_lookups.size() == 2 ? "rte_fib6's two lookups" : "rte_fib6");

  if (options.only != "changes")
    rows<net::Ipv6Address>(
        "asn6", sets, rounds, [&](const std::vector<net::Ipv6Address>& a, const std::string& way) {
          // Ipv6Address is 16 bytes in network order, as DPDK takes them.
          auto* raw =
              reinterpret_cast<std::uint8_t(*)[16]>(const_cast<net::Ipv6Address*>(a.data()));
          const std::size_t mask = a.size() - 1;
          std::vector<Contender> c;
          c.push_back(ours_for(ours, a, way, pointer_bits));
          c.push_back(plain_ours(ours, a, way));
          c.push_back(match_for(ours, a, way, pointer_bits));
          if (way == "one at a time") {
            c.emplace_back("rte_lpm6", [&, raw] {
              std::uint64_t sum = 0;
              std::uint32_t hop = 0;
              for (std::size_t i = 0; i < a.size(); ++i) {
                rte_lpm6_lookup(lpm, raw[i], &hop);
                sum += hop;
              }
              return sum;
            });
          } else if (way == "span/bulk") {
            c.emplace_back("rte_lpm6", [&, raw] {
              std::uint64_t sum = 0;
              std::int32_t hops[64];
              for (std::size_t i = 0; i < a.size(); i += 64) {
                rte_lpm6_lookup_bulk_func(lpm, raw + i, hops, 64);
                for (const auto h : hops) sum += static_cast<std::uint32_t>(h);
              }
              return sum;
            });
            for (const auto& [name, type] : fib_lookups) {
              c.emplace_back(name, [&, raw, type] {
                rte_fib6_select_lookup(fib, type);
                std::uint64_t sum = 0;
                std::uint64_t hops[64];
                for (std::size_t i = 0; i < a.size(); i += 64) {
                  rte_fib6_lookup_bulk(fib, raw + i, hops, 64);
                  for (const auto h : hops) sum += h;
                }
                return sum;
              });
            }
          } else {
            c.emplace_back("rte_lpm6", [&, raw, mask] {
              std::size_t at = 0;
              for (std::size_t i = 0; i < a.size(); ++i) {
                std::uint32_t hop = 0;
                rte_lpm6_lookup(lpm, raw[at], &hop);
                at = (i + 1 + (hop & g_zero)) & mask;
              }
              return std::uint64_t{at};
            });
          }
          return c;
        });
  const auto bytes = [&](std::size_t i) { return pairs[i].first.address().bytes.data(); };
  const auto depth = [&](std::size_t i) {
    return static_cast<std::uint8_t>(pairs[i].first.length());
  };
  change_rows<net::Ipv6Address>(
      "asn6", pairs, ours, ours_ms,
      {{"rte_lpm6", [&](std::size_t i) { return rte_lpm6_delete(lpm, bytes(i), depth(i)); },
        [&](std::size_t i) { return rte_lpm6_add(lpm, bytes(i), depth(i), pairs[i].second); }},
       {"rte_fib6", [&](std::size_t i) { return rte_fib6_delete(fib, bytes(i), depth(i)); },
        [&](std::size_t i) { return rte_fib6_add(fib, bytes(i), depth(i), pairs[i].second); }}},
      n, rounds, options.smoke);
  rte_fib6_free(fib);
  rte_lpm6_free(lpm);
}

// ---- Countries, tor-geoipdb

sockaddr_storage sockaddr_of(const net::IpAddress& a) {
  sockaddr_storage s{};
  if (const auto* v4 = std::get_if<net::Ipv4Address>(&a)) {
    auto* in = reinterpret_cast<sockaddr_in*>(&s);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, v4->bytes.data(), 4);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, std::get<net::Ipv6Address>(a).bytes.data(), 16);
  }
  return s;
}

// The country code the database gives, read from the mapped file.
std::uint64_t mmdb_country(const MMDB_s& db, const sockaddr_storage& s, const char** code) {
  int error = 0;
  MMDB_lookup_result_s result =
      MMDB_lookup_sockaddr(&db, reinterpret_cast<const sockaddr*>(&s), &error);
  if (error != MMDB_SUCCESS || !result.found_entry) return kNone;
  MMDB_entry_data_s data{};
  if (MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS ||
      !data.has_data) {
    return kNone;
  }
  *code = data.utf8_string;
  return country_code(data.utf8_string, data.data_size);
}

void country(const Options& options, std::size_t n, int rounds) {
  const auto table = read_table<net::IpPrefix>(options.tables / "country.txt");
  std::vector<std::pair<net::IpPrefix, Country>> pairs;
  for (const auto& [p, v] : table) {
    if (v.size() != 2) fail("a country code of other than two letters: " + v);
    pairs.emplace_back(p, Country{v[0], v[1]});
  }
  std::printf("country: %zu prefixes\n", pairs.size());
  net::IpPrefixMap<Country> ours;
  const double ours_ms = ms_of([&] { ours = net::IpPrefixMap<Country>{pairs}; });
  print_build("ours", ours_ms, ours.memory_bytes(), pairs.size());

  const std::string mmdb_path = (options.tables / "country.mmdb").string();
  MMDB_s db{};
  if (MMDB_open(mmdb_path.c_str(), MMDB_MODE_MMAP, &db) != MMDB_SUCCESS) {
    fail(mmdb_path + ": MMDB_open failed");
  }
  std::printf("  %-18s %21zu bytes, %6.1f bytes a prefix (the file, mapped)\n", "libmaxminddb",
              static_cast<std::size_t>(db.file_size),
              static_cast<double>(db.file_size) / static_cast<double>(pairs.size()));

  std::mt19937_64 r{3};
  std::vector<net::Ipv4Prefix> v4;
  std::vector<net::Ipv6Prefix> v6;
  for (const net::IpPrefix& p : ours.prefixes()) {
    if (const auto* form = std::get_if<net::Ipv4Prefix>(&p)) {
      v4.push_back(*form);
    } else {
      v6.push_back(std::get<net::Ipv6Prefix>(p));
    }
  }
  const auto widened = [](const auto& addresses) {
    return std::vector<net::IpAddress>(addresses.begin(), addresses.end());
  };
  const std::vector<std::pair<std::string, std::vector<net::IpAddress>>> sets = {
      {"v4 uniform", widened(uniform<net::Ipv4Address>(n, r))},
      {"v4 inside", widened(inside(v4, n, r))},
      {"v6 uniform", widened(uniform<net::Ipv6Address>(n, r))},
      {"v6 inside", widened(inside(v6, n, r))}};

  for (const auto& [set_name, addresses] : sets) {
    std::vector<std::uint64_t> answers(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const auto* v = ours.lookup(addresses[i]);
      answers[i] = v == nullptr ? kNone : country_code(v->data(), 2);
    }
    check("libmaxminddb " + set_name, addresses, answers, [&](std::size_t i) {
      const char* code = nullptr;
      return mmdb_country(db, sockaddr_of(addresses[i]), &code);
    });
  }
  std::printf("  libmaxminddb answers as ours on every address\n");

  // For py-radix: the first of the v4 and v6 arrays inside the prefixes,
  // with our answers and our time for them.
  {
    std::ofstream probes{options.out / "country_probes.txt"};
    std::ofstream answers{options.out / "country_answers.txt"};
    const std::size_t each = std::min<std::size_t>(n, 1 << 18);
    std::vector<net::IpAddress> mixed;
    for (const auto* set : {&sets[1].second, &sets[3].second}) {
      mixed.insert(mixed.end(), set->begin(), set->begin() + static_cast<std::ptrdiff_t>(each));
    }
    for (const auto& a : mixed) {
      const auto* v = ours.lookup(a);
      probes << net::to_string(a) << '\n';
      answers << (v == nullptr ? std::string{"-"} : std::string{v->data(), 2}) << '\n';
    }
    std::vector<Contender> c;
    c.emplace_back("ours", [&] {
      std::uint64_t sum = 0;
      for (const auto& x : mixed) sum += static_cast<unsigned char>((*ours.lookup(x))[0]);
      return sum;
    });
    time_side_by_side(c, mixed.size(), rounds);
    std::printf("  ours on py-radix's addresses: %.2f ns a lookup\n", median(c.front().ns));
    std::ofstream{options.out / "country_ours_ns.txt"} << median(c.front().ns) << '\n';
  }

  rows<net::IpAddress>("country", sets, rounds,
                       [&](const std::vector<net::IpAddress>& a, const std::string& way) {
                         auto sockets = std::make_shared<std::vector<sockaddr_storage>>();
                         for (const auto& x : a) sockets->push_back(sockaddr_of(x));
                         const std::size_t mask = a.size() - 1;
                         std::vector<Contender> c;
                         const auto letter = prefix_map_bench::country_letter;
                         c.push_back(ours_for(ours, a, way, letter));
                         c.push_back(plain_ours(ours, a, way));
                         c.push_back(match_for(ours, a, way, letter));
                         if (way == "one at a time" || way == "span/bulk") {
                           c.emplace_back("libmaxminddb", [&, sockets] {
                             std::uint64_t sum = 0;
                             for (const auto& s : *sockets) {
                               const char* code = nullptr;
                               if (mmdb_country(db, s, &code) != kNone) {
                                 sum += static_cast<unsigned char>(code[0]);
                               }
                             }
                             return sum;
                           });
                         } else {
                           c.emplace_back("libmaxminddb", [&, sockets, mask] {
                             std::size_t at = 0;
                             for (std::size_t i = 0; i < a.size(); ++i) {
                               const char* code = nullptr;
                               const std::uint64_t got = mmdb_country(db, (*sockets)[at], &code);
                               at = (i + 1 + (got & g_zero)) & mask;
                             }
                             return std::uint64_t{at};
                           });
                         }
                         return c;
                       });
  MMDB_close(&db);
}

}  // namespace

volatile std::uint64_t prefix_map_bench::g_zero = 0;

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--smoke") {
      options.smoke = true;
    } else if (args[i] == "--hugepages" && i + 1 < args.size()) {
      options.hugepages = args[++i];
    } else if (args[i] == "--only" && i + 1 < args.size()) {
      options.only = args[++i];
    } else if (options.tables.empty()) {
      options.tables = args[i];
    } else if (options.out.empty()) {
      options.out = args[i];
    } else {
      fail("usage: prefix_map_bench TABLE_DIR OUT_DIR [--smoke] [--hugepages DIR] [--only TABLE]");
    }
  }
  if (options.out.empty()) {
    fail("usage: prefix_map_bench TABLE_DIR OUT_DIR [--smoke] [--hugepages DIR] [--only TABLE]");
  }

  // DPDK's main core is the first this process may run on (a container
  // may not give it core 0); EAL pins the process to it, which keeps every
  // contender on one core. Nothing is shared with other processes and no
  // file is made: without hugepages no shared configuration, with them
  // all in memory.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) fail("sched_getaffinity failed");
  g_allowed = allowed;
  int core = 0;
  while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
  if (CPU_COUNT(&g_allowed) > 1) CPU_CLR(core, &g_allowed);
  std::vector<std::string> eal = {"prefix_map_bench",
                                  "--no-pci",
                                  "-l",
                                  std::to_string(core),
                                  "--no-telemetry",
                                  "--log-level=lib.*:error",
                                  "-m",
                                  "1536",
                                  "--force-max-simd-bitwidth=512"};
  if (options.hugepages.empty()) {
    eal.insert(eal.end(), {"--no-huge", "--no-shconf"});
  } else {
    eal.insert(eal.end(), {"--in-memory", "--huge-dir=" + options.hugepages});
  }
  std::vector<char*> eal_argv;
  for (std::string& a : eal) eal_argv.push_back(a.data());
  const bool dpdk = rte_eal_init(static_cast<int>(eal_argv.size()), eal_argv.data()) >= 0;
  if (dpdk) {
    std::printf("DPDK: %s; pinned to core %d\n",
                options.hugepages.empty() ? "--no-huge --no-pci" : "hugepages, --no-pci", core);
  } else if (options.smoke) {
    // A smoke run on a machine where DPDK cannot start (a sandbox that
    // forbids what its start-up does) checks the rest.
    std::printf("DPDK cannot start here (rte_eal_init: %s): asn4 and asn6 are left out\n",
                rte_strerror(rte_errno));
  } else {
    fail(std::string{"rte_eal_init: "} + rte_strerror(rte_errno));
  }

  const std::size_t n = options.smoke ? std::size_t{1} << 12 : std::size_t{1} << 22;
  const int rounds = options.smoke ? 1 : 9;
  // --only changes: the rows of the tables that take changes alone.
  const bool changes = options.only == "changes";
  if (dpdk && (options.only.empty() || changes || options.only == "asn4")) asn4(options, n, rounds);
  if (dpdk && (options.only.empty() || changes || options.only == "asn6")) asn6(options, n, rounds);
  if (options.only.empty() || options.only == "country") country(options, n, rounds);
  if (dpdk) rte_eal_cleanup();
  return 0;
}
