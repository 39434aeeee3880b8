// The MaxMind DB reader on any bytes: a file that opens must answer every
// lookup and walk, and decode every value it reaches, without reading
// outside itself (the sanitizers watch). An input whose first byte is odd
// is taken as the data section of a small valid file instead, so that
// the checks of values are reached without a tree and metadata to guess.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mmdb_writer.hpp"
#include "zephryn/net/mmdb.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest{data + 1, size - 1};
  if ((data[0] & 1) == 0) {
    exercise(rest);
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
