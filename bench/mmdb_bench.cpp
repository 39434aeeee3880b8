// The MaxMind DB reader against libmaxminddb, in one process on one
// mapped file: a lookup with the value decoded (ours: lookup() then
// find(); libmaxminddb: MMDB_lookup_sockaddr then MMDB_get_value), and the
// opening of the file, whose checks of the whole tree and every record are
// set against the time of 10^6 of libmaxminddb's lookups.
//
// Each row's addresses are looked up one after another, in rounds that
// take turns between the two; the median of the rounds is reported. Every
// answer is checked against libmaxminddb's before any timing.
//
// usage: mmdb_bench DIR [--smoke]
//   DIR: country.mmdb (country.iso_code of tor-geoipdb's data) and asn.mmdb
//        (autonomous_system_number of pyasn's tables)
#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/prefix.hpp"

namespace {

namespace mmdb = zephryn::net::mmdb;
namespace net = zephryn::net;
using Clock = std::chrono::steady_clock;

// Exits through std::exit, so local objects are not destroyed: a failure in the middle of a run
// leaves closing the databases to the end of the process.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "mmdb_bench: %s\n", why.c_str());
  std::exit(1);
}

// The storage starts zeroed, so the port and the fields not set here stay 0. The address bytes are
// copied as they stand, already in the network order sin_addr and sin6_addr hold.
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

// A value's digest, the same from both readers: a text's bytes, or a
// number; 0 when there is none.
std::uint64_t digest(std::string_view text) {
  // Each byte is xored in before the multiplication, which wraps modulo 2^64, so the order of the
  // bytes matters. An empty text keeps the nonzero start value and so differs from the 0 of no
  // value.
  std::uint64_t h = 1469598103934665603u;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return h;
}

// The readers are opened over the bytes of `file`, so it is declared before them and destroyed
// after them. `theirs` has no destructor: main opens and closes it.
struct Database {
  std::string name;
  // Ends with a nullptr, which MMDB_aget_value needs to find the end of the path; `keys` holds the
  // same names without it.
  std::vector<const char*> path;  // the field, as MMDB_get_value takes it
  std::vector<std::string_view> keys;
  std::optional<mmdb::MappedFile> file;
  std::optional<mmdb::Database> ours;    // Index::Tree
  std::optional<mmdb::Database> tables;  // Index::Table
  MMDB_s theirs{};
};

// The second half of ours_lookup, for matches a span lookup has already stored. The two must
// digest alike, or the rows would time different work.
std::uint64_t decode(const Database& d, const std::optional<mmdb::Match>& m) {
  if (!m) return 0;
  const auto v = m->record.find_path(d.keys);
  if (!v) return 0;
  if (v->type() == mmdb::Type::Text) return digest(v->text());
  // One is added so that a stored 0 gives 1 and stays apart from the 0 of a missing network or
  // field.
  return v->as_uint() + 1;
}

// `db` picks the index to search, tree or table; `d` only supplies the keys.
std::uint64_t ours_lookup(const mmdb::Database& db, const Database& d, const net::IpAddress& a) {
  const auto m = db.lookup(a);
  if (!m) return 0;
  const auto v = m->record.find_path(d.keys);
  if (!v) return 0;
  if (v->type() == mmdb::Type::Text) return digest(v->text());
  return v->as_uint() + 1;
}

std::uint64_t their_lookup(const Database& d, const sockaddr_storage& s) {
  int error = 0;
  MMDB_lookup_result_s r =
      MMDB_lookup_sockaddr(&d.theirs, reinterpret_cast<const sockaddr*>(&s), &error);
  // An error counts as no answer, like an address without an entry, so our reader must give 0
  // there too.
  if (error != MMDB_SUCCESS || !r.found_entry) return 0;
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&r.entry, &data, d.path.data()) != MMDB_SUCCESS || !data.has_data) return 0;
  if (data.type == MMDB_DATA_TYPE_UTF8_STRING) return digest({data.utf8_string, data.data_size});
  if (data.type == MMDB_DATA_TYPE_UINT32) return std::uint64_t{data.uint32} + 1;
  // Text and uint32 are the types with a digest here; another type ends the run instead of passing
  // as a missing value.
  fail(d.name + ": a field of another type than the benchmark reads");
}

// Takes a copy, so the caller's rounds keep their order. It needs at least one value: 7 rounds
// give the one at index 3, a single round the one at index 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Calls `f` once, so `f` itself must handle all `n` items. With n = 1 the result is the whole time
// of the call.
template <class F>
double ns_per_item(std::size_t n, F f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
         static_cast<double>(n);
}

// A random address of `p`.
template <class Rng>
net::IpAddress inside(const net::IpPrefix& p, Rng& rng) {
  return std::visit(
      [&](const auto& x) {
        auto a = x.address();
        for (std::size_t i = 0; i < a.bytes.size(); ++i) {
          // How many of the prefix's bits remain from byte i on: for a /12, 12 at byte 0, 4 at
          // byte 1 and -4 at byte 2.
          const int fixed = x.length() - static_cast<int>(8 * i);
          if (fixed >= 8) continue;
          // With 4 bits left the mask is 0xf0, so the high half is kept and the low half drawn at
          // random; with none left it is 0 and the whole byte is random.
          const auto keep = static_cast<std::uint8_t>(fixed <= 0 ? 0 : 0xff << (8 - fixed));
          a.bytes[i] = static_cast<std::uint8_t>((a.bytes[i] & keep) | (rng() & ~keep & 0xff));
        }
        return net::IpAddress{a};
      },
      p);
}

// The file's networks, IPv4 where an IPv6 file keeps it (below ::/96).
std::vector<net::IpPrefix> networks_of(const mmdb::Database& db) {
  std::vector<net::IpPrefix> out;
  db.for_each_network([&](const net::IpPrefix& p, const mmdb::Value&) {
    const auto* six = std::get_if<net::Ipv6Prefix>(&p);
    if (six != nullptr && six->length() >= 96 &&
        std::all_of(six->address().bytes.begin(), six->address().bytes.begin() + 12,
                    [](std::uint8_t b) { return b == 0; })) {
      const auto& b = six->address().bytes;
      out.emplace_back(
          *net::make_prefix(net::Ipv4Address{{b[12], b[13], b[14], b[15]}}, six->length() - 96));
    } else {
      out.push_back(p);
    }
  });
  return out;
}

// Times the openings first, then each row of lookups; the closing line needs the uniform row's
// median, so it comes last.
void run(Database& d, std::size_t n, int rounds) {
  std::printf("%s: %u nodes, %zu bytes, the field %s\n", d.name.c_str(),
              d.ours->metadata().node_count, d.file->bytes().size(), d.path[0]);
  // Opening: the checks of the whole file, against 10^6 of libmaxminddb's
  // lookups (the uniform IPv4 row below).
  std::vector<double> open_ms;
  std::vector<double> open_tables_ms;
  for (int r = 0; r < rounds; ++r) {
    for (const auto index : {mmdb::Index::Tree, mmdb::Index::Table}) {
      (index == mmdb::Index::Tree ? open_ms : open_tables_ms)
          .push_back(ns_per_item(1,
                                 [&] {
                                   // The database is local to the lambda, so the time includes
                                   // destroying it. Divided by 1e6, the nanoseconds become
                                   // milliseconds.
                                   auto db = mmdb::Database::open(d.file->bytes(), index);
                                   if (!db) fail(d.name + ": " + mmdb::message(db.error()));
                                 }) /
                     1e6);
    }
  }

  const std::vector<net::IpPrefix> networks = networks_of(*d.ours);
  std::vector<net::IpPrefix> v4;
  std::vector<net::IpPrefix> v6;
  for (const auto& p : networks)
    (std::holds_alternative<net::Ipv4Prefix>(p) ? v4 : v6).push_back(p);
  // The fixed seed gives the same addresses on every run over the same file. All rows draw from
  // this one generator, so another draw shifts the addresses that follow.
  std::mt19937_64 rng{7};
  struct Row {
    const char* name;
    std::vector<net::IpAddress> addresses;
  };
  std::vector<Row> rows(3);
  rows[0].name = "IPv4 in networks";
  rows[1].name = "IPv6 in networks";
  rows[2].name = "IPv4 uniform";
  for (std::size_t i = 0; i < n; ++i) {
    // The network is drawn first, each as likely as the next whatever its size, so a /32 weighs as
    // much as a /8.
    rows[0].addresses.push_back(inside(v4[rng() % v4.size()], rng));
    // A file without IPv6 networks leaves this row empty, and the loop below skips it.
    if (!v6.empty()) rows[1].addresses.push_back(inside(v6[rng() % v6.size()], rng));
    rows[2].addresses.push_back(inside(net::IpPrefix{net::Ipv4Prefix{}}, rng));
  }
  double uniform_theirs = 0;
  for (const Row& row : rows) {
    if (row.addresses.empty()) continue;
    // Converted ahead of the timing, so that libmaxminddb is not charged for building its socket
    // addresses.
    std::vector<sockaddr_storage> sockets;
    for (const auto& a : row.addresses) sockets.push_back(sockaddr_of(a));
    for (std::size_t i = 0; i < row.addresses.size(); ++i) {
      const std::uint64_t a = ours_lookup(*d.ours, d, row.addresses[i]);
      const std::uint64_t b = their_lookup(d, sockets[i]);
      const std::uint64_t c = ours_lookup(*d.tables, d, row.addresses[i]);
      if (a != b || c != b) {
        fail(d.name + ": another answer than libmaxminddb's, address " + std::to_string(i));
      }
    }
    std::vector<double> tree_ns;
    std::vector<double> tables_ns;
    std::vector<double> theirs_ns;
    std::vector<double> spans_ns;
    // Allocated once, outside the timing; each round overwrites it block by block.
    std::vector<std::optional<mmdb::Match>> matches(row.addresses.size());
    // Gathers every digest so that the compiler cannot drop the lookups as unused; the test after
    // the rounds makes the sum count.
    std::uint64_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
      tree_ns.push_back(ns_per_item(row.addresses.size(), [&] {
        for (const auto& a : row.addresses) sink += ours_lookup(*d.ours, d, a);
      }));
      tables_ns.push_back(ns_per_item(row.addresses.size(), [&] {
        for (const auto& a : row.addresses) sink += ours_lookup(*d.tables, d, a);
      }));
      spans_ns.push_back(ns_per_item(row.addresses.size(), [&] {
        constexpr std::size_t kBlock = 4096;
        // Each block is looked up and then decoded within the timed part, so the figure covers the
        // same work as the other columns. The full run's 2^20 addresses make 256 blocks; a shorter
        // last block is cut by `m`.
        for (std::size_t i = 0; i < row.addresses.size(); i += kBlock) {
          const std::size_t m = std::min(kBlock, row.addresses.size() - i);
          d.tables->lookup(std::span{row.addresses}.subspan(i, m),
                           std::span{matches}.subspan(i, m));
          for (std::size_t k = i; k < i + m; ++k) sink += decode(d, matches[k]);
        }
      }));
      theirs_ns.push_back(ns_per_item(sockets.size(), [&] {
        for (const auto& s : sockets) sink += their_lookup(d, s);
      }));
    }
    if (sink == 42) std::puts("");
    const double tree = median(tree_ns);
    const double tables = median(tables_ns);
    const double t = median(theirs_ns);
    const double spans = median(spans_ns);
    // Compares pointers, not texts, which works because both names come from the same element of
    // `rows`.
    if (row.name == rows[2].name) uniform_theirs = t;
    // The ratios are libmaxminddb's time over ours, so above 1 ours is the faster.
    std::printf(
        "  %-17s libmaxminddb %6.1f ns  ours: tree %6.1f ns %5.2fx, tables %6.1f ns "
        "%5.2fx, in spans %6.1f ns %5.2fx\n",
        row.name, t, tree, t / tree, tables, t / tables, spans, t / spans);
  }
  // Nanoseconds per lookup times 10^6 lookups, over 10^6 ns per ms: 80 ns a lookup gives 80 ms.
  const double million_ms = uniform_theirs * 1e6 / 1e6;
  std::printf(
      "  %-17s 10^6 libmaxminddb lookups %6.1f ms  ours: checked %6.1f ms %5.2fx, "
      "with tables %6.1f ms %5.2fx\n",
      "open", million_ms, median(open_ms), million_ms / median(open_ms), median(open_tables_ms),
      million_ms / median(open_tables_ms));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: mmdb_bench DIR [--smoke]");
  const std::filesystem::path dir = argv[1];
  const bool smoke = argc > 2 && std::string{argv[2]} == "--smoke";
  // 4096 addresses a row for a smoke run, 1048576 otherwise.
  const std::size_t n = smoke ? 1 << 12 : 1 << 20;
  const int rounds = smoke ? 1 : 7;
  struct Case {
    const char* file;
    std::vector<const char*> path;
  };
  for (const Case& c : {Case{"country.mmdb", {"country", "iso_code", nullptr}},
                        Case{"asn.mmdb", {"autonomous_system_number", nullptr}}}) {
    Database d;
    d.name = c.file;
    d.path = c.path;
    for (const char* k : d.path) {
      // The closing nullptr is left out, since a string_view cannot be made from a null pointer.
      if (k != nullptr) d.keys.emplace_back(k);
    }
    const std::string path = (dir / c.file).string();
    auto file = mmdb::MappedFile::open(path);
    if (!file) fail(path + ": " + file.error().message());
    // Moved to its final place before the readers are opened on its bytes.
    d.file.emplace(std::move(*file));
    auto db = mmdb::Database::open(d.file->bytes());
    if (!db) fail(path + ": " + mmdb::message(db.error()));
    d.ours.emplace(std::move(*db));
    d.tables.emplace(std::move(*mmdb::Database::open(d.file->bytes(), mmdb::Index::Table)));
    // libmaxminddb opens the path and maps it by itself, rather than taking the bytes of `d.file`.
    if (MMDB_open(path.c_str(), MMDB_MODE_MMAP, &d.theirs) != MMDB_SUCCESS) {
      fail(path + ": MMDB_open failed");
    }
    run(d, n, rounds);
    MMDB_close(&d.theirs);
  }
  return 0;
}
