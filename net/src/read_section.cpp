#include "zephryn/net/detail/read_section.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zephryn::net::detail {
namespace {

// The accesses are sequentially consistent: the proof that a retired
// structure is unseen rests on one order of a reader's store of its epoch
// and load of the table's root against the writer's store of the new root
// and load of the reader's word. A reader's leaving is a release store
// alone: the writer needs only to see it after the reads it ends (a full
// barrier there would cost every lookup another 10 ns).
struct alignas(64) ReadSlot {
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<bool> owned{false};
};

ReadSlot slots[kReadSlots];
// One past the highest slot ever claimed: the writer reads no further.
std::atomic<std::size_t> slots_in_use{0};
alignas(64) std::atomic<std::uint64_t> epoch{1};
alignas(64) std::atomic<std::uint64_t> unslotted{0};

struct ThreadReader {
  ReadSlot* slot = nullptr;
  int depth = 0;
  bool counted = false;  // in `unslotted`, for want of a slot

  ThreadReader() = default;
  ThreadReader(const ThreadReader&) = delete;
  ThreadReader& operator=(const ThreadReader&) = delete;
  ~ThreadReader() {
    if (slot == nullptr) return;
    slot->epoch.store(0);
    slot->owned.store(false);
  }

  bool claim() noexcept {
    for (std::size_t i = 0; i < kReadSlots; ++i) {
      bool expected = false;
      if (slots[i].owned.load(std::memory_order_relaxed)) continue;
      if (!slots[i].owned.compare_exchange_strong(expected, true)) continue;
      slot = &slots[i];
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
    self.slot->epoch.store(epoch.load());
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
  self.slot->epoch.store(0, std::memory_order_release);
}

std::uint64_t retire_epoch() noexcept { return epoch.fetch_add(1); }

bool readers_left(std::uint64_t retired) noexcept {
  const std::size_t used = slots_in_use.load();
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint64_t at = slots[i].epoch.load();
    if (at != 0 && at <= retired) return false;
  }
  return unslotted.load() == 0;
}

}  // namespace zephryn::net::detail
