// The MaxMind DB reader: the checks of a file at open, the search tree's
// walk, and the views' decoding.
#include "zephryn/net/mmdb.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "zephryn/net/prefix_map.hpp"

namespace zephryn::net::mmdb {

using detail::Head;
using detail::head_at;
using detail::HeadProblem;
using detail::read_head;

namespace {

using detail::kMarker;
using detail::kSeparator;
// This is 131072 bytes. A shorter file is searched whole, because marker_window clamps the start
// to 0.
constexpr std::size_t kMetadataSearch = std::size_t{128} << 10;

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
    // Text and bytes have no limit of their own, so body() bounds them by the end of the section.
    // It tests doubles and floats for their exact size separately.
    default: return UINT32_MAX;
  }
}

// Checks the values of one section (the data, or the metadata), each at
// most once: those a pointer reaches are remembered, so that a file whose
// records share their values, as every real one does, is checked in time
// linear in its size, and a value that holds itself is found.
class Checker {
 public:
  // Both bit vectors have one entry per byte of the section and are indexed by offset, so an
  // offset must be below `size` before it is looked up in them.
  Checker(const std::uint8_t* section, std::uint32_t size, Section name)
      : section_{section}, size_{size}, name_{name}, done_(size, false), active_(size, false) {}

  // Checks the value that starts at `at`, a pointer followed; `end` is
  // then the offset after it (after the pointer itself).
  std::optional<Error> value(std::uint32_t at, std::uint32_t& end, int depth = 0) {
    Head head;
    if (auto e = head_of(at, head)) return e;
    if (head.kind == detail::kPointer) {
      // For a pointer, head.payload is the offset after the pointer's own bytes and head.size is
      // the target. The caller goes on behind the pointer, wherever the target lies.
      end = head.payload;
      return pointed(at, head.size, depth);
    }
    return body(at, head, end, depth);
  }

 private:
  [[nodiscard]] std::optional<Error> fail(Problem p, std::uint64_t at,
                                          std::uint64_t value = 0) const {
    return Error{p, name_, at, value, {}};
  }

  // Reads the head at `at` and turns its problems into errors of this section. Kinds that have a
  // number but cannot stand as a value are refused here too, so value(), pointed() and key() need
  // no test for them.
  std::optional<Error> head_of(std::uint32_t at, Head& head) const {
    switch (read_head(section_, size_, at, head)) {
      case HeadProblem::None: break;
      case HeadProblem::PastEnd: return fail(Problem::ValuePastEnd, at);
      // The type reported is the byte after the first one plus 7: a second byte of 13 is reported
      // as type 20.
      case HeadProblem::BadType: return fail(Problem::BadType, at, section_[at + 1] + 7u);
    }
    if (head.kind == detail::kContainer || head.kind == detail::kEndMarker) {
      return fail(Problem::NotAValue, at, head.kind);
    }
    return std::nullopt;
  }

  // A pointer at `at` to `target`: the value there, checked once.
  std::optional<Error> pointed(std::uint32_t at, std::uint32_t target, int depth) {
    // The range test comes first because the target then indexes done_ and active_.
    if (target >= size_) return fail(Problem::PointerPastEnd, at, target);
    if (done_[target]) return std::nullopt;
    // Only values entered through a pointer are marked active, so a loop through a value entered
    // directly is found on the second round. Take an array at 10 whose element at 12 points to 10:
    // value(10) marks nothing, the pointer at 12 marks 10 and checks the array again, and the same
    // pointer then finds 10 active.
    if (active_[target]) return fail(Problem::PointerLoop, at, target);
    Head head;
    if (auto e = head_of(target, head)) return e;
    // Refusing chains means that one hop reaches a real value. Value::find relies on this: it
    // follows a key's pointer once and does not look at the kind again.
    if (head.kind == detail::kPointer) return fail(Problem::PointerToPointer, at, target);
    active_[target] = true;
    std::uint32_t end = 0;
    auto e = body(target, head, end, depth);
    active_[target] = false;
    // A value that failed is not remembered, but its error goes straight up through the callers
    // and ends the check.
    if (!e) done_[target] = true;
    return e;
  }

  // The value at `at` whose head is `head`, no pointer.
  std::optional<Error> body(std::uint32_t at, const Head& head, std::uint32_t& end, int depth) {
    if (head.kind == detail::kMap || head.kind == detail::kArray) {
      // The outermost map or array has depth 0, and a number or text inside the innermost
      // permitted one still passes, because only containers are tested.
      if (depth >= kMaxDepth) return fail(Problem::TooDeep, at);
      end = head.payload;
      // head.size counts elements for an array and pairs for a map. `end` runs along as the
      // cursor: it is passed by value as the start and by reference as the result, so key(end,
      // end) reads the old offset before it writes the new one.
      for (std::uint32_t i = 0; i < head.size; ++i) {
        if (head.kind == detail::kMap) {
          if (auto e = key(end, end)) return e;
        }
        if (auto e = value(end, end, depth + 1)) return e;
      }
      return std::nullopt;
    }
    // Value::as_double and Value::as_float read 8 and 4 bytes without looking at the stored size,
    // so those two sizes have to be exact. The other numbers may be shorter than their type.
    if (head.size > max_bytes(head.kind) || (head.kind == detail::kDouble && head.size != 8) ||
        (head.kind == detail::kFloat && head.size != 4)) {
      return fail(Problem::BadSize, at, head.size);
    }
    // The payload is compared with what is left of the section instead of being added to the
    // offset, since a 32-bit sum could wrap around and appear to fit.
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
      // Kept because `head` is overwritten next, and an error should name the place of the text
      // rather than that of the pointer.
      const std::uint32_t text_at = head.size;
      // The target has passed pointed(), now or earlier, so its head can be read by the function
      // that does no checks.
      head = head_at(section_, text_at);
      if (head.kind != detail::kText) return fail(Problem::KeyNotText, text_at, head.kind);
      return std::nullopt;
    }
    // The kind is tested before body() runs, so body() sees only text here and the depth of 0 has
    // no effect.
    if (head.kind != detail::kText) return fail(Problem::KeyNotText, at, head.kind);
    return body(at, head, end, 0);
  }

  // Borrowed, not owned: the section's bytes must outlive the checker.
  const std::uint8_t* section_;
  std::uint32_t size_;
  // Goes into each error, so that message() can say which section the offset belongs to.
  Section name_;
  std::vector<bool> done_;    // checked values that a pointer reaches
  std::vector<bool> active_;  // those being checked now
};

// Big-endian, from 0 bytes up.
template <class T>
T big_endian(const std::uint8_t* from, std::uint32_t n) noexcept {
  // With n of 0 the result stays 0, which is how a number stored without bytes reads. The bytes 01
  // 02 give 1 << 8 | 2, or 258. n should not exceed the size of T, or the leading bytes are
  // shifted out.
  T v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v = static_cast<T>((v << 8) | from[i]);
  return v;
}

std::string decimal(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// ---- Values

namespace detail {

// Gives the offset after the value at `at` without testing any bounds, so it is meant for sections
// that a Checker has passed. Containers are stepped through element by element, since their heads
// hold a count and not a length in bytes.
std::uint32_t skip_value(const std::uint8_t* data, std::uint32_t at) noexcept {
  const Head head = head_at(data, at);
  switch (head.kind) {
    // Only the pointer itself is skipped, as its target lies elsewhere and takes no room here.
    case kPointer: return head.payload;
    case kMap: {
      std::uint32_t next = head.payload;
      for (std::uint32_t i = 0; i < head.size; ++i) {
        // The inner call passes the key and the outer one the value.
        next = skip_fast(data, skip_fast(data, next));
      }
      return next;
    }
    case kArray: {
      std::uint32_t next = head.payload;
      for (std::uint32_t i = 0; i < head.size; ++i) next = skip_fast(data, next);
      return next;
    }
    default: return head.payload + payload_bytes(head);
  }
}

}  // namespace detail

// The view points into the section and copies nothing, so it lives only as long as the file's
// bytes. An empty result may mean empty text or another type; type() tells them apart.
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
  // The bytes are first assembled into an integer, which makes the result independent of the
  // host's byte order and of the payload's alignment.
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
      // What counts is the stored length, not the magnitude: a number stored in nine bytes gives 0
      // even when its first byte is zero. as_uint128() reads the full width.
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

// The narrower unsigned types go through as_uint(), which also supplies the 0 for types that are
// not unsigned numbers.
unsigned __int128 Value::as_uint128() const noexcept {
  if (type_ == Type::Uint128) return big_endian<unsigned __int128>(section_ + payload_, size_);
  return as_uint();
}

// The sign comes only from a full four bytes: ff ff ff ff is -1, while ff ff alone is 65535.
std::int32_t Value::as_int32() const noexcept {
  if (type_ != Type::Int32) return 0;
  // Fewer than four bytes are the low bytes of a positive number.
  return static_cast<std::int32_t>(big_endian<std::uint32_t>(section_ + payload_, size_));
}

// A boolean has no payload to read; size_ itself is the value.
bool Value::as_bool() const noexcept { return type_ == Type::Boolean && size_ != 0; }

// Looks up a key in a map, or a decimal index in an array; other types give nothing. The search is
// linear, and when a map repeats a key the first entry wins.
std::optional<Value> Value::find(std::string_view key) const noexcept {
  if (type_ == Type::Map) {
    // Keys are compared where they lie, a pointer to one followed, and
    // the values of the others skipped unread.
    std::uint32_t at = payload_;
    for (std::uint32_t i = 0; i < size_; ++i) {
      Head k = detail::head_fast(section_, at);
      if (k.kind == detail::kPointer) {
        // `at` has to move behind the pointer before k is replaced by the target's head, because
        // the map's value follows the pointer and not the text.
        at = k.payload;
        k = detail::head_fast(section_, k.size);
      } else {
        // For text k.size is a length in bytes, so this is where the value begins.
        at = k.payload + k.size;
      }
      // Sizes are compared first, so memcmp never reads past either text.
      if (k.size == key.size() && std::memcmp(section_ + k.payload, key.data(), key.size()) == 0) {
        return resolve(at);
      }
      // The key did not match, so `at` still stands on its value, and next() moves on to the
      // following key.
      at = next(at);
    }
    return std::nullopt;
  }
  // Ten digits are enough for any 32-bit index, and the largest ten-digit number, 9999999999,
  // cannot overflow the 64-bit sum below.
  if (type_ != Type::Array || key.empty() || key.size() > 10) return std::nullopt;
  std::uint64_t index = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (key.size() > 1 && key[0] == '0') return std::nullopt;  // "01" names no element
  // size_ has 32 bits, so an index that passes this test also survives the narrowing below.
  if (index >= size_) return std::nullopt;
  return at(static_cast<std::uint32_t>(index));
}

// Applies find() once per step, so one path can mix map keys and array indexes. An empty path
// gives the value itself, and a step into a number or text ends with nothing.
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
  // Elements differ in length and there is no table of their offsets, so reaching one costs a skip
  // over each element before it.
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
  // The whole map is checked before the first field is read, since Value's accessors do no bounds
  // checks of their own.
  if (auto e = checker.value(0, end)) return std::unexpected{*e};
  const Value map{section, 0};
  if (map.type() != Type::Map) {
    return std::unexpected{Error{Problem::MetadataNotAMap, Section::Metadata, 0, 0, {}}};
  }
  const auto field_error = [](Problem p, std::string_view field) {
    return std::unexpected{Error{p, Section::Metadata, 0, 0, field}};
  };
  Metadata m;
  // An unsigned field of at most `limit`.
  const auto number = [&](std::string_view name, std::uint64_t limit,
                          bool required) -> std::expected<std::uint64_t, Error> {
    const std::optional<Value> v = map.find(name);
    if (!v) {
      // An optional field that is absent reads as 0, which the caller cannot tell from a stored 0.
      if (required) return field_error(Problem::MissingField, name);
      return 0;
    }
    // as_uint128() reads every unsigned type, and gives 0 for the rest.
    const Type t = v->type();
    const bool is_unsigned =
        t == Type::Uint16 || t == Type::Uint32 || t == Type::Uint64 || t == Type::Uint128;
    // The comparison is made in 128 bits, before narrowing, so a huge number cannot wrap into
    // range. A number over the limit is reported as FieldType, like one of the wrong type. The
    // limits passed below also make the later casts lossless.
    if (is_unsigned && v->as_uint128() <= limit) return static_cast<std::uint64_t>(v->as_uint128());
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
  // The range errors carry the number found, where field_error carries a name. They come after all
  // the number fields have been read, so a missing node_count is reported before an unsupported
  // version.
  if (m.binary_format_major_version != 2) {
    return std::unexpected{Error{Problem::FormatVersion, Section::Metadata, 0, *major, {}}};
  }
  // Database::record treats every size other than 24 and 28 as 32, so no other size may get past
  // this point.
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
    // The callback has no way to return an error, so a flag collects the result. An element that
    // is not text adds an empty entry for the moment, but then the whole Metadata is dropped.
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
    // Keys need no test here, because the checker has already required each one to be text; only
    // the values can be of another type.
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
  // The comparison before the subtraction keeps `from` from wrapping around when the file is
  // shorter than the window.
  const std::size_t from = file.size() > kMetadataSearch ? file.size() - kMetadataSearch : 0;
  return {reinterpret_cast<const char*>(file.data()) + from, file.size() - from};
}

}  // namespace

// Tells only that the marker occurs in the window. open() may still refuse the file, for its size
// or for what follows the marker.
bool has_metadata_marker(std::span<const std::uint8_t> file) noexcept {
  return marker_window(file).find(kMarker) != std::string_view::npos;
}

std::expected<Database, Error> Database::open(std::span<const std::uint8_t> file, Index index) {
  // The last marker in the file's last 128 KiB: a marker's bytes may also
  // occur inside the data before the real one.
  const std::string_view tail = marker_window(file);
  // Positions found in the window are relative to it; adding `from` makes them offsets in the
  // file.
  const std::size_t from = file.size() - tail.size();
  const std::size_t marker = tail.rfind(kMarker);
  // Offsets are kept in 32 bits throughout, so a larger file is refused, under the same error as a
  // missing marker.
  if (marker == std::string_view::npos || file.size() > UINT32_MAX) {
    return std::unexpected{Error{Problem::NoMetadata, Section::File, 0, 0, {}}};
  }
  const std::size_t metadata_at = from + marker + kMarker.size();
  auto metadata = read_metadata(file.data() + metadata_at,
                                static_cast<std::uint32_t>(file.size() - metadata_at));
  if (!metadata) return std::unexpected{metadata.error()};

  Database db;
  // Only the span is stored: the file's bytes must outlive the database and the values taken from
  // it.
  db.file_ = file;
  db.metadata_ = std::move(*metadata);
  const Metadata& m = db.metadata_;
  db.node_count_ = m.node_count;
  db.record_size_ = m.record_size;
  db.bits_ = m.ip_version == 4 ? 32 : 128;
  // A node is two records of record_size bits, so record_size / 4 bytes: 6, 7 or 8 for 24, 28 or
  // 32. The product is taken in 64 bits because a 32-bit node count times the size can exceed 32
  // bits.
  const std::uint64_t tree_bytes = std::uint64_t{m.node_count} * m.record_size / 4;
  const std::size_t metadata_start = from + marker;
  // Passing this test guarantees that data_size below does not go negative, and that record()
  // stays inside the file for every node of the tree.
  if (tree_bytes + kSeparator > metadata_start) {
    return std::unexpected{
        Error{Problem::TreePastMetadata, Section::Metadata, 0, m.node_count, {}}};
  }
  db.data_ = file.data() + tree_bytes + kSeparator;
  // The data section ends where the marker begins, so neither the marker nor the metadata can be
  // read as data.
  const auto data_size = static_cast<std::uint32_t>(metadata_start - tree_bytes - kSeparator);

  // Every record of every node: a node, nothing, or a value that is
  // checked here, once for all the records that share it.
  Checker checker{db.data_, data_size, Section::Data};
  // The checker remembers only values reached through pointers. Those reached straight from a
  // record are remembered here, so shared ones are not checked again.
  std::vector<bool> checked(data_size, false);
  for (std::uint32_t node = 0; node < m.node_count; ++node) {
    for (unsigned side = 0; side < 2; ++side) {
      const std::uint32_t r = db.record(node, side);
      // A record below the node count is another node, and one equal to it means that there is no
      // data.
      if (r <= m.node_count) continue;
      const auto tree_error = [&](Problem p) {
        return std::unexpected{Error{p, Section::SearchTree, node, r, {}}};
      };
      if (r < m.node_count + kSeparator) return tree_error(Problem::IntoSeparator);
      // With 1000 nodes and the 16 separator bytes, record 1016 is offset 0 and record 1056 is
      // offset 40, while 1001 to 1015 point into the separator.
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
    // The walk may end before bit 96 if a wider network, or an empty branch, covers ::/96. The
    // record is then not a node, and the lookups test for that before they walk on from it.
    db.ipv4_start_ = db.descend(0, kZero, 0, 96);
  } else {
    db.ipv4_start_ = {0, 0};  // the root
  }
  // The tables have to come last: building them uses the record layout, the data section's place
  // and ipv4_start_.
  switch (index) {
    case Index::Tree: break;
    case Index::Table: db.build_tables(); break;
  }
  return db;
}

// Reads one record of a node, side 0 for a 0 bit and side 1 for a 1 bit. There is no range check,
// so `node` must be below node_count_.
std::uint32_t Database::record(std::uint32_t node, unsigned side) const noexcept {
  const std::uint8_t* n = file_.data() + std::size_t{node} * record_size_ / 4;
  switch (record_size_) {
    case 24: return big_endian<std::uint32_t>(n + std::size_t{3} * side, 3);
    case 28: {
      // The middle byte's high nibble is the left record's, its low nibble
      // the right's; each record's other 24 bits lie on its own side.
      const std::uint32_t middle = n[3];
      // With a middle byte of 5a, the left record's top bits are 50 << 20, or 0x5000000, and the
      // right one's are 0a << 24, or 0xa000000.
      if (side == 0) return ((middle & 0xf0u) << 20) | big_endian<std::uint32_t>(n, 3);
      return ((middle & 0x0fu) << 24) | big_endian<std::uint32_t>(n + 4, 3);
    }
    default: return big_endian<std::uint32_t>(n + std::size_t{4} * side, 4);
  }
}

// Follows address bits `from` up to `bits`, starting at `node`, and returns the record where it
// stopped with the number of the next bit. The depth grows on every step, so the walk ends even if
// the tree's nodes lead back to each other.
Database::Reached Database::descend(std::uint32_t node, const std::uint8_t* bytes, int from,
                                    int bits) const noexcept {
  int depth = from;
  while (depth < bits && node < node_count_) {
    // Bits count from the most significant one of the first byte: depth 10 is byte 1 shifted right
    // by 5.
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
  // The depth at which the walk stopped is the network's prefix length. A shift of 96 converts it
  // for IPv4, and max() keeps it at 0 for a network wider than ::/96: one found at depth 64 would
  // otherwise give -32.
  return Match{Value{data_, reached.record - node_count_ - kSeparator},
               std::max(0, reached.depth - shift)};
}

std::optional<Match> Database::walk(const Ipv4Address& address) const noexcept {
  // Below ::/96 in an IPv6 tree: the walk there was taken at open. A
  // network at ::/96 or wider holds every IPv4 address.
  if (ipv4_start_.record >= node_count_) return answer(ipv4_start_, 96);
  // The walk starts at the IPv4 root but counts bits from 0, so its depth is already an IPv4
  // prefix length and needs no shift.
  return answer(descend(ipv4_start_.record, address.bytes.data(), 0, 32), 0);
}

std::optional<Match> Database::walk(const Ipv6Address& address) const noexcept {
  // An IPv4 tree has no answer for an IPv6 address, not even for an IPv4-mapped one.
  if (bits_ == 32) return std::nullopt;
  return answer(descend(0, address.bytes.data(), 0, 128), 0);
}

// ---- The tables of Index::Table

// Each network's value is its record's offset: neighbouring networks of
// one record are one interval to the lookups of values, and a match gives
// the network itself, and so its length. The networks of a tree are
// apart, so the longest match is the only one.
struct Database::Tables {
  Ipv4PrefixMap<std::uint32_t> v4;  // an IPv4 tree, or below ::/96 in an IPv6 tree
  Ipv6PrefixMap<std::uint32_t> v6;  // the rest of an IPv6 tree
  // The places that lead to a node reached before (the writers' IPv4
  // aliases): their addresses take the walk.
  std::vector<Ipv6Prefix> aliases;
};

namespace {

bool below_96(const Ipv6Address& a) noexcept {
  return std::all_of(a.bytes.begin(), a.bytes.begin() + 12, [](std::uint8_t x) { return x == 0; });
}

Ipv4Address last_32(const Ipv6Address& a) noexcept {
  return {{a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]}};
}

}  // namespace

// Sorts the tree's networks into two lists and builds a prefix map from each. The routing here
// must agree with the lookups, which choose the table by the same conditions.
void Database::build_tables() {
  std::vector<std::pair<Ipv4Prefix, std::uint32_t>> v4;
  std::vector<std::pair<Ipv6Prefix, std::uint32_t>> v6;
  auto tables = std::make_shared<Tables>();
  const bool ipv4_below = bits_ == 128 && ipv4_start_.record < node_count_;
  walk_networks(
      [&](const IpPrefix& prefix, std::uint32_t data) {
        if (const auto* four = std::get_if<Ipv4Prefix>(&prefix)) {
          v4.emplace_back(*four, data);
          return;
        }
        const auto& p = std::get<Ipv6Prefix>(prefix);
        // A network wider than /96 cannot be written as an IPv4 prefix and stays in the IPv6
        // table.
        if (ipv4_below && p.length() >= 96 && below_96(p.address())) {
          const int length = p.length() - 96;
          v4.emplace_back(*make_prefix(last_32(p.address()), length), data);
        } else {
          v6.emplace_back(p, data);
        }
      },
      [&](const Ipv6Address& path, int depth, std::uint32_t) {
        tables->aliases.push_back(*make_prefix(path, depth));
      });
  tables->v4 = Ipv4PrefixMap<std::uint32_t>{std::move(v4)};
  tables->v6 = Ipv6PrefixMap<std::uint32_t>{std::move(v6)};
  // Set only once both maps are complete. Copies of the database share the same tables.
  tables_ = std::move(tables);
}

template <class Entry>
std::optional<Match> Database::unpack(const Entry& e, int shift) const noexcept {
  if (!e) return std::nullopt;
  // The shift of 96 restores the IPv6 length of a match from the IPv4 table: a /24 found there is
  // a /120 to the IPv6 address that asked.
  return Match{Value{data_, e->value}, e->prefix.length() + shift};
}

std::optional<Match> Database::lookup(const Ipv4Address& address) const noexcept {
  // Without an IPv4 subtree the answer is the one ipv4_start_ holds, which walk() gives without
  // descending.
  if (!tables_ || ipv4_start_.record >= node_count_) return walk(address);
  return unpack(tables_->v4.match(address), 0);
}

std::optional<Match> Database::lookup(const Ipv6Address& address) const noexcept {
  if (!tables_ || bits_ == 32) return walk(address);
  // Aliases are tested before either table, because an address under one may have its network
  // recorded only under the place where the node was first reached.
  for (const Ipv6Prefix& alias : tables_->aliases) {
    if (contains(alias, address)) return walk(address);
  }
  // The tree still has a node at ::/96 here, so no wider network can cover the address and the
  // IPv4 table alone can answer.
  if (ipv4_start_.record < node_count_ && below_96(address)) {
    return unpack(tables_->v4.match(last_32(address)), 96);
  }
  return unpack(tables_->v6.match(address), 0);
}

// The span lookups of the tables, of the values alone (lookup_records) or
// of the networks that hold them (lookup): a block's addresses of each
// family that the tables answer, looked up together, put(i, value, prefix
// length) for each (the value null for none); walk(i) for the rest.
template <bool kNetworks, class Put, class Walk>
void Database::lookup_tables(std::span<const IpAddress> addresses, Put put,
                             Walk walk) const noexcept {
  // Fixed blocks keep the working arrays on the stack, with no allocation, and a position within a
  // block fits the 16 bits of at4 and at6.
  constexpr std::size_t kBlock = 256;
  Ipv4Address v4[kBlock];
  Ipv6Address v6[kBlock];
  std::uint16_t at4[kBlock];
  std::uint16_t at6[kBlock];
  // Shared by both families, since the results of one are handed to put() before the other is
  // looked up.
  const std::uint32_t* found[kBlock];
  const Ipv4Prefix* found4[kBlock];
  const Ipv6Prefix* found6[kBlock];
  const bool ipv4_tables = ipv4_start_.record < node_count_;
  const auto each = [&](const auto& table, const auto* a, const std::uint16_t* at, std::size_t k,
                        auto* prefixes, std::size_t start) {
    if constexpr (kNetworks) {
      table.match(std::span{a, k}, std::span{prefixes, k});
      for (std::size_t j = 0; j < k; ++j) {
        const auto* p = prefixes[j];
        // A match is a pointer into the table's prefixes. Its distance from the first one is also
        // the index of its value, as the two arrays run in parallel.
        put(start + at[j],
            p == nullptr ? nullptr
                         : &table.values()[static_cast<std::size_t>(p - table.prefixes().data())],
            p == nullptr ? 0 : p->length());
      }
    } else {
      (void)prefixes;
      table.lookup(std::span{a, k}, std::span{found, k});
      for (std::size_t j = 0; j < k; ++j) put(start + at[j], found[j], 0);
    }
  };
  const std::size_t n = addresses.size();
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t m = std::min(kBlock, n - start);
    std::size_t n4 = 0;
    std::size_t n6 = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const IpAddress& a = addresses[start + i];
      if (const auto* four = std::get_if<Ipv4Address>(&a)) {
        if (ipv4_tables) {
          v4[n4] = *four;
          // Remembers where in the block the address came from, so that its result goes back to
          // the same position after the addresses have been packed by family.
          at4[n4++] = static_cast<std::uint16_t>(i);
          continue;
        }
      } else if (bits_ == 128 && !below_96(std::get<Ipv6Address>(a)) &&
                 std::none_of(
                     tables_->aliases.begin(), tables_->aliases.end(),
                     [&](const Ipv6Prefix& p) { return contains(p, std::get<Ipv6Address>(a)); })) {
        v6[n6] = std::get<Ipv6Address>(a);
        at6[n6++] = static_cast<std::uint16_t>(i);
        continue;
      }
      // Left over are IPv4 addresses when there is no IPv4 subtree, and IPv6 addresses that are
      // below ::/96, under an alias, or asked of an IPv4 tree.
      walk(start + i);
    }
    each(tables_->v4, v4, at4, n4, found4, start);
    each(tables_->v6, v6, at6, n6, found6, start);
  }
}

void Database::lookup(std::span<const IpAddress> addresses,
                      std::span<std::optional<Match>> matches) const noexcept {
  // The shorter span sets the count, and matches beyond it keep what they held.
  const std::size_t n = std::min(addresses.size(), matches.size());
  if (!tables_) {
    for (std::size_t i = 0; i < n; ++i) matches[i] = lookup(addresses[i]);
    return;
  }
  lookup_tables<true>(
      addresses.first(n),
      [&](std::size_t i, const std::uint32_t* v, int length) {
        if (v == nullptr) {
          // The caller's span may hold results of an earlier lookup, so a miss has to be written
          // too.
          matches[i].reset();
        } else {
          matches[i] = Match{Value{data_, *v}, length};
        }
      },
      [&](std::size_t i) { matches[i] = lookup(addresses[i]); });
}

bool Database::has_ipv4_aliases() const noexcept {
  if (bits_ != 128 || ipv4_start_.record >= node_count_) return false;
  static constexpr std::uint8_t kMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Walks to ::ffff:0:0/96, the IPv4-mapped range, and compares the node there with the IPv4 root.
  // Aliases at other places are not looked for.
  const Reached mapped = descend(0, kMapped, 0, 96);
  return mapped.depth == 96 && mapped.record == ipv4_start_.record;
}

std::uint32_t Database::walk_place(const IpAddress& address) const noexcept {
  Reached reached{0, 0};
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
    reached = ipv4_start_.record >= node_count_
                  ? ipv4_start_
                  : descend(ipv4_start_.record, v4->bytes.data(), 0, 32);
  } else {
    if (bits_ == 32) return 0;
    reached = descend(0, std::get_if<Ipv6Address>(&address)->bytes.data(), 0, 128);
  }
  if (reached.record <= node_count_) return 0;
  // The result is the data offset plus one, which leaves 0 free to mean no record: offset 0 is
  // returned as 1 and offset 40 as 41.
  return reached.record - node_count_ - kSeparator + 1;
}

std::optional<Value> Database::record_of(const IpAddress& address) const noexcept {
  const std::uint32_t* found = nullptr;
  if (!tables_) {
    const std::uint32_t place = walk_place(address);
    if (place == 0) return std::nullopt;
    return record_at(place);
  }
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
    if (ipv4_start_.record >= node_count_) return record_of_walk(address);
    // lookup() gives the value alone and match() the network as well; no prefix length is needed
    // here.
    found = tables_->v4.lookup(*v4);
  } else {
    const auto& v6 = *std::get_if<Ipv6Address>(&address);
    if (bits_ == 32) return std::nullopt;
    for (const Ipv6Prefix& alias : tables_->aliases) {
      if (contains(alias, v6)) return record_of_walk(address);
    }
    // The table is chosen by the same rule as in lookup(): the IPv4 one for addresses below ::/96
    // when the tree has nodes there, otherwise the IPv6 one.
    found = ipv4_start_.record < node_count_ && below_96(v6) ? tables_->v4.lookup(last_32(v6))
                                                             : tables_->v6.lookup(v6);
  }
  if (found == nullptr) return std::nullopt;
  return Value{data_, *found};
}

std::optional<Value> Database::record_of_walk(const IpAddress& address) const noexcept {
  const std::uint32_t place = walk_place(address);
  if (place == 0) return std::nullopt;
  return record_at(place);
}

void Database::lookup_records(std::span<const IpAddress> addresses,
                              std::span<std::uint32_t> records) const noexcept {
  const std::size_t n = std::min(addresses.size(), records.size());
  if (!tables_) {
    for (std::size_t i = 0; i < n; ++i) records[i] = walk_place(addresses[i]);
    return;
  }
  // Both callbacks use walk_place's encoding, offset plus one or 0 for none, so a caller gets the
  // same numbers with and without tables.
  lookup_tables<false>(
      addresses.first(n),
      [&](std::size_t i, const std::uint32_t* v, int) { records[i] = v == nullptr ? 0 : *v + 1; },
      [&](std::size_t i) { records[i] = walk_place(addresses[i]); });
}

std::optional<Match> Database::lookup(const IpAddress& address) const noexcept {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return lookup(*v4);
  return lookup(std::get<Ipv6Address>(address));
}

// Gives the depth at which the walk ended, whether or not it found data, so an address without a
// record gets the length of the empty network around it. It walks the tree even when there are
// tables, which hold only networks with data.
int Database::network_length(const IpAddress& address) const noexcept {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
    // ipv4_start_ is never deeper than 96, so this is 0: the network covers the whole IPv4 range.
    if (ipv4_start_.record >= node_count_) return std::max(0, ipv4_start_.depth - 96);
    return descend(ipv4_start_.record, v4->bytes.data(), 0, 32).depth;
  }
  if (bits_ == 32) return 0;
  return descend(0, std::get<Ipv6Address>(address).bytes.data(), 0, 128).depth;
}

Database Database::indexed(Index index) const {
  Database out = *this;
  // Clears the copy's pointer only; the original keeps its tables. The file is not checked again,
  // since the copy refers to the same bytes.
  out.tables_ = nullptr;
  switch (index) {
    case Index::Tree: break;
    case Index::Table: out.build_tables(); break;
  }
  return out;
}

// ---- Mapped files

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_{std::exchange(other.data_, nullptr)}, size_{std::exchange(other.size_, 0)} {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a move onto itself would release the mapping and then go on holding its
  // address.
  if (this != &other) {
    release();
    // The source is left with null and 0, so the mapping has a single owner and is not released
    // twice.
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

}  // namespace zephryn::net::mmdb
