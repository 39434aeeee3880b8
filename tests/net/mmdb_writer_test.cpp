// The MaxMind DB writer, judged by the library's reader, whose checks at
// open every file here passes: every type at the edges of its encoding and
// in its fewest bytes, pointers of each length, equal records stored once,
// merges, removals, ranges, the aliases of IPv4, reserved networks left
// out, the record sizes, the same bytes for the same inserts; and random
// nested networks against a slow model that folds the inserts over each
// address, record by record and prefix length by prefix length, with the
// walk of the networks against the model's runs. The peers (libmaxminddb,
// mmdblookup, python3-maxminddb) read the writer's files in their own
// tests.
#include "zephryn/net/mmdb_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "mmdb_writer_model.hpp"
#include "zephryn/net/detail/mmdb_format.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace zephryn::net::mmdb {
namespace {

using U128 = unsigned __int128;

IpPrefix p(std::string_view text) { return *parse_ip_prefix(text); }
IpAddress a(std::string_view text) { return *parse_ip_address(text); }

WriterOptions options(int ip_version, int record_size = 0) {
  WriterOptions o;
  o.ip_version = ip_version;
  o.record_size = record_size;
  o.ipv4_aliases = false;
  o.database_type = "Zephryn-Writer-Test";
  o.languages = {"en"};
  o.description = {{"en", "the writer's tests"}};
  o.build_epoch = 1700000000;
  return o;
}

// The file of `w`, opened (its checks passed) with its bytes kept.
struct Opened {
  std::vector<std::uint8_t> bytes;
  Database db;
};
Opened opened(Writer& w) {
  auto bytes = w.write();
  if (!bytes) throw std::runtime_error(std::string{message(bytes.error())});
  auto file = std::make_unique<std::vector<std::uint8_t>>(std::move(*bytes));
  auto db = Database::open(*file);
  if (!db) throw std::runtime_error(message(db.error()));
  return {std::move(*file), std::move(*db)};
}

std::optional<Data> record_at(const Database& db, const IpAddress& at) {
  const auto m = db.lookup(at);
  if (!m) return std::nullopt;
  return Data::from(m->record);
}

// The bytes of a file's data section: after the tree and its 16 bytes,
// up to the metadata's marker.
std::size_t data_bytes(const Opened& f) {
  const auto& m = f.db.metadata();
  const std::size_t tree = std::size_t{m.node_count} * m.record_size / 4;
  const std::string_view all{reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()};
  return all.rfind(detail::kMarker) - tree - detail::kSeparator;
}

// A file of one record on the whole space: its data section is that
// record's encoding.
Opened one_record(const Data& d) {
  Writer w{options(4)};
  EXPECT_TRUE(w.insert(p("0.0.0.0/0"), d));
  return opened(w);
}

// ---- Values

TEST(MmdbWriter, EveryTypeReadsBackInItsFewestBytes) {
  struct Row {
    std::string_view name;
    Data value;
    std::size_t bytes;  // its encoding
  };
  const Row rows[] = {
      {"uint16 0", Data::uint16(0), 1},
      {"uint16 255", Data::uint16(255), 2},
      {"uint16 65535", Data::uint16(65535), 3},
      {"uint32 256", Data::uint32(256), 3},
      {"uint32 of four", Data::uint32(0xffffffffU), 5},
      {"uint64 0", Data::uint64(0), 2},  // extended types: a byte more
      {"uint64 of eight", Data::uint64(~std::uint64_t{0}), 10},
      {"uint128 of sixteen", Data::uint128(~U128{0}), 18},
      {"uint128 2^127", Data::uint128(U128{1} << 127), 18},
      {"uint128 1", Data::uint128(1), 3},
      {"int32 0", Data::int32(0), 2},
      {"int32 1", Data::int32(1), 3},
      {"int32 -1", Data::int32(-1), 6},
      {"int32 the least", Data::int32(INT32_MIN), 6},
      {"int32 the most", Data::int32(INT32_MAX), 6},
      {"double", Data::float64(-2.5e300), 9},
      {"float", Data::float32(0.125F), 6},
      {"true", Data::boolean(true), 2},
      {"false", Data::boolean(false), 2},
      {"empty text", Data::text(""), 1},
      {"empty bytes", Data::bytes({}), 1},
      {"empty map", Data::map({}), 1},
      {"empty array", Data::array({}), 2},
      {"bytes", Data::bytes({0, 1, 0xff}), 4},
      {"text of UTF-8", Data::text("L\xc3\xa4nder \xe2\x98\xba"), 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Opened f = one_record(row.value);
    EXPECT_EQ(data_bytes(f), row.bytes);
    EXPECT_EQ(record_at(f.db, a("192.0.2.1")), row.value);
  }
}

// Sizes on both sides of each of the escapes, for texts, bytes, maps and
// arrays: 28 fits the control byte, 29 takes a byte more, 285 two and
// 65821 three.
TEST(MmdbWriter, SizesOnEverySideOfTheirEscapes) {
  for (const std::uint32_t n : {28U, 29U, 284U, 285U, 65820U, 65821U}) {
    SCOPED_TRACE(n);
    const std::size_t head = n < 29 ? 1 : n < 285 ? 2 : n < 65821 ? 3 : 4;
    {
      const Opened f = one_record(Data::text(std::string(n, 'x')));
      EXPECT_EQ(data_bytes(f), head + n);
      EXPECT_EQ(record_at(f.db, a("1.2.3.4"))->as_text().size(), n);
    }
    {
      Data::Bytes b(n);
      for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
      const Opened f = one_record(Data::bytes(b));
      EXPECT_EQ(data_bytes(f), head + n);
      EXPECT_EQ(record_at(f.db, a("1.2.3.4")), Data::bytes(b));
    }
    {
      Data::Map m;
      Data::Array arr;
      for (std::uint32_t i = 0; i < n; ++i) {
        // Appended, not "k" + ...: GCC 12 warns of the latter wrongly.
        std::string key = "k";
        key += std::to_string(i);
        m.push_back({std::move(key), Data::boolean(i % 2 == 0)});
        arr.push_back(Data::uint32(i));
      }
      const Data map = Data::map(m);
      const Data array = Data::array(arr);
      EXPECT_EQ(record_at(one_record(map).db, a("1.2.3.4")), map);
      const Opened f = one_record(array);
      EXPECT_EQ(record_at(f.db, a("1.2.3.4")), array);
      // An array's head is a byte more than a text's (its extended type);
      // its elements, all apart, each in their fewest bytes.
      std::size_t elements = 0;
      for (std::uint32_t i = 0; i < n; ++i) elements += 1 + detail::bytes_of(i);
      EXPECT_EQ(data_bytes(f), head + 1 + elements);
    }
  }
}

// A value met again is a pointer to it where the pointer is shorter: of
// two bytes below offset 2048, three below 526,336, four below
// 134,744,064, five past it; a value no longer than its pointer is written
// again.
TEST(MmdbWriter, ValuesMetAgainArePointersOfEachLength) {
  const std::string shared(12, 's');  // 13 bytes: longer than any pointer
  const auto head = [](std::size_t n) -> std::size_t {
    return n < 29 ? 1 : n < 285 ? 2 : n < 65821 ? 3 : 4;
  };
  for (const std::uint32_t at : {100U, 2047U, 2048U, 526335U, 526336U, 134744063U, 134744064U}) {
    SCOPED_TRACE(at);
    // The first record puts the shared text at `at`, after its array's
    // head (2 bytes) and bytes values of their own that fill up to it;
    // the second, on the other half of the space, holds it again.
    Data::Array first;
    std::size_t filled = 2;
    while (filled < at) {
      const std::size_t left = at - filled;
      std::size_t n = std::min<std::size_t>(left - 1, 16'000'000);
      while (head(n) + n > left) --n;
      while (head(n) + n < left && n < 16'000'000) ++n;
      Data::Bytes b(n, static_cast<std::uint8_t>(first.size()));
      if (n != 0) b[0] = static_cast<std::uint8_t>(0x80 | first.size());  // each its own
      first.push_back(Data::bytes(std::move(b)));
      filled += head(n) + n;
    }
    ASSERT_EQ(filled, at);
    first.push_back(Data::text(shared));
    const Data one = Data::array(std::move(first));
    const Data two = Data::array({Data::text(shared)});
    Writer w{options(4)};
    ASSERT_TRUE(w.insert(p("0.0.0.0/1"), one));
    ASSERT_TRUE(w.insert(p("128.0.0.0/1"), two));
    const Opened f = opened(w);
    EXPECT_EQ(record_at(f.db, a("1.0.0.0")), one);
    EXPECT_EQ(record_at(f.db, a("200.0.0.0")), two);
    const std::size_t pointer = at < 2048 ? 2 : at < 526336 ? 3 : at < 134744064 ? 4 : 5;
    // The first record, then the second's array head and its pointer.
    EXPECT_EQ(data_bytes(f), at + 13 + 2 + pointer);
  }
  // A text as short as a pointer to it is written again.
  Writer w{options(4)};
  ASSERT_TRUE(w.insert(p("0.0.0.0/1"), Data::array({Data::text("a"), Data::text("a")})));
  EXPECT_EQ(data_bytes(opened(w)), 2 + 2 + 2);
  // A map's key met again is a pointer too: the second record is its
  // map's head, a pointer to the first's key and its own number.
  Writer keys{options(4)};
  const Data asn1 = Data::map({{"autonomous_system_number", Data::uint32(1)}});
  const Data asn2 = Data::map({{"autonomous_system_number", Data::uint32(2)}});
  ASSERT_TRUE(keys.insert(p("0.0.0.0/1"), asn1));
  ASSERT_TRUE(keys.insert(p("128.0.0.0/1"), asn2));
  const Opened k = opened(keys);
  EXPECT_EQ(data_bytes(k), (1 + 25 + 2) + (1 + 2 + 2));
  EXPECT_EQ(record_at(k.db, a("200.0.0.0")), asn2);
}

TEST(MmdbWriter, EqualRecordsAreStoredOnce) {
  Writer w{options(6)};
  const Data r = Data::map({{"country", Data::map({{"iso_code", Data::text("DE")}})}});
  for (int i = 0; i < 50; ++i) {
    const Data copy = r;  // equal, not the same object
    ASSERT_TRUE(w.insert(p("2001:db8:" + std::to_string(i * 2) + "::/48"), copy));
  }
  EXPECT_EQ(w.records(), 1U);
  const Opened f = opened(w);
  EXPECT_EQ(data_bytes(f), data_bytes(one_record(r)));
  EXPECT_EQ(record_at(f.db, a("2001:db8:62::1")), r);
}

// ---- Networks

TEST(MmdbWriter, MergesTakeTheNewValuesAndKeepTheRest) {
  const Data site = Data::map(
      {{"site", Data::text("hq")},
       {"place", Data::map({{"city", Data::text("Berlin")}, {"floor", Data::uint16(1)}})}});
  const Data lab =
      Data::map({{"place", Data::map({{"floor", Data::uint16(3)}})}, {"lab", Data::boolean(true)}});
  for (const auto& [merge, want] : std::vector<std::pair<Merge, Data>>{
           {Merge::Replace, lab},
           {Merge::TopLevel, Data::map({{"site", Data::text("hq")},
                                        {"place", Data::map({{"floor", Data::uint16(3)}})},
                                        {"lab", Data::boolean(true)}})},
           {Merge::Deep, Data::map({{"site", Data::text("hq")},
                                    {"place", Data::map({{"city", Data::text("Berlin")},
                                                         {"floor", Data::uint16(3)}})},
                                    {"lab", Data::boolean(true)}})}}) {
    SCOPED_TRACE(static_cast<int>(merge));
    Writer w{options(4)};
    ASSERT_TRUE(w.insert(p("10.0.0.0/8"), site));
    // The new network both inside the old one and past it: where nothing
    // was, it is its own record.
    ASSERT_TRUE(w.insert(p("10.1.0.0/16"), lab, merge));
    ASSERT_TRUE(w.insert(p("11.0.0.0/8"), lab, merge));
    const Opened f = opened(w);
    EXPECT_EQ(record_at(f.db, a("10.1.2.3")), want);
    EXPECT_EQ(record_at(f.db, a("10.2.0.0")), site);
    EXPECT_EQ(record_at(f.db, a("11.2.3.4")), lab);
    // A record that is no map is replaced by a merge too.
    Writer plain{options(4)};
    ASSERT_TRUE(plain.insert(p("10.0.0.0/8"), Data::text("x")));
    ASSERT_TRUE(plain.insert(p("10.0.0.0/8"), lab, merge));
    EXPECT_EQ(record_at(opened(plain).db, a("10.0.0.1")), lab);
  }
}

TEST(MmdbWriter, ANetworkCoveringOthersReplacesThemOrMergesIntoEach) {
  Writer w{options(4)};
  ASSERT_TRUE(w.insert(p("10.1.0.0/16"), Data::map({{"a", Data::uint32(1)}})));
  ASSERT_TRUE(w.insert(p("10.2.0.0/16"), Data::map({{"b", Data::uint32(2)}})));
  ASSERT_TRUE(w.insert(p("10.0.0.0/8"), Data::map({{"c", Data::uint32(3)}}), Merge::TopLevel));
  {
    const Opened f = opened(w);
    EXPECT_EQ(record_at(f.db, a("10.1.0.1")),
              Data::map({{"a", Data::uint32(1)}, {"c", Data::uint32(3)}}));
    EXPECT_EQ(record_at(f.db, a("10.2.0.1")),
              Data::map({{"b", Data::uint32(2)}, {"c", Data::uint32(3)}}));
    EXPECT_EQ(record_at(f.db, a("10.3.0.1")), Data::map({{"c", Data::uint32(3)}}));
  }
  ASSERT_TRUE(w.insert(p("10.0.0.0/8"), Data::text("all")));
  const Opened f = opened(w);
  EXPECT_EQ(record_at(f.db, a("10.1.0.1")), Data::text("all"));
  // One network now: the nodes under it let go.
  EXPECT_EQ(f.db.lookup(a("10.1.0.1"))->prefix_length, 8);
  EXPECT_EQ(f.db.metadata().node_count, 8U);
}

TEST(MmdbWriter, RemovalsAndRangesAndNeighboursOfOneRecordJoined) {
  Writer w{options(4)};
  ASSERT_TRUE(w.insert(a("192.0.2.10"), a("192.0.2.20"), Data::text("r")));
  ASSERT_TRUE(w.insert(p("10.0.0.0/8"), Data::text("x")));
  ASSERT_TRUE(w.remove(p("10.128.0.0/9")));
  // Two halves of one record are one network.
  ASSERT_TRUE(w.insert(p("172.16.0.0/13"), Data::text("y")));
  ASSERT_TRUE(w.insert(p("172.24.0.0/13"), Data::text("y")));
  EXPECT_EQ(w.insert(a("192.0.2.20"), a("192.0.2.10"), Data::text("r")).error(),
            WriteError::Reversed);
  EXPECT_EQ(w.insert(a("192.0.2.10"), a("::1"), Data::text("r")).error(),
            WriteError::MixedFamilies);
  EXPECT_EQ(w.insert(p("2001:db8::/32"), Data::text("r")).error(), WriteError::WrongFamily);
  const Opened f = opened(w);
  std::vector<std::string> networks;
  f.db.for_each_network([&](const IpPrefix& n, const Value& v) {
    networks.push_back(to_string(n) + " " + std::string{v.text()});
  });
  EXPECT_EQ(networks,
            (std::vector<std::string>{"10.0.0.0/9 x", "172.16.0.0/12 y", "192.0.2.10/31 r",
                                      "192.0.2.12/30 r", "192.0.2.16/30 r", "192.0.2.20/32 r"}));
}

// IPv4 below ::/96, and with the aliases the three places that lead there.
TEST(MmdbWriter, Ipv4InAnIpv6TreeAndItsAliases) {
  WriterOptions o = options(6);
  o.ipv4_aliases = true;
  Writer w{o};
  ASSERT_TRUE(w.insert(p("2000::/3"), Data::text("wide")));
  ASSERT_TRUE(w.insert(p("1.0.0.0/24"), Data::text("four")));
  ASSERT_TRUE(w.insert(p("::ffff:1.0.1.0/120"), Data::text("mapped")));
  ASSERT_TRUE(w.insert(p("2001:db8::/32"), Data::text("six")));
  EXPECT_EQ(w.insert(p("2002:100::/24"), Data::text("x")).error(), WriteError::InAlias);
  EXPECT_EQ(w.insert(p("2001:0:100::/40"), Data::text("x")).error(), WriteError::InAlias);
  const Opened f = opened(w);
  struct Row {
    std::string_view address;
    std::string_view record;
    int length;
  };
  for (const Row& row : std::initializer_list<Row>{
           {"1.0.0.7", "four", 24},
           {"1.0.1.7", "mapped", 24},  // put below ::/96
           {"::1.0.0.7", "four", 120},
           {"::ffff:1.0.0.7", "four", 120},
           {"2002:100:7::", "four", 40},    // 6to4: the 32 bits after 2002::/16
           {"2001:0:100:7::", "four", 56},  // Teredo: the 32 bits after 2001::/32
           {"2001:db8::1", "six", 32},
           {"2400::1", "wide", 6},
           {"1.0.2.0", "", 0},
       }) {
    SCOPED_TRACE(row.address);
    const auto m = f.db.lookup(a(row.address));
    if (row.record.empty()) {
      EXPECT_FALSE(m);
      continue;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->record.text(), row.record);
    EXPECT_EQ(m->prefix_length, row.length);
  }
  // The walk lists each network once, the aliases not again; and the
  // writer's own tree has them only while it writes.
  std::vector<std::string> networks;
  f.db.for_each_network([&](const IpPrefix& n, const Value&) { networks.push_back(to_string(n)); });
  EXPECT_EQ(std::ranges::count(networks, "::100:0/120"), 1);
  EXPECT_EQ(std::ranges::count(networks, "::100:100/120"), 1);
  EXPECT_EQ(std::ranges::count(networks, "2001:db8::/32"), 1);
  EXPECT_EQ(std::ranges::count(networks, "2002::/16"), 0);
  const Opened again = opened(w);
  EXPECT_EQ(again.bytes, f.bytes);
  o.ipv4_aliases = false;
  Writer plain{o};
  ASSERT_TRUE(plain.insert(p("1.0.0.0/24"), Data::text("four")));
  ASSERT_TRUE(plain.insert(p("2002:100::/24"), Data::text("6to4")));
  const Opened g = opened(plain);
  EXPECT_EQ(g.db.lookup(a("2002:100:7::"))->record.text(), "6to4");
  EXPECT_FALSE(g.db.lookup(a("::ffff:1.0.0.7")));
  // What a file written again needs to know to answer as before.
  EXPECT_TRUE(f.db.has_ipv4_aliases());
  EXPECT_FALSE(g.db.has_ipv4_aliases());
}

TEST(MmdbWriter, ReservedNetworksAreKeptOrLeftOut) {
  for (const bool reserved : {true, false}) {
    WriterOptions o = options(6);
    o.reserved = reserved;
    Writer w{o};
    ASSERT_TRUE(w.insert(p("10.0.0.0/7"), Data::text("a")));  // 10/8 and 11/8
    ASSERT_TRUE(w.insert(p("fc00::/7"), Data::text("b")));
    ASSERT_TRUE(w.insert(p("2400::/12"), Data::text("b")));
    ASSERT_TRUE(w.insert(p("192.168.1.0/24"), Data::text("c")));
    const Opened f = opened(w);
    EXPECT_EQ(f.db.lookup(a("10.0.0.1")).has_value(), reserved);
    EXPECT_EQ(f.db.lookup(a("fd00::1")).has_value(), reserved);
    EXPECT_EQ(f.db.lookup(a("192.168.1.1")).has_value(), reserved);
    EXPECT_TRUE(f.db.lookup(a("11.0.0.1")));
    EXPECT_TRUE(f.db.lookup(a("2400::1")));
  }
}

TEST(MmdbWriter, RecordSizesAndMetadata) {
  for (const int size : {24, 28, 32}) {
    for (const int version : {4, 6}) {
      Writer w{options(version, size)};
      ASSERT_TRUE(w.insert(p("1.0.0.0/8"), Data::uint32(1)));
      const Opened f = opened(w);
      const Metadata& m = f.db.metadata();
      EXPECT_EQ(m.record_size, size);
      EXPECT_EQ(m.ip_version, version);
      EXPECT_EQ(m.database_type, "Zephryn-Writer-Test");
      EXPECT_EQ(m.build_epoch, 1700000000U);
      EXPECT_EQ(m.languages, (std::vector<std::string_view>{"en"}));
      ASSERT_EQ(m.description.size(), 1U);
      EXPECT_EQ(m.description[0].second, "the writer's tests");
      EXPECT_EQ(m.binary_format_major_version, 2);
    }
  }
  // The smallest that holds the file, by default.
  Writer small{options(4)};
  ASSERT_TRUE(small.insert(p("1.0.0.0/8"), Data::uint32(1)));
  EXPECT_EQ(opened(small).db.metadata().record_size, 24);
  EXPECT_THROW((Writer{options(5)}), std::invalid_argument);
  EXPECT_THROW((Writer{options(4, 27)}), std::invalid_argument);
}

TEST(MmdbWriter, RecordsPastTheRecordSizeAreAnError) {
  // A data section past 2^24 bytes cannot be pointed to with 24 bits.
  Writer w{options(4, 24)};
  ASSERT_TRUE(w.insert(p("0.0.0.0/1"), Data::bytes(Data::Bytes(1 << 24, 1))));
  ASSERT_TRUE(w.insert(p("128.0.0.0/1"), Data::text("after")));
  EXPECT_EQ(w.write().error(), WriteError::TooLarge);
  Writer any{options(4)};
  ASSERT_TRUE(any.insert(p("0.0.0.0/1"), Data::bytes(Data::Bytes(1 << 24, 1))));
  ASSERT_TRUE(any.insert(p("128.0.0.0/1"), Data::text("after")));
  const Opened f = opened(any);
  EXPECT_EQ(f.db.metadata().record_size, 28);
  EXPECT_EQ(f.db.lookup(a("200.0.0.0"))->record.text(), "after");
  EXPECT_EQ(any.insert(p("1.0.0.0/8"), Data::text(std::string(detail::kMaxSize + 1, 'x'))).error(),
            WriteError::ValueTooLarge);
}

TEST(MmdbWriter, TheSameInsertsGiveTheSameBytes) {
  const auto make = [] {
    WriterOptions o = options(6);
    o.ipv4_aliases = true;
    Writer w{o};
    std::mt19937_64 r{5};
    for (int i = 0; i < 2000; ++i) {
      const auto n = static_cast<std::uint32_t>(r());
      const auto prefix =
          *make_prefix(net::detail::address_of<Ipv4Address>(n), 8 + static_cast<int>(r() % 25));
      (void)w.insert(IpPrefix{prefix}, Data::map({{"n", Data::uint32(n % 37)}}),
                     static_cast<Merge>(r() % 3));
    }
    return *w.write();
  };
  EXPECT_EQ(make(), make());
}

// write(sink): the pieces are write()'s bytes, those of the tree's nodes
// no larger than the buffer's; a sink's exception leaves the writer as it
// was, the aliases it sets for the write put back.
TEST(MmdbWriter, AFileInPiecesAndASinkThatFails) {
  WriterOptions o = options(6);
  o.ipv4_aliases = true;
  Writer w{o};
  std::mt19937_64 r{11};
  for (int i = 0; i < 40000; ++i) {
    const auto n = static_cast<std::uint32_t>(r());
    const auto prefix =
        *make_prefix(net::detail::address_of<Ipv4Address>(n), 12 + static_cast<int>(r() % 21));
    (void)w.insert(IpPrefix{prefix}, Data::uint32(n % 101));
  }
  const std::vector<std::uint8_t> whole = *w.write();
  ASSERT_GT(whole.size(), std::size_t{1} << 18);  // several pieces
  std::vector<std::uint8_t> joined;
  std::size_t pieces = 0;
  ASSERT_TRUE(w.write([&](std::span<const std::uint8_t> piece) {
                 ++pieces;
                 joined.insert(joined.end(), piece.begin(), piece.end());
               }).has_value());
  EXPECT_EQ(joined, whole);
  EXPECT_GT(pieces, whole.size() >> 17);
  const std::size_t nodes = w.nodes();
  std::size_t calls = 0;
  EXPECT_THROW((void)w.write([&](std::span<const std::uint8_t>) {
    if (++calls == 2) throw std::runtime_error("a full disk");
  }),
               std::runtime_error);
  EXPECT_EQ(w.nodes(), nodes);
  EXPECT_EQ(*w.write(), whole);
}

// ---- Against the model (mmdb_writer_model.hpp)

// Random records of a few kinds, maps of a few keys, so that merges mix.
Data random_record(std::mt19937_64& r) {
  Data::Map m;
  const char* keys[] = {"a", "b", "c"};
  for (const char* k : keys) {
    switch (r() % 4) {
      case 0: m.push_back({k, Data::uint32(static_cast<std::uint32_t>(r() % 5))}); break;
      case 1: m.push_back({k, Data::map({{"x", Data::text(std::to_string(r() % 3))}})}); break;
      case 2: m.push_back({k, Data::boolean(r() % 2 == 0)}); break;
      default: break;
    }
  }
  if (r() % 9 == 0) return Data::text("t" + std::to_string(r() % 4));
  return Data::map(std::move(m));
}

template <class Address>
void check_random(std::uint64_t seed, int record_size) {
  constexpr int kWidth = sizeof(Address::bytes) * 8;
  std::mt19937_64 r{seed};
  Writer w{options(kWidth == 32 ? 4 : 6, record_size)};
  std::vector<testing_support::WriterOp> ops;
  const auto number = [&] {
    // Few clusters, so that networks nest and touch.
    U128 n = U128{r()} << 64 | r();
    n >>= 128 - kWidth;
    if (r() % 2 == 0) n = (n & (~U128{0} >> (128 - kWidth + 12))) | (U128{r() % 3} << (kWidth - 4));
    return n;
  };
  for (int i = 0; i < 400; ++i) {
    const int length = static_cast<int>(r() % (kWidth + 1));
    const U128 host = length == kWidth ? 0 : ~U128{0} >> (128 - kWidth + length);
    const U128 first = number() & ~host;
    testing_support::WriterOp op{first, first | host, random_record(r),
                                 static_cast<Merge>(r() % 3)};
    const auto prefix =
        IpPrefix{*make_prefix(testing_support::writer_address<Address>(first), length)};
    if (r() % 10 == 0) {
      op.record.reset();
      ASSERT_TRUE(w.remove(prefix));
    } else {
      ASSERT_TRUE(w.insert(prefix, *op.record, op.merge));
    }
    ops.push_back(op);
  }
  const Opened f = opened(w);
  EXPECT_EQ(
      testing_support::writer_mismatch<Address>(ops, f.db, [&] { return U128{r()} << 64 | r(); }),
      "");
}

TEST(MmdbWriterModel, RandomIpv4NetworksAnswerAsTheModel) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    check_random<Ipv4Address>(seed, seed % 3 == 0 ? 0 : seed % 3 == 1 ? 28 : 32);
  }
}

TEST(MmdbWriterModel, RandomIpv6NetworksAnswerAsTheModel) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    check_random<Ipv6Address>(seed, seed % 3 == 0 ? 0 : seed % 3 == 1 ? 28 : 32);
  }
}

}  // namespace
}  // namespace zephryn::net::mmdb
