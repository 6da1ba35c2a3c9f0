#pragma once
// The world: entities with components, resources, messages, observers, one-shot systems and
// the frame schedules. Include this header for everything of the kernel except the App
// (world/app.h) and the clocks (world/time.h).
//
// Ticks: the world's change tick only grows. A system, observer or condition run takes the
// current tick as its own and moves the world past it; every applied command advances it too.
// Writes through Mut are stamped with the run's tick, direct writes with the current tick, so
// "changed since a run" means "stamped later than that run's tick".
//
// Direct operations (spawn, insert, remove, despawn, set_parent, remove_parent, trigger) take
// effect at once and fire their observers, in registration order, while they run; the command
// buffers of those observers are applied when the operation is complete, each in turn and by
// the same rule, before the operation returns. So an observer never sees a half-done despawn,
// and what observers queue is applied before the next command of the buffer that caused it.
//
// Everything runs on the thread that made the world (the main thread); main-thread-only
// resources refuse any other.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "world/commands.h"
#include "world/entity.h"
#include "world/fatal.h"
#include "world/hierarchy.h"
#include "world/message.h"
#include "world/query.h"
#include "world/schedule.h"
#include "world/storage.h"

namespace drovik::world {

class ObserverConfig;

// Pointers to a resource and its ticks; both null when absent.
template <class R>
struct ResourceAccess {
  R* value = nullptr;
  ComponentTicks* ticks = nullptr;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- Entities and components

  Entity spawn_empty();
  template <class... Cs>
  Entity spawn(Cs&&... components);
  bool contains(Entity e) const { return entities_.contains(e); }
  std::size_t entity_count() const { return entities_.live_count(); }

  // Inserts (or replaces) components of a live entity; a dead entity is ignored (false).
  template <class... Cs>
  bool insert(Entity e, Cs&&... components);
  // Removes a component; false when the entity is dead or has none.
  template <class C>
  bool remove(Entity e);
  // Despawns the entity and everything below it; false when it is dead.
  bool despawn(Entity e);

  template <class C>
  const C* get(Entity e) const;
  // Marking write access (see Mut).
  template <class C>
  std::optional<Mut<C>> get_mut(Entity e);
  template <class C>
  bool has(Entity e) const {
    const auto* store = stores_.find<C>();
    return contains(e) && store && store->has(e.index());
  }

  // Makes `parent` the parent of `child`, detaching it from a previous one. Refused (false,
  // with a warning) when it would make the relation circular; false when either is dead.
  bool set_parent(Entity child, Entity parent);
  // Detaches the child from its parent without despawning anything.
  bool remove_parent(Entity child);

  // A query for direct use; added and changed compare with the last run of the running
  // system, or see everything outside systems.
  template <class... Ts>
  Query<Ts...> query() {
    return Query<Ts...>(entities_, stores_, run_.last_run, run_.this_run ? run_.this_run : change_tick_);
  }

  // An id usable at once; the entity becomes live with spawn_reserved().
  Entity reserve_entity() { return entities_.reserve(); }
  template <class... Cs>
  void spawn_reserved(Entity reserved, Cs&&... components);

  // ---- Resources

  // Inserts or replaces (in place: the address stays).
  template <class R>
  void insert_resource(R value) {
    put_resource<R>(std::move(value), false, true);
  }
  // Inserts only when absent; returns whether it did.
  template <class R>
  bool insert_resource_if_absent(R value) {
    return put_resource<R>(std::move(value), false, false);
  }
  template <class R>
  std::optional<R> remove_resource() {
    return take_resource<R>(false);
  }
  template <class R>
  bool has_resource() const {
    const std::uint32_t i = type_index<R>();
    return i < resources_.size() && resources_[i].box && !resources_[i].main_thread;
  }
  template <class R>
  const R* get_resource() {
    return resource_access<R>(false).value;
  }
  template <class R>
  std::optional<Mut<R>> get_resource_mut();

  // Resources that may only be touched on the main thread. They are destroyed with the other
  // resources, newest first, and the world must then be destroyed on the main thread.
  template <class R>
  void insert_main_thread_resource(R value) {
    put_resource<R>(std::move(value), true, true);
  }
  template <class R>
  std::optional<R> remove_main_thread_resource() {
    return take_resource<R>(true);
  }
  template <class R>
  R* get_main_thread_resource() {
    return resource_access<R>(true).value;
  }

  // For parameter types: the resource, its ticks, or nulls. Fatal on a resource of the other
  // kind (main-thread-only or not) or off the main thread for a main-thread one.
  template <class R>
  ResourceAccess<R> resource_access(bool main_thread);

  // ---- Messages

  // Registers a message type (its store and its swap at the start of every frame).
  template <class M>
  void add_message();
  template <class M>
  void write_message(M message) {
    message_store<M>().write(std::move(message));
  }
  // Fatal when the type is not registered.
  template <class M>
  MessageStore<M>& message_store();
  // Null when the type is not registered.
  template <class M>
  MessageStore<M>* find_message_store() {
    const std::uint32_t i = type_index<M>();
    return i < messages_.size() ? static_cast<MessageStore<M>*>(messages_[i].get()) : nullptr;
  }
  // Swaps every message store and removal-notice store: called at the start of First.
  void update_messages();

  // ---- Observers and events

  void add_observer(ObserverConfig config);
  template <class E>
  void trigger(const E& event) {
    OpScope scope(*this);
    fire(type_index<E>(), &event, Entity());
  }
  // Observers see the target even when it is no longer live.
  template <class E>
  void trigger_targets(const E& event, Entity target) {
    OpScope scope(*this);
    fire(type_index<E>(), &event, target);
  }

  // ---- One-shot systems and schedules

  // From a callable (defined in world/system.h).
  template <class F>
    requires(!std::is_convertible_v<F, std::unique_ptr<System>>)
  SystemId register_system(F f);
  SystemId register_system(std::unique_ptr<System> system);
  // Runs it now and applies its commands.
  Result<void> run_system(SystemId id);
  Result<void> unregister_system(SystemId id);

  void add_systems(Schedule schedule, SystemConfigs configs) {
    schedules_[static_cast<std::size_t>(schedule)].add(std::move(configs));
  }
  void configure_sets(Schedule schedule, SetConfigs configs) {
    schedules_[static_cast<std::size_t>(schedule)].configure(std::move(configs));
  }
  void run_schedule(Schedule schedule);

  // ---- Ticks and commands

  // The tick that direct writes are stamped with now.
  Tick change_tick() const { return change_tick_; }
  // The tick of a system run starting now; the world moves past it, so whatever is written
  // after the run counts as newer than the run.
  Tick begin_run() { return change_tick_++; }
  // Applies and empties a command buffer: one tick per command; see the header comment for
  // the observers the commands fire.
  void apply_commands(CommandQueue& queue);

  struct RunTicks {
    Tick last_run = 0;
    Tick this_run = 0;  // 0 outside systems
  };
  // Marks which system is running, for direct queries and writes (restored on destruction).
  class RunScope {
   public:
    RunScope(World& world, Tick last_run, Tick this_run) : world_(world), saved_(world.run_) {
      world.run_ = RunTicks{last_run, this_run};
    }
    ~RunScope() { world_.run_ = saved_; }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

   private:
    World& world_;
    RunTicks saved_;
  };

  const Entities& entities() const { return entities_; }
  StoreTable& stores() { return stores_; }

 private:
  struct ResourceBoxBase {
    virtual ~ResourceBoxBase() = default;
  };
  template <class R>
  struct ResourceBox final : ResourceBoxBase {
    std::optional<R> value;
  };
  struct ResourceSlot {
    std::unique_ptr<ResourceBoxBase> box;
    ComponentTicks ticks;
    std::uint64_t order = 0;
    bool main_thread = false;
  };
  struct Observer {
    std::unique_ptr<System> system;
    std::vector<Condition> conditions;
  };
  struct OneShot {
    std::uint32_t generation = 1;
    bool registered = false;
    std::unique_ptr<System> system;  // null while it runs
  };

  // Groups the observer buffers of one direct operation and applies them at its end.
  class OpScope {
   public:
    explicit OpScope(World& world) : world_(world) { ++world.op_depth_; }
    ~OpScope() {
      if (--world_.op_depth_ == 0) world_.flush_pending();
    }
    OpScope(const OpScope&) = delete;
    OpScope& operator=(const OpScope&) = delete;

   private:
    World& world_;
  };

  friend class RunScope;

  void flush_pending();
  // Runs the observers of an event; their buffers wait for the end of the operation.
  void fire(std::uint32_t event, const void* value, Entity target);
  template <class Event>
  void fire_lifecycle(Entity e) {
    fire(type_index<Event>(), &lifecycle_instance<Event>, e);
  }
  template <class... Cs>
  void insert_now(Entity e, Cs&&... components);
  void detach_from_parent(Entity child, Entity parent);
  void check_main_thread() const;
  template <class R>
  bool put_resource(R&& value, bool main_thread, bool replace);
  template <class R>
  std::optional<R> take_resource(bool main_thread);

  Entities entities_;
  StoreTable stores_;
  std::vector<ResourceSlot> resources_;
  std::uint64_t resource_order_ = 0;
  std::vector<std::unique_ptr<MessageStoreBase>> messages_;
  std::vector<std::vector<std::unique_ptr<Observer>>> observers_;
  std::vector<OneShot> one_shots_;
  std::vector<std::uint32_t> free_one_shots_;
  std::array<ScheduleGraph, kScheduleCount> schedules_;
  Tick change_tick_ = 1;
  RunTicks run_;
  int op_depth_ = 0;
  std::vector<CommandQueue> pending_;
  std::thread::id main_thread_;
};

// ---- Template definitions

template <class... Cs>
Entity World::spawn(Cs&&... components) {
  const Entity e = entities_.allocate();
  OpScope scope(*this);
  insert_now(e, std::forward<Cs>(components)...);
  return e;
}

template <class... Cs>
void World::spawn_reserved(Entity reserved, Cs&&... components) {
  entities_.make_live(reserved);
  OpScope scope(*this);
  insert_now(reserved, std::forward<Cs>(components)...);
}

template <class... Cs>
bool World::insert(Entity e, Cs&&... components) {
  static_assert(((!std::is_same_v<std::decay_t<Cs>, Parent> &&
                  !std::is_same_v<std::decay_t<Cs>, Children>) && ...),
                "the parent relation is changed with set_parent and remove_parent");
  if (!contains(e)) return false;
  OpScope scope(*this);
  insert_now(e, std::forward<Cs>(components)...);
  return true;
}

// Stores every component, then fires the addition observers of those that were absent, then
// the insertion observers of all, in argument order.
template <class... Cs>
void World::insert_now(Entity e, Cs&&... components) {
  if constexpr (sizeof...(Cs) > 0) {
    const Tick tick = change_tick_;
    const bool added[] = {stores_.get_or_create<std::decay_t<Cs>>().put(
        e.index(), std::decay_t<Cs>(std::forward<Cs>(components)), tick)...};
    std::size_t i = 0;
    ((added[i++] ? fire_lifecycle<OnAdd<std::decay_t<Cs>>>(e) : void()), ...);
    (fire_lifecycle<OnInsert<std::decay_t<Cs>>>(e), ...);
  }
}

template <class C>
bool World::remove(Entity e) {
  static_assert(!std::is_same_v<C, Parent> && !std::is_same_v<C, Children>,
                "the parent relation is changed with set_parent and remove_parent");
  ComponentStore<C>* store = stores_.find<C>();
  if (!contains(e) || !store || !store->has(e.index())) return false;
  OpScope scope(*this);
  fire_lifecycle<OnRemove<C>>(e);
  // Observers only queue commands, so the component is still there.
  store->erase(e);
  return true;
}

template <class C>
const C* World::get(Entity e) const {
  ComponentStore<C>* store = stores_.find<C>();
  return contains(e) && store ? store->get(e.index()) : nullptr;
}

template <class C>
std::optional<Mut<C>> World::get_mut(Entity e) {
  ComponentStore<C>* store = stores_.find<C>();
  if (!contains(e) || !store || !store->has(e.index())) return std::nullopt;
  const std::uint32_t i = e.index();
  return Mut<C>(store->value(i), &store->ticks(i), &store->page_changed(i), run_.last_run, change_tick_);
}

template <class R>
std::optional<Mut<R>> World::get_resource_mut() {
  ResourceAccess<R> r = resource_access<R>(false);
  if (!r.value) return std::nullopt;
  return Mut<R>(r.value, r.ticks, nullptr, run_.last_run, change_tick_);
}

template <class R>
ResourceAccess<R> World::resource_access(bool main_thread) {
  const std::uint32_t i = type_index<R>();
  if (i >= resources_.size() || !resources_[i].box) return {};
  ResourceSlot& slot = resources_[i];
  if (slot.main_thread != main_thread) {
    fatal(main_thread ? "a resource was used as main-thread-only but is not"
                      : "a main-thread-only resource was used as an ordinary one");
  }
  if (main_thread) check_main_thread();
  return {&*static_cast<ResourceBox<R>&>(*slot.box).value, &slot.ticks};
}

template <class R>
bool World::put_resource(R&& value, bool main_thread, bool replace) {
  if (main_thread) check_main_thread();
  const std::uint32_t i = type_index<R>();
  if (i >= resources_.size()) resources_.resize(i + 1);
  ResourceSlot& slot = resources_[i];
  if (slot.box) {
    if (slot.main_thread != main_thread) fatal("a resource was inserted as both kinds");
    if (!replace) return false;
    static_cast<ResourceBox<R>&>(*slot.box).value.emplace(std::move(value));
    slot.ticks.changed = change_tick_;
    return true;
  }
  auto box = std::make_unique<ResourceBox<R>>();
  box->value.emplace(std::move(value));
  slot.box = std::move(box);
  slot.ticks = ComponentTicks{change_tick_, change_tick_};
  slot.order = ++resource_order_;
  slot.main_thread = main_thread;
  return true;
}

template <class R>
std::optional<R> World::take_resource(bool main_thread) {
  ResourceAccess<R> r = resource_access<R>(main_thread);
  if (!r.value) return std::nullopt;
  std::optional<R> out(std::move(*r.value));
  resources_[type_index<R>()].box.reset();
  return out;
}

template <class M>
void World::add_message() {
  const std::uint32_t i = type_index<M>();
  if (i >= messages_.size()) messages_.resize(i + 1);
  if (!messages_[i]) messages_[i] = std::make_unique<MessageStore<M>>();
}

template <class M>
MessageStore<M>& World::message_store() {
  const std::uint32_t i = type_index<M>();
  if (i >= messages_.size() || !messages_[i]) fatal("a message type was used before add_message");
  return static_cast<MessageStore<M>&>(*messages_[i]);
}

}  // namespace drovik::world

// System parameters, systems, conditions, commands and observers.
#include "world/system.h"
