// MaxMind DB files (version 2 of the format), read where they lie: the
// geolocation and AS databases that come as .mmdb files.
//
//   MappedFile::open(path)       a file's bytes, mapped into memory
//   Database::open(bytes)        a database over bytes the caller keeps
//   metadata()                   its type, IP version, record size, ...
//   lookup(address)              the record of the longest network that
//                                holds the address, and that network's
//                                prefix length; or nothing
//   for_each_network(f)          every network and its record, in order
//   Value                        a record, or a part of one: a view that
//                                decodes what it is asked for
//
// Opening checks the whole file once: the metadata, every node of the
// search tree, and every value that a record of the tree reaches (the
// values they point to included). A file that fails is an Error that says
// what is wrong and where; one that passes can be read by any number of
// lookups and views, from any number of threads, none of which can fail,
// read outside the file or loop. Opening allocates, for the checks and the
// metadata; lookups and views allocate nothing.
//
// An IPv4 address in an IPv6 database is looked up where the format
// keeps IPv4, below ::/96, and its match has an IPv4 prefix length
// (0 when the network is wider than ::/96 itself).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/detail/mmdb_format.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net::mmdb {

// The types of the values a record is made of.
enum class Type : std::uint8_t {
  Map,
  Array,
  Text,
  Bytes,
  Double,
  Float,
  Uint16,
  Uint32,
  Uint64,
  Uint128,
  Int32,
  Boolean,
};

[[nodiscard]] constexpr std::string_view name(Type type) noexcept {
  switch (type) {
    case Type::Map: return "map";
    case Type::Array: return "array";
    case Type::Text: return "text";
    case Type::Bytes: return "bytes";
    case Type::Double: return "double";
    case Type::Float: return "float";
    case Type::Uint16: return "uint16";
    case Type::Uint32: return "uint32";
    case Type::Uint64: return "uint64";
    case Type::Uint128: return "uint128";
    case Type::Int32: return "int32";
    case Type::Boolean: return "boolean";
  }
  return {};
}

// What can be wrong with a file.
enum class Problem : std::uint8_t {
  NoMetadata,        // no marker in the last 128 KiB
  MetadataNotAMap,   // the metadata is a value, but no map
  MissingField,      // a field the format requires
  FieldType,         // a field of another type than the format's
  FormatVersion,     // binary_format_major_version is not 2
  RecordSize,        // record_size is not 24, 28 or 32
  IpVersion,         // ip_version is not 4 or 6
  TreePastMetadata,  // node_count nodes do not fit before the metadata
  IntoSeparator,     // a record points into the 16 bytes before the data
  PastData,          // a record points past the data section
  ValuePastEnd,      // a value, its size or its payload runs past the end
  BadType,           // an extended type that is no type
  NotAValue,         // a data cache container or an end marker
  BadSize,           // a number of more bytes than its type has
  PointerPastEnd,    // a pointer past the end of its section
  PointerToPointer,  // which the format forbids
  PointerLoop,       // a value that holds itself
  KeyNotText,        // a map key that is no text
  TooDeep,           // nested past kMaxDepth
};

// The most maps and arrays a value may be nested in.
inline constexpr int kMaxDepth = 512;

// Where an error is: the section, and a node or a byte offset in it.
enum class Section : std::uint8_t { File, Metadata, SearchTree, Data };

struct Error {
  Problem problem = Problem::NoMetadata;
  Section section = Section::File;
  std::uint64_t at = 0;     // a node, or a byte offset in the section
  std::uint64_t value = 0;  // what was found: a size, a type, a record
  std::string_view field;   // a metadata field's name

  friend bool operator==(const Error&, const Error&) = default;
};

// Whether `file` has the metadata marker where the format keeps it, in
// its last 128 KiB: the mark of a MaxMind DB file, before any check.
[[nodiscard]] bool has_metadata_marker(std::span<const std::uint8_t> file) noexcept;

// The error as a line of text, "search tree: node 1532 points past the
// data section".
[[nodiscard]] std::string message(const Error& error);

class Database;

// A value of a checked database. Maps and arrays are read as they are
// walked: find() and the iterations decode only what they pass.
class Value {
 public:
  [[nodiscard]] Type type() const noexcept { return type_; }

  // The entries of a map, the elements of an array, the bytes of a text or
  // of bytes; 0 for the rest.
  [[nodiscard]] std::uint32_t size() const noexcept { return type_ == Type::Boolean ? 0 : size_; }

  // Each accessor is for its type; asked of another, it gives 0 or empty.
  [[nodiscard]] std::string_view text() const noexcept;
  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept;
  [[nodiscard]] double as_double() const noexcept;
  [[nodiscard]] float as_float() const noexcept;
  // Any unsigned type, up to 64 bits.
  [[nodiscard]] std::uint64_t as_uint() const noexcept;
  // Any unsigned type.
  [[nodiscard]] unsigned __int128 as_uint128() const noexcept;
  [[nodiscard]] std::int32_t as_int32() const noexcept;
  [[nodiscard]] bool as_bool() const noexcept;

  // A map's value of `key`; an array's element when `key` is a decimal
  // index ("0", "12"). Nothing for any other value, or key.
  [[nodiscard]] std::optional<Value> find(std::string_view key) const noexcept;

  // A path of keys and indices: record.find("country", "iso_code"),
  // record.find("subdivisions", "0", "names", "en").
  template <class... Keys>
    requires(sizeof...(Keys) >= 1 && (std::convertible_to<Keys, std::string_view> && ...))
  [[nodiscard]] std::optional<Value> find(std::string_view first, Keys... rest) const noexcept {
    const std::optional<Value> next = find(first);
    if (!next) return std::nullopt;
    return next->find(rest...);
  }

  // A path as a span of keys; the empty path is the value itself.
  [[nodiscard]] std::optional<Value> find_path(
      std::span<const std::string_view> path) const noexcept;

  // An array's element.
  [[nodiscard]] std::optional<Value> at(std::uint32_t index) const noexcept;

  // Calls f(key, value) for each entry of a map, in the file's order;
  // nothing for any other value.
  template <class F>
  void for_each_entry(F f) const {
    if (type_ != Type::Map) return;
    std::uint32_t at = payload_;
    for (std::uint32_t i = 0; i < size_; ++i) {
      const Value key = resolve(at);
      at = next(at);
      const Value value = resolve(at);
      at = next(at);
      f(key.text(), value);
    }
  }

  // Calls f(value) for each element of an array, in order.
  template <class F>
  void for_each_element(F f) const {
    if (type_ != Type::Array) return;
    std::uint32_t at = payload_;
    for (std::uint32_t i = 0; i < size_; ++i) {
      f(resolve(at));
      at = next(at);
    }
  }

  // Where the value lies in its section: two records at one offset are
  // one record, which a caller may decode once for both.
  [[nodiscard]] std::uint32_t offset() const noexcept { return offset_; }

 private:
  friend class Database;
  Value(const std::uint8_t* section, std::uint32_t at) noexcept : section_{section} {
    detail::Head head = detail::head_fast(section, at);
    if (head.kind == detail::kPointer) {
      at = head.size;
      head = detail::head_fast(section, at);
    }
    offset_ = at;
    payload_ = head.payload;
    size_ = head.size;
    type_ = kTypes[head.kind];
  }

  // The types by the file's numbers; a checked value is none of the rest.
  static constexpr Type kTypes[16] = {
      Type::Boolean, Type::Boolean, Type::Text,    Type::Double, Type::Bytes,   Type::Uint16,
      Type::Uint32,  Type::Map,     Type::Int32,   Type::Uint64, Type::Uint128, Type::Array,
      Type::Boolean, Type::Boolean, Type::Boolean, Type::Float,
  };

  // The value at `at`, a pointer followed; the offset after the value at
  // `at` (after a pointer itself, not what it points to).
  [[nodiscard]] Value resolve(std::uint32_t at) const noexcept { return Value{section_, at}; }
  [[nodiscard]] std::uint32_t next(std::uint32_t at) const noexcept {
    return detail::skip_fast(section_, at);
  }

  const std::uint8_t* section_ = nullptr;
  std::uint32_t offset_ = 0;
  std::uint32_t payload_ = 0;
  std::uint32_t size_ = 0;
  Type type_ = Type::Map;
};

// The metadata of a database. The texts are views into its file.
struct Metadata {
  std::uint32_t node_count = 0;
  std::uint16_t record_size = 0;
  std::uint16_t ip_version = 0;
  std::uint16_t binary_format_major_version = 0;
  std::uint16_t binary_format_minor_version = 0;
  std::uint64_t build_epoch = 0;
  std::string_view database_type;
  std::vector<std::string_view> languages;
  // The description in each language: (language, text) pairs.
  std::vector<std::pair<std::string_view, std::string_view>> description;
};

// A lookup's answer: the record, and the prefix length of the network
// that holds the address, in the family of the address looked up.
struct Match {
  Value record;
  int prefix_length = 0;
};

// How a database answers lookups.
enum class Index : std::uint8_t {
  // By walking the file's search tree, a node a bit of the address:
  // nothing is built, and opening takes only the checks.
  Tree,
  // From prefix tables of the file's networks, built at open: opening
  // takes several times longer and the tables take memory (about 20 bytes
  // a network), and each lookup is several times faster. For many lookups.
  Table,
};

class Database {
 public:
  // Checks `file` and reads its metadata (and builds the tables that
  // `index` asks for). The bytes must outlive the database and every value
  // of it. Throws std::bad_alloc when memory runs out.
  [[nodiscard]] static std::expected<Database, Error> open(std::span<const std::uint8_t> file,
                                                           Index index = Index::Tree);

  [[nodiscard]] const Metadata& metadata() const noexcept { return metadata_; }

  // Whether an IPv6 tree's ::ffff:0:0/96 leads to where its IPv4
  // addresses start, ::/96, as the usual aliases make it: a file written
  // again answers as it did when it keeps them or goes without them.
  [[nodiscard]] bool has_ipv4_aliases() const noexcept;

  [[nodiscard]] std::optional<Match> lookup(const Ipv4Address& address) const noexcept;
  [[nodiscard]] std::optional<Match> lookup(const Ipv6Address& address) const noexcept;
  // An IPv6 address has no network in an IPv4 database.
  [[nodiscard]] std::optional<Match> lookup(const IpAddress& address) const noexcept;

  // Looks up each of `addresses` into the same place of `records`: the
  // place of its record in the data section plus one, or 0 for none,
  // without reading the record, for a caller that keeps what it made of
  // each record it has met (as many as both spans hold). Two places may
  // hold one record (a writer's pointer to it).
  void lookup_records(std::span<const IpAddress> addresses,
                      std::span<std::uint32_t> records) const noexcept;
  // The record of the network that holds `address`, without its length:
  // from the tables, the lookup of values, a fraction of a match's time.
  [[nodiscard]] std::optional<Value> record_of(const IpAddress& address) const noexcept;

  // The record at a place that lookup_records gave (not 0).
  [[nodiscard]] Value record_at(std::uint32_t place) const noexcept {
    return Value{data_, place - 1};
  }

  // The prefix length of the tree's network that holds `address`, with a
  // record or without one (lookup() gives it only with one): as a
  // lookup's, in the family of the address; 0 for an IPv6 address in an
  // IPv4 database.
  [[nodiscard]] int network_length(const IpAddress& address) const noexcept;

  // This database with the tables of `index` (none for Index::Tree), the
  // checks not made again: for a reader that finds it is asked enough
  // lookups to build them. Throws std::bad_alloc.
  [[nodiscard]] Database indexed(Index index) const;
  [[nodiscard]] bool has_tables() const noexcept { return tables_ != nullptr; }

  // Looks up each of `addresses` into the same place of `matches` (as
  // many as both hold). With Index::Table the lookups of a block go side
  // by side, their memory reads overlapping: many addresses take less
  // time than one by one.
  void lookup(std::span<const IpAddress> addresses,
              std::span<std::optional<Match>> matches) const noexcept;

  // Calls f(prefix, record) for each network that has a record, in
  // address order: IPv4 prefixes from an IPv4 database, IPv6 ones from an
  // IPv6 database (IPv4 networks as ::a.b.c.d/96+n, where the format keeps
  // them). A node that the tree reaches again by another path (the
  // aliases of the IPv4 networks, ::ffff:0:0/96 and 2002::/16, that
  // writers add) is listed where it is first reached only.
  template <class F>
  void for_each_network(F f) const {
    walk_networks(
        [&](const IpPrefix& prefix, std::uint32_t data) { f(prefix, Value{data_, data}); },
        [](const Ipv6Address&, int, std::uint32_t) {});
  }

 private:
  Database() = default;

  [[nodiscard]] static std::expected<Metadata, Error> read_metadata(const std::uint8_t* section,
                                                                    std::uint32_t size);

  // The record `side` (0, 1) of node `node`.
  [[nodiscard]] std::uint32_t record(std::uint32_t node, unsigned side) const noexcept;

  // The walk down the tree from `node` along the bits of `bytes`,
  // starting at bit `from` and stopping at `bits`; gives the record it
  // ends at and the bits it took.
  struct Reached {
    std::uint32_t record;
    int depth;
  };
  [[nodiscard]] Reached descend(std::uint32_t node, const std::uint8_t* bytes, int from,
                                int bits) const noexcept;

  [[nodiscard]] std::optional<Match> answer(Reached reached, int shift) const noexcept;
  // The place (plus one) of the record the walk for `address` ends at, or 0.
  [[nodiscard]] std::uint32_t walk_place(const IpAddress& address) const noexcept;
  [[nodiscard]] std::optional<Value> record_of_walk(const IpAddress& address) const noexcept;
  // The span lookups of the tables (mmdb.cpp says how).
  template <bool kNetworks, class Put, class Walk>
  void lookup_tables(std::span<const IpAddress> addresses, Put put, Walk walk) const noexcept;
  [[nodiscard]] std::optional<Match> walk(const Ipv4Address& address) const noexcept;
  [[nodiscard]] std::optional<Match> walk(const Ipv6Address& address) const noexcept;
  void build_tables();
  // A table's match: its record, and its prefix length past `shift`.
  template <class Entry>
  [[nodiscard]] std::optional<Match> unpack(const Entry& entry, int shift) const noexcept;

  // Calls network(prefix, data offset) for each network, and alias(path,
  // depth, node) for each place that leads to a node reached before.
  template <class Network, class Alias>
  void walk_networks(Network network, Alias alias) const;

  struct Tables;

  std::span<const std::uint8_t> file_;
  const std::uint8_t* data_ = nullptr;  // the data section
  std::uint32_t node_count_ = 0;
  std::uint32_t record_size_ = 0;
  int bits_ = 128;
  Reached ipv4_start_{0, 0};  // the node (or record) at ::/96
  Metadata metadata_;
  std::shared_ptr<const Tables> tables_;  // for Index::Table
};

// A read-only mapping of a whole file, unmapped when it goes. An empty
// file maps to no bytes.
class MappedFile {
 public:
  [[nodiscard]] static std::expected<MappedFile, std::error_code> open(const std::string& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  MappedFile() = default;
  void release() noexcept;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// ---- The iteration, which the tree's checks make safe: every node it
// reaches is below node_count, and every record past it points at a
// checked value.

template <class Network, class Alias>
void Database::walk_networks(Network network, Alias alias) const {
  // Depth-first, 0 before 1: the networks come in address order. Each node
  // is entered once; the stack holds at most one pending side a level.
  struct Step {
    std::uint32_t node;
    int depth;
    Ipv6Address path;  // the network's bits so far (IPv4 in the first 4)
  };
  std::vector<bool> entered(node_count_, false);
  std::vector<Step> stack;
  stack.push_back({0, 0, {}});
  const auto emit = [&](const Ipv6Address& path, int length, std::uint32_t data) {
    if (bits_ == 32) {
      const Ipv4Address v4{{path.bytes[0], path.bytes[1], path.bytes[2], path.bytes[3]}};
      network(IpPrefix{*make_prefix(v4, length)}, data);
    } else {
      network(IpPrefix{*make_prefix(path, length)}, data);
    }
  };
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.node >= node_count_) {
      if (step.node > node_count_) emit(step.path, step.depth, step.node - node_count_ - 16);
      continue;
    }
    // A node that the tree reaches again, and one past the address's
    // last bit, is no network of its own.
    if (step.depth >= bits_) continue;
    if (entered[step.node]) {
      alias(step.path, step.depth, step.node);
      continue;
    }
    entered[step.node] = true;
    Ipv6Address one = step.path;
    one.bytes[static_cast<std::size_t>(step.depth / 8)] |=
        static_cast<std::uint8_t>(0x80u >> (step.depth % 8));
    stack.push_back({record(step.node, 1), step.depth + 1, one});
    stack.push_back({record(step.node, 0), step.depth + 1, step.path});
  }
}

}  // namespace zephryn::net::mmdb
