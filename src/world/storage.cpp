/*
 * Hands out type indexes and entity ids. reserve() takes an index from the free list or grows the
 * table. make_live() then turns the id on, and free() raises the generation so that old ids stop
 * matching.
 */
#include "world/storage.h"

#include <limits>

#include "world/fatal.h"

namespace drovik::world {

namespace detail {
std::uint32_t next_type_index() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

std::uint32_t Entities::take_index() {
  if (!free_.empty()) {
    const std::uint32_t index = free_.back();
    free_.pop_back();
    return index;
  }
  const auto index = static_cast<std::uint32_t>(slots_.size());
  slots_.emplace_back();
  // The table grows one slot at a time, so one new mask word is enough: index 64 is the first of
  // page 1.
  if (page_of(index) >= live_bits_.size()) live_bits_.push_back(0);
  return index;
}

Entity Entities::allocate() {
  Entity e = reserve();
  make_live(e);
  return e;
}

Entity Entities::reserve() {
  const std::uint32_t index = take_index();
  return Entity(index, slots_[index].generation);
}

void Entities::make_live(Entity reserved) {
  if (reserved.index() >= slots_.size() || slots_[reserved.index()].live ||
      slots_[reserved.index()].generation != reserved.generation()) {
    fatal("an entity was spawned on an id that was not reserved");
  }
  Slot& slot = slots_[reserved.index()];
  slot.live = true;
  live_bits_[page_of(reserved.index())] |= std::uint64_t{1} << slot_of(reserved.index());
  ++live_count_;
}

void Entities::free(Entity e) {
  Slot& slot = slots_[e.index()];
  slot.live = false;
  live_bits_[page_of(e.index())] &= ~(std::uint64_t{1} << slot_of(e.index()));
  --live_count_;
  // Raising this generation would wrap to 0 and let old ids match again in time, so the index
  // stays out of free_.
  if (slot.generation == std::numeric_limits<std::uint32_t>::max()) return;  // retired
  ++slot.generation;
  free_.push_back(e.index());
}

}  // namespace drovik::world
