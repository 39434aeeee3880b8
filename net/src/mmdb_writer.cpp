// Writing MaxMind DB files (mmdb_writer.hpp): the tree of networks, the
// records found by their content, and the file: the tree's nodes in the
// order they were made, the data section of the records with a pointer to
// every value written before where the pointer is the shorter, and the
// metadata.
#include "zephryn/net/mmdb_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "zephryn/net/detail/mmdb_format.hpp"
#include "zephryn/net/prefix_set.hpp"
#include "zephryn/net/socket_address.hpp"

namespace zephryn::net::mmdb {

using detail::put_big_endian;
using detail::put_control;

// ---- Data

Data::Data() : value_{Map{}} {}
Data::Data(Variant v) : value_{std::move(v)} {}
Data::Data(const Data&) = default;
Data::Data(Data&&) noexcept = default;
Data& Data::operator=(const Data&) = default;
Data& Data::operator=(Data&&) noexcept = default;
Data::~Data() = default;

Data Data::map(Map entries) { return Data{Variant{std::in_place_index<0>, std::move(entries)}}; }
Data Data::array(Array elements) {
  return Data{Variant{std::in_place_index<1>, std::move(elements)}};
}
Data Data::text(std::string text) { return Data{Variant{std::in_place_index<2>, std::move(text)}}; }
Data Data::bytes(Bytes bytes) { return Data{Variant{std::in_place_index<3>, std::move(bytes)}}; }
Data Data::float64(double x) { return Data{Variant{std::in_place_index<4>, x}}; }
Data Data::float32(float x) { return Data{Variant{std::in_place_index<5>, x}}; }
Data Data::uint16(std::uint16_t x) { return Data{Variant{std::in_place_index<6>, x}}; }
Data Data::uint32(std::uint32_t x) { return Data{Variant{std::in_place_index<7>, x}}; }
Data Data::uint64(std::uint64_t x) { return Data{Variant{std::in_place_index<8>, x}}; }
Data Data::uint128(unsigned __int128 x) { return Data{Variant{std::in_place_index<9>, x}}; }
Data Data::int32(std::int32_t x) { return Data{Variant{std::in_place_index<10>, x}}; }
Data Data::boolean(bool x) { return Data{Variant{std::in_place_index<11>, x}}; }

Data Data::from(const Value& v) {
  switch (v.type()) {
    case Type::Map: {
      Map entries;
      entries.reserve(v.size());
      v.for_each_entry([&](std::string_view key, const Value& value) {
        entries.push_back({std::string{key}, from(value)});
      });
      return map(std::move(entries));
    }
    case Type::Array: {
      Array elements;
      elements.reserve(v.size());
      v.for_each_element([&](const Value& element) { elements.push_back(from(element)); });
      return array(std::move(elements));
    }
    case Type::Text: return text(std::string{v.text()});
    case Type::Bytes: return bytes(Bytes(v.bytes().begin(), v.bytes().end()));
    case Type::Double: return float64(v.as_double());
    case Type::Float: return float32(v.as_float());
    case Type::Uint16: return uint16(static_cast<std::uint16_t>(v.as_uint()));
    case Type::Uint32: return uint32(static_cast<std::uint32_t>(v.as_uint()));
    case Type::Uint64: return uint64(v.as_uint());
    case Type::Uint128: return uint128(v.as_uint128());
    case Type::Int32: return int32(v.as_int32());
    case Type::Boolean: return boolean(v.as_bool());
  }
  return Data{};
}

const Data* Data::find(std::string_view key) const noexcept {
  const Map* m = std::get_if<Map>(&value_);
  if (m == nullptr) return nullptr;
  for (const Entry& e : *m) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

bool operator==(const Data& a, const Data& b) { return a.value_ == b.value_; }

std::string_view message(WriteError error) noexcept {
  switch (error) {
    case WriteError::WrongFamily: return "an IPv6 network in a tree of IPv4";
    case WriteError::InAlias:
      return "a network in 2002::/16 or 2001::/32, which lead to the IPv4 networks while the "
             "IPv4 aliases are on";
    case WriteError::Reversed: return "a range whose first address is past its last";
    case WriteError::MixedFamilies: return "a range of an IPv4 and an IPv6 address";
    case WriteError::TooLarge: return "a tree and data larger than the record size can point to";
    case WriteError::ValueTooLarge:
      return "a text, bytes, map or array of more than 16,843,036 bytes or elements";
  }
  return {};
}

namespace {

// ---- Encoding

constexpr std::uint8_t kind_of(Type t) noexcept {
  switch (t) {
    case Type::Map: return detail::kMap;
    case Type::Array: return detail::kArray;
    case Type::Text: return detail::kText;
    case Type::Bytes: return detail::kBytes;
    case Type::Double: return detail::kDouble;
    case Type::Float: return detail::kFloat;
    case Type::Uint16: return detail::kUint16;
    case Type::Uint32: return detail::kUint32;
    case Type::Uint64: return detail::kUint64;
    case Type::Uint128: return detail::kUint128;
    case Type::Int32: return detail::kInt32;
    case Type::Boolean: return detail::kBoolean;
  }
  return detail::kMap;
}

// Appends the encoding of a value that is no map or array, in the fewest
// bytes: numbers without their leading zero bytes (a negative int32 in
// its four), sizes with the shortest escape.
bool put_scalar(std::vector<std::uint8_t>& out, const Data& d) {
  const std::uint8_t kind = kind_of(d.type());
  const auto number = [&](unsigned __int128 n) {
    const unsigned bytes = detail::bytes_of(n);
    put_control(out, kind, bytes);
    put_big_endian(out, n, bytes);
  };
  switch (d.type()) {
    case Type::Text:
    case Type::Bytes: {
      const auto* p = d.type() == Type::Text
                          ? reinterpret_cast<const std::uint8_t*>(d.as_text().data())
                          : d.as_bytes().data();
      const std::size_t n = d.type() == Type::Text ? d.as_text().size() : d.as_bytes().size();
      if (n > detail::kMaxSize) return false;
      put_control(out, kind, static_cast<std::uint32_t>(n));
      out.insert(out.end(), p, p + n);
      return true;
    }
    case Type::Double: {
      put_control(out, kind, 8);
      std::uint64_t bits = 0;
      const double x = d.as_float64();
      std::memcpy(&bits, &x, 8);
      put_big_endian(out, bits, 8);
      return true;
    }
    case Type::Float: {
      put_control(out, kind, 4);
      std::uint32_t bits = 0;
      const float x = d.as_float32();
      std::memcpy(&bits, &x, 4);
      put_big_endian(out, bits, 4);
      return true;
    }
    case Type::Uint16: number(d.as_uint16()); return true;
    case Type::Uint32: number(d.as_uint32()); return true;
    case Type::Uint64: number(d.as_uint64()); return true;
    case Type::Uint128: number(d.as_uint128()); return true;
    case Type::Int32: {
      const std::int32_t x = d.as_int32();
      if (x >= 0) {
        number(static_cast<std::uint32_t>(x));
      } else {
        put_control(out, kind, 4);
        put_big_endian(out, static_cast<std::uint32_t>(x), 4);
      }
      return true;
    }
    case Type::Boolean: put_control(out, kind, d.as_boolean() ? 1 : 0); return true;
    case Type::Map:
    case Type::Array: break;
  }
  return false;
}

// A map's key, as the text it is, without making a value of it.
bool put_key(std::vector<std::uint8_t>& out, std::string_view key) {
  if (key.size() > detail::kMaxSize) return false;
  put_control(out, detail::kText, static_cast<std::uint32_t>(key.size()));
  out.insert(out.end(), key.begin(), key.end());
  return true;
}

// The encoding of a value with no pointer in it: what finds equal values.
bool put_plain(std::vector<std::uint8_t>& out, const Data& d) {
  if (d.type() == Type::Map) {
    const Data::Map& m = d.as_map();
    if (m.size() > detail::kMaxSize) return false;
    put_control(out, detail::kMap, static_cast<std::uint32_t>(m.size()));
    for (const Data::Entry& e : m) {
      if (!put_key(out, e.key) || !put_plain(out, e.value)) return false;
    }
    return true;
  }
  if (d.type() == Type::Array) {
    const Data::Array& a = d.as_array();
    if (a.size() > detail::kMaxSize) return false;
    put_control(out, detail::kArray, static_cast<std::uint32_t>(a.size()));
    for (const Data& e : a) {
      if (!put_plain(out, e)) return false;
    }
    return true;
  }
  return put_scalar(out, d);
}

// The data section: each value written once where it is first met, and
// a pointer to it where it is met again and the pointer is shorter than
// its encoding (map keys, and the texts and maps that records share).
class DataSection {
 public:
  // Writes `d` and gives its offset: where it was written before, if it
  // was; nothing when a value is too large.
  std::optional<std::uint32_t> add(const Data& d) {
    std::vector<std::uint8_t> whole;
    if (!put_plain(whole, d)) return std::nullopt;
    if (const auto known = written_.find(as_key(whole)); known != written_.end()) {
      return known->second;
    }
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    if (!put(d, whole)) return std::nullopt;
    return at;
  }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

 private:
  static std::string_view as_key(const std::vector<std::uint8_t>& plain) noexcept {
    return {reinterpret_cast<const char*>(plain.data()), plain.size()};
  }

  // Where a value of the plain encoding `whole` was written before: a
  // pointer to it where that is shorter, else its bytes again. False when
  // it was not.
  bool put_again(const std::vector<std::uint8_t>& whole) {
    const auto known = written_.find(as_key(whole));
    if (known == written_.end()) return false;
    if (detail::pointer_bytes(known->second) < whole.size()) {
      detail::put_pointer(bytes_, known->second);
    } else {
      bytes_.insert(bytes_.end(), whole.begin(), whole.end());
    }
    return true;
  }

  // Puts `d`, of the plain encoding `whole`, at the end: again as above,
  // or new, a map's keys and values and an array's values each put so in
  // turn. Each part's encoding is made once, in a buffer of this call's:
  // the part's own put needs it while it puts the part's parts.
  bool put(const Data& d, const std::vector<std::uint8_t>& whole) {
    if (put_again(whole)) return true;
    const auto start = static_cast<std::uint32_t>(bytes_.size());
    std::vector<std::uint8_t> part;
    if (d.type() == Type::Map) {
      put_control(bytes_, detail::kMap, static_cast<std::uint32_t>(d.as_map().size()));
      for (const Data::Entry& e : d.as_map()) {
        part.clear();
        if (!put_key(part, e.key)) return false;
        if (!put_again(part)) {
          written_.emplace(std::string{as_key(part)}, static_cast<std::uint32_t>(bytes_.size()));
          bytes_.insert(bytes_.end(), part.begin(), part.end());
        }
        part.clear();
        if (!put_plain(part, e.value) || !put(e.value, part)) return false;
      }
    } else if (d.type() == Type::Array) {
      put_control(bytes_, detail::kArray, static_cast<std::uint32_t>(d.as_array().size()));
      for (const Data& e : d.as_array()) {
        part.clear();
        if (!put_plain(part, e) || !put(e, part)) return false;
      }
    } else {
      bytes_.insert(bytes_.end(), whole.begin(), whole.end());
    }
    written_.emplace(std::string{as_key(whole)}, start);
    return true;
  }

  // Lookups by a view of an encoding, without a string made of it.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::vector<std::uint8_t> bytes_;
  // plain encoding -> offset
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> written_;
};

// ---- Networks

// The special-purpose networks of IANA's registries that are not globally
// reachable: private, shared, loopback, link-local, documentation,
// benchmarking, multicast and the reserved rest.
constexpr std::string_view kReserved4[] = {
    "0.0.0.0/8",     "10.0.0.0/8",      "100.64.0.0/10",  "127.0.0.0/8",    "169.254.0.0/16",
    "172.16.0.0/12", "192.0.0.0/24",    "192.0.2.0/24",   "192.88.99.0/24", "192.168.0.0/16",
    "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4",    "240.0.0.0/4",
};
constexpr std::string_view kReserved6[] = {
    "::/128",   "::1/128",   "100::/64",  "2001:db8::/32", "2001:10::/28",
    "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8",
};

bool bit_at(const Ipv6Address& a, int i) noexcept {
  return ((a.bytes[static_cast<std::size_t>(i >> 3)] >> (7 - (i & 7))) & 1U) != 0;
}

// The number of leading bits that a and b share.
int common_bits(const Ipv6Address& a, const Ipv6Address& b) noexcept {
  const auto half = [](const Ipv6Address& x, std::size_t from) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | x.bytes[from + i];
    return v;
  };
  if (const std::uint64_t high = half(a, 0) ^ half(b, 0); high != 0) {
    return std::countl_zero(high);
  }
  return 64 + std::countl_zero(half(a, 8) ^ half(b, 8));
}

std::uint64_t build_epoch_of(const WriterOptions& o) {
  if (o.build_epoch) return *o.build_epoch;
  if (const char* s = std::getenv("SOURCE_DATE_EPOCH"); s != nullptr && *s != '\0') {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (end != nullptr && *end == '\0') return v;
  }
  return static_cast<std::uint64_t>(std::time(nullptr));
}

Data merge_maps(const Data& old, const Data& incoming, Merge merge) {
  if (old.type() != Type::Map || incoming.type() != Type::Map) return incoming;
  Data::Map out = old.as_map();
  for (const Data::Entry& e : incoming.as_map()) {
    const auto same = std::ranges::find(out, e.key, &Data::Entry::key);
    if (same == out.end()) {
      out.push_back(e);
    } else if (merge == Merge::Deep) {
      same->value = merge_maps(same->value, e.value, merge);
    } else {
      same->value = e.value;
    }
  }
  return Data::map(std::move(out));
}

}  // namespace

// ---- The writer

Writer::Writer(WriterOptions options) : options_{std::move(options)} {
  if (options_.ip_version != 4 && options_.ip_version != 6) {
    throw std::invalid_argument("a MaxMind DB tree is of IPv4 or IPv6");
  }
  if (options_.record_size != 0 && options_.record_size != 24 && options_.record_size != 28 &&
      options_.record_size != 32) {
    throw std::invalid_argument("a MaxMind DB record size is 24, 28 or 32");
  }
  bits_ = options_.ip_version == 4 ? 32 : 128;
  nodes_.emplace_back();  // the root
}

std::expected<Writer, WriteError> Writer::from(const Database& db, WriterOptions options) {
  Writer w{std::move(options)};
  std::optional<WriteError> error;
  // A record of many networks lies at one place: made into Data once.
  std::unordered_map<std::uint32_t, Record> at_place;
  db.for_each_network([&](const IpPrefix& p, const Value& record) {
    if (error) return;
    auto known = at_place.find(record.offset());
    if (known == at_place.end()) {
      const auto r = w.record(Data::from(record));
      if (!r) {
        error = r.error();
        return;
      }
      known = at_place.emplace(record.offset(), *r).first;
    }
    if (auto done = w.insert(p, known->second); !done) error = done.error();
  });
  if (error) return std::unexpected{*error};
  return w;
}

std::uint32_t Writer::intern(const Data& record) {
  std::vector<std::uint8_t> plain;
  if (!put_plain(plain, record)) return ~std::uint32_t{0};
  const std::string_view key{reinterpret_cast<const char*>(plain.data()), plain.size()};
  if (const auto known = by_content_.find(key); known != by_content_.end()) return known->second;
  const auto number = static_cast<std::uint32_t>(records_.size());
  records_.push_back(record);
  try {
    by_content_.emplace(std::string{key}, number);
  } catch (...) {
    records_.pop_back();
    throw;
  }
  return number;
}

std::uint32_t Writer::merged(std::uint32_t old, std::uint32_t incoming, Merge merge) {
  if (old == incoming) return old;
  const std::uint64_t key =
      std::uint64_t{old} | std::uint64_t{incoming} << 31 | static_cast<std::uint64_t>(merge) << 62;
  if (const auto known = merges_.find(key); known != merges_.end()) return known->second;
  const std::uint32_t n = intern(merge_maps(records_[old], records_[incoming], merge));
  merges_.emplace(key, n);
  return n;
}

std::uint32_t Writer::new_node(Slot both) {
  std::uint32_t n = 0;
  if (!free_.empty()) {
    n = free_.back();
    free_.pop_back();
  } else {
    n = static_cast<std::uint32_t>(nodes_.size());
    if (n >= kRecord) throw std::length_error("a MaxMind DB tree of 2^31 nodes");
    nodes_.emplace_back();
  }
  nodes_[n].child[0] = both;
  nodes_[n].child[1] = both;
  return n;
}

void Writer::release(Slot slot) {
  if (slot == 0 || (slot & kRecord) != 0) return;
  release(nodes_[slot].child[0]);
  release(nodes_[slot].child[1]);
  nodes_[slot] = Node{};
  free_.push_back(slot);
}

void Writer::put(Slot& slot, Slot value, Merge merge) {
  if (merge == Merge::Replace || value == 0) {
    const Slot old = slot;
    slot = value;
    release(old);
    return;
  }
  if (slot == 0) {
    slot = value;
  } else if ((slot & kRecord) != 0) {
    slot = kRecord | merged(slot & ~kRecord, value & ~kRecord, merge);
  } else {
    const Slot n = slot;
    put(nodes_[n].child[0], value, merge);
    put(nodes_[n].child[1], value, merge);
    // Merged alike, the two halves may be one record now.
    if (nodes_[n].child[0] == nodes_[n].child[1] && (nodes_[n].child[0] & kRecord) != 0) {
      slot = nodes_[n].child[0];
      nodes_[n] = Node{};
      free_.push_back(n);
    }
  }
}

std::expected<std::pair<Ipv6Address, int>, WriteError> Writer::place(
    const IpPrefix& network) const {
  Ipv6Address bits;
  if (const auto* v4 = std::get_if<Ipv4Prefix>(&network)) {
    const Ipv4Prefix p = masked(*v4);
    const std::size_t at = bits_ == 32 ? 0 : 12;
    std::copy(p.address().bytes.begin(), p.address().bytes.end(), bits.bytes.begin() + at);
    return std::pair{bits, p.length() + (bits_ == 32 ? 0 : 96)};
  }
  const Ipv6Prefix p = masked(std::get<Ipv6Prefix>(network));
  const auto& b = p.address().bytes;
  const bool mapped = p.length() >= 96 &&
                      std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; }) &&
                      b[10] == 0xff && b[11] == 0xff;
  if (bits_ == 32) {
    if (!mapped) return std::unexpected{WriteError::WrongFamily};
    std::copy(b.begin() + 12, b.end(), bits.bytes.begin());
    return std::pair{bits, p.length() - 96};
  }
  bits = p.address();
  if (options_.ipv4_aliases) {
    if (mapped) {
      bits.bytes[10] = 0;
      bits.bytes[11] = 0;
    }
    const bool six_to_four = p.length() >= 16 && b[0] == 0x20 && b[1] == 0x02;
    const bool teredo = p.length() >= 32 && b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0;
    if (six_to_four || teredo) return std::unexpected{WriteError::InAlias};
  }
  return std::pair{bits, p.length()};
}

void Writer::set(const Ipv6Address& bits, int length, Slot value, Merge merge) {
  if (length == 0) {
    path_depth_ = 0;
    put(nodes_[0].child[0], value, merge);
    put(nodes_[0].child[1], value, merge);
    return;
  }
  // The nodes down to the network's slot, made where a record or nothing
  // lies, each of its two halves that; from where the last insert's path
  // parts from this one's.
  auto& path = path_;
  int depth = std::min({common_bits(bits, path_bits_), path_depth_, length - 1});
  std::uint32_t node = path[static_cast<std::size_t>(depth)];
  path_bits_ = bits;
  path_depth_ = 0;  // until the walk is done, as new_node may throw
  for (; depth < length - 1; ++depth) {
    path[static_cast<std::size_t>(depth)] = node;
    const Slot s = nodes_[node].child[bit_at(bits, depth) ? 1 : 0];
    if (s != 0 && (s & kRecord) == 0) {
      node = s;
      continue;
    }
    const std::uint32_t made = new_node(s);
    nodes_[node].child[bit_at(bits, depth) ? 1 : 0] = made;
    node = made;
  }
  path[static_cast<std::size_t>(depth)] = node;
  put(nodes_[node].child[bit_at(bits, depth) ? 1 : 0], value, merge);
  // Up the path, a node whose two halves are one record (or both none) is
  // that record: the tree holds no node the file would not. The path is
  // good above the nodes let go.
  int d = depth;
  for (; d > 0; --d) {
    const std::uint32_t n = path[static_cast<std::size_t>(d)];
    const Node& here = nodes_[n];
    if (here.child[0] != here.child[1] || (here.child[0] != 0 && (here.child[0] & kRecord) == 0)) {
      break;
    }
    const Slot leaf = here.child[0];
    nodes_[path[static_cast<std::size_t>(d - 1)]].child[bit_at(bits, d - 1) ? 1 : 0] = leaf;
    nodes_[n] = Node{};
    free_.push_back(n);
  }
  path_depth_ = d;
}

std::expected<Writer::Record, WriteError> Writer::record(const Data& data) {
  const std::uint32_t r = intern(data);
  if (r == ~std::uint32_t{0}) return std::unexpected{WriteError::ValueTooLarge};
  return Record{r};
}

std::expected<void, WriteError> Writer::insert(const IpPrefix& network, const Data& record,
                                               Merge merge) {
  const auto r = this->record(record);
  if (!r) return std::unexpected{r.error()};
  return insert(network, *r, merge);
}

std::expected<void, WriteError> Writer::insert(const IpPrefix& network, Record record,
                                               Merge merge) {
  const auto where = place(network);
  if (!where) return std::unexpected{where.error()};
  set(where->first, where->second, kRecord | record.number, merge);
  return {};
}

std::expected<void, WriteError> Writer::insert(const IpAddress& first, const IpAddress& last,
                                               const Data& record, Merge merge) {
  const auto r = this->record(record);
  if (!r) return std::unexpected{r.error()};
  return insert(first, last, *r, merge);
}

std::expected<void, WriteError> Writer::insert(const IpAddress& first, const IpAddress& last,
                                               Record record, Merge merge) {
  std::vector<IpPrefix> prefixes;
  const auto made = summarize_range(first, last, std::back_inserter(prefixes));
  if (!made) {
    switch (made.error()) {
      case RangeError::Reversed: return std::unexpected{WriteError::Reversed};
      case RangeError::MixedFamilies: return std::unexpected{WriteError::MixedFamilies};
    }
  }
  for (const IpPrefix& p : prefixes) {
    if (auto done = insert(p, record, merge); !done) return done;
  }
  return {};
}

std::expected<void, WriteError> Writer::remove(const IpPrefix& network) {
  auto where = place(network);
  // An alias's addresses have no records of their own to take.
  if (!where && where.error() == WriteError::InAlias) return {};
  if (!where) return std::unexpected{where.error()};
  set(where->first, where->second, 0, Merge::Replace);
  return {};
}

// ---- The file

std::expected<std::vector<std::uint8_t>, WriteError> Writer::write() {
  std::vector<std::uint8_t> out;
  auto done = write([&](std::span<const std::uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
  });
  if (!done) return std::unexpected{done.error()};
  return out;
}

std::expected<void, WriteError> Writer::write(const Sink& sink) {
  if (!options_.reserved) {
    for (const auto list : {std::span<const std::string_view>{kReserved4},
                            std::span<const std::string_view>{kReserved6}}) {
      for (const std::string_view text : list) {
        const IpPrefix p = *parse_ip_prefix(text);
        if (p.index() == 1 && bits_ == 32) continue;
        // An IPv4 or IPv6 prefix of its tree's family: nothing to fail.
        if (!remove(p)) continue;
      }
    }
  }

  // The aliases: the slots of ::ffff:0:0/96, 2002::/16 and 2001::/32 lead
  // where ::/96 does, for as long as the file is written, and are put
  // back after.
  struct Alias {
    std::uint32_t node;
    int side;
    Slot old;
    Ipv6Address bits;
    int length;
  };
  std::vector<Alias> aliases;
  const auto slot_at = [&](const Ipv6Address& bits, int length) {
    // The slot of the network, made down to it.
    std::uint32_t node = 0;
    for (int depth = 0; depth < length - 1; ++depth) {
      const int side = bit_at(bits, depth) ? 1 : 0;
      const Slot s = nodes_[node].child[side];
      if (s != 0 && (s & kRecord) == 0) {
        node = s;
        continue;
      }
      const std::uint32_t made = new_node(s);
      nodes_[node].child[side] = made;
      node = made;
    }
    return std::pair{node, bit_at(bits, length - 1) ? 1 : 0};
  };
  // The aliases' own slots back, and the nodes made for them let go where
  // they are one record again: after the file, or after the sink's
  // exception.
  const auto restore = [&] {
    path_depth_ = 0;  // slots set here behind the path's back
    for (const Alias& alias : std::views::reverse(aliases)) {
      nodes_[alias.node].child[alias.side] = alias.old;
      set(alias.bits, alias.length, alias.old, Merge::Replace);
    }
  };
  if (bits_ == 128 && options_.ipv4_aliases) {
    // Where ::/96 leads: a node, a record or nothing, wherever the walk
    // along 96 zero bits ends.
    Slot target = 0;
    {
      std::uint32_t node = 0;
      for (int depth = 0; depth < 96; ++depth) {
        const Slot s = nodes_[node].child[0];
        if (depth == 95 || s == 0 || (s & kRecord) != 0) {
          target = s;
          break;
        }
        node = s;
      }
    }
    for (const std::string_view text : {"::ffff:0:0/96", "2002::/16", "2001::/32"}) {
      const auto p = std::get<Ipv6Prefix>(*parse_ip_prefix(text));
      const auto [node, side] = slot_at(p.address(), p.length());
      aliases.push_back({node, side, nodes_[node].child[side], p.address(), p.length()});
      nodes_[node].child[side] = target;
    }
  }

  try {
    const auto error = put_file(sink);
    restore();
    if (error) return std::unexpected{*error};
    return {};
  } catch (...) {
    restore();
    throw;
  }
}

std::optional<WriteError> Writer::put_file(const Sink& sink) const {
  // Nodes are numbered in the order they lie, the ones let go skipped.
  std::vector<std::uint32_t> let_go = free_;
  std::ranges::sort(let_go);
  const auto number_of = [&](std::uint32_t n) {
    return n - static_cast<std::uint32_t>(std::ranges::lower_bound(let_go, n) - let_go.begin());
  };
  const auto node_count = static_cast<std::uint32_t>(nodes_.size() - let_go.size());

  // The data section: each record a node points at, in the order met.
  std::vector<std::uint32_t> offset_of(records_.size(), ~std::uint32_t{0});
  DataSection data;
  std::optional<WriteError> error;
  for (std::size_t n = 0; n < nodes_.size() && !error; ++n) {
    if (std::ranges::binary_search(let_go, static_cast<std::uint32_t>(n))) continue;
    for (const Slot s : nodes_[n].child) {
      if ((s & kRecord) == 0) continue;
      const std::uint32_t r = s & ~kRecord;
      if (offset_of[r] != ~std::uint32_t{0}) continue;
      const auto at = data.add(records_[r]);
      if (!at) {
        error = WriteError::ValueTooLarge;
        break;
      }
      offset_of[r] = *at;
    }
  }
  const std::uint64_t largest =
      std::uint64_t{node_count} + detail::kSeparator + data.bytes().size();
  int record_size = options_.record_size;
  if (record_size == 0) {
    record_size = largest < (std::uint64_t{1} << 24)   ? 24
                  : largest < (std::uint64_t{1} << 28) ? 28
                                                       : 32;
  }
  if (!error && largest >= (std::uint64_t{1} << record_size)) error = WriteError::TooLarge;

  if (error) return error;
  // The file through a buffer of about 64 KiB.
  std::vector<std::uint8_t> out;
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  out.reserve(kPiece + 64);
  const auto flush = [&] {
    if (out.empty()) return;
    sink(out);
    out.clear();
  };
  {
    const auto value_of = [&](Slot s) -> std::uint32_t {
      if (s == 0) return node_count;
      if ((s & kRecord) != 0) return node_count + detail::kSeparator + offset_of[s & ~kRecord];
      return number_of(s);
    };
    // Each node's bytes into place, not a byte at a time onto the vector:
    // this loop is the write's time.
    const std::size_t node_bytes = static_cast<std::size_t>(record_size) / 4;
    out.resize(kPiece + node_bytes);
    std::size_t used = 0;
    // The `bytes` low bytes of v, high first, at out[used + i].
    const auto put = [&](std::size_t i, std::uint32_t v, int bytes) {
      for (int b = bytes - 1; b >= 0; --b, ++i) {
        out[used + i] = static_cast<std::uint8_t>(v >> (8 * b));
      }
    };
    auto next_let_go = let_go.begin();
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      if (next_let_go != let_go.end() && *next_let_go == n) {
        ++next_let_go;
        continue;
      }
      const std::uint32_t left = value_of(nodes_[n].child[0]);
      const std::uint32_t right = value_of(nodes_[n].child[1]);
      switch (record_size) {
        case 24:
          put(0, left, 3);
          put(3, right, 3);
          break;
        case 28:
          // The middle byte: the left record's high nibble, then the
          // right's; each record's other 24 bits on its own side.
          put(0, left, 3);
          put(3, (left >> 24) << 4 | (right >> 24), 1);
          put(4, right, 3);
          break;
        default:
          put(0, left, 4);
          put(4, right, 4);
          break;
      }
      used += node_bytes;
      if (used >= kPiece) {
        sink(std::span<const std::uint8_t>{out.data(), used});
        used = 0;
      }
    }
    out.resize(used);
    out.insert(out.end(), detail::kSeparator, 0);
    flush();
    if (!data.bytes().empty()) sink(data.bytes());
    out.insert(out.end(), detail::kMarker.begin(), detail::kMarker.end());
    Data::Map description;
    for (const auto& [language, text] : options_.description) {
      description.push_back({language, Data::text(text)});
    }
    Data::Array languages;
    for (const std::string& l : options_.languages) languages.push_back(Data::text(l));
    const Data metadata = Data::map({
        {"binary_format_major_version", Data::uint16(2)},
        {"binary_format_minor_version", Data::uint16(0)},
        {"build_epoch", Data::uint64(build_epoch_of(options_))},
        {"database_type", Data::text(options_.database_type)},
        {"description", Data::map(std::move(description))},
        {"ip_version", Data::uint16(static_cast<std::uint16_t>(options_.ip_version))},
        {"languages", Data::array(std::move(languages))},
        {"node_count", Data::uint32(node_count)},
        {"record_size", Data::uint16(static_cast<std::uint16_t>(record_size))},
    });
    if (!put_plain(out, metadata)) return WriteError::ValueTooLarge;
    flush();
  }
  return std::nullopt;
}

// ---- A table's inserts

void TableInserts::add(const ListEntry& entry, Writer::Record record, std::size_t place) {
  // summarize_range's output: each prefix one network of the entry.
  struct Put {
    TableInserts* to;
    Writer::Record record;
    std::size_t place;
    Put& operator*() { return *this; }
    Put& operator++() { return *this; }
    Put operator++(int) { return *this; }
    Put& operator=(const IpPrefix& p) {
      to->networks_.push_back({p, record, place});
      return *this;
    }
  };
  std::visit(
      [&](const auto& span) {
        (void)summarize_range(span.first, span.last, Put{this, record, place});
      },
      entry);
}

std::optional<TableInserts::Failure> TableInserts::insert_into(Writer& writer, Merge merge) {
  // Tables are mostly in order already, which is cheaper to see.
  const auto before = [](const Network& a, const Network& b) {
    return std::tie(a.prefix, a.place) < std::tie(b.prefix, b.place);
  };
  if (!std::ranges::is_sorted(networks_, before)) std::ranges::sort(networks_, before);
  for (const Network& n : networks_) {
    if (const auto done = writer.insert(n.prefix, n.record, merge); !done) {
      return Failure{n.place, n.prefix, done.error()};
    }
  }
  return std::nullopt;
}

}  // namespace zephryn::net::mmdb
