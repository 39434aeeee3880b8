// Writing MaxMind DB files (version 2 of the format): networks and their
// records put into a search tree, written as a file that every reader of
// the format opens, our own among them.
//
//   Data                   a record, or a part of one: the format's types
//   Writer(options)        an IPv4 or IPv6 tree, its metadata
//   insert(network, data)  a network and its record; a range as its
//                          fewest networks; with a merge for what is there
//   remove(network)        a network's addresses without a record
//   Writer::from(db)       a writer that starts from a database's networks
//   write()                the file's bytes
//
// Each value is encoded in the fewest bytes the format allows, and one
// that a file holds already (a record of many networks, a map key, a name
// that many records share) is a pointer to it where the pointer is the
// shorter; equal records are found by their content. The same inserts give
// the same bytes every time. A network inserted where another lies
// replaces what it covers of it (Merge::Replace), or merges its record
// into each record there: the top level of two maps (Merge::TopLevel), or
// maps all the way down (Merge::Deep), the new values winning elsewhere.
//
// In an IPv6 tree, IPv4 addresses are where the format keeps them, below
// ::/96: an IPv4 network inserted is put there, as is an IPv4-mapped one
// (::ffff:a.b.c.d) while the usual aliases are on: ::ffff:0:0/96 (IPv4-
// mapped), 2002::/16 (6to4) and 2001::/32 (Teredo) then lead to the same
// records. Reserved and private networks (10.0.0.0/8, fc00::/7 and the
// rest of IANA's special registries) are kept, as files of one's own
// networks need them; WriterOptions::reserved = false leaves them out.
//
// The writer holds a binary tree of its networks, 8 bytes a node, and
// each distinct record once, so that for input in address order it holds
// about what the file will take; write(sink) gives the file a piece at a
// time, so that it is never held whole beside the tree. Its calls allocate and throw
// std::bad_alloc; what the format cannot hold is a WriteError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zephryn/net/address.hpp"
#include "zephryn/net/address_list.hpp"
#include "zephryn/net/mmdb.hpp"
#include "zephryn/net/prefix.hpp"

namespace zephryn::net::mmdb {

// A value to write: a map, an array, a text, bytes, a number of one of the
// format's types, or a boolean.
class Data {
 public:
  struct Entry;
  using Map = std::vector<Entry>;  // in the order given, which the file keeps
  using Array = std::vector<Data>;
  using Bytes = std::vector<std::uint8_t>;

  // An empty map.
  Data();
  Data(const Data&);
  Data(Data&&) noexcept;
  Data& operator=(const Data&);
  Data& operator=(Data&&) noexcept;
  ~Data();

  [[nodiscard]] static Data map(Map entries);
  [[nodiscard]] static Data array(Array elements);
  [[nodiscard]] static Data text(std::string text);
  [[nodiscard]] static Data bytes(Bytes bytes);
  [[nodiscard]] static Data float64(double x);
  [[nodiscard]] static Data float32(float x);
  [[nodiscard]] static Data uint16(std::uint16_t x);
  [[nodiscard]] static Data uint32(std::uint32_t x);
  [[nodiscard]] static Data uint64(std::uint64_t x);
  [[nodiscard]] static Data uint128(unsigned __int128 x);
  [[nodiscard]] static Data int32(std::int32_t x);
  [[nodiscard]] static Data boolean(bool x);
  // A reader's value, copied whole.
  [[nodiscard]] static Data from(const Value& value);

  [[nodiscard]] Type type() const noexcept { return static_cast<Type>(value_.index()); }
  // Each for its type (see type()).
  [[nodiscard]] const Map& as_map() const { return std::get<Map>(value_); }
  [[nodiscard]] Map& as_map() { return std::get<Map>(value_); }
  [[nodiscard]] const Array& as_array() const { return std::get<Array>(value_); }
  [[nodiscard]] const std::string& as_text() const { return std::get<std::string>(value_); }
  [[nodiscard]] const Bytes& as_bytes() const { return std::get<Bytes>(value_); }
  [[nodiscard]] double as_float64() const { return std::get<double>(value_); }
  [[nodiscard]] float as_float32() const { return std::get<float>(value_); }
  [[nodiscard]] std::uint16_t as_uint16() const { return std::get<std::uint16_t>(value_); }
  [[nodiscard]] std::uint32_t as_uint32() const { return std::get<std::uint32_t>(value_); }
  [[nodiscard]] std::uint64_t as_uint64() const { return std::get<std::uint64_t>(value_); }
  [[nodiscard]] unsigned __int128 as_uint128() const { return std::get<unsigned __int128>(value_); }
  [[nodiscard]] std::int32_t as_int32() const { return std::get<std::int32_t>(value_); }
  [[nodiscard]] bool as_boolean() const { return std::get<bool>(value_); }

  // A map's value of `key`, or null (for a map without it, or no map).
  [[nodiscard]] const Data* find(std::string_view key) const noexcept;

  friend bool operator==(const Data& a, const Data& b);

 private:
  // The alternatives in the order of Type.
  using Variant = std::variant<Map, Array, std::string, Bytes, double, float, std::uint16_t,
                               std::uint32_t, std::uint64_t, unsigned __int128, std::int32_t, bool>;
  explicit Data(Variant v);

  Variant value_;
};

struct Data::Entry {
  std::string key;
  Data value;

  friend bool operator==(const Entry& a, const Entry& b) = default;
};

// What to do with the records already where a network is inserted.
enum class Merge : std::uint8_t {
  Replace,   // the new record replaces them
  TopLevel,  // two maps' top levels merged, the new record's keys winning
  Deep,      // maps merged all the way down, the new values winning elsewhere
};

// What the format cannot hold.
enum class WriteError : std::uint8_t {
  WrongFamily,    // an IPv6 network in an IPv4 tree
  InAlias,        // in 2002::/16 or 2001::/32 while the IPv4 aliases are on
  Reversed,       // a range whose first address is past its last
  MixedFamilies,  // a range of an IPv4 and an IPv6 address
  TooLarge,       // a tree and data past what the record size can point to
  ValueTooLarge,  // a text, bytes, map or array past 16,843,036 of them
};

[[nodiscard]] std::string_view message(WriteError error) noexcept;

struct WriterOptions {
  int ip_version = 6;   // 4 or 6
  int record_size = 0;  // 24, 28 or 32; 0 for the smallest that holds the file
  // In an IPv6 tree: ::ffff:0:0/96, 2002::/16 and 2001::/32 lead to ::/96.
  bool ipv4_aliases = true;
  // Reserved and private networks kept; false leaves them out.
  bool reserved = true;
  std::string database_type;
  std::vector<std::string> languages;
  std::vector<std::pair<std::string, std::string>> description;  // (language, text)
  // Seconds since 1970; by default SOURCE_DATE_EPOCH where it is set, so
  // that a build can be made again byte for byte, else the time now.
  std::optional<std::uint64_t> build_epoch;
};

class Writer {
 public:
  // Throws std::invalid_argument for an IP version or record size the
  // format has not.
  explicit Writer(WriterOptions options);

  // A writer that starts from the networks and records of `db` (the
  // aliases of its IPv4 networks not again), with `options` (the file's
  // IP version must be `options`'s, or IPv4 into an IPv6 tree).
  [[nodiscard]] static std::expected<Writer, WriteError> from(const Database& db,
                                                              WriterOptions options);

  // A record kept to insert on many networks (equal records are one), so
  // that each insert need not look for it again.
  struct Record {
    std::uint32_t number;
  };
  [[nodiscard]] std::expected<Record, WriteError> record(const Data& data);

  // Puts `record` on `network` (masked), merging it as `merge` says.
  std::expected<void, WriteError> insert(const IpPrefix& network, const Data& record,
                                         Merge merge = Merge::Replace);
  std::expected<void, WriteError> insert(const IpPrefix& network, Record record,
                                         Merge merge = Merge::Replace);
  // The same for each network of the range [first, last].
  std::expected<void, WriteError> insert(const IpAddress& first, const IpAddress& last,
                                         const Data& record, Merge merge = Merge::Replace);
  std::expected<void, WriteError> insert(const IpAddress& first, const IpAddress& last,
                                         Record record, Merge merge = Merge::Replace);
  // Takes the records from the addresses of `network`.
  std::expected<void, WriteError> remove(const IpPrefix& network);

  // The file, as it stands.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, WriteError> write();
  // The same bytes a piece at a time into `sink` (the tree's nodes as
  // they are written, in pieces of about 64 KiB), so that the file need
  // never be held whole beside the tree. An exception of the sink's ends
  // the write and leaves the writer as it was.
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  [[nodiscard]] std::expected<void, WriteError> write(const Sink& sink);

  [[nodiscard]] const WriterOptions& options() const noexcept { return options_; }
  // The records it holds now, and the nodes of its tree (for the tests and
  // the benchmarks).
  [[nodiscard]] std::size_t records() const noexcept { return records_.size(); }
  [[nodiscard]] std::size_t nodes() const noexcept { return nodes_.size() - free_.size(); }

 private:
  // A slot of the tree: 0 for nothing, a node's number, or kRecord and a
  // record's number.
  using Slot = std::uint32_t;
  static constexpr Slot kRecord = 0x80000000U;
  struct Node {
    Slot child[2] = {0, 0};
  };
  // The nodes in blocks that never move: the tree grows without a copy of
  // itself and without room to spare, its memory the nodes it holds.
  class Nodes {
   public:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;

    [[nodiscard]] Node& operator[](std::size_t n) noexcept {
      return blocks_[n / kBlock][n % kBlock];
    }
    [[nodiscard]] const Node& operator[](std::size_t n) const noexcept {
      return blocks_[n / kBlock][n % kBlock];
    }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    void emplace_back() {
      if (size_ % kBlock == 0) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlock);
      }
      blocks_.back().emplace_back();
      ++size_;
    }

   private:
    std::vector<std::vector<Node>> blocks_;
    std::size_t size_ = 0;
  };

  // The record's number, equal records one.
  std::uint32_t intern(const Data& record);
  std::uint32_t merged(std::uint32_t old, std::uint32_t incoming, Merge merge);
  // Puts `slot` (a network's whole subtree) to `value` under `merge`.
  void put(Slot& slot, Slot value, Merge merge);
  void release(Slot slot);
  std::uint32_t new_node(Slot both);
  // The network's bits as an IPv6 tree's or an IPv4 tree's, or why not.
  std::expected<std::pair<Ipv6Address, int>, WriteError> place(const IpPrefix& network) const;
  void set(const Ipv6Address& bits, int length, Slot value, Merge merge);
  // The file of the tree as it stands (its aliases set) into `sink`.
  [[nodiscard]] std::optional<WriteError> put_file(const Sink& sink) const;

  WriterOptions options_;
  int bits_ = 128;
  Nodes nodes_;                      // node 0 is the root
  std::vector<std::uint32_t> free_;  // numbers of nodes let go
  std::vector<Data> records_;
  // Lookups by a view of an encoding, without a string made of it.
  struct ContentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  // a record's encoding -> its number
  std::unordered_map<std::string, std::uint32_t, ContentHash, std::equal_to<>> by_content_;
  std::unordered_map<std::uint64_t, std::uint32_t> merges_;  // (old, new) -> merged
  // The nodes of the last insert's path, path_[d] after d bits of
  // path_bits_, good down to path_depth_: input in address order shares
  // most of its path with the insert before, which need not be walked
  // again from the root (an IPv4 network in an IPv6 tree is 96 levels
  // down before its first bit).
  std::array<std::uint32_t, 129> path_{};
  Ipv6Address path_bits_{};
  int path_depth_ = 0;
};

// A table's networks to insert as a lookup of the table reads it: entries
// (prefixes and ranges) with their records, added in any order and
// inserted network by network in prefix order, so that a network goes in
// before those inside it (the longest wins) and, of one network given
// twice, the one added later goes in last.
class TableInserts {
 public:
  // `place` names the entry in a failure (a line, an item).
  void add(const ListEntry& entry, Writer::Record record, std::size_t place);

  // What insert_into could not insert, and why.
  struct Failure {
    std::size_t place;
    IpPrefix prefix;
    WriteError error;
  };
  // Inserts every network into `writer` under `merge`, up to the first that
  // fails.
  [[nodiscard]] std::optional<Failure> insert_into(Writer& writer, Merge merge);

 private:
  struct Network {
    IpPrefix prefix;
    Writer::Record record;
    std::size_t place;
  };
  std::vector<Network> networks_;
};

}  // namespace zephryn::net::mmdb
