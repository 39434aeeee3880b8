#include "zephryn/net/detail/read_section.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zephryn::net::detail {
namespace {

// A reader's entering and the writer's reading of the words are
// sequentially consistent: that what the writer took out of sight is
// unseen rests on one order of a reader's store to its word and load of
// the table's root against the writer's store of the new root and load of
// the reader's word. A reader's leaving is a release store alone: the
// writer needs only to see it after the reads it ends.
struct alignas(64) ReadSlot {
  std::atomic<std::uint64_t> sections{0};  // odd: in one
  std::atomic<bool> owned{false};
};

ReadSlot slots[kReadSlots];
// One past the highest slot ever claimed: the writer reads no further.
std::atomic<std::size_t> slots_in_use{0};
alignas(64) std::atomic<std::uint64_t> unslotted{0};

struct ThreadReader {
  ReadSlot* slot = nullptr;
  std::uint64_t sections = 0;  // the slot's word, as this thread last wrote it
  int depth = 0;
  bool counted = false;  // in `unslotted`, for want of a slot

  ThreadReader() = default;
  ThreadReader(const ThreadReader&) = delete;
  ThreadReader& operator=(const ThreadReader&) = delete;
  ~ThreadReader() {
    if (slot != nullptr) slot->owned.store(false);
  }

  bool claim() noexcept {
    for (std::size_t i = 0; i < kReadSlots; ++i) {
      bool expected = false;
      if (slots[i].owned.load(std::memory_order_relaxed)) continue;
      if (!slots[i].owned.compare_exchange_strong(expected, true)) continue;
      slot = &slots[i];
      // Counted on from the last owner's: a mark the writer took of its
      // section stays unlike every later one.
      sections = slot->sections.load();
      std::size_t used = slots_in_use.load();
      while (used < i + 1 && !slots_in_use.compare_exchange_weak(used, i + 1)) {
      }
      return true;
    }
    return false;
  }
};

thread_local ThreadReader self;

}  // namespace

void enter_read() noexcept {
  if (self.depth++ != 0) return;
  if (self.slot != nullptr || self.claim()) {
    self.slot->sections.store(++self.sections);
    return;
  }
  unslotted.fetch_add(1);
  self.counted = true;
}

void leave_read() noexcept {
  if (--self.depth != 0) return;
  if (self.counted) {
    self.counted = false;
    unslotted.fetch_sub(1);
    return;
  }
  self.slot->sections.store(++self.sections, std::memory_order_release);
}

void ReaderMarks::take() noexcept {
  count_ = slots_in_use.load();
  for (std::size_t i = 0; i < count_; ++i) marks_[i] = slots[i].sections.load();
  unslotted_ = unslotted.load() != 0;
}

bool ReaderMarks::readers_left() const noexcept {
  for (std::size_t i = 0; i < count_; ++i) {
    const std::uint64_t mark = marks_[i];
    if ((mark & 1) != 0 && slots[i].sections.load() == mark) return false;
  }
  return !unslotted_ || unslotted.load() == 0;
}

}  // namespace zephryn::net::detail
