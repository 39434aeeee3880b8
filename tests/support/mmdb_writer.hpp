// A small writer of MaxMind DB files for the reader's tests: every value
// is encoded as the test asks (a pointer of a given length, a size of a
// given escape), and the tree, the metadata and the file can each be made
// wrong on purpose. It is written from the format's description, apart
// from the reader, so that a fault in one is not the other's too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mmdb_test {

using Bytes = std::vector<std::uint8_t>;

enum : unsigned {
  kPointer = 1,
  kText = 2,
  kDouble = 3,
  kBytes = 4,
  kUint16 = 5,
  kUint32 = 6,
  kMap = 7,
  kInt32 = 8,
  kUint64 = 9,
  kUint128 = 10,
  kArray = 11,
  kContainer = 12,
  kEndMarker = 13,
  kBoolean = 14,
  kFloat = 15,
};

// Bytes past the 16 of a 128-bit value are zeros (a number too wide, on
// purpose), not a shift by 128 or more.
inline void big_endian(Bytes& out, unsigned __int128 value, unsigned bytes) {
  for (unsigned i = bytes; i-- > 0;) {
    out.push_back(static_cast<std::uint8_t>(i >= 16 ? 0 : value >> (8 * i)));
  }
}

// The control byte (and extended type, and size bytes) of a value.
inline void control(Bytes& out, unsigned kind, std::uint32_t size) {
  const unsigned type = kind > 7 ? 0 : kind;
  if (size < 29) {
    out.push_back(static_cast<std::uint8_t>(type << 5 | size));
    if (kind > 7) out.push_back(static_cast<std::uint8_t>(kind - 7));
  } else if (size < 285) {
    out.push_back(static_cast<std::uint8_t>(type << 5 | 29));
    if (kind > 7) out.push_back(static_cast<std::uint8_t>(kind - 7));
    big_endian(out, size - 29, 1);
  } else if (size < 65821) {
    out.push_back(static_cast<std::uint8_t>(type << 5 | 30));
    if (kind > 7) out.push_back(static_cast<std::uint8_t>(kind - 7));
    big_endian(out, size - 285, 2);
  } else {
    out.push_back(static_cast<std::uint8_t>(type << 5 | 31));
    if (kind > 7) out.push_back(static_cast<std::uint8_t>(kind - 7));
    big_endian(out, size - 65821, 3);
  }
}

inline void text(Bytes& out, std::string_view s) {
  control(out, kText, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

inline void bytes(Bytes& out, const Bytes& b) {
  control(out, kBytes, static_cast<std::uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

// An unsigned or signed number in `n` bytes.
inline void number(Bytes& out, unsigned kind, unsigned __int128 value, unsigned n) {
  control(out, kind, n);
  big_endian(out, value, n);
}

// The fewest bytes of `value`.
inline unsigned width(unsigned __int128 value) {
  unsigned n = 0;
  while (n < 16 && value >> (8 * n) != 0) ++n;
  return n;
}

inline void unsigned_value(Bytes& out, unsigned kind, unsigned __int128 value) {
  number(out, kind, value, width(value));
}

inline void map(Bytes& out, std::uint32_t entries) { control(out, kMap, entries); }
inline void array(Bytes& out, std::uint32_t elements) { control(out, kArray, elements); }
inline void boolean(Bytes& out, bool value) { control(out, kBoolean, value ? 1 : 0); }

inline void double_value(Bytes& out, double d) {
  control(out, kDouble, 8);
  std::uint64_t bits = 0;
  __builtin_memcpy(&bits, &d, 8);
  big_endian(out, bits, 8);
}

inline void float_value(Bytes& out, float f) {
  control(out, kFloat, 4);
  std::uint32_t bits = 0;
  __builtin_memcpy(&bits, &f, 4);
  big_endian(out, bits, 4);
}

// A pointer to `offset` in the form of `length` bytes after the control
// byte (1 to 4): 11 bits, 19 bits + 2048, 27 bits + 526336, 32 bits.
inline void pointer(Bytes& out, std::uint32_t offset, unsigned length) {
  static constexpr std::uint32_t kBias[4] = {0, 2048, 526336, 0};
  const std::uint32_t v = offset - kBias[length - 1];
  const unsigned high = length == 4 ? 0 : (v >> (8 * length)) & 7u;
  out.push_back(static_cast<std::uint8_t>(kPointer << 5 | (length - 1) << 3 | high));
  big_endian(out, v, length);
}

// Bytes of filler (a bytes value) so that the next value starts at
// `offset`; `out` must end at least 4 bytes before it.
inline void pad_to(Bytes& out, std::size_t offset) {
  const std::size_t gap = offset - out.size();
  // The head takes 1 to 4 bytes; find the payload that makes it fit.
  for (std::size_t head = 1; head <= 4; ++head) {
    if (gap < head) break;
    const auto payload = static_cast<std::uint32_t>(gap - head);
    Bytes probe;
    control(probe, kBytes, payload);
    if (probe.size() == head) {
      out.insert(out.end(), probe.begin(), probe.end());
      out.resize(offset, 0xee);
      return;
    }
  }
  out.resize(offset, 0);  // single zero bytes would be type 0: unused here
}

// The pieces of a file, each of which a test may change.
struct File {
  std::uint32_t record_size = 32;
  std::uint16_t ip_version = 4;
  std::vector<std::array<std::uint32_t, 2>> nodes;
  Bytes data;
  std::optional<std::uint64_t> node_count;  // the metadata's, when not nodes.size()
  std::uint64_t major_version = 2;
  std::string database_type = "Test";
  bool write_marker = true;

  [[nodiscard]] std::uint32_t count() const { return static_cast<std::uint32_t>(nodes.size()); }
  // The record that points at `offset` of the data section.
  [[nodiscard]] std::uint32_t data_record(std::uint32_t offset) const {
    return count() + 16 + offset;
  }
  [[nodiscard]] std::uint32_t empty() const { return count(); }

  [[nodiscard]] Bytes metadata() const {
    Bytes m;
    map(m, 9);
    text(m, "node_count");
    unsigned_value(m, kUint32, node_count.value_or(count()));
    text(m, "record_size");
    unsigned_value(m, kUint16, record_size);
    text(m, "ip_version");
    unsigned_value(m, kUint16, ip_version);
    text(m, "binary_format_major_version");
    unsigned_value(m, kUint16, major_version);
    text(m, "binary_format_minor_version");
    unsigned_value(m, kUint16, 0);
    text(m, "database_type");
    text(m, database_type);
    text(m, "build_epoch");
    unsigned_value(m, kUint64, 1700000000);
    text(m, "languages");
    array(m, 2);
    text(m, "en");
    text(m, "de");
    text(m, "description");
    map(m, 1);
    text(m, "en");
    text(m, "a test database");
    return m;
  }

  [[nodiscard]] Bytes tree() const {
    Bytes t;
    for (const auto& [left, right] : nodes) {
      switch (record_size) {
        case 24:
          big_endian(t, left, 3);
          big_endian(t, right, 3);
          break;
        case 28:
          big_endian(t, left & 0xffffffu, 3);
          t.push_back(
              static_cast<std::uint8_t>(((left >> 24) & 0xfu) << 4 | ((right >> 24) & 0xfu)));
          big_endian(t, right & 0xffffffu, 3);
          break;
        default:
          big_endian(t, left, 4);
          big_endian(t, right, 4);
          break;
      }
    }
    return t;
  }

  [[nodiscard]] Bytes build() const {
    Bytes out = tree();
    out.resize(out.size() + 16, 0);
    out.insert(out.end(), data.begin(), data.end());
    if (write_marker) {
      const std::string_view marker{
          "\xAB\xCD\xEF"
          "MaxMind.com"};
      out.insert(out.end(), marker.begin(), marker.end());
    }
    const Bytes m = metadata();
    out.insert(out.end(), m.begin(), m.end());
    return out;
  }
};

}  // namespace mmdb_test

namespace mmdb_test {

// A search tree built by networks, its records resolved when it is put in
// a File (where the node count, and so every data record, is known).
class TreeBuilder {
 public:
  // `bits` of `address` (network order) lead to data at `offset`.
  void insert(const std::array<std::uint8_t, 16>& address, int bits, std::uint32_t offset) {
    set(walk(address, bits), Slot{Slot::Data, offset});
  }
  // ... or to node `node` (an alias, as writers make for IPv4).
  void alias(const std::array<std::uint8_t, 16>& address, int bits, std::uint32_t node) {
    set(walk(address, bits), Slot{Slot::Node, node});
  }
  // The node that `bits` of `address` lead to, made if need be.
  std::uint32_t node_at(const std::array<std::uint8_t, 16>& address, int bits) {
    std::uint32_t node = 0;
    if (nodes_.empty()) nodes_.push_back({});
    for (int i = 0; i < bits; ++i) {
      const unsigned bit = (address[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1u;
      const Slot s = nodes_[node][bit];
      if (s.kind != Slot::Node) {
        // A network's record moves down to both halves, as a writer
        // spells a network out around a longer one inside it.
        nodes_[node][bit] = Slot{Slot::Node, static_cast<std::uint32_t>(nodes_.size())};
        nodes_.push_back({s, s});
      }
      node = nodes_[node][bit].value;
    }
    return node;
  }

  void put_into(File& file) const {
    file.nodes.clear();
    const auto n = static_cast<std::uint32_t>(nodes_.size());
    for (const auto& node : nodes_) {
      std::array<std::uint32_t, 2> records{};
      for (unsigned side = 0; side < 2; ++side) {
        const Slot& s = node[side];
        records[side] = s.kind == Slot::Node   ? s.value
                        : s.kind == Slot::Data ? n + 16 + s.value
                                               : n;
      }
      file.nodes.push_back(records);
    }
  }

 private:
  struct Slot {
    enum Kind { Empty, Node, Data } kind = Empty;
    std::uint32_t value = 0;
  };
  struct Place {
    std::uint32_t node;
    unsigned side;
  };

  Place walk(const std::array<std::uint8_t, 16>& address, int bits) {
    const std::uint32_t parent = node_at(address, bits - 1);
    const unsigned bit =
        (address[static_cast<std::size_t>((bits - 1) / 8)] >> (7 - (bits - 1) % 8)) & 1u;
    return {parent, bit};
  }
  void set(Place p, Slot s) { nodes_[p.node][p.side] = s; }

  std::vector<std::array<Slot, 2>> nodes_;
};

}  // namespace mmdb_test
