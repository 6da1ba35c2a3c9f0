/*
 * Carries out the world's direct operations on entities and the parent relation, runs observers,
 * applies command buffers and manages one-shot systems. An operation opens an OpScope, changes the
 * stores and calls fire, which runs the observers and parks what they queued in pending_. When the
 * outermost scope closes, flush_pending passes those buffers to apply_commands, whose commands may
 * open operations of their own. Removal observers run before the data goes, and addition observers
 * run after it is stored.
 */
#include "world/world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "log/log.h"

namespace drovik::world {

namespace {
constexpr log::Target kWorldLog{"drovik::world"};
}

// The view need not end in a null character, so its length is passed as the precision. abort()
// does not promise to flush streams, hence the explicit flush.
void fatal(std::string_view what) {
  std::fprintf(stderr, "drovik::world: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

namespace detail {
void warn_failed(const Error& error) { DROVIK_WARN(kWorldLog, "{}", error); }
}  // namespace detail

World::World() : main_thread_(std::this_thread::get_id()) {}

World::~World() {
  // A removed resource leaves its slot behind with main_thread still set, so the box is tested
  // too.
  const bool main_thread_resources = std::any_of(
      resources_.begin(), resources_.end(), [](const ResourceSlot& r) { return r.box && r.main_thread; });
  if (main_thread_resources && std::this_thread::get_id() != main_thread_) {
    fatal("a world holding main-thread-only resources was destroyed off the main thread");
  }
  // Components first, then resources, newest first.
  stores_.clear();
  std::vector<ResourceSlot*> held;
  for (ResourceSlot& r : resources_) {
    if (r.box) held.push_back(&r);
  }
  // Slots sit in type-index order, which says nothing about age. The order number is given on
  // insertion into an empty slot, so replacing a value keeps its place while removing and
  // inserting again makes it the newest.
  std::sort(held.begin(), held.end(), [](const ResourceSlot* a, const ResourceSlot* b) {
    return a->order > b->order;
  });
  for (ResourceSlot* r : held) r->box.reset();
}

void World::check_main_thread() const {
  if (std::this_thread::get_id() != main_thread_) {
    fatal("a main-thread-only resource was touched off the main thread");
  }
}

Entity World::spawn_empty() { return entities_.allocate(); }

bool World::despawn(Entity root) {
  if (!contains(root)) return false;
  OpScope scope(*this);

  // The entity and everything below it, children before their parent.
  std::vector<Entity> doomed;
  // Each stack entry pairs an entity with the index of its next child to visit. For a root R with
  // children A and B, and C below A, doomed becomes C, A, B, R.
  std::vector<std::pair<Entity, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    const Entity e = stack.back().first;
    const Children* children = get<Children>(e);
    std::size_t& next = stack.back().second;
    if (children && next < children->size()) {
      // The index must be advanced before the push: emplace_back may reallocate the stack and
      // leave `next` dangling.
      const Entity child = children->get()[next++];
      stack.emplace_back(child, 0);
    } else {
      doomed.push_back(e);
      stack.pop_back();
    }
  }

  // Removal observers, while every component of every doomed entity is still there. Observer
  // parameters may create stores, so the table is indexed afresh.
  for (const Entity e : doomed) {
    for (std::size_t k = 0; k < stores_.all().size(); ++k) {
      ComponentStoreBase* s = stores_.all()[k].get();
      if (s && s->has(e.index())) fire(s->on_remove_event(), s->on_remove_instance(), e);
    }
  }
  // Only the root has a parent that survives. The link is cut before the erase loop, because it is
  // read from the root's own Parent component.
  if (const Parent* p = get<Parent>(root)) detach_from_parent(root, p->get());
  for (const Entity e : doomed) {
    for (const auto& s : stores_.all()) {
      if (s && s->has(e.index())) s->erase(e);
    }
    entities_.free(e);
  }
  return true;
}

void World::detach_from_parent(Entity child, Entity parent) {
  ComponentStore<Children>* store = stores_.find<Children>();
  Children* children = store ? store->get(parent.index()) : nullptr;
  if (!children) return;
  // An emptied list is not kept: the last child takes the whole component with it. The single
  // entry is assumed to be `child`, so callers must pass the parent that the child's own Parent
  // names.
  if (children->size() == 1) {
    fire_lifecycle<OnRemove<Children>>(parent);
    store->erase(parent);
  } else {
    std::erase(children->children_, child);
    store->mark_changed(parent.index(), change_tick_);
  }
}

bool World::set_parent(Entity child, Entity parent) {
  if (!contains(child) || !contains(parent)) return false;
  // The walk starts at the new parent itself, so making an entity its own parent is refused at the
  // first step. With A above B above C, set_parent(A, C) visits C, B, A and stops there.
  for (Entity above = parent;;) {
    if (above == child) {
      DROVIK_WARN(kWorldLog, "refusing to make {} the parent of {}: that would make a loop", parent, child);
      return false;
    }
    const Parent* p = get<Parent>(above);
    if (!p) break;
    above = p->get();
  }
  const Parent* old = get<Parent>(child);
  // Naming the present parent again succeeds without firing observers or marking anything changed.
  if (old && old->get() == parent) return true;

  OpScope scope(*this);
  if (old) detach_from_parent(child, old->get());
  // Read after the detach, whose observers may have moved the tick on; the writes below must count
  // as newer than those runs.
  const Tick tick = change_tick_;
  ComponentStore<Children>& children = stores_.get_or_create<Children>();
  bool children_added = false;
  // A further child only marks the list as changed. OnAdd and OnInsert for Children fire just for
  // the child that creates the list.
  if (Children* existing = children.get(parent.index())) {
    existing->children_.push_back(child);
    children.mark_changed(parent.index(), tick);
  } else {
    Children fresh;
    fresh.children_.push_back(child);
    children_added = children.put(parent.index(), std::move(fresh), tick);
  }
  const bool parent_added = stores_.get_or_create<Parent>().put(child.index(), Parent(parent), tick);
  // Both sides agree before any observer runs.
  if (children_added) {
    fire_lifecycle<OnAdd<Children>>(parent);
    fire_lifecycle<OnInsert<Children>>(parent);
  }
  if (parent_added) fire_lifecycle<OnAdd<Parent>>(child);
  fire_lifecycle<OnInsert<Parent>>(child);
  return true;
}

bool World::remove_parent(Entity child) {
  const Parent* p = contains(child) ? get<Parent>(child) : nullptr;
  if (!p) return false;
  OpScope scope(*this);
  const Entity parent = p->get();
  // Fired while both sides of the link still stand, so observers can read the parent and its list.
  fire_lifecycle<OnRemove<Parent>>(child);
  detach_from_parent(child, parent);
  stores_.find<Parent>()->erase(child);
  return true;
}

void World::update_messages() {
  for (const auto& m : messages_) {
    // The table is indexed by type, so types that were not registered leave null gaps.
    if (m) m->swap_buffers();
  }
  for (const auto& s : stores_.all()) {
    if (s) s->removals().swap_buffers();
  }
}

void World::add_observer(ObserverConfig config) {
  const std::uint32_t event = config.event_;
  if (event >= observers_.size()) observers_.resize(event + 1);
  observers_[event].push_back(std::make_unique<Observer>(
      Observer{std::move(config.system_), std::move(config.conditions_)}));
}

void World::fire(std::uint32_t event, const void* value, Entity target) {
  if (event >= observers_.size()) return;
  const TriggerData data{event, value, target};
  for (std::size_t i = 0; i < observers_[event].size(); ++i) {
    // The observer is held through a pointer, so this reference survives growth of the list during
    // the run. The size is read again on each pass, so an observer added to this event meanwhile
    // would run too.
    Observer& o = *observers_[event][i];
    bool go = true;
    // evaluate stands left of && so that every condition runs even after one has failed; swapped,
    // the later ones would be skipped and miss a run.
    for (Condition& c : o.conditions) go = c.evaluate(*this) && go;
    if (!go || !o.system->run(*this, &data)) continue;
    CommandQueue& queued = o.system->commands();
    if (!queued.empty()) {
      pending_.push_back(std::move(queued));
      // A moved-from queue has no promised content, and this observer may fire again before the
      // flush, so it gets a fresh one.
      queued = CommandQueue();
    }
  }
}

void World::flush_pending() {
  while (!pending_.empty()) {
    // The batch is taken out first because its commands may fire observers that fill pending_
    // again. If a command of the first buffer does so, the nested flush applies the new buffer
    // before that command returns, ahead of the rest of the batch.
    std::vector<CommandQueue> batch;
    batch.swap(pending_);
    for (CommandQueue& queue : batch) apply_commands(queue);
  }
}

void World::apply_commands(CommandQueue& queue) {
  if (queue.commands_.empty()) return;
  // Commands run from a local list, so one that queues more into the same buffer cannot invalidate
  // the loop.
  std::vector<CommandQueue::Command> commands;
  commands.swap(queue.commands_);
  for (CommandQueue::Command& command : commands) {
    ++change_tick_;
    command(this);
  }
  commands.clear();
  // Swapped back only when nothing was queued meanwhile; otherwise the swap would throw the new
  // commands away.
  if (queue.commands_.empty()) queue.commands_.swap(commands);  // keeps the capacity
}

SystemId World::register_system(std::unique_ptr<System> system) {
  std::uint32_t index = 0;
  if (!free_one_shots_.empty()) {
    index = free_one_shots_.back();
    free_one_shots_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(one_shots_.size());
    one_shots_.emplace_back();
  }
  OneShot& slot = one_shots_[index];
  slot.registered = true;
  slot.system = std::move(system);
  // The generation tells users of a slot apart: after {0, 1} is unregistered, the next system
  // there gets {0, 2} and the old id no longer matches.
  return SystemId{index, slot.generation};
}

Result<void> World::run_system(SystemId id) {
  if (id.index >= one_shots_.size() || !one_shots_[id.index].registered ||
      one_shots_[id.index].generation != id.generation) {
    return fail(Error::not_found(fmt::format("{} is not registered", id)));
  }
  if (!one_shots_[id.index].system) {
    return fail(Error::generic(fmt::format("{} is already running", id)));
  }
  // The system stays out of its slot until its commands are applied too, so a command that runs
  // the same id gets the "already running" error.
  std::unique_ptr<System> system = std::move(one_shots_[id.index].system);
  if (system->run(*this, nullptr)) apply_commands(system->commands());
  // It may have been unregistered, and its slot reused, meanwhile.
  OneShot& slot = one_shots_[id.index];
  // The slot is looked up again because one_shots_ may have grown. If the id no longer matches,
  // the system is destroyed on return.
  if (slot.registered && slot.generation == id.generation) slot.system = std::move(system);
  return {};
}

Result<void> World::unregister_system(SystemId id) {
  if (id.index >= one_shots_.size() || !one_shots_[id.index].registered ||
      one_shots_[id.index].generation != id.generation) {
    return fail(Error::not_found(fmt::format("{} is not registered", id)));
  }
  OneShot& slot = one_shots_[id.index];
  slot.registered = false;
  slot.system.reset();
  // At the highest generation the slot is not offered for reuse, since wrapping round would let
  // old ids match again.
  if (slot.generation == std::numeric_limits<std::uint32_t>::max()) return {};  // retired
  ++slot.generation;
  free_one_shots_.push_back(id.index);
  return {};
}

void World::run_schedule(Schedule schedule) {
  schedules_[static_cast<std::size_t>(schedule)].run(*this);
}

}  // namespace drovik::world
