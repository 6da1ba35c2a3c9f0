#pragma once
// Component access with change detection, and queries.
//
//   Query<Entity, Mut<Position>, Ref<Bounds>, std::optional<Ref<Unmanaged>>, Has<FocusedMarker>,
//         With<Window>, Without<LayoutStrip>, Changed<Position>>
//
// Data terms give one element each of the item tuple: Entity, Ref<C> (read), Mut<C> (write),
// std::optional<Ref<C>> / std::optional<Mut<C>> (present or not), Has<C> (bool). Filter
// terms give none: With<C>, Without<C>, Added<C>, Changed<C>. Ref<C> and Mut<C> require the
// component. Added and changed compare with the last run of the system (or condition) that
// made the query; one that never ran sees everything as added and changed. Items come in
// ascending entity index order.
//
// Reading through Mut never marks; get_mut() marks changed (even when the value is then left
// equal), set_changed() marks without access, bypass_change_detection() writes unseen.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/task_pool.h"
#include "world/entity.h"
#include "world/hierarchy.h"
#include "world/storage.h"

namespace drovik::world {

struct FetchContext;

template <class T>
class Ref {
 public:
  Ref(const T* value, const ComponentTicks* ticks, Tick last_run)
      : value_(value), ticks_(ticks), last_run_(last_run) {}

  const T& get() const { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  bool is_added() const { return ticks_->is_added(last_run_); }
  bool is_changed() const { return ticks_->is_changed(last_run_); }

 private:
  const T* value_;
  const ComponentTicks* ticks_;
  Tick last_run_;
};

template <class T>
class Mut {
 public:
  // `page_changed` is the page's newest-changed tick (components) or nullptr (resources).
  Mut(T* value, ComponentTicks* ticks, std::atomic<Tick>* page_changed, Tick last_run, Tick this_run)
      : value_(value), ticks_(ticks), page_changed_(page_changed), last_run_(last_run), this_run_(this_run) {}

  const T& get() const { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }
  bool is_added() const { return ticks_->is_added(last_run_); }
  bool is_changed() const { return ticks_->is_changed(last_run_); }

  // Write access; marks the value changed.
  T& get_mut() const {
    set_changed();
    return *value_;
  }
  void set_changed() const {
    ticks_->changed = this_run_;
    if (page_changed_) detail::raise_to(*page_changed_, this_run_);
  }
  // Write access that change detection does not see.
  T& bypass_change_detection() const { return *value_; }

 private:
  T* value_;
  ComponentTicks* ticks_;
  std::atomic<Tick>* page_changed_;
  Tick last_run_;
  Tick this_run_;
};

template <class C>
struct Has {};
template <class C>
struct With {};
template <class C>
struct Without {};
template <class C>
struct Added {};
template <class C>
struct Changed {};

namespace detail {

// How one query term narrows the pages and slots and what it contributes to the item.
template <class T>
struct Term;

struct FilterTerm {
  static constexpr bool is_data = false;
  static constexpr bool required = false;
  void restrict_page(std::size_t, std::uint64_t&, Tick) const {}
  bool matches(std::uint32_t, Tick) const { return true; }
  std::tuple<> item(std::uint32_t, Entity, Tick, Tick) const { return {}; }
};

template <class C>
struct StoreTerm {
  ComponentStore<C>* store = nullptr;
  void resolve(StoreTable& stores) { store = stores.find<C>(); }
};

template <>
struct Term<Entity> : FilterTerm {
  static constexpr bool is_data = true;
  void resolve(StoreTable&) {}
  std::tuple<Entity> item(std::uint32_t, Entity e, Tick, Tick) const { return {e}; }
};

// Requires the component in every matching slot.
template <class C>
struct RequiredTerm : FilterTerm, StoreTerm<C> {
  static constexpr bool required = true;
  void restrict_page(std::size_t page, std::uint64_t& mask, Tick) const {
    mask &= this->store ? this->store->page_mask(page) : 0;
  }
};

template <class C>
struct Term<Ref<C>> : RequiredTerm<C> {
  static constexpr bool is_data = true;
  std::tuple<Ref<C>> item(std::uint32_t i, Entity, Tick last_run, Tick) const {
    return {Ref<C>(this->store->value(i), &this->store->ticks(i), last_run)};
  }
};

template <class C>
struct Term<Mut<C>> : RequiredTerm<C> {
  static constexpr bool is_data = true;
  std::tuple<Mut<C>> item(std::uint32_t i, Entity, Tick last_run, Tick this_run) const {
    return {Mut<C>(this->store->value(i), &this->store->ticks(i), &this->store->page_changed(i),
                   last_run, this_run)};
  }
};

template <class C>
struct Term<std::optional<Ref<C>>> : FilterTerm, StoreTerm<C> {
  static constexpr bool is_data = true;
  std::tuple<std::optional<Ref<C>>> item(std::uint32_t i, Entity, Tick last_run, Tick) const {
    if (!this->store || !this->store->has(i)) return {std::nullopt};
    return {Ref<C>(this->store->value(i), &this->store->ticks(i), last_run)};
  }
};

template <class C>
struct Term<std::optional<Mut<C>>> : FilterTerm, StoreTerm<C> {
  static constexpr bool is_data = true;
  std::tuple<std::optional<Mut<C>>> item(std::uint32_t i, Entity, Tick last_run, Tick this_run) const {
    if (!this->store || !this->store->has(i)) return {std::nullopt};
    return {Mut<C>(this->store->value(i), &this->store->ticks(i), &this->store->page_changed(i),
                   last_run, this_run)};
  }
};

template <class C>
struct Term<Has<C>> : FilterTerm, StoreTerm<C> {
  static constexpr bool is_data = true;
  std::tuple<bool> item(std::uint32_t i, Entity, Tick, Tick) const {
    return {this->store && this->store->has(i)};
  }
};

template <class C>
struct Term<With<C>> : RequiredTerm<C> {};

template <class C>
struct Term<Without<C>> : FilterTerm, StoreTerm<C> {
  void restrict_page(std::size_t page, std::uint64_t& mask, Tick) const {
    if (this->store) mask &= ~this->store->page_mask(page);
  }
};

template <class C>
struct Term<Added<C>> : RequiredTerm<C> {
  void restrict_page(std::size_t page, std::uint64_t& mask, Tick last_run) const {
    RequiredTerm<C>::restrict_page(page, mask, last_run);
    if (mask != 0 && this->store->page_newest_added(page) <= last_run) mask = 0;
  }
  bool matches(std::uint32_t i, Tick last_run) const { return this->store->ticks(i).is_added(last_run); }
};

template <class C>
struct Term<Changed<C>> : RequiredTerm<C> {
  void restrict_page(std::size_t page, std::uint64_t& mask, Tick last_run) const {
    RequiredTerm<C>::restrict_page(page, mask, last_run);
    if (mask != 0 && this->store->page_newest_changed(page) <= last_run) mask = 0;
  }
  bool matches(std::uint32_t i, Tick last_run) const {
    return this->store->ticks(i).is_changed(last_run);
  }
};

}  // namespace detail

template <class... Terms>
class Query {
 public:
  using Item = decltype(std::tuple_cat(
      std::declval<detail::Term<Terms>>().item(0, Entity(), 0, 0)...));
  struct State {};
  // As a system parameter (defined in world/system.h).
  static std::optional<Query> fetch(FetchContext& cx, State& state);

  Query(const Entities& entities, StoreTable& stores, Tick last_run, Tick this_run)
      : entities_(&entities), last_run_(last_run), this_run_(this_run) {
    std::apply([&](auto&... t) { (t.resolve(stores), ...); }, terms_);
    pages_ = entities.page_count();
  }

  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const Query* q) : q_(q) {
      if (q->pages_ == 0) {
        done_ = true;
        return;
      }
      bits_ = q->page_bits(0);
      find();
    }
    Item operator*() const { return q_->make_item(index_); }
    iterator& operator++() {
      find();
      return *this;
    }
    void operator++(int) { find(); }
    bool operator==(std::default_sentinel_t) const { return done_; }
    std::uint32_t index() const { return index_; }

   private:
    void find() {
      for (;;) {
        while (bits_ == 0) {
          if (++page_ >= q_->pages_) {
            done_ = true;
            return;
          }
          bits_ = q_->page_bits(page_);
        }
        const auto i = static_cast<std::uint32_t>(page_ * kPageSize +
                                                  static_cast<std::size_t>(std::countr_zero(bits_)));
        bits_ &= bits_ - 1;
        if (q_->matches(i)) {
          index_ = i;
          return;
        }
      }
    }

    const Query* q_ = nullptr;
    std::size_t page_ = 0;
    std::uint64_t bits_ = 0;
    std::uint32_t index_ = 0;
    bool done_ = false;
  };

  iterator begin() const { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }

  // The item of one entity, when it matches.
  std::optional<Item> get(Entity e) const {
    if (!entities_->contains(e)) return std::nullopt;
    const std::uint32_t i = e.index();
    if (!((page_bits(page_of(i)) >> slot_of(i)) & 1u) || !matches(i)) return std::nullopt;
    return make_item(i);
  }
  bool contains(Entity e) const { return get(e).has_value(); }

  // The item when exactly one entity matches.
  std::optional<Item> single() const {
    auto it = begin();
    if (it == end()) return std::nullopt;
    std::optional<Item> item(*it);
    ++it;
    if (it != end()) return std::nullopt;
    return item;
  }
  std::size_t count() const {
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
  }
  bool is_empty() const { return begin() == end(); }

  // Calls f with the elements of every item, spread over the compute pool and this thread;
  // returns when all calls have returned. Each entity is visited by exactly one call; f may
  // write through its own Mut elements but must not touch the world otherwise.
  template <class F>
  void par_for_each(F&& f) const {
    std::vector<std::uint32_t> matched;
    for (auto it = begin(); it != end(); ++it) matched.push_back(it.index());
    if (matched.empty()) return;
    util::compute_pool().parallel_for(matched.size(), [&](std::size_t k) {
      std::apply(f, make_item(matched[k]));
    });
  }

 private:
  static constexpr bool kAnyRequired = (detail::Term<Terms>::required || ...);

  std::uint64_t page_bits(std::size_t page) const {
    std::uint64_t mask = ~std::uint64_t{0};
    std::apply([&](const auto&... t) { (t.restrict_page(page, mask, last_run_), ...); }, terms_);
    if constexpr (!kAnyRequired) mask &= entities_->live_mask(page);
    return mask;
  }
  bool matches(std::uint32_t i) const {
    return std::apply([&](const auto&... t) { return (t.matches(i, last_run_) && ...); }, terms_);
  }
  Item make_item(std::uint32_t i) const {
    const Entity e = entities_->at(i);
    return std::apply(
        [&](const auto&... t) { return std::tuple_cat(t.item(i, e, last_run_, this_run_)...); },
        terms_);
  }

  const Entities* entities_;
  std::tuple<detail::Term<Terms>...> terms_;
  Tick last_run_;
  Tick this_run_;
  std::size_t pages_ = 0;
};

// Exactly one entity matching the terms; as a system parameter, a system runs only when
// exactly one matches.
template <class... Terms>
class Single {
 public:
  using Item = typename Query<Terms...>::Item;
  struct State {};
  static std::optional<Single> fetch(FetchContext& cx, State& state);

  explicit Single(Item item) : item_(std::move(item)) {}
  const Item& get() const { return item_; }
  const Item& operator*() const { return item_; }
  const Item* operator->() const { return &item_; }

 private:
  Item item_;
};

}  // namespace drovik::world
