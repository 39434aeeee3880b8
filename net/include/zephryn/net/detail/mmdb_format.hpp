// The MaxMind DB data encoding: a value's control byte and what follows
// it, read and written, and the file's marks. The database checks every
// value that its search tree reaches when it opens (read_head with its
// checks), so that its views read them afterwards without any (head_at);
// the writer encodes each value in the fewest bytes (put_control,
// put_pointer).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zephryn::net::mmdb::detail {

// The zero bytes between the search tree and the data section.
inline constexpr std::uint32_t kSeparator = 16;
// What starts the metadata, in the file's last 128 KiB.
inline constexpr std::string_view kMarker{
    "\xAB\xCD\xEF"
    "MaxMind.com"};

// Where the sizes of 29, 30 and 31 start counting, and what the pointers
// of two, three and four bytes after their control byte add.
inline constexpr std::uint32_t kSizeBase[3] = {29, 285, 65821};
inline constexpr std::uint32_t kPointerBias[4] = {0, 2048, 526336, 0};
// The largest size a control byte can give.
inline constexpr std::uint32_t kMaxSize = 65821 + 0xffffff;

// The types as the file numbers them; 12 and 13 exist only in the
// format's description, never as a value.
enum Kind : std::uint8_t {
  kExtended = 0,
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

// A value's head: its kind, its size (a pointer's: the offset it gives)
// and where its payload (or the value after a pointer) starts.
struct Head {
  std::uint8_t kind = 0;
  std::uint32_t size = 0;
  std::uint32_t payload = 0;
};

// Why a head cannot be read.
enum class HeadProblem : std::uint8_t { None, PastEnd, BadType };

// Reads the head at `at` of `data[0, end)`, every byte checked against
// the end. A pointer's size is the offset it gives (its payload is where
// the next value starts); the payload itself is not checked here.
//
//   control := type:3 size:5 [extended type] [size bytes]
//   pointer := 001 ss vvv, then ss + 1 bytes: 11, 19 or 27 bits (+ 0,
//              2048, 526336) or, for ss = 3, a plain 32-bit value
//   size    := < 29 as is; 29, 30, 31: 29, 285, 65821 + 1, 2, 3 bytes
[[nodiscard]] constexpr HeadProblem read_head(const std::uint8_t* data, std::uint32_t end,
                                              std::uint32_t at, Head& head) noexcept {
  if (at >= end) return HeadProblem::PastEnd;
  const std::uint8_t control = data[at++];
  auto kind = static_cast<std::uint8_t>(control >> 5);
  std::uint32_t size = control & 0x1fu;
  if (kind == kPointer) {
    const std::uint32_t length = (size >> 3) + 1;
    if (end - at < length) return HeadProblem::PastEnd;
    std::uint32_t value = length == 4 ? 0 : size & 7u;
    for (std::uint32_t i = 0; i < length; ++i) value = (value << 8) | data[at + i];
    head = {kPointer, value + kPointerBias[length - 1], at + length};
    return HeadProblem::None;
  }
  if (kind == kExtended) {
    if (at >= end) return HeadProblem::PastEnd;
    const std::uint32_t extended = data[at++] + 7u;
    if (extended < kInt32 || extended > kFloat) return HeadProblem::BadType;
    kind = static_cast<std::uint8_t>(extended);
  }
  if (size >= 29) {
    const std::uint32_t bytes = size - 28;
    if (end - at < bytes) return HeadProblem::PastEnd;
    std::uint32_t extra = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) extra = (extra << 8) | data[at + i];
    size = kSizeBase[bytes - 1] + extra;
    at += bytes;
  }
  head = {kind, size, at};
  return HeadProblem::None;
}

// The head at `at` of a value already checked.
[[nodiscard]] constexpr Head head_at(const std::uint8_t* data, std::uint32_t at) noexcept {
  Head head;
  (void)read_head(data, UINT32_MAX, at, head);
  return head;
}

// The head at `at` of a value already checked, the short forms (a text, a
// number or a map of fewer than 29 bytes or entries) read first.
[[nodiscard]] constexpr Head head_fast(const std::uint8_t* data, std::uint32_t at) noexcept {
  const std::uint8_t control = data[at];
  const auto kind = static_cast<std::uint8_t>(control >> 5);
  const std::uint32_t size = control & 0x1fu;
  if (kind >= kText && size < 29) return {kind, size, at + 1};
  if (kind == kPointer && size < 8) {
    // The one-byte pointer of 11 bits: how writers point at the keys and
    // values they share, near the start of the data.
    return {kPointer, (size << 8) | data[at + 1], at + 2};
  }
  return head_at(data, at);
}

// The offset after the checked value at `at` (after a pointer itself, not
// what it points to), its nested values skipped.
[[nodiscard]] std::uint32_t skip_value(const std::uint8_t* data, std::uint32_t at) noexcept;

// The same, the short forms without a call.
[[nodiscard]] inline std::uint32_t skip_fast(const std::uint8_t* data, std::uint32_t at) noexcept {
  const std::uint8_t control = data[at];
  const std::uint32_t size = control & 0x1fu;
  switch (control >> 5) {
    case kText:
    case kDouble:
    case kBytes:
    case kUint16:
    case kUint32:
      if (size < 29) return at + 1 + size;
      break;
    case kPointer: return at + 2 + (size >> 3);
    default: break;
  }
  return skip_value(data, at);
}

// The bytes a value's payload takes after its head: what skipping it
// passes over, its nested values aside. Maps and arrays have none of
// their own, booleans keep their value in the size.
[[nodiscard]] constexpr std::uint32_t payload_bytes(const Head& head) noexcept {
  switch (head.kind) {
    case kMap:
    case kArray:
    case kBoolean:
    case kPointer: return 0;
    default: return head.size;
  }
}

// ---- Written

// Appends `n` bytes of `value`, the most significant first.
inline void put_big_endian(std::vector<std::uint8_t>& out, unsigned __int128 value, unsigned n) {
  for (unsigned i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The fewest bytes that hold `value` (0 for 0).
[[nodiscard]] constexpr unsigned bytes_of(unsigned __int128 value) noexcept {
  unsigned n = 0;
  while (value != 0) {
    ++n;
    value >>= 8;
  }
  return n;
}

// Appends a value's control byte for `kind` and `size` (at most kMaxSize),
// its extended type and its size bytes, in the fewest bytes.
inline void put_control(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint32_t size) {
  const std::uint8_t type = kind > kMap ? std::uint8_t{kExtended} : kind;
  unsigned extra = 0;
  std::uint32_t field = size;
  if (size >= kSizeBase[2]) {
    extra = 3;
    field = 31;
  } else if (size >= kSizeBase[1]) {
    extra = 2;
    field = 30;
  } else if (size >= kSizeBase[0]) {
    extra = 1;
    field = 29;
  }
  out.push_back(static_cast<std::uint8_t>(std::uint32_t{type} << 5 | field));
  if (kind > kMap) out.push_back(static_cast<std::uint8_t>(kind - 7));
  if (extra != 0) put_big_endian(out, size - kSizeBase[extra - 1], extra);
}

// The bytes of a pointer to `offset`: 2 to 5.
[[nodiscard]] constexpr unsigned pointer_bytes(std::uint32_t offset) noexcept {
  if (offset < kPointerBias[1]) return 2;
  if (offset < kPointerBias[2]) return 3;
  if (offset - kPointerBias[2] < (std::uint32_t{1} << 27)) return 4;
  return 5;
}

// Appends a pointer to `offset` in the fewest bytes.
inline void put_pointer(std::vector<std::uint8_t>& out, std::uint32_t offset) {
  const unsigned bytes = pointer_bytes(offset);
  const unsigned length = bytes - 1;  // after the control byte
  if (length == 4) {
    out.push_back(static_cast<std::uint8_t>(kPointer << 5 | 3 << 3));
    put_big_endian(out, offset, 4);
    return;
  }
  const std::uint32_t value = offset - kPointerBias[length - 1];
  out.push_back(
      static_cast<std::uint8_t>(kPointer << 5 | (length - 1) << 3 | (value >> (8 * length))));
  put_big_endian(out, value, length);
}

}  // namespace zephryn::net::mmdb::detail
