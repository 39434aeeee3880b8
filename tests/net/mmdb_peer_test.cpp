// The MaxMind DB reader against libmaxminddb, in one program, on the files
// that the format's reference writer made (write_fixtures.pl), and on the
// files that our writer makes of them again and of random networks with
// records of every type at the edges of its encoding: every network's
// record, and the lookups of random addresses (inside the networks, and
// anywhere), must be the same, value by value and type by type, with the
// same prefix lengths. Written again, each reference file keeps its
// networks and records, in a file at most 5% larger.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/mmdb_writer.hpp"
#include "zephryn/net/prefix.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

#ifndef ZEPHRYN_MMDB_FIXTURES
#error "ZEPHRYN_MMDB_FIXTURES is the folder of the written files"
#endif

namespace {

namespace mmdb = zephryn::net::mmdb;
namespace net = zephryn::net;

// Two digits for each byte, the high nibble first, so a leading zero is kept and texts of
// different byte counts differ.
std::string hex(const std::uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// std::to_string has no overload for 128 bits. Digits come off the low end and go in at the front;
// the do-while makes 0 yield "0" and not an empty text.
std::string u128(unsigned __int128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// One text for a value, its type in it: u16:7, t"..", {k=v,..}, [..].
std::string ours(const mmdb::Value& v) {
  switch (v.type()) {
    case mmdb::Type::Map: {
      std::string s = "{";
      // Entries are written in the order they are visited, not sorted, here and in theirs(), so a
      // difference in order fails as well.
      v.for_each_entry([&](std::string_view k, const mmdb::Value& x) {
        s += std::string{k} + "=" + ours(x) + ",";
      });
      return s + "}";
    }
    case mmdb::Type::Array: {
      std::string s = "[";
      v.for_each_element([&](const mmdb::Value& x) { s += ours(x) + ","; });
      return s + "]";
    }
    case mmdb::Type::Text: return "t\"" + std::string{v.text()} + "\"";
    case mmdb::Type::Bytes: return "b:" + hex(v.bytes().data(), v.bytes().size());
    // The bit pattern is written, not the number: std::to_string keeps six decimals and would hide
    // small differences.
    case mmdb::Type::Double:
      return "d:" + std::to_string(std::bit_cast<std::uint64_t>(v.as_double()));
    case mmdb::Type::Float:
      return "f:" + std::to_string(std::bit_cast<std::uint32_t>(v.as_float()));
    case mmdb::Type::Uint16: return "u16:" + std::to_string(v.as_uint());
    case mmdb::Type::Uint32: return "u32:" + std::to_string(v.as_uint());
    case mmdb::Type::Uint64: return "u64:" + std::to_string(v.as_uint());
    case mmdb::Type::Uint128: return "u128:" + u128(v.as_uint128());
    case mmdb::Type::Int32: return "i32:" + std::to_string(v.as_int32());
    case mmdb::Type::Boolean: return v.as_bool() ? "bool:1" : "bool:0";
  }
  // Reached only for a type outside the enumerators. theirs() writes "?type N" for its unknown
  // types, so two unknowns do not pass as equal.
  return "?";
}

// The same text from libmaxminddb's flattened list of a record.
std::string theirs(MMDB_entry_data_list_s*& at) {
  // The reference outlives the step to the next node: the list is freed in Peer::lookup, after the
  // whole text is made.
  const MMDB_entry_data_s& e = at->entry_data;
  // The list puts a container's contents right after it, so every call uses up its own value's
  // nodes and leaves `at` on the next sibling. A map of one number is three nodes: map, key,
  // value.
  at = at->next;
  switch (e.type) {
    case MMDB_DATA_TYPE_MAP: {
      std::string s = "{";
      // For a map data_size counts pairs, for an array elements, and for text and bytes it is a
      // length in bytes.
      for (std::uint32_t i = 0; i < e.data_size; ++i) {
        // The key is read here and not through theirs(), which would wrap it in t"..", while
        // ours() writes keys bare.
        const MMDB_entry_data_s& key = at->entry_data;
        at = at->next;
        s += std::string{key.utf8_string, key.data_size} + "=" + theirs(at) + ",";
      }
      return s + "}";
    }
    case MMDB_DATA_TYPE_ARRAY: {
      std::string s = "[";
      for (std::uint32_t i = 0; i < e.data_size; ++i) s += theirs(at) + ",";
      return s + "]";
    }
    // The string points into the file and has no NUL at its end, so its size must be given.
    case MMDB_DATA_TYPE_UTF8_STRING: return "t\"" + std::string{e.utf8_string, e.data_size} + "\"";
    case MMDB_DATA_TYPE_BYTES: return "b:" + hex(e.bytes, e.data_size);
    case MMDB_DATA_TYPE_DOUBLE:
      return "d:" + std::to_string(std::bit_cast<std::uint64_t>(e.double_value));
    case MMDB_DATA_TYPE_FLOAT:
      return "f:" + std::to_string(std::bit_cast<std::uint32_t>(e.float_value));
    case MMDB_DATA_TYPE_UINT16: return "u16:" + std::to_string(e.uint16);
    case MMDB_DATA_TYPE_UINT32: return "u32:" + std::to_string(e.uint32);
    case MMDB_DATA_TYPE_UINT64: return "u64:" + std::to_string(e.uint64);
    case MMDB_DATA_TYPE_UINT128: return "u128:" + u128(e.uint128);
    case MMDB_DATA_TYPE_INT32: return "i32:" + std::to_string(e.int32);
    case MMDB_DATA_TYPE_BOOLEAN: return e.boolean ? "bool:1" : "bool:0";
    default: return "?type " + std::to_string(e.type);
  }
}

// Owns an open libmaxminddb handle and closes it once; copying is deleted because two copies would
// close the same handle.
class Peer {
 public:
  // A failure to open is not reported here: the caller must ask ok() before using lookup() or
  // db().
  explicit Peer(const std::string& path) {
    ok_ = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db_) == MMDB_SUCCESS;
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (ok_) MMDB_close(&db_);
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const MMDB_s& db() const { return db_; }

  // "-" when nothing holds the address, else "LENGTH RECORD", the length
  // as the address's family counts it.
  std::string lookup(const net::IpAddress& address) const {
    // Large and aligned enough for either family, and zeroed so that the fields not set below,
    // such as the port, are 0.
    sockaddr_storage ss{};
    if (const auto* v4 = std::get_if<net::Ipv4Address>(&address)) {
      auto* s = reinterpret_cast<sockaddr_in*>(&ss);
      s->sin_family = AF_INET;
      // Both sides hold the address in network order, so the bytes are copied as they stand.
      std::memcpy(&s->sin_addr, v4->bytes.data(), 4);
    } else {
      auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
      s->sin6_family = AF_INET6;
      std::memcpy(&s->sin6_addr, std::get<net::Ipv6Address>(address).bytes.data(), 16);
    }
    int error = 0;
    MMDB_lookup_result_s r = MMDB_lookup_sockaddr(&db_, reinterpret_cast<sockaddr*>(&ss), &error);
    // For libmaxminddb this is an error, for the reader a plain miss. It has to be sorted out
    // before the next line, which expects success.
    if (error == MMDB_IPV6_LOOKUP_IN_IPV4_DATABASE_ERROR) return "-";
    EXPECT_EQ(error, MMDB_SUCCESS);
    if (!r.found_entry) return "-";
    int length = r.netmask;
    if (std::holds_alternative<net::Ipv4Address>(address) && db_.metadata.ip_version == 6) {
      length = std::max(0, length - 96);
    }
    MMDB_entry_data_list_s* list = nullptr;
    EXPECT_EQ(MMDB_get_entry_data_list(&r.entry, &list), MMDB_SUCCESS);
    // theirs() moves the pointer it is given, so it gets a copy; `list` keeps the head for
    // freeing.
    MMDB_entry_data_list_s* at = list;
    std::string text = std::to_string(length) + " " + theirs(at);
    MMDB_free_entry_data_list(list);
    return text;
  }

 private:
  MMDB_s db_{};
  bool ok_ = false;
};

// The same form as Peer::lookup, so that one string comparison covers the hit, the length, the
// types and the values.
std::string lookup(const mmdb::Database& db, const net::IpAddress& address) {
  const auto m = db.lookup(address);
  if (!m) return "-";
  return std::to_string(m->prefix_length) + " " + ours(m->record);
}

// A random address of `p`.
template <class Rng>
net::IpAddress inside(const net::IpPrefix& p, Rng& rng) {
  return std::visit(
      [&](const auto& x) {
        auto a = x.address();
        for (std::size_t i = 0; i < a.bytes.size(); ++i) {
          // The prefix bits left at byte i. For a length of 20 they are 20, 12, 4 and -4: bytes 0
          // and 1 stay, byte 2 is mixed and byte 3 is wholly random.
          const int skip = x.length() - static_cast<int>(8 * i);
          if (skip >= 8) continue;
          // With 4 bits left, 0xff << 4 is 0xff0 and the cast leaves 0xf0. The test for skip <= 0
          // also keeps the shift from exceeding 8.
          const auto keep = static_cast<std::uint8_t>(skip <= 0 ? 0 : 0xff << (8 - skip));
          a.bytes[i] = static_cast<std::uint8_t>((a.bytes[i] & keep) | (rng() & ~keep & 0xff));
        }
        return net::IpAddress{a};
      },
      p);
}

// Every network of the file at `path`, and random addresses, from our
// reader (walking its tree and from its tables, one by one and in spans)
// against libmaxminddb; `seed` picks the addresses.
void compare_with_libmaxminddb(const std::string& path, std::uint64_t seed) {
  const Peer peer{path};
  ASSERT_TRUE(peer.ok()) << path;
  auto mapped = mmdb::MappedFile::open(path);
  ASSERT_TRUE(mapped) << mapped.error().message();
  const auto db = mmdb::Database::open(mapped->bytes());
  ASSERT_TRUE(db) << mmdb::message(db.error());
  const auto tables = mmdb::Database::open(mapped->bytes(), mmdb::Index::Table);
  ASSERT_TRUE(tables) << mmdb::message(tables.error());

  const mmdb::Metadata& m = db->metadata();
  EXPECT_EQ(m.node_count, peer.db().metadata.node_count);
  EXPECT_EQ(m.record_size, peer.db().metadata.record_size);
  EXPECT_EQ(m.ip_version, peer.db().metadata.ip_version);
  EXPECT_EQ(m.build_epoch, peer.db().metadata.build_epoch);
  EXPECT_EQ(m.database_type, peer.db().metadata.database_type);
  ASSERT_EQ(m.languages.size(), peer.db().metadata.languages.count);
  for (std::size_t i = 0; i < m.languages.size(); ++i) {
    EXPECT_EQ(m.languages[i], peer.db().metadata.languages.names[i]);
  }
  ASSERT_EQ(m.description.size(), peer.db().metadata.description.count);
  for (std::size_t i = 0; i < m.description.size(); ++i) {
    EXPECT_EQ(m.description[i].first, peer.db().metadata.description.descriptions[i]->language);
    EXPECT_EQ(m.description[i].second, peer.db().metadata.description.descriptions[i]->description);
  }

  // Every network: in order, apart, and each with the record that
  // libmaxminddb gives for its first and last address.
  std::vector<net::IpPrefix> networks;
  std::size_t checked = 0;
  db->for_each_network([&](const net::IpPrefix& p, const mmdb::Value& record) {
    if (!networks.empty()) {
      const net::IpAddress last_before = net::last_address(networks.back());
      EXPECT_LT(last_before, net::first_address(p)) << net::to_string(p);
    }
    networks.push_back(p);
    const std::string want =
        std::to_string(std::visit([](const auto& x) { return x.length(); }, p)) + " " +
        ours(record);
    EXPECT_EQ(peer.lookup(net::first_address(p)), want) << net::to_string(p);
    EXPECT_EQ(peer.lookup(net::last_address(p)), want) << net::to_string(p);
    ++checked;
  });
  EXPECT_GT(checked, 1000u);

  // Random addresses: inside random networks, and anywhere; the ones
  // libmaxminddb finds must lie in a network of the walk.
  std::mt19937_64 rng{seed};
  const bool v6 = m.ip_version == 6;
  std::vector<net::IpAddress> sample;
  std::vector<std::string> want;
  for (int i = 0; i < 20000; ++i) {
    net::IpAddress a;
    switch (i % 4) {
      case 0: a = inside(networks[rng() % networks.size()], rng); break;
      case 1: a = inside(net::IpPrefix{net::Ipv4Prefix{}}, rng); break;
      case 2: a = inside(net::IpPrefix{net::Ipv6Prefix{}}, rng); break;
      default: {
        // An IPv4 address of a network of the IPv6 tree's ::/96, and its
        // alias ::ffff:a.b.c.d.
        const net::IpAddress x = inside(networks[rng() % networks.size()], rng);
        a = x;
        if (const auto* y = std::get_if<net::Ipv6Address>(&x); y && v6) {
          net::Ipv4Address four{{y->bytes[12], y->bytes[13], y->bytes[14], y->bytes[15]}};
          net::Ipv6Address mapped{};
          mapped.bytes[10] = mapped.bytes[11] = 0xff;
          std::copy(four.bytes.begin(), four.bytes.end(), mapped.bytes.begin() + 12);
          a = (rng() & 1) ? net::IpAddress{four} : net::IpAddress{mapped};
        }
        break;
      }
    }
    const std::string theirs_text = peer.lookup(a);
    ASSERT_EQ(lookup(*db, a), theirs_text) << net::to_string(a);
    ASSERT_EQ(lookup(*tables, a), theirs_text) << net::to_string(a) << " from the tables";
    sample.push_back(a);
    want.push_back(theirs_text);
  }
  // The same in spans, from the tables and from the tree.
  for (const mmdb::Database* d : {&*db, &*tables}) {
    std::vector<std::optional<mmdb::Match>> matches(sample.size());
    d->lookup(sample, matches);
    for (std::size_t i = 0; i < sample.size(); ++i) {
      const std::string got =
          matches[i] ? std::to_string(matches[i]->prefix_length) + " " + ours(matches[i]->record)
                     : "-";
      ASSERT_EQ(got, want[i]) << net::to_string(sample[i]) << (d == &*tables ? " (tables)" : "");
    }
  }
}

class MmdbPeer : public ::testing::TestWithParam<std::string> {};

TEST_P(MmdbPeer, EveryNetworkAndRandomAddressesAnswerAsLibmaxminddb) {
  compare_with_libmaxminddb(std::string{ZEPHRYN_MMDB_FIXTURES} + "/" + GetParam(),
                            GetParam().size());
}

// A file of bytes for libmaxminddb, which opens paths.
std::string written(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("zephryn-peer-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// Each reference file read and written again by our writer, with its own
// record size and aliases (v6-28 has the reference writer's): the same
// networks and records, a file at most 5% larger, and libmaxminddb
// answering it as it answers the first.
TEST_P(MmdbPeer, WrittenAgainItKeepsItsNetworksAndSize) {
  const std::string path = std::string{ZEPHRYN_MMDB_FIXTURES} + "/" + GetParam();
  auto mapped = mmdb::MappedFile::open(path);
  ASSERT_TRUE(mapped);
  const auto db = mmdb::Database::open(mapped->bytes());
  ASSERT_TRUE(db);
  mmdb::WriterOptions o;
  o.ip_version = db->metadata().ip_version;
  o.record_size = db->metadata().record_size;
  o.ipv4_aliases = GetParam() == "v6-28.mmdb";
  o.database_type = std::string{db->metadata().database_type};
  for (const auto l : db->metadata().languages) o.languages.emplace_back(l);
  for (const auto& [l, t] : db->metadata().description) o.description.emplace_back(l, t);
  o.build_epoch = db->metadata().build_epoch;
  auto w = mmdb::Writer::from(*db, o);
  ASSERT_TRUE(w) << mmdb::message(w.error());
  const auto bytes = w->write();
  ASSERT_TRUE(bytes);
  EXPECT_LE(static_cast<double>(bytes->size()), 1.05 * static_cast<double>(mapped->bytes().size()));
  const auto again = mmdb::Database::open(*bytes);
  ASSERT_TRUE(again) << mmdb::message(again.error());
  std::vector<std::string> before;
  std::vector<std::string> after;
  db->for_each_network([&](const net::IpPrefix& p, const mmdb::Value& v) {
    before.push_back(net::to_string(p) + " " + ours(v));
  });
  again->for_each_network([&](const net::IpPrefix& p, const mmdb::Value& v) {
    after.push_back(net::to_string(p) + " " + ours(v));
  });
  EXPECT_EQ(after, before);
  const std::string file = written(*bytes, GetParam());
  compare_with_libmaxminddb(file, GetParam().size());
  std::filesystem::remove(file);
}

// Records of every type at the edges of its encoding: texts and bytes of
// 28, 29, 284, 285, 65820 and 65821, a uint128 of 16 bytes, the ends of
// every number, empty maps and arrays, nested maps, and texts shared
// across records (pointers).
std::vector<mmdb::Data> edge_records() {
  using mmdb::Data;
  std::vector<Data> out;
  for (const std::size_t n : {0U, 28U, 29U, 284U, 285U, 65820U, 65821U}) {
    Data::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + n);
    out.push_back(Data::map({{"text", Data::text(std::string(n, static_cast<char>('a' + n % 26)))},
                             {"bytes", Data::bytes(b)}}));
  }
  out.push_back(Data::map({{"n128", Data::uint128(~static_cast<unsigned __int128>(0))},
                           {"n64", Data::uint64(~std::uint64_t{0})},
                           {"n32", Data::uint32(0xffffffffU)},
                           {"n16", Data::uint16(65535)},
                           {"zero", Data::uint32(0)},
                           {"i32", Data::int32(INT32_MIN)},
                           {"i32+", Data::int32(INT32_MAX)},
                           {"d", Data::float64(-0.0)},
                           {"f", Data::float32(3.5F)},
                           {"yes", Data::boolean(true)},
                           {"no", Data::boolean(false)},
                           {"empty", Data::map({})},
                           {"none", Data::array({})}}));
  for (int i = 0; i < 20; ++i) {
    out.push_back(Data::map(
        {{"country",
          Data::map({{"iso_code", Data::text(i % 2 ? "DE" : "FR")},
                     {"names", Data::map({{"en", Data::text("Country " + std::to_string(i % 5))},
                                          {"de", Data::text("Land")}})}})},
         {"n", Data::uint32(static_cast<std::uint32_t>(i))},
         {"tags", Data::array({Data::text("a"), Data::text("shared tag of some length")})}}));
  }
  return out;
}

class MmdbWrittenPeer : public ::testing::TestWithParam<std::pair<int, int>> {};

// Random nested networks of both families, each record size, inserted with
// every merge: libmaxminddb reads the file as we do.
TEST_P(MmdbWrittenPeer, RandomNetworksAnswerAsLibmaxminddb) {
  const auto [version, size] = GetParam();
  mmdb::WriterOptions o;
  o.ip_version = version;
  o.record_size = size;
  o.ipv4_aliases = version == 6;
  o.database_type = "Zephryn-Written";
  o.languages = {"en"};
  o.description = {{"en", "written"}};
  o.build_epoch = 1;
  mmdb::Writer w{o};
  const auto records = edge_records();
  std::mt19937_64 rng{static_cast<std::uint64_t>(version * 100 + size)};
  for (int i = 0; i < 3000; ++i) {
    net::IpPrefix p;
    if (version == 4 || rng() % 2 == 0) {
      const auto n =
          static_cast<std::uint32_t>(rng() % 4) << 30 | static_cast<std::uint32_t>(rng() >> 40);
      p = *net::make_prefix(net::detail::address_of<net::Ipv4Address>(n),
                            12 + static_cast<int>(rng() % 21));
    } else {
      net::Ipv6Address a;
      for (auto& b : a.bytes) b = static_cast<std::uint8_t>(rng());
      a.bytes[0] = 0x24;  // away from the aliases
      p = *net::make_prefix(a, 8 + static_cast<int>(rng() % 121));
    }
    const auto merge = static_cast<mmdb::Merge>(rng() % 3);
    // The long ones (the first seven) now and then: each lookup of them
    // compares 130 KB.
    const std::size_t pick = rng() % 50 == 0 ? rng() % 7 : 7 + rng() % (records.size() - 7);
    ASSERT_TRUE(w.insert(p, records[pick], merge));
  }
  const auto bytes = w.write();
  ASSERT_TRUE(bytes);
  ASSERT_EQ(mmdb::Database::open(*bytes).value().metadata().record_size, size);
  const std::string file = written(*bytes, std::to_string(version) + "-" + std::to_string(size));
  compare_with_libmaxminddb(file, static_cast<std::uint64_t>(size));
  std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Files, MmdbWrittenPeer,
                         ::testing::Values(std::pair{4, 24}, std::pair{4, 28}, std::pair{4, 32},
                                           std::pair{6, 24}, std::pair{6, 28}, std::pair{6, 32}),
                         [](const auto& info) {
                           return "v" + std::to_string(info.param.first) + "_" +
                                  std::to_string(info.param.second);
                         });

INSTANTIATE_TEST_SUITE_P(Files, MmdbPeer,
                         ::testing::Values("v4-24.mmdb", "v4-28.mmdb", "v4-32.mmdb", "v6-24.mmdb",
                                           "v6-28.mmdb", "v6-32.mmdb"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names: "v4-24.mmdb" becomes "v4_24".
                           std::string name = info.param.substr(0, info.param.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
