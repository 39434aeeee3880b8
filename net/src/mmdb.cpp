// The MaxMind DB reader: the checks of a file at open, the search tree's
// walk, and the views' decoding.
#include "zephryn/net/mmdb.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

namespace zephryn::net::mmdb {

using detail::Head;
using detail::head_at;
using detail::HeadProblem;
using detail::read_head;

namespace {

constexpr std::uint32_t kSeparator = 16;  // zero bytes between the tree and the data
constexpr std::size_t kMetadataSearch = std::size_t{128} << 10;
constexpr std::string_view kMarker{
    "\xAB\xCD\xEF"
    "MaxMind.com"};

constexpr Type type_of(std::uint8_t kind) noexcept {
  switch (kind) {
    case detail::kMap: return Type::Map;
    case detail::kArray: return Type::Array;
    case detail::kText: return Type::Text;
    case detail::kBytes: return Type::Bytes;
    case detail::kDouble: return Type::Double;
    case detail::kFloat: return Type::Float;
    case detail::kUint16: return Type::Uint16;
    case detail::kUint32: return Type::Uint32;
    case detail::kUint64: return Type::Uint64;
    case detail::kUint128: return Type::Uint128;
    case detail::kInt32: return Type::Int32;
    default: return Type::Boolean;
  }
}

// The most bytes a number of each kind has; doubles and floats have
// exactly theirs.
constexpr std::uint32_t max_bytes(std::uint8_t kind) noexcept {
  switch (kind) {
    case detail::kUint16: return 2;
    case detail::kUint32:
    case detail::kInt32: return 4;
    case detail::kUint64: return 8;
    case detail::kUint128: return 16;
    case detail::kBoolean: return 1;  // its size is its value: 0 or 1
    default: return UINT32_MAX;
  }
}

// Checks the values of one section (the data, or the metadata), each at
// most once: those a pointer reaches are remembered, so that a file whose
// records share their values, as every real one does, is checked in time
// linear in its size, and a value that holds itself is found.
class Checker {
 public:
  Checker(const std::uint8_t* section, std::uint32_t size, Section name)
      : section_{section}, size_{size}, name_{name}, done_(size, false), active_(size, false) {}

  // Checks the value that starts at `at`, a pointer followed; `end` is
  // then the offset after it (after the pointer itself).
  std::optional<Error> value(std::uint32_t at, std::uint32_t& end, int depth = 0) {
    Head head;
    if (auto e = head_of(at, head)) return e;
    if (head.kind == detail::kPointer) {
      end = head.payload;
      return pointed(at, head.size, depth);
    }
    return body(at, head, end, depth);
  }

 private:
  std::optional<Error> fail(Problem p, std::uint64_t at, std::uint64_t value = 0) const {
    return Error{p, name_, at, value, {}};
  }

  std::optional<Error> head_of(std::uint32_t at, Head& head) const {
    switch (read_head(section_, size_, at, head)) {
      case HeadProblem::None: break;
      case HeadProblem::PastEnd: return fail(Problem::ValuePastEnd, at);
      case HeadProblem::BadType: return fail(Problem::BadType, at, section_[at + 1] + 7u);
    }
    if (head.kind == detail::kContainer || head.kind == detail::kEndMarker) {
      return fail(Problem::NotAValue, at, head.kind);
    }
    return std::nullopt;
  }

  // A pointer at `at` to `target`: the value there, checked once.
  std::optional<Error> pointed(std::uint32_t at, std::uint32_t target, int depth) {
    if (target >= size_) return fail(Problem::PointerPastEnd, at, target);
    if (done_[target]) return std::nullopt;
    if (active_[target]) return fail(Problem::PointerLoop, at, target);
    Head head;
    if (auto e = head_of(target, head)) return e;
    if (head.kind == detail::kPointer) return fail(Problem::PointerToPointer, at, target);
    active_[target] = true;
    std::uint32_t end = 0;
    auto e = body(target, head, end, depth);
    active_[target] = false;
    if (!e) done_[target] = true;
    return e;
  }

  // The value at `at` whose head is `head`, no pointer.
  std::optional<Error> body(std::uint32_t at, const Head& head, std::uint32_t& end, int depth) {
    if (head.kind == detail::kMap || head.kind == detail::kArray) {
      if (depth >= kMaxDepth) return fail(Problem::TooDeep, at);
      end = head.payload;
      for (std::uint32_t i = 0; i < head.size; ++i) {
        if (head.kind == detail::kMap) {
          if (auto e = key(end, end)) return e;
        }
        if (auto e = value(end, end, depth + 1)) return e;
      }
      return std::nullopt;
    }
    if (head.size > max_bytes(head.kind) || (head.kind == detail::kDouble && head.size != 8) ||
        (head.kind == detail::kFloat && head.size != 4)) {
      return fail(Problem::BadSize, at, head.size);
    }
    if (size_ - head.payload < detail::payload_bytes(head)) {
      return fail(Problem::ValuePastEnd, at, head.size);
    }
    end = head.payload + detail::payload_bytes(head);
    return std::nullopt;
  }

  // A map's key: text, or a pointer to text.
  std::optional<Error> key(std::uint32_t at, std::uint32_t& end) {
    Head head;
    if (auto e = head_of(at, head)) return e;
    if (head.kind == detail::kPointer) {
      end = head.payload;
      if (auto e = pointed(at, head.size, 0)) return e;
      const std::uint32_t text_at = head.size;
      head = head_at(section_, text_at);
      if (head.kind != detail::kText) return fail(Problem::KeyNotText, text_at, head.kind);
      return std::nullopt;
    }
    if (head.kind != detail::kText) return fail(Problem::KeyNotText, at, head.kind);
    return body(at, head, end, 0);
  }

  const std::uint8_t* section_;
  std::uint32_t size_;
  Section name_;
  std::vector<bool> done_;    // checked values that a pointer reaches
  std::vector<bool> active_;  // those being checked now
};

// The offset past a checked value, its nested values included.
std::uint32_t skip(const std::uint8_t* section, std::uint32_t at) noexcept {
  const Head head = head_at(section, at);
  switch (head.kind) {
    case detail::kPointer: return head.payload;
    case detail::kMap: {
      std::uint32_t next = head.payload;
      for (std::uint32_t i = 0; i < head.size; ++i) next = skip(section, skip(section, next));
      return next;
    }
    case detail::kArray: {
      std::uint32_t next = head.payload;
      for (std::uint32_t i = 0; i < head.size; ++i) next = skip(section, next);
      return next;
    }
    default: return head.payload + detail::payload_bytes(head);
  }
}

// Big-endian, from 0 bytes up.
template <class T>
T big_endian(const std::uint8_t* from, std::uint32_t n) noexcept {
  T v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v = static_cast<T>((v << 8) | from[i]);
  return v;
}

std::string decimal(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// ---- Values

Value::Value(const std::uint8_t* section, std::uint32_t at) noexcept : section_{section} {
  Head head = head_at(section, at);
  if (head.kind == detail::kPointer) {
    at = head.size;
    head = head_at(section, at);
  }
  offset_ = at;
  payload_ = head.payload;
  size_ = head.size;
  type_ = type_of(head.kind);
}

std::uint32_t Value::next(std::uint32_t at) const noexcept { return skip(section_, at); }

std::string_view Value::text() const noexcept {
  if (type_ != Type::Text) return {};
  return {reinterpret_cast<const char*>(section_ + payload_), size_};
}

std::span<const std::uint8_t> Value::bytes() const noexcept {
  if (type_ != Type::Bytes) return {};
  return {section_ + payload_, size_};
}

double Value::as_double() const noexcept {
  if (type_ != Type::Double) return 0;
  return std::bit_cast<double>(big_endian<std::uint64_t>(section_ + payload_, 8));
}

float Value::as_float() const noexcept {
  if (type_ != Type::Float) return 0;
  return std::bit_cast<float>(big_endian<std::uint32_t>(section_ + payload_, 4));
}

std::uint64_t Value::as_uint() const noexcept {
  switch (type_) {
    case Type::Uint16:
    case Type::Uint32:
    case Type::Uint64: return big_endian<std::uint64_t>(section_ + payload_, size_);
    case Type::Uint128:
      if (size_ <= 8) return big_endian<std::uint64_t>(section_ + payload_, size_);
      return 0;
    case Type::Map:
    case Type::Array:
    case Type::Text:
    case Type::Bytes:
    case Type::Double:
    case Type::Float:
    case Type::Int32:
    case Type::Boolean: return 0;
  }
  return 0;
}

unsigned __int128 Value::as_uint128() const noexcept {
  if (type_ == Type::Uint128) return big_endian<unsigned __int128>(section_ + payload_, size_);
  return as_uint();
}

std::int32_t Value::as_int32() const noexcept {
  if (type_ != Type::Int32) return 0;
  // Fewer than four bytes are the low bytes of a positive number.
  return static_cast<std::int32_t>(big_endian<std::uint32_t>(section_ + payload_, size_));
}

bool Value::as_bool() const noexcept { return type_ == Type::Boolean && size_ != 0; }

std::optional<Value> Value::find(std::string_view key) const noexcept {
  if (type_ == Type::Map) {
    std::uint32_t at = payload_;
    for (std::uint32_t i = 0; i < size_; ++i) {
      const Value k = resolve(at);
      at = next(at);
      if (k.text() == key) return resolve(at);
      at = next(at);
    }
    return std::nullopt;
  }
  if (type_ != Type::Array || key.empty() || key.size() > 10) return std::nullopt;
  std::uint64_t index = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (key.size() > 1 && key[0] == '0') return std::nullopt;  // "01" names no element
  if (index >= size_) return std::nullopt;
  return at(static_cast<std::uint32_t>(index));
}

std::optional<Value> Value::find_path(std::span<const std::string_view> path) const noexcept {
  Value v = *this;
  for (const std::string_view key : path) {
    const std::optional<Value> next = v.find(key);
    if (!next) return std::nullopt;
    v = *next;
  }
  return v;
}

std::optional<Value> Value::at(std::uint32_t index) const noexcept {
  if (type_ != Type::Array || index >= size_) return std::nullopt;
  std::uint32_t at = payload_;
  for (std::uint32_t i = 0; i < index; ++i) at = next(at);
  return resolve(at);
}

// ---- Errors

std::string message(const Error& e) {
  std::string where;
  switch (e.section) {
    case Section::File: break;
    case Section::Metadata: where = "metadata at byte " + decimal(e.at) + ": "; break;
    case Section::SearchTree: where = "search tree: node " + decimal(e.at) + " "; break;
    case Section::Data: where = "data section at byte " + decimal(e.at) + ": "; break;
  }
  const std::string field{e.field};
  switch (e.problem) {
    case Problem::NoMetadata: return "no metadata: the marker is not in the file's last 128 KiB";
    case Problem::MetadataNotAMap: return "metadata: not a map";
    case Problem::MissingField: return "metadata: no " + field;
    case Problem::FieldType: return "metadata: " + field + " is not of its type";
    case Problem::FormatVersion:
      return "metadata: binary_format_major_version " + decimal(e.value) + " is not 2";
    case Problem::RecordSize:
      return "metadata: record_size " + decimal(e.value) + " is not 24, 28 or 32";
    case Problem::IpVersion: return "metadata: ip_version " + decimal(e.value) + " is not 4 or 6";
    case Problem::TreePastMetadata:
      return "metadata: node_count " + decimal(e.value) +
             ": the search tree and the 16 bytes after it do not fit before the metadata";
    case Problem::IntoSeparator:
      return where + "points into the 16 bytes between the search tree and the data section";
    case Problem::PastData: return where + "points past the data section";
    case Problem::ValuePastEnd: return where + "the value runs past the end of the section";
    case Problem::BadType: return where + "type " + decimal(e.value) + " is no type";
    case Problem::NotAValue: return where + "type " + decimal(e.value) + " is no value";
    case Problem::BadSize: return where + "a number of " + decimal(e.value) + " bytes";
    case Problem::PointerPastEnd:
      return where + "a pointer to byte " + decimal(e.value) + ", past the end of the section";
    case Problem::PointerToPointer:
      return where + "a pointer to a pointer, at byte " + decimal(e.value);
    case Problem::PointerLoop:
      return where + "a pointer to byte " + decimal(e.value) + ", a value that holds itself";
    case Problem::KeyNotText: return where + "a map key of type " + decimal(e.value) + ", not text";
    case Problem::TooDeep:
      return where + "values nested deeper than " + decimal(kMaxDepth) + " maps and arrays";
  }
  return where;
}

// ---- Opening

// The metadata's fields, read from its checked map.
std::expected<Metadata, Error> Database::read_metadata(const std::uint8_t* section,
                                                       std::uint32_t size) {
  Checker checker{section, size, Section::Metadata};
  std::uint32_t end = 0;
  if (auto e = checker.value(0, end)) return std::unexpected{*e};
  const Value map{section, 0};
  if (map.type() != Type::Map)
    return std::unexpected{Error{Problem::MetadataNotAMap, Section::Metadata, 0, 0, {}}};
  const auto field_error = [](Problem p, std::string_view field) {
    return std::unexpected{Error{p, Section::Metadata, 0, 0, field}};
  };
  Metadata m;
  // An unsigned field of at most `limit`.
  const auto number = [&](std::string_view name, std::uint64_t limit,
                          bool required) -> std::expected<std::uint64_t, Error> {
    const std::optional<Value> v = map.find(name);
    if (!v) {
      if (required) return field_error(Problem::MissingField, name);
      return 0;
    }
    switch (v->type()) {
      case Type::Uint16:
      case Type::Uint32:
      case Type::Uint64:
        if (v->as_uint() <= limit) return v->as_uint();
        break;
      case Type::Uint128:
        if (v->as_uint128() <= limit) return v->as_uint();
        break;
      case Type::Map:
      case Type::Array:
      case Type::Text:
      case Type::Bytes:
      case Type::Double:
      case Type::Float:
      case Type::Int32:
      case Type::Boolean: break;
    }
    return field_error(Problem::FieldType, name);
  };
  const auto node_count = number("node_count", UINT32_MAX, true);
  if (!node_count) return std::unexpected{node_count.error()};
  const auto record_size = number("record_size", UINT16_MAX, true);
  if (!record_size) return std::unexpected{record_size.error()};
  const auto ip_version = number("ip_version", UINT16_MAX, true);
  if (!ip_version) return std::unexpected{ip_version.error()};
  const auto major = number("binary_format_major_version", UINT16_MAX, true);
  if (!major) return std::unexpected{major.error()};
  const auto minor = number("binary_format_minor_version", UINT16_MAX, false);
  if (!minor) return std::unexpected{minor.error()};
  const auto epoch = number("build_epoch", UINT64_MAX, false);
  if (!epoch) return std::unexpected{epoch.error()};
  m.node_count = static_cast<std::uint32_t>(*node_count);
  m.record_size = static_cast<std::uint16_t>(*record_size);
  m.ip_version = static_cast<std::uint16_t>(*ip_version);
  m.binary_format_major_version = static_cast<std::uint16_t>(*major);
  m.binary_format_minor_version = static_cast<std::uint16_t>(*minor);
  m.build_epoch = *epoch;
  if (m.binary_format_major_version != 2) {
    return std::unexpected{Error{Problem::FormatVersion, Section::Metadata, 0, *major, {}}};
  }
  if (m.record_size != 24 && m.record_size != 28 && m.record_size != 32) {
    return std::unexpected{Error{Problem::RecordSize, Section::Metadata, 0, *record_size, {}}};
  }
  if (m.ip_version != 4 && m.ip_version != 6) {
    return std::unexpected{Error{Problem::IpVersion, Section::Metadata, 0, *ip_version, {}}};
  }
  if (const auto type = map.find("database_type")) {
    if (type->type() != Type::Text) return field_error(Problem::FieldType, "database_type");
    m.database_type = type->text();
  } else {
    return field_error(Problem::MissingField, "database_type");
  }
  if (const auto languages = map.find("languages")) {
    if (languages->type() != Type::Array) return field_error(Problem::FieldType, "languages");
    bool texts = true;
    languages->for_each_element([&](const Value& v) {
      texts = texts && v.type() == Type::Text;
      m.languages.push_back(v.text());
    });
    if (!texts) return field_error(Problem::FieldType, "languages");
  }
  if (const auto description = map.find("description")) {
    if (description->type() != Type::Map) return field_error(Problem::FieldType, "description");
    bool texts = true;
    description->for_each_entry([&](std::string_view language, const Value& v) {
      texts = texts && v.type() == Type::Text;
      m.description.emplace_back(language, v.text());
    });
    if (!texts) return field_error(Problem::FieldType, "description");
  }
  return m;
}

namespace {

// The file's last 128 KiB, where the marker must be.
std::string_view marker_window(std::span<const std::uint8_t> file) noexcept {
  const std::size_t from = file.size() > kMetadataSearch ? file.size() - kMetadataSearch : 0;
  return {reinterpret_cast<const char*>(file.data()) + from, file.size() - from};
}

}  // namespace

bool has_metadata_marker(std::span<const std::uint8_t> file) noexcept {
  return marker_window(file).find(kMarker) != std::string_view::npos;
}

std::expected<Database, Error> Database::open(std::span<const std::uint8_t> file) {
  // The last marker in the file's last 128 KiB: a marker's bytes may also
  // occur inside the data before the real one.
  const std::string_view tail = marker_window(file);
  const std::size_t from = file.size() - tail.size();
  const std::size_t marker = tail.rfind(kMarker);
  if (marker == std::string_view::npos || file.size() > UINT32_MAX) {
    return std::unexpected{Error{Problem::NoMetadata, Section::File, 0, 0, {}}};
  }
  const std::size_t metadata_at = from + marker + kMarker.size();
  auto metadata = read_metadata(file.data() + metadata_at,
                                static_cast<std::uint32_t>(file.size() - metadata_at));
  if (!metadata) return std::unexpected{metadata.error()};

  Database db;
  db.file_ = file;
  db.metadata_ = std::move(*metadata);
  const Metadata& m = db.metadata_;
  db.node_count_ = m.node_count;
  db.record_size_ = m.record_size;
  db.bits_ = m.ip_version == 4 ? 32 : 128;
  const std::uint64_t tree_bytes = std::uint64_t{m.node_count} * m.record_size / 4;
  const std::size_t metadata_start = from + marker;
  if (tree_bytes + kSeparator > metadata_start) {
    return std::unexpected{
        Error{Problem::TreePastMetadata, Section::Metadata, 0, m.node_count, {}}};
  }
  db.data_ = file.data() + tree_bytes + kSeparator;
  const auto data_size = static_cast<std::uint32_t>(metadata_start - tree_bytes - kSeparator);

  // Every record of every node: a node, nothing, or a value that is
  // checked here, once for all the records that share it.
  Checker checker{db.data_, data_size, Section::Data};
  std::vector<bool> checked(data_size, false);
  for (std::uint32_t node = 0; node < m.node_count; ++node) {
    for (unsigned side = 0; side < 2; ++side) {
      const std::uint32_t r = db.record(node, side);
      if (r <= m.node_count) continue;
      const auto tree_error = [&](Problem p) {
        return std::unexpected{Error{p, Section::SearchTree, node, r, {}}};
      };
      if (r < m.node_count + kSeparator) return tree_error(Problem::IntoSeparator);
      const std::uint64_t at = std::uint64_t{r} - m.node_count - kSeparator;
      if (at >= data_size) return tree_error(Problem::PastData);
      const auto offset = static_cast<std::uint32_t>(at);
      if (checked[offset]) continue;
      std::uint32_t end = 0;
      if (auto e = checker.value(offset, end)) return std::unexpected{*e};
      checked[offset] = true;
    }
  }
  // Where IPv4 starts in an IPv6 tree: 96 zero bits down.
  if (db.bits_ == 128) {
    static constexpr std::uint8_t kZero[16] = {};
    db.ipv4_start_ = db.descend(0, kZero, 0, 96);
  } else {
    db.ipv4_start_ = {0, 0};  // the root
  }
  return db;
}

std::uint32_t Database::record(std::uint32_t node, unsigned side) const noexcept {
  const std::uint8_t* n = file_.data() + std::size_t{node} * record_size_ / 4;
  switch (record_size_) {
    case 24: return big_endian<std::uint32_t>(n + 3 * side, 3);
    case 28: {
      // The middle byte's high nibble is the left record's, its low nibble
      // the right's; each record's other 24 bits lie on its own side.
      const std::uint32_t middle = n[3];
      if (side == 0) return ((middle & 0xf0u) << 20) | big_endian<std::uint32_t>(n, 3);
      return ((middle & 0x0fu) << 24) | big_endian<std::uint32_t>(n + 4, 3);
    }
    default: return big_endian<std::uint32_t>(n + 4 * side, 4);
  }
}

Database::Reached Database::descend(std::uint32_t node, const std::uint8_t* bytes, int from,
                                    int bits) const noexcept {
  int depth = from;
  while (depth < bits && node < node_count_) {
    const unsigned bit = (bytes[depth >> 3] >> (7 - (depth & 7))) & 1u;
    node = record(node, bit);
    ++depth;
  }
  return {node, depth};
}

std::optional<Match> Database::answer(Reached reached, int shift) const noexcept {
  // Nothing, or a node still: a tree deeper than the address has no
  // record for it.
  if (reached.record <= node_count_) return std::nullopt;
  return Match{Value{data_, reached.record - node_count_ - kSeparator},
               std::max(0, reached.depth - shift)};
}

std::optional<Match> Database::lookup(const Ipv4Address& address) const noexcept {
  // Below ::/96 in an IPv6 tree: the walk there was taken at open. A
  // network at ::/96 or wider holds every IPv4 address.
  if (ipv4_start_.record >= node_count_) return answer(ipv4_start_, 96);
  return answer(descend(ipv4_start_.record, address.bytes.data(), 0, 32), 0);
}

std::optional<Match> Database::lookup(const Ipv6Address& address) const noexcept {
  if (bits_ == 32) return std::nullopt;
  return answer(descend(0, address.bytes.data(), 0, 128), 0);
}

std::optional<Match> Database::lookup(const IpAddress& address) const noexcept {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return lookup(*v4);
  return lookup(std::get<Ipv6Address>(address));
}

// ---- Mapped files

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_{std::exchange(other.data_, nullptr)}, size_{std::exchange(other.size_, 0)} {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

}  // namespace zephryn::net::mmdb
