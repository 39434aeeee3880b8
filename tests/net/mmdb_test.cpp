// The MaxMind DB reader on files written here, value by value: every
// type, every size escape and pointer form, the three record sizes (the
// 28-bit record's nibbles among them, which only a record past 2^24
// shows), IPv4 below ::/96, and files wrong in each way a file can be.
#include "zephryn/net/mmdb.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mmdb_writer.hpp"
#include "zephryn/net/socket_address.hpp"
#include "zephryn/net/text.hpp"

namespace {

namespace mmdb = zephryn::net::mmdb;
namespace net = zephryn::net;
using mmdb_test::Bytes;
using mmdb_test::File;
using mmdb_test::TreeBuilder;

// The 16 bytes of an IPv6 text, most significant first, as TreeBuilder's calls take a path. The
// parse result is dereferenced without a check, so `text` must be a valid address.
std::array<std::uint8_t, 16> v6(std::string_view text) {
  return net::parse_ipv6_address(text)->bytes;
}

std::array<std::uint8_t, 16> v4_bits(std::string_view text) {
  std::array<std::uint8_t, 16> b{};
  const auto a = net::parse_ipv4_address(text)->bytes;
  std::copy(a.begin(), a.end(), b.begin());
  return b;
}

// An IPv4 file of one node: each half of the space leads to a record.
File one_node(const Bytes& data, std::uint32_t left, std::uint32_t right) {
  File f;
  f.data = data;
  // The node list gets its size before data_record is asked, because the format counts a data
  // record from the number of nodes: nodes + 16 + offset, so 17 for offset 0 here. `left` and
  // `right` are offsets into `data`, not record values.
  f.nodes = {{0, 0}};
  f.nodes[0] = {f.data_record(left), f.data_record(right)};
  return f;
}

// Folds success and failure into one string, so that a test compares a single value: "opened" for
// a file that is accepted, else the error's whole message.
std::string open_error(const Bytes& file) {
  const auto db = mmdb::Database::open(file);
  return db ? "opened" : mmdb::message(db.error());
}

// Writes one map with a key for each type, opens it through a one-node tree, and reads the values
// back by key, by path and by index. The cases that must give nothing follow: absent keys,
// malformed indexes and accessors of another type.
TEST(MmdbValues, EveryTypeDecodesAndPathsFindIt) {
  Bytes d;
  using namespace mmdb_test;
  // 14 counts key and value pairs, not values: the list at the end is one pair whatever it holds.
  // A pair added below must be counted here and in the two checks of 14 further down, or the
  // reader stops short of it.
  map(d, 14);
  text(d, "text");
  text(d, "caf\xc3\xa9");
  text(d, "bytes");
  bytes(d, {0x00, 0xff, 0x10});
  text(d, "double");
  double_value(d, -1.5e300);
  text(d, "float");
  float_value(d, 0.25f);
  text(d, "u16");
  unsigned_value(d, kUint16, 65535);
  text(d, "u32");
  unsigned_value(d, kUint32, 4294967295u);
  text(d, "u64");
  unsigned_value(d, kUint64, UINT64_MAX);
  text(d, "u128");
  unsigned_value(d, kUint128, ~static_cast<unsigned __int128>(0));
  text(d, "zero");
  number(d, kUint64, 0, 0);  // no bytes at all
  text(d, "i32");
  // -5 in 32-bit two's complement: 2^32 - 5 is 0xfffffffb. With all four bytes present the top bit
  // is the sign.
  number(d, kInt32, 0xfffffffbu, 4);
  text(d, "short_i32");
  number(d, kInt32, 0xfffb, 2);  // the low bytes of a positive number
  text(d, "yes");
  boolean(d, true);
  text(d, "no");
  boolean(d, false);
  text(d, "list");
  // Three elements of different types, so that paths can end at a text, go on through a map, and
  // end at a number. The map's key and value belong to element 1 and are not counted in the 3.
  array(d, 3);
  text(d, "a");
  map(d, 1);
  text(d, "en");
  text(d, "second");
  unsigned_value(d, kUint32, 7);
  // Both halves of the address space lead to offset 0, where the map starts, so the address looked
  // up below is arbitrary. One bit is read to reach the record, hence the prefix length of 1.
  const Bytes file = one_node(d, 0, 0).build();
  const auto db = mmdb::Database::open(file);
  ASSERT_TRUE(db) << mmdb::message(db.error());
  const auto m = db->lookup(net::Ipv4Address{{1, 2, 3, 4}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->prefix_length, 1);
  const mmdb::Value r = m->record;
  ASSERT_EQ(r.type(), mmdb::Type::Map);
  EXPECT_EQ(r.size(), 14u);
  EXPECT_EQ(r.find("text")->text(), "caf\xc3\xa9");
  const auto b = r.find("bytes")->bytes();
  EXPECT_EQ(Bytes(b.begin(), b.end()), (Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(r.find("double")->as_double(), -1.5e300);
  EXPECT_EQ(r.find("float")->as_float(), 0.25f);
  EXPECT_EQ(r.find("u16")->as_uint(), 65535u);
  EXPECT_EQ(r.find("u16")->type(), mmdb::Type::Uint16);
  EXPECT_EQ(r.find("u32")->as_uint(), 4294967295u);
  EXPECT_EQ(r.find("u64")->as_uint(), UINT64_MAX);
  EXPECT_EQ(r.find("u128")->as_uint128(), ~static_cast<unsigned __int128>(0));
  EXPECT_EQ(r.find("u128")->type(), mmdb::Type::Uint128);
  EXPECT_EQ(r.find("zero")->as_uint(), 0u);
  EXPECT_EQ(r.find("i32")->as_int32(), -5);
  // 0xfffb stays 65531: an int32 stored in fewer than four bytes is filled up with zeros. Sign
  // extension from the two stored bytes would give -5, the value of the key before it.
  EXPECT_EQ(r.find("short_i32")->as_int32(), 0xfffb);
  EXPECT_TRUE(r.find("yes")->as_bool());
  EXPECT_EQ(r.find("yes")->type(), mmdb::Type::Boolean);
  EXPECT_FALSE(r.find("no")->as_bool());
  EXPECT_EQ(r.find("list")->size(), 3u);
  // Within an array a path step is the index written in decimal, so one path can pass through
  // arrays and maps: "list", then element "1", then its key "en".
  EXPECT_EQ(r.find("list", "0")->text(), "a");
  EXPECT_EQ(r.find("list", "1", "en")->text(), "second");
  EXPECT_EQ(r.find("list", "2")->as_uint(), 7u);
  EXPECT_EQ(r.find("list")->at(2)->as_uint(), 7u);
  // Not there: a key, an index past the end or written "01", a path
  // through a text.
  EXPECT_FALSE(r.find("missing"));
  EXPECT_FALSE(r.find("list", "3"));
  EXPECT_FALSE(r.find("list", "01"));
  EXPECT_FALSE(r.find("list", "-1"));
  EXPECT_FALSE(r.find("text", "0"));
  EXPECT_FALSE(r.find("list")->at(3));
  // Asked of another type, the accessors give nothing.
  EXPECT_EQ(r.find("text")->as_uint(), 0u);
  EXPECT_TRUE(r.find("u32")->text().empty());
  const std::string_view path[] = {"list", "1", "en"};
  EXPECT_EQ(r.find_path(path)->text(), "second");
  // A path of no steps leads to the value it starts from, which the equal offsets show.
  EXPECT_EQ(r.find_path({})->offset(), r.offset());
  // Entries are handed over in the order in which they were written, so the first and last key are
  // enough to catch a walk that starts late or stops early.
  std::vector<std::string_view> keys;
  r.for_each_entry([&](std::string_view key, const mmdb::Value&) { keys.push_back(key); });
  EXPECT_EQ(keys.size(), 14u);
  EXPECT_EQ(keys.front(), "text");
  EXPECT_EQ(keys.back(), "list");
}

// Sizes on both sides of each escape: 29 + one byte, 285 + two, 65821 +
// three; each text is filled with a letter of its own, so that a size
// read off by one shows in the next text too.
TEST(MmdbValues, SizesOnEverySideOfTheirEscapes) {
  // The ends of each form are here: 29 + 255 = 284, 285 + 65535 = 65820, and 65821 + 16777215 =
  // 16843036, the largest size that can be written. 540 is 285 + 255, the last size whose higher
  // extra byte is still zero.
  const std::vector<std::uint32_t> sizes = {0,   1,   28,    29,    30,    284,   285,
                                            286, 540, 65820, 65821, 65822, 70000, 16843036};
  Bytes d;
  mmdb_test::array(d, static_cast<std::uint32_t>(sizes.size()));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    mmdb_test::text(d, std::string(sizes[i], static_cast<char>('a' + i)));
  }
  const Bytes file = one_node(d, 0, 0).build();
  const auto db = mmdb::Database::open(file);
  ASSERT_TRUE(db) << mmdb::message(db.error());
  const mmdb::Value list = db->lookup(net::Ipv4Address{})->record;
  for (std::uint32_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(list.at(i)->text(), std::string(sizes[i], static_cast<char>('a' + i))) << sizes[i];
  }
}

// Values past 2^24 bytes into the data, so that every pointer form and a
// 28-bit record's high nibble are used: the texts lie at offsets each
// form reaches, the records point at a map before 2^24 and one after.
struct Far {
  // One target for each pointer length. The shorter forms add a base to what they store: 3000 is
  // past the 2047 that one extra byte reaches and is stored as 3000 - 2048 = 952; 600000 is stored
  // as 600000 - 526336 = 73664. The form with four bytes holds the offset itself.
  static constexpr std::uint32_t kOne = 100, kTwo = 3000, kThree = 600000;
  static constexpr std::uint32_t kNear = 700000, kFour = (1u << 24) + 100;
  // Offset of the second map. It is known once everything before it is written, so the constructor
  // sets it.
  std::uint32_t far_map = 0;
  Bytes data;

  // Lays the values out in ascending offsets, padding up to each fixed one. The constants must
  // keep that order, with room between them for the values: the map at kNear has to end before
  // kFour.
  Far() {
    using namespace mmdb_test;
    pad_to(data, kOne);
    text(data, "one");
    pad_to(data, kTwo);
    text(data, "two");
    pad_to(data, kThree);
    text(data, "three");
    pad_to(data, kNear);
    map(data, 4);
    text(data, "a");
    pointer(data, kOne, 1);
    text(data, "b");
    pointer(data, kTwo, 2);
    text(data, "c");
    pointer(data, kThree, 3);
    text(data, "d");
    // This pointer leads forward, to a text written after the map, so a reader may not assume that
    // targets come before their pointers.
    pointer(data, kFour, 4);
    pad_to(data, kFour);
    text(data, "four");
    // The text "four" takes 5 bytes, so this is 2^24 + 105. As a record of a one-node tree it
    // becomes 2^24 + 122, or 0x100007a, which needs more than 24 bits.
    far_map = static_cast<std::uint32_t>(data.size());
    map(data, 1);
    pointer(data, kOne + 0, 1);  // a key through a pointer
    text(data, "far");
  }
};

// Looks up one address in each half, for every record size. The left half leads to the map before
// 2^24, whose four values go through the four pointer forms; the right half leads to the map after
// it.
TEST(MmdbValues, EveryPointerFormAndRecordSize) {
  // Static, because the data is over 16 MB: it is built once for this test, and each round copies
  // it into a file of its own.
  static const Far far;
  for (const std::uint32_t record_size : {24u, 28u, 32u}) {
    SCOPED_TRACE(record_size);
    File f = one_node(far.data, Far::kNear, far.far_map);
    f.record_size = record_size;
    if (record_size == 24) f.nodes[0][1] = f.empty();  // past what 24 bits reach
    const Bytes file = f.build();
    const auto db = mmdb::Database::open(file);
    ASSERT_TRUE(db) << mmdb::message(db.error());
    const auto near = db->lookup(net::Ipv4Address{{10, 0, 0, 1}});
    ASSERT_TRUE(near);
    EXPECT_EQ(near->record.offset(), Far::kNear);
    EXPECT_EQ(near->record.find("a")->text(), "one");
    EXPECT_EQ(near->record.find("b")->text(), "two");
    EXPECT_EQ(near->record.find("c")->text(), "three");
    EXPECT_EQ(near->record.find("d")->text(), "four");
    // 200 has its top bit set and so takes the right record, where 10 above took the left one.
    const auto high = db->lookup(net::Ipv4Address{{200, 0, 0, 1}});
    if (record_size == 24) {
      EXPECT_FALSE(high);
      continue;
    }
    ASSERT_TRUE(high);
    EXPECT_EQ(high->prefix_length, 1);
    // The map's key is a pointer to the text "one", so it must be found under the text pointed to.
    EXPECT_EQ(high->record.find("one")->text(), "far");
  }
}

// The right record of a 28-bit node has its own high nibble: a node whose
// two records differ only there.
TEST(MmdbTree, TwentyEightBitRecordsKeepTheirNibbles) {
  static const Far far;
  // The halves are exchanged against the test above: now the left record, 0x100007a, has the
  // nibble 1 and the right one, 700017, has 0. A reader that took the nibbles from the wrong side
  // could not get both offsets right.
  File f = one_node(far.data, far.far_map, Far::kNear);
  f.record_size = 28;
  const Bytes file = f.build();
  const auto db = mmdb::Database::open(file);
  ASSERT_TRUE(db) << mmdb::message(db.error());
  EXPECT_EQ(db->lookup(net::Ipv4Address{{1, 0, 0, 0}})->record.offset(), far.far_map);
  EXPECT_EQ(db->lookup(net::Ipv4Address{{129, 0, 0, 0}})->record.offset(), Far::kNear);
}

// An IPv6 tree with IPv4 networks below ::/96, their alias at
// ::ffff:0:0/96 as writers add it, and IPv6 networks of its own.
struct Dual {
  File file;
  Bytes bytes;
  Dual() {
    using namespace mmdb_test;
    Bytes d;
    // Offsets of the three texts in the data. Each takes a control byte and one letter, so they
    // are 0, 2 and 4.
    const std::uint32_t a = 0;
    text(d, "A");
    const auto b = static_cast<std::uint32_t>(d.size());
    text(d, "B");
    const auto c = static_cast<std::uint32_t>(d.size());
    text(d, "C");
    TreeBuilder t;
    const std::array<std::uint8_t, 16> zero{};
    // The node at depth 96, where the IPv4 addresses begin. It is fetched first so that the alias
    // below can lead to the same node, under which the IPv4 networks are inserted.
    const std::uint32_t v4 = t.node_at(zero, 96);
    auto under = [](std::string_view four) {
      auto x = v4_bits(four);
      std::array<std::uint8_t, 16> r{};
      std::copy(x.begin(), x.begin() + 4, r.begin() + 12);
      return r;
    };
    // The wider network goes in first and the /16 then splits it, leaving A on the eight networks
    // around B. The expected rows and the expected list of networks are this split written out.
    t.insert(under("10.0.0.0"), 96 + 8, a);
    t.insert(under("10.1.0.0"), 96 + 16, b);
    t.insert(v6("2001:db8::"), 32, c);
    t.alias(v6("::ffff:0:0"), 96, v4);
    file.ip_version = 6;
    file.record_size = 28;
    file.data = d;
    t.put_into(file);
    bytes = file.build();
  }
};

TEST(MmdbTree, Ipv4BelowItsIpv6PlaceWithIpv4Lengths) {
  static const Dual dual;
  const auto db = mmdb::Database::open(dual.bytes);
  ASSERT_TRUE(db) << mmdb::message(db.error());
  EXPECT_EQ(db->metadata().ip_version, 6);
  struct Row {
    std::string_view address;
    std::string_view record;  // "" for none
    int length;
  };
  const Row rows[] = {
      // 10.0.0.0/8 is spelled out around 10.1.0.0/16: A's networks are
      // its neighbours.
      {"10.2.3.4", "A", 15},
      {"10.1.255.255", "B", 16},
      {"10.0.0.0", "A", 16},
      {"10.255.0.0", "A", 9},
      {"11.0.0.0", "", 0},
      {"::10.1.0.1", "B", 112},
      {"::ffff:10.1.0.1", "B", 112},
      {"::ffff:10.2.0.1", "A", 111},
      {"2001:db8:1::1", "C", 32},
      {"2001:db9::", "", 0},
      {"::", "", 0},
  };
  // The tree's walk and the tables answer alike: the alias's addresses
  // through the walk, ::/96's through the IPv4 table.
  const auto tables = mmdb::Database::open(dual.bytes, mmdb::Index::Table);
  ASSERT_TRUE(tables);
  for (const mmdb::Database* d : {&*db, &*tables}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string{row.address} + (d == &*tables ? " from the tables" : ""));
      const auto m = d->lookup(*net::parse_ip_address(row.address));
      if (row.record.empty()) {
        EXPECT_FALSE(m);
        continue;
      }
      ASSERT_TRUE(m);
      EXPECT_EQ(m->record.text(), row.record);
      EXPECT_EQ(m->prefix_length, row.length);
    }
  }
  // Tables built later answer as those built at open; the network of the
  // tree that holds an address has the lookup's length where there is a
  // record, and where there is none, the depth at which the walk found
  // nothing: 11.0.0.0 parts from 10.0.0.0/8 at its eighth bit, :: from
  // ::10.0.0.0 at its 101st, 2001:db9:: from 2001:db8::/32 at its 32nd.
  const mmdb::Database later = db->indexed(mmdb::Index::Table);
  // indexed() gives another Database and leaves the one it is called on as it was, without tables;
  // asking for Index::Tree gives one without them again.
  EXPECT_TRUE(later.has_tables() && !db->has_tables());
  EXPECT_FALSE(later.indexed(mmdb::Index::Tree).has_tables());
  std::vector<net::IpAddress> all;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const auto a = *net::parse_ip_address(row.address);
    all.push_back(a);
    const auto m = later.lookup(a);
    EXPECT_EQ(m.has_value(), !row.record.empty());
    if (m) {
      // Compared where a record was found. For the other rows the length is the depth at which the
      // walk ended, checked on its own further down.
      EXPECT_EQ(db->network_length(a), m->prefix_length);
    }
    // The record alone, from the walk and from the tables.
    for (const mmdb::Database* d : {&*db, &later}) {
      const auto r = d->record_of(a);
      EXPECT_EQ(r ? r->text() : "", row.record);
    }
  }
  // Its places in a span, each the record's (or 0), from both.
  for (const mmdb::Database* d : {&*db, &later}) {
    // Filled with a value other than 0, so that an element the call left unwritten is not taken
    // for the 0 that means no record.
    std::vector<std::uint32_t> places(all.size(), 77);
    d->lookup_records(all, places);
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(rows[i].address);
      // Record A lies at offset 0 of the data and still must not have place 0, which is kept for
      // no record. A place is thus not a plain data offset and has to be read through record_at.
      EXPECT_EQ(places[i] == 0 ? "" : d->record_at(places[i]).text(), rows[i].record);
    }
  }
  EXPECT_EQ(db->network_length(*net::parse_ip_address("11.0.0.0")), 8);
  EXPECT_EQ(db->network_length(*net::parse_ip_address("::")), 101);
  EXPECT_EQ(db->network_length(*net::parse_ip_address("2001:db9::")), 32);

  // Each network once, in order: the alias's are not listed again.
  std::vector<std::string> networks;
  db->for_each_network([&](const net::IpPrefix& p, const mmdb::Value& v) {
    networks.push_back(net::to_string(p) + " " + std::string{v.text()});
  });
  EXPECT_EQ(networks, (std::vector<std::string>{"::a00:0/112 A", "::a01:0/112 B", "::a02:0/111 A",
                                                "::a04:0/110 A", "::a08:0/109 A", "::a10:0/108 A",
                                                "::a20:0/107 A", "::a40:0/106 A", "::a80:0/105 A",
                                                "2001:db8::/32 C"}));
}

// Two trees at the limits of the IPv4 mapping: an IPv6 tree with a network wider than the ::/96
// that holds IPv4, and an IPv4 tree that is asked about IPv6 addresses.
TEST(MmdbTree, Ipv4DatabasesAndWideNetworks) {
  using namespace mmdb_test;
  Bytes d;
  text(d, "all");
  const auto inner = static_cast<std::uint32_t>(d.size());
  text(d, "inner");
  {
    // An IPv6 tree whose ::/64 is one network: IPv4 addresses are in it,
    // at length 0.
    TreeBuilder t;
    t.insert(v6("::"), 64, 0);
    t.insert(v6("8000::"), 1, inner);
    File f;
    f.ip_version = 6;
    f.data = d;
    t.put_into(f);
    const Bytes file = f.build();
    const auto db = mmdb::Database::open(file);
    ASSERT_TRUE(db) << mmdb::message(db.error());
    // Inside this loop `d` is the database and hides the data bytes of the same name.
    for (const auto index : {mmdb::Index::Tree, mmdb::Index::Table}) {
      const auto d = mmdb::Database::open(file, index);
      ASSERT_TRUE(d);
      const auto m = d->lookup(net::Ipv4Address{{192, 0, 2, 1}});
      ASSERT_TRUE(m);
      EXPECT_EQ(m->record.text(), "all");
      // The network ends at depth 64, above the 96 where IPv4 begins. 64 - 96 would be negative,
      // so the length is held at 0, while the same address asked as IPv6 keeps its 64.
      EXPECT_EQ(m->prefix_length, 0);
      EXPECT_EQ(d->lookup(*net::parse_ipv6_address("::c000:201"))->prefix_length, 64);
      EXPECT_EQ(d->lookup(*net::parse_ipv6_address("8000::1"))->record.text(), "inner");
      // Written out this is 0:0:0:1:0:0:0:1. The 1 is in the fourth group, within the first 64
      // bits, so the address lies just past ::/64.
      EXPECT_FALSE(d->lookup(*net::parse_ipv6_address("::1:0:0:0:1")));
    }
  }
  {
    // An IPv4 tree: IPv6 addresses have no network in it.
    TreeBuilder t;
    // The root of this tree is the first IPv4 bit, so v4_bits and the plain lengths fit as they
    // are, without the 96 that Dual adds.
    t.insert(v4_bits("192.0.2.0"), 24, inner);
    t.insert(v4_bits("192.0.2.128"), 32, 0);
    File f;
    f.ip_version = 4;
    f.record_size = 24;
    f.data = d;
    t.put_into(f);
    const Bytes file = f.build();
    const auto db = mmdb::Database::open(file);
    ASSERT_TRUE(db) << mmdb::message(db.error());
    const auto tables = mmdb::Database::open(file, mmdb::Index::Table);
    ASSERT_TRUE(tables);
    // 127 is 01111111: its top bit parts it from the /32 at 128, so the lower half of the /24
    // stays whole as a /25.
    EXPECT_EQ(tables->lookup(net::Ipv4Address{{192, 0, 2, 127}})->prefix_length, 25);
    EXPECT_EQ(tables->lookup(net::Ipv4Address{{192, 0, 2, 128}})->record.text(), "all");
    EXPECT_FALSE(tables->lookup(net::Ipv4Address{{192, 0, 3, 0}}));
    EXPECT_FALSE(tables->lookup(*net::parse_ipv6_address("::c000:201")));
    EXPECT_EQ(db->lookup(net::Ipv4Address{{192, 0, 2, 127}})->prefix_length, 25);
    EXPECT_EQ(db->lookup(net::Ipv4Address{{192, 0, 2, 128}})->prefix_length, 32);
    EXPECT_EQ(db->lookup(net::Ipv4Address{{192, 0, 2, 128}})->record.text(), "all");
    EXPECT_FALSE(db->lookup(net::Ipv4Address{{192, 0, 3, 0}}));
    EXPECT_FALSE(db->lookup(*net::parse_ipv6_address("::c000:201")));
    // The walk's depth where there is no record: 192.0.3.0 parts from the
    // /24 at its last bit, 10.0.0.0 at its first; no IPv6 address has one.
    EXPECT_EQ(db->network_length(net::Ipv4Address{{192, 0, 3, 0}}), 24);
    EXPECT_EQ(db->network_length(net::Ipv4Address{{10, 0, 0, 0}}), 1);
    EXPECT_EQ(db->network_length(net::Ipv4Address{{192, 0, 2, 128}}), 32);
    EXPECT_EQ(db->network_length(*net::parse_ipv6_address("::c000:201")), 0);
    std::vector<std::string> networks;
    db->for_each_network([&](const net::IpPrefix& p, const mmdb::Value& v) {
      networks.push_back(net::to_string(p) + " " + std::string{v.text()});
    });
    // The /24 spelled out around the /32, in address order.
    EXPECT_EQ(networks,
              (std::vector<std::string>{
                  "192.0.2.0/25 inner", "192.0.2.128/32 all", "192.0.2.129/32 inner",
                  "192.0.2.130/31 inner", "192.0.2.132/30 inner", "192.0.2.136/29 inner",
                  "192.0.2.144/28 inner", "192.0.2.160/27 inner", "192.0.2.192/26 inner"}));
  }
}

// one_node sets nothing but the data and the nodes, so apart from node_count the expected values
// are the defaults of File. A change to those defaults has to be made here too.
TEST(MmdbMetadata, IsRead) {
  Bytes d;
  mmdb_test::text(d, "x");
  const Bytes file = one_node(d, 0, 0).build();
  const auto db = mmdb::Database::open(file);
  ASSERT_TRUE(db);
  const mmdb::Metadata& m = db->metadata();
  EXPECT_EQ(m.node_count, 1u);
  EXPECT_EQ(m.record_size, 32);
  EXPECT_EQ(m.ip_version, 4);
  EXPECT_EQ(m.binary_format_major_version, 2);
  EXPECT_EQ(m.build_epoch, 1700000000u);
  EXPECT_EQ(m.database_type, "Test");
  EXPECT_EQ(m.languages, (std::vector<std::string_view>{"en", "de"}));
  ASSERT_EQ(m.description.size(), 1u);
  EXPECT_EQ(m.description[0].second, "a test database");
}

// ---- Bad files: each is an error that names what and where.

struct BadFile {
  // Names the case in a failure's trace; it is not compared with anything.
  std::string_view why;
  // A plain function pointer, so the lambdas in the table cannot capture. Each file is made when
  // the test reaches its row.
  File (*make)();
  // The whole message, compared for equality. A byte position in it follows from the encoding of
  // the row's data, so changing the data may move it.
  std::string_view message;
};

// Both halves lead to offset 0, so the value under test must be the first one in `d`. A row whose
// value starts later calls one_node with its offset instead.
File with_data(Bytes d) { return one_node(d, 0, 0); }

// Runs the parts in order on one buffer and returns it, so that a row can build its data inside an
// expression.
Bytes values(std::initializer_list<void (*)(Bytes&)> parts) {
  Bytes d;
  for (auto* p : parts) p(d);
  return d;
}

const BadFile kBadFiles[] = {
    {"no marker",
     [] {
       File f = with_data(values({[](Bytes& d) { mmdb_test::text(d, "x"); }}));
       f.write_marker = false;
       return f;
     },
     "no metadata: the marker is not in the file's last 128 KiB"},
    {"record size 27",
     [] {
       File f = with_data(values({[](Bytes& d) { mmdb_test::text(d, "x"); }}));
       f.record_size = 27;
       return f;
     },
     "metadata: record_size 27 is not 24, 28 or 32"},
    {"format version 3",
     [] {
       File f = with_data(values({[](Bytes& d) { mmdb_test::text(d, "x"); }}));
       f.major_version = 3;
       return f;
     },
     "metadata: binary_format_major_version 3 is not 2"},
    {"ip version 5",
     [] {
       File f = with_data(values({[](Bytes& d) { mmdb_test::text(d, "x"); }}));
       f.ip_version = 5;
       return f;
     },
     "metadata: ip_version 5 is not 4 or 6"},
    {"more nodes than the file holds",
     [] {
       // The count in the metadata no longer matches the one node written: 1000 nodes of two
       // 32-bit records would take 8000 bytes, far more than this file has.
       File f = with_data(values({[](Bytes& d) { mmdb_test::text(d, "x"); }}));
       f.node_count = 1000;
       return f;
     },
     "metadata: node_count 1000: the search tree and the 16 bytes after it do not fit before "
     "the metadata"},
    {"a record into the 16 bytes",
     [] {
       // In a tree of one node the value 1 stands for no network and the data starts at 17, so 1 +
       // 5 = 6 falls between the two.
       File f = with_data(values({[](Bytes& d) { mmdb_test::text(d, "x"); }}));
       f.nodes[0][1] = f.count() + 5;
       return f;
     },
     "search tree: node 0 points into the 16 bytes between the search tree and the data section"},
    {"a record past the data",
     [] {
       File f;
       f.data = values({[](Bytes& d) { mmdb_test::text(d, "x"); }});
       // Two nodes, so that the message has to name node 1 and not merely the root. The text "x"
       // fills bytes 0 and 1, which makes offset 2 the first one past the data.
       f.nodes = {{0, 0}, {0, 0}};
       f.nodes[0] = {1, f.data_record(0)};
       f.nodes[1] = {f.empty(), f.data_record(2)};
       return f;
     },
     "search tree: node 1 points past the data section"},
    {"a pointer past the data",
     [] { return with_data(values({[](Bytes& d) { mmdb_test::pointer(d, 999, 2 - 1); }})); },
     "data section at byte 0: a pointer to byte 999, past the end of the section"},
    {"a pointer to itself",
     [] { return with_data(values({[](Bytes& d) { mmdb_test::pointer(d, 0, 1); }})); },
     "data section at byte 0: a pointer to a pointer, at byte 0"},
    {"a map that holds itself",
     [] {
       // The map's control byte is at 0, the key "a" at 1 and 2, and the pointer back to the map
       // at 3, the position the message gives.
       return with_data(values({[](Bytes& d) {
         mmdb_test::map(d, 1);
         mmdb_test::text(d, "a");
         mmdb_test::pointer(d, 0, 1);
       }}));
     },
     "data section at byte 3: a pointer to byte 0, a value that holds itself"},
    {"a map key of a number",
     [] {
       return with_data(values({[](Bytes& d) {
         mmdb_test::map(d, 1);
         mmdb_test::unsigned_value(d, mmdb_test::kUint32, 1);
         mmdb_test::text(d, "a");
       }}));
     },
     "data section at byte 1: a map key of type 6, not text"},
    {"a map key through a pointer to a number",
     [] {
       // The number fills bytes 0 and 1, so the map starts at 2 and both records lead there. The
       // message names byte 0, where the key's value lies, not byte 3, where the pointer to it
       // stands.
       return one_node(values({[](Bytes& d) {
                         mmdb_test::unsigned_value(d, mmdb_test::kUint32, 1);
                         mmdb_test::map(d, 1);
                         mmdb_test::pointer(d, 0, 1);
                         mmdb_test::text(d, "a");
                       }}),
                       2, 2);
     },
     "data section at byte 0: a map key of type 6, not text"},
    {"a text past the end",
     [] {
       return with_data(values({[](Bytes& d) {
         mmdb_test::control(d, mmdb_test::kText, 50);
         d.push_back('a');
       }}));
     },
     "data section at byte 0: the value runs past the end of the section"},
    {"a size escape past the end",
     [] { return with_data(values({[](Bytes& d) { d.push_back(2 << 5 | 30); }})); },
     "data section at byte 0: the value runs past the end of the section"},
    {"a map with more entries than bytes",
     [] {
       // Three entries are promised, but "a" and "b" are one key and its value. They end at byte
       // 4, so the second key would start at 5, past the data.
       return with_data(values({[](Bytes& d) {
         mmdb_test::map(d, 3);
         mmdb_test::text(d, "a");
         mmdb_test::text(d, "b");
       }}));
     },
     "data section at byte 5: the value runs past the end of the section"},
    {"a uint16 of three bytes",
     [] {
       return with_data(values({[](Bytes& d) { mmdb_test::number(d, mmdb_test::kUint16, 1, 3); }}));
     },
     "data section at byte 0: a number of 3 bytes"},
    // One byte past each type's width: a reader that took it would read a
    // number its type cannot hold.
    {"a uint32 of five bytes",
     [] {
       return with_data(values({[](Bytes& d) { mmdb_test::number(d, mmdb_test::kUint32, 1, 5); }}));
     },
     "data section at byte 0: a number of 5 bytes"},
    {"an int32 of five bytes",
     [] {
       return with_data(values({[](Bytes& d) { mmdb_test::number(d, mmdb_test::kInt32, 1, 5); }}));
     },
     "data section at byte 0: a number of 5 bytes"},
    {"a uint64 of nine bytes",
     [] {
       return with_data(values({[](Bytes& d) { mmdb_test::number(d, mmdb_test::kUint64, 1, 9); }}));
     },
     "data section at byte 0: a number of 9 bytes"},
    {"a uint128 of seventeen bytes",
     [] {
       return with_data(
           values({[](Bytes& d) { mmdb_test::number(d, mmdb_test::kUint128, 1, 17); }}));
     },
     "data section at byte 0: a number of 17 bytes"},
    {"a double of four bytes",
     [] {
       return with_data(values({[](Bytes& d) { mmdb_test::number(d, mmdb_test::kDouble, 1, 4); }}));
     },
     "data section at byte 0: a number of 4 bytes"},
    {"a boolean of 2",
     [] {
       // A boolean has no bytes of its own: the size field is its value, so 2 is neither false nor
       // true and is reported as a size.
       return with_data(values({[](Bytes& d) { mmdb_test::control(d, mmdb_test::kBoolean, 2); }}));
     },
     "data section at byte 0: a number of 2 bytes"},
    {"a data cache container",
     [] {
       return with_data(
           values({[](Bytes& d) { mmdb_test::control(d, mmdb_test::kContainer, 0); }}));
     },
     "data section at byte 0: type 12 is no value"},
    {"an end marker",
     [] {
       return with_data(
           values({[](Bytes& d) { mmdb_test::control(d, mmdb_test::kEndMarker, 0); }}));
     },
     "data section at byte 0: type 13 is no value"},
    {"an extended type of 7",
     [] {
       // A first byte of 0 marks an extended type, and the second byte is the type less 7. 0 gives
       // type 7, the map, which has a direct form and may not be written this way; the 9 of the
       // next row gives 16, one past the last type.
       return with_data(values({[](Bytes& d) {
         d.push_back(0);
         d.push_back(0);
       }}));
     },
     "data section at byte 0: type 7 is no type"},
    {"an extended type of 16",
     [] {
       return with_data(values({[](Bytes& d) {
         d.push_back(0);
         d.push_back(9);
       }}));
     },
     "data section at byte 0: type 16 is no type"},
    {"nesting past 512",
     [] {
       // An array's control takes two bytes, since its type is an extended one, so the 513th array
       // starts at 512 * 2 = 1024, the byte in the message.
       return with_data(values({[](Bytes& d) {
         for (int i = 0; i < 513; ++i) mmdb_test::array(d, 1);
         mmdb_test::text(d, "deep");
       }}));
     },
     "data section at byte 1024: values nested deeper than 512 maps and arrays"},
};

TEST(MmdbBadFiles, EachIsAnErrorThatSaysWhatAndWhere) {
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(bad.why);
    EXPECT_EQ(open_error(bad.make().build()), bad.message);
  }
}

// The other side of the limit from the row with 513 arrays: 512 are accepted, and the text inside
// the innermost one can still be reached.
TEST(MmdbBadFiles, NestingUpTo512IsRead) {
  Bytes d;
  for (int i = 0; i < 512; ++i) mmdb_test::array(d, 1);
  mmdb_test::text(d, "deep");
  const Bytes file = with_data(d).build();
  const auto db = mmdb::Database::open(file);
  ASSERT_TRUE(db) << mmdb::message(db.error());
  mmdb::Value v = db->lookup(net::Ipv4Address{})->record;
  for (int i = 0; i < 512; ++i) v = *v.at(0);
  EXPECT_EQ(v.text(), "deep");
}

TEST(MmdbBadFiles, BadMetadata) {
  // Builds a file of no nodes by hand, so that the metadata can be malformed in ways a File's own
  // would not be, and gives the result of opening it.
  const auto with_metadata = [](const Bytes& m) {
    Bytes file(16, 0);  // no nodes, and the 16 bytes
    const std::string_view marker{
        "\xAB\xCD\xEF"
        "MaxMind.com"};
    file.insert(file.end(), marker.begin(), marker.end());
    file.insert(file.end(), m.begin(), m.end());
    return open_error(file);
  };
  using namespace mmdb_test;
  Bytes not_map;
  text(not_map, "x");
  EXPECT_EQ(with_metadata(not_map), "metadata: not a map");
  Bytes empty;
  map(empty, 0);
  EXPECT_EQ(with_metadata(empty), "metadata: no node_count");
  Bytes text_count;
  map(text_count, 1);
  text(text_count, "node_count");
  text(text_count, "12");
  EXPECT_EQ(with_metadata(text_count), "metadata: node_count is not of its type");
  Bytes cut;
  map(cut, 2);
  text(cut, "node_count");
  // Positions are counted from the end of the marker: one byte for the map and eleven for
  // "node_count" make 12, where the missing value would start.
  EXPECT_EQ(with_metadata(cut), "metadata at byte 12: the value runs past the end of the section");
  // The marker's bytes inside the data do not hide the real one after
  // them.
  File f = with_data(values({[](Bytes& d) {
    mmdb_test::text(d,
                    "\xAB\xCD\xEF"
                    "MaxMind.com");
  }}));
  // A reader that stopped at the first marker would take the bytes after the text for metadata;
  // opening shows that the later one was used.
  EXPECT_EQ(open_error(f.build()), "opened");
}

// A small real-shaped file, cut at every length and with every byte
// changed: never a crash or a read outside it (the sanitizers' builds
// watch), and what opens answers every lookup and walk.
TEST(MmdbBadFiles, CutAnywhereOrAnyByteChanged) {
  static const Dual dual;
  const Bytes& good = dual.bytes;
  // `n` stays below the full size, so each file lacks at least its last byte. The metadata stands
  // at the end, so even that cut must be refused.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(open_error(cut), "opened") << n;
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Each mask is nonzero and so does change the byte: its lowest bit, the lowest bit of its
    // upper half, its top bit, or all eight.
    for (const unsigned x : {0x01u, 0x10u, 0x80u, 0xffu}) {
      Bytes changed = good;
      changed[i] = static_cast<std::uint8_t>(changed[i] ^ x);
      const auto db = mmdb::Database::open(changed);
      // Being accepted is no failure here: a changed letter inside a text, for one, leaves a
      // well-formed file. Such files go on to the walk and the lookups.
      if (!db) continue;
      std::size_t seen = 0;
      db->for_each_network([&](const net::IpPrefix&, const mmdb::Value& v) {
        // The sum makes the walk decode each record's type and size; its value is not checked.
        seen += v.size() + static_cast<std::size_t>(v.type());
      });
      // One address for each way into the tree: IPv4, the alias, an IPv6 network, and a part of
      // the space where the unchanged file has nothing. A changed record may no longer be a text,
      // and text() is then empty.
      for (const char* a : {"10.1.2.3", "::ffff:10.0.0.1", "2001:db8::1", "8000::"}) {
        if (const auto m = db->lookup(*net::parse_ip_address(a))) seen += m->record.text().size();
      }
      (void)seen;
    }
  }
}

}  // namespace
