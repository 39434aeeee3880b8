// The MaxMind DB reader on any bytes: a file that opens must answer every
// lookup and walk, and decode every value it reaches, without reading
// outside itself (the sanitizers watch). An input whose first byte is 1
// modulo 4 is taken as the data section of a small valid file instead, so
// that the checks of values are reached without a tree and metadata to
// guess. One of 3 modulo 4 is a list of networks and records for the
// writer: its file must open in the reader and hold what a slow model of
// the inserts, merges and removals says (mmdb_writer_model.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "mmdb_writer.hpp"
#include "mmdb_writer_model.hpp"
#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/mmdb_writer.hpp"

namespace {

namespace mmdb = zephryn::net::mmdb;
namespace net = zephryn::net;

// What the decoding added up, kept so that it is not optimised away.
volatile std::uint64_t kept = 0;

// Decodes all of `v`, as a writer of it would; the sum keeps it from
// being optimised away.
std::uint64_t decode(const mmdb::Value& v) {
  std::uint64_t sum = static_cast<std::uint64_t>(v.type()) + v.size();
  switch (v.type()) {
    case mmdb::Type::Map:
      v.for_each_entry([&](std::string_view key, const mmdb::Value& x) {
        sum += key.size() + decode(x);
        if (!key.empty() && v.find(key)->offset() == 0) ++sum;
      });
      break;
    case mmdb::Type::Array:
      v.for_each_element([&](const mmdb::Value& x) { sum += decode(x); });
      if (const auto first = v.find("0")) sum += first->offset();
      break;
    case mmdb::Type::Text: sum += v.text().size(); break;
    case mmdb::Type::Bytes: sum += v.bytes().size(); break;
    case mmdb::Type::Double: sum += static_cast<std::uint64_t>(v.as_double() != 0); break;
    case mmdb::Type::Float: sum += static_cast<std::uint64_t>(v.as_float() != 0); break;
    case mmdb::Type::Uint16:
    case mmdb::Type::Uint32:
    case mmdb::Type::Uint64: sum += v.as_uint(); break;
    case mmdb::Type::Uint128: sum += static_cast<std::uint64_t>(v.as_uint128()); break;
    case mmdb::Type::Int32: sum += static_cast<std::uint64_t>(v.as_int32()); break;
    case mmdb::Type::Boolean: sum += v.as_bool() ? 1 : 0; break;
  }
  return sum;
}

void exercise(std::span<const std::uint8_t> file) {
  const auto db = mmdb::Database::open(file);
  if (!db) {
    (void)mmdb::message(db.error());
    return;
  }
  std::uint64_t sum = 0;
  std::size_t networks = 0;
  db->for_each_network([&](const net::IpPrefix&, const mmdb::Value& v) {
    if (++networks <= 4096) sum += decode(v);
  });
  // Addresses from the file's own bytes, both families.
  for (std::size_t at = 0; at + 16 <= file.size() && at < 512; at += 7) {
    net::Ipv6Address six;
    for (std::size_t i = 0; i < 16; ++i) six.bytes[i] = file[at + i];
    const net::Ipv4Address four{{six.bytes[0], six.bytes[1], six.bytes[2], six.bytes[3]}};
    if (const auto m = db->lookup(six)) {
      sum += decode(m->record) + static_cast<std::uint64_t>(m->prefix_length);
    }
    if (const auto m = db->lookup(four)) sum += decode(m->record);
  }
  kept = sum;
}

// Records from a byte: a few kinds, maps of a few keys, so that merges mix
// and the writer's pointers are met.
mmdb::Data record_of(std::uint8_t b) {
  using mmdb::Data;
  if (b % 11 == 0) return Data::text(std::string(b % 40, static_cast<char>('a' + b % 3)));
  Data::Map m;
  if ((b & 1) != 0) m.push_back({"a", Data::uint32(b >> 4)});
  if ((b & 2) != 0) m.push_back({"b", Data::map({{"x", Data::text(b & 4 ? "left" : "right")}})});
  if ((b & 8) != 0) m.push_back({"c", Data::uint128(static_cast<unsigned __int128>(b) << 100)});
  if ((b & 16) != 0) m.push_back({"d", Data::array({Data::int32(-b), Data::boolean(b & 32)})});
  return Data::map(std::move(m));
}

// The writer on the input: each six bytes an operation (a byte of length
// and kind, four of the network's first address, one of the record), in a
// tree of IPv4 or of IPv6 (the address's bytes placed in its first four
// and last four), then the file against the model.
template <class Address>
void write_and_check(std::span<const std::uint8_t> in, int record_size) {
  namespace ts = zephryn::testing_support;
  constexpr int kWidth = static_cast<int>(sizeof(Address::bytes) * 8);
  mmdb::WriterOptions o;
  o.ip_version = kWidth == 32 ? 4 : 6;
  o.record_size = record_size;
  o.ipv4_aliases = false;
  o.build_epoch = 1;
  mmdb::Writer w{o};
  std::vector<ts::WriterOp> ops;
  for (std::size_t i = 0; i + 6 <= in.size() && ops.size() < 64; i += 6) {
    const int length = in[i] % (kWidth + 1);
    const auto merge = static_cast<mmdb::Merge>((in[i] >> 6) % 3);
    ts::WriterU128 n = 0;
    for (std::size_t k = 0; k < 4; ++k) n = n << 8 | in[i + 1 + k];
    if (kWidth == 128) n = n << 96 | n;  // both ends of the address
    const ts::WriterU128 host =
        length == kWidth ? 0 : ~ts::WriterU128{0} >> (128 - kWidth + length);
    ts::WriterOp op{n & ~host, (n & ~host) | host, record_of(in[i + 5]), merge};
    const auto made = net::make_prefix(ts::writer_address<Address>(op.first), length);
    if (!made) std::abort();
    const net::IpPrefix p{*made};
    if (in[i + 5] == 0xff) {
      op.record.reset();
      if (!w.remove(p)) std::abort();
    } else if (!w.insert(p, *op.record, merge)) {
      std::abort();
    }
    ops.push_back(std::move(op));
  }
  const auto bytes = w.write();
  if (!bytes) return;  // past its record size: a record size given too small
  const auto db = mmdb::Database::open(*bytes);
  if (!db) {
    (void)std::fprintf(stderr, "the writer's file does not open: %s\n",
                       mmdb::message(db.error()).c_str());
    std::abort();
  }
  std::size_t at = 0;
  const std::string mismatch = ts::writer_mismatch<Address>(ops, *db, [&] {
    ts::WriterU128 x = 0;
    for (int k = 0; k < 16; ++k) x = x << 8 | in[at++ % in.size()];
    return x;
  });
  if (!mismatch.empty()) {
    (void)std::fprintf(stderr, "the writer's file is not the model's: %s\n", mismatch.c_str());
    std::abort();
  }
  exercise(*bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest{data + 1, size - 1};
  if ((data[0] & 1) == 0) {
    exercise(rest);
    return 0;
  }
  if ((data[0] & 3) == 3) {
    if (rest.empty()) return 0;
    // The record size: the smallest (0), 24, 28 or 32.
    const int sizes = (data[0] >> 2) % 4;
    const int record_size = sizes == 0 ? 0 : 20 + 4 * sizes;
    if ((data[0] & 0x80) != 0) {
      write_and_check<net::Ipv6Address>(rest, record_size);
    } else {
      write_and_check<net::Ipv4Address>(rest, record_size);
    }
    return 0;
  }
  // The rest as a data section, the two records of an IPv4 file's one
  // node at its offsets 0 and data[0] / 2.
  mmdb_test::File f;
  f.data.assign(rest.begin(), rest.end());
  f.record_size = 24 + 4 * ((data[0] >> 1) % 3);
  f.nodes = {{0, 0}};
  f.nodes[0] = {f.data_record(0), f.data_record(data[0] / 2u)};
  const mmdb_test::Bytes file = f.build();
  exercise(file);
  return 0;
}
