#pragma once
// Change ticks, dense type indexes, the entity table and component storage.
//
// Components of one type live in pages of 64 slots indexed by entity index. A page is
// allocated once and never moves or shrinks, so a component keeps its address for as long as
// it exists. A presence bit mask per page makes iteration ascend by entity index and lets
// queries combine several component types a page at a time; each page also remembers the
// newest added and changed tick of its slots, so change filters skip quiet pages whole.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "world/entity.h"
#include "world/message.h"

namespace drovik::world {

// The world's change counter; it only grows. 0 is older than everything.
using Tick = std::uint64_t;

struct ComponentTicks {
  Tick added = 0;
  Tick changed = 0;
  bool is_added(Tick last_run) const { return added > last_run; }
  bool is_changed(Tick last_run) const { return changed > last_run; }
};

namespace detail {
std::uint32_t next_type_index();

// Raises an atomic tick to at least `tick`.
inline void raise_to(std::atomic<Tick>& slot, Tick tick) {
  Tick seen = slot.load(std::memory_order_relaxed);
  while (seen < tick && !slot.compare_exchange_weak(seen, tick, std::memory_order_relaxed)) {
  }
}
}  // namespace detail

// A small dense number per type (component, resource, message or event type), given on first
// use, for table lookups without hashing.
template <class T>
std::uint32_t type_index() {
  static const std::uint32_t index = detail::next_type_index();
  return index;
}

inline constexpr std::size_t kPageSize = 64;
constexpr std::size_t page_of(std::uint32_t index) { return index / kPageSize; }
constexpr std::size_t slot_of(std::uint32_t index) { return index % kPageSize; }

// Component lifecycle events: the component was absent and is now present; the component was
// inserted (added or replaced); the component is about to go (it is still readable).
template <class C>
struct OnAdd {};
template <class C>
struct OnInsert {};
template <class C>
struct OnRemove {};

// The entity table: a generation and liveness per index, and a free list. An index is reused
// with the next generation; an index whose generation would wrap is retired for good.
class Entities {
 public:
  Entity allocate();
  // An id that nobody else will get; it becomes live with make_live().
  Entity reserve();
  void make_live(Entity reserved);
  void free(Entity e);

  bool contains(Entity e) const {
    return e.index() < slots_.size() && slots_[e.index()].live &&
           slots_[e.index()].generation == e.generation();
  }
  // The live entity at an index (only meaningful for a live index).
  Entity at(std::uint32_t index) const { return Entity(index, slots_[index].generation); }
  std::size_t page_count() const { return live_bits_.size(); }
  std::uint64_t live_mask(std::size_t page) const {
    return page < live_bits_.size() ? live_bits_[page] : 0;
  }
  std::size_t live_count() const { return live_count_; }

 private:
  struct Slot {
    std::uint32_t generation = 1;
    bool live = false;
  };
  std::uint32_t take_index();

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::vector<std::uint64_t> live_bits_;
  std::size_t live_count_ = 0;
};

class ComponentStoreBase {
 public:
  struct Page {
    std::uint64_t present = 0;
    std::atomic<Tick> newest_added{0};
    std::atomic<Tick> newest_changed{0};
    ComponentTicks ticks[kPageSize];
  };

  // Identifies the removal events of the stored type, so code that does not know the type
  // (despawning) can fire them.
  ComponentStoreBase(std::uint32_t on_remove_event, const void* on_remove_instance)
      : on_remove_event_(on_remove_event), on_remove_instance_(on_remove_instance) {}
  virtual ~ComponentStoreBase() = default;
  ComponentStoreBase(const ComponentStoreBase&) = delete;
  ComponentStoreBase& operator=(const ComponentStoreBase&) = delete;

  bool has(std::uint32_t index) const {
    return (page_mask(page_of(index)) >> slot_of(index)) & 1u;
  }
  std::uint64_t page_mask(std::size_t page) const {
    return page < pages_.size() && pages_[page] ? pages_[page]->present : 0;
  }
  Tick page_newest_added(std::size_t page) const {
    return pages_[page]->newest_added.load(std::memory_order_relaxed);
  }
  Tick page_newest_changed(std::size_t page) const {
    return pages_[page]->newest_changed.load(std::memory_order_relaxed);
  }
  // For a present slot.
  ComponentTicks& ticks(std::uint32_t index) { return pages_[page_of(index)]->ticks[slot_of(index)]; }
  std::atomic<Tick>& page_changed(std::uint32_t index) { return pages_[page_of(index)]->newest_changed; }

  // Marks a present slot changed at `tick`.
  void mark_changed(std::uint32_t index, Tick tick) {
    Page& page = *pages_[page_of(index)];
    page.ticks[slot_of(index)].changed = tick;
    detail::raise_to(page.newest_changed, tick);
  }

  // Destroys the component of a live entity (present) and records the removal notice.
  virtual void erase(Entity e) = 0;

  std::uint32_t on_remove_event() const { return on_remove_event_; }
  const void* on_remove_instance() const { return on_remove_instance_; }
  MessageStore<Entity>& removals() { return removals_; }

 protected:
  Page& page_for_insert(std::size_t page) {
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page] = std::make_unique<Page>();
    return *pages_[page];
  }

  std::vector<std::unique_ptr<Page>> pages_;

 private:
  std::uint32_t on_remove_event_;
  const void* on_remove_instance_;
  MessageStore<Entity> removals_;
};

template <class T>
inline constexpr T lifecycle_instance{};

template <class T>
class ComponentStore final : public ComponentStoreBase {
  static_assert(std::is_move_constructible_v<T>, "components must be movable");
  static_assert(!std::is_reference_v<T> && !std::is_const_v<T>, "components are plain types");

 public:
  ComponentStore()
      : ComponentStoreBase(type_index<OnRemove<T>>(), &lifecycle_instance<OnRemove<T>>) {}
  ~ComponentStore() override {
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      for (std::uint64_t bits = page_mask(p); bits != 0; bits &= bits - 1) {
        slab(p)[std::countr_zero(bits)].destroy();
      }
    }
  }

  T* get(std::uint32_t index) { return has(index) ? value(index) : nullptr; }
  // For a present slot.
  T* value(std::uint32_t index) { return slab(page_of(index))[slot_of(index)].get(); }

  // Stores the value; a present one is replaced in place. Returns whether it was absent.
  bool put(std::uint32_t index, T&& v, Tick tick) {
    const std::size_t p = page_of(index);
    const std::size_t s = slot_of(index);
    Page& page = page_for_insert(p);
    if (p >= slabs_.size()) slabs_.resize(p + 1);
    if (!slabs_[p]) slabs_[p] = std::make_unique_for_overwrite<Cell[]>(kPageSize);
    Cell& cell = slabs_[p][s];
    const bool added = !((page.present >> s) & 1u);
    if (added) {
      cell.construct(std::move(v));
      page.present |= std::uint64_t{1} << s;
      page.ticks[s] = ComponentTicks{tick, tick};
      detail::raise_to(page.newest_added, tick);
    } else {
      cell.destroy();
      cell.construct(std::move(v));
      page.ticks[s].changed = tick;
    }
    detail::raise_to(page.newest_changed, tick);
    return added;
  }

  void erase(Entity e) override {
    const std::size_t p = page_of(e.index());
    slab(p)[slot_of(e.index())].destroy();
    pages_[p]->present &= ~(std::uint64_t{1} << slot_of(e.index()));
    removals().write(e);
  }

 private:
  // Raw storage for one component; construction and destruction are explicit.
  struct Cell {
    alignas(T) std::byte bytes[sizeof(T)];
    T* get() { return std::launder(reinterpret_cast<T*>(bytes)); }
    void construct(T&& v) { ::new (static_cast<void*>(bytes)) T(std::move(v)); }
    void destroy() { get()->~T(); }
  };
  Cell* slab(std::size_t page) { return slabs_[page].get(); }

  std::vector<std::unique_ptr<Cell[]>> slabs_;
};

// Every component store of a world, by type index.
class StoreTable {
 public:
  template <class T>
  ComponentStore<T>* find() const {
    const std::uint32_t i = type_index<T>();
    return i < stores_.size() ? static_cast<ComponentStore<T>*>(stores_[i].get()) : nullptr;
  }
  template <class T>
  ComponentStore<T>& get_or_create() {
    const std::uint32_t i = type_index<T>();
    if (i >= stores_.size()) stores_.resize(i + 1);
    if (!stores_[i]) stores_[i] = std::make_unique<ComponentStore<T>>();
    return static_cast<ComponentStore<T>&>(*stores_[i]);
  }
  // In type-index order; entries may be null.
  const std::vector<std::unique_ptr<ComponentStoreBase>>& all() const { return stores_; }
  void clear() { stores_.clear(); }

 private:
  std::vector<std::unique_ptr<ComponentStoreBase>> stores_;
};

}  // namespace drovik::world
