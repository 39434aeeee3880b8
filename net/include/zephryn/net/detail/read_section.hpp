// When a table that takes updates may give back the memory its updates
// replaced: once no reader can still be reading it. Readers say so by
// entering a read section around their reads; the writer notes, when it
// takes something out of sight, which reader was in which section, and
// asks later whether each of them has left it.
//
// A reader's section costs two stores to a word of its own thread, on a
// cache line of its own: it never waits, never allocates and reads no
// word that the writer writes. The word counts the reader's sections, odd
// while it is in one: a reader whose word the writer saw odd has left
// that section once its word is another.
//
// The words are a fixed array, claimed by a thread the first time it
// reads and given back when it ends. A thread that finds none free (more
// than kReadSlots reading threads alive at once) is counted in one shared
// counter instead, and what is retired while it is not 0 waits until it
// is.
//
// Sections nest: a thread that looks up in one table while it copies a
// value out of another stays in its outer section.
//
// Not an interface of its own: the names here may change at any release.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zephryn::net::detail {

inline constexpr std::size_t kReadSlots = 256;

void enter_read() noexcept;
void leave_read() noexcept;

// What the writer saw of the readers just after it took something out of
// sight.
class ReaderMarks {
 public:
  // Notes the section each reader is in, if any.
  void take() noexcept;
  // Whether every reader that was in a section at take() has left it.
  [[nodiscard]] bool readers_left() const noexcept;

 private:
  std::array<std::uint64_t, kReadSlots> marks_{};
  std::size_t count_ = 0;
  bool unslotted_ = false;
};

class ReadSection {
 public:
  ReadSection() noexcept { enter_read(); }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;
  ~ReadSection() { leave_read(); }
};

}  // namespace zephryn::net::detail
