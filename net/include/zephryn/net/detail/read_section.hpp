// When a table that takes updates may give back the memory its updates
// replaced: once no reader can still be reading it. Readers say so by
// entering a read section around their reads; the writer asks, of what
// it took out of the table, whether every reader that could have seen it
// has left since.
//
// A reader's section costs two stores to a word of its own thread, on a
// cache line of its own, and a load of the epoch: it never waits, never
// allocates and shares no line with other readers. The writer advances a
// counter (the epoch) each time it retires something, and a reader's word
// holds the epoch it entered at (0 outside a section), so that what was
// retired at epoch r may go once no word holds a value from 1 to r.
//
// The words are a fixed array, claimed by a thread the first time it
// reads and given back when it ends. A thread that finds none free (more
// than kReadSlots reading threads alive at once) is counted in one shared
// counter instead, and what is retired waits until that counter is 0.
//
// Sections nest: a thread that looks up in one table while it copies a
// value out of another keeps the outer section's epoch.
//
// Not an interface of its own: the names here may change at any release.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephryn::net::detail {

inline constexpr std::size_t kReadSlots = 256;

void enter_read() noexcept;
void leave_read() noexcept;

// Advances the epoch and gives the one that what is retired now carries.
[[nodiscard]] std::uint64_t retire_epoch() noexcept;

// Whether every reader that was in a section when `retired` was given by
// retire_epoch() has left it.
[[nodiscard]] bool readers_left(std::uint64_t retired) noexcept;

class ReadSection {
 public:
  ReadSection() noexcept { enter_read(); }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;
  ~ReadSection() { leave_read(); }
};

}  // namespace zephryn::net::detail
