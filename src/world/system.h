#pragma once
// Systems are plain functions (or callables) whose parameters the world supplies:
//
//   void commit_positions(Query<Mut<Window>, Ref<Position>, Changed<Position>> moved,
//                         Res<Config> config, Commands commands, Local<Stats> stats);
//
// Parameters: Query, Single, Res, ResMut, MainRes, MainResMut, MessageReader, MessageWriter,
// RemovedComponents, Commands, Local, Trigger (observers), World& (exclusive access), and
// std::optional<P> of any of them (never missing). A system runs only when every parameter
// can be supplied (its resources exist, each Single has exactly one match); otherwise it is
// skipped silently and keeps its last-run tick, cursors and local state.
//
// A type of one's own becomes a parameter with a nested `State` (default-constructible, kept
// per system) and `static std::optional<T> fetch(FetchContext&, State&)`; ParamTuple helps to
// build one from other parameters.
//
// Input: a system placed with `only_on_input()` is passed over in a frame where none of its
// parameters has input for it, and keeps its last-run tick and cursors as a skipped system does
// (so its change filters see, when it next runs, every change since it last ran). Input is: unread messages of a MessageReader, unread notices of RemovedComponents, a resource
// (Res, ResMut, MainRes, MainResMut) inserted or changed since the system last ran, and a Local
// whose value answers `has_input()` with true (work it keeps between runs). A parameter type of
// one's own takes part with `static bool has_input(World&, State&, Tick last_run)`.

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "world/world.h"

namespace drovik::world {

// What parameters are fetched from: the world, the running system's ticks and command buffer,
// and the trigger of an observer run.
struct FetchContext {
  World& world;
  Tick last_run;
  Tick this_run;
  CommandQueue& commands;
  const TriggerData* trigger;
};

template <class P>
struct ParamTraits {
  using State = typename P::State;
  using Item = P;
  static std::optional<Item> fetch(FetchContext& cx, State& state) { return P::fetch(cx, state); }
  static bool has_input(World& world, State& state, Tick last_run) {
    if constexpr (requires { P::has_input(world, state, last_run); }) {
      return P::has_input(world, state, last_run);
    } else {
      return false;
    }
  }
};

template <>
struct ParamTraits<World&> {
  struct State {};
  using Item = std::reference_wrapper<World>;
  static std::optional<Item> fetch(FetchContext& cx, State&) { return std::ref(cx.world); }
  static bool has_input(World&, State&, Tick) { return false; }
};

template <class P>
struct ParamTraits<std::optional<P>> {
  using State = typename ParamTraits<P>::State;
  using Item = std::optional<P>;
  static std::optional<Item> fetch(FetchContext& cx, State& state) {
    return std::optional<Item>(std::in_place, ParamTraits<P>::fetch(cx, state));
  }
  static bool has_input(World& world, State& state, Tick last_run) {
    return ParamTraits<P>::has_input(world, state, last_run);
  }
};

// The parameter type a function argument stands for.
template <class A>
using param_t = std::conditional_t<std::is_same_v<std::remove_cvref_t<A>, World>, World&,
                                   std::remove_cvref_t<A>>;

// Several parameters fetched together, all or none.
template <class... Ps>
struct ParamTuple {
  using State = std::tuple<typename ParamTraits<Ps>::State...>;
  static std::optional<std::tuple<Ps...>> fetch(FetchContext& cx, State& state) {
    return fetch_all(cx, state, std::index_sequence_for<Ps...>{});
  }
  static bool has_input(World& world, State& state, Tick last_run) {
    return std::apply(
        [&](auto&... states) { return (ParamTraits<Ps>::has_input(world, states, last_run) || ...); }, state);
  }

 private:
  template <std::size_t... I>
  static std::optional<std::tuple<Ps...>> fetch_all(FetchContext& cx, State& state,
                                                    std::index_sequence<I...>) {
    std::tuple<std::optional<typename ParamTraits<Ps>::Item>...> parts;
    const bool all = ((std::get<I>(parts) = ParamTraits<Ps>::fetch(cx, std::get<I>(state))).has_value() && ...);
    if (!all) return std::nullopt;
    return std::tuple<Ps...>(std::move(*std::get<I>(parts))...);
  }
};

// ---- Resources

// Read access to a resource (main-thread-only ones with MainRes).
template <class R, bool kMainThread>
class ResourceRef : public Ref<R> {
 public:
  struct State {};
  static std::optional<ResourceRef> fetch(FetchContext& cx, State&) {
    ResourceAccess<R> r = cx.world.resource_access<R>(kMainThread);
    if (!r.value) return std::nullopt;
    return ResourceRef(Ref<R>(r.value, r.ticks, cx.last_run));
  }
  static bool has_input(World& world, State&, Tick last_run) {
    const ResourceAccess<R> r = world.resource_access<R>(kMainThread);
    return r.value && r.ticks->is_changed(last_run);
  }
  explicit ResourceRef(Ref<R> ref) : Ref<R>(ref) {}
};

// Write access to a resource, marking as Mut does.
template <class R, bool kMainThread>
class ResourceMut : public Mut<R> {
 public:
  struct State {};
  static std::optional<ResourceMut> fetch(FetchContext& cx, State&) {
    ResourceAccess<R> r = cx.world.resource_access<R>(kMainThread);
    if (!r.value) return std::nullopt;
    return ResourceMut(Mut<R>(r.value, r.ticks, nullptr, cx.last_run, cx.this_run));
  }
  static bool has_input(World& world, State&, Tick last_run) {
    typename ResourceRef<R, kMainThread>::State none;
    return ResourceRef<R, kMainThread>::has_input(world, none, last_run);
  }
  explicit ResourceMut(Mut<R> m) : Mut<R>(m) {}
};

template <class R>
using Res = ResourceRef<R, false>;
template <class R>
using ResMut = ResourceMut<R, false>;
template <class R>
using MainRes = ResourceRef<R, true>;
template <class R>
using MainResMut = ResourceMut<R, true>;

// ---- Local state of one system instance

template <class T>
class Local {
 public:
  struct State {
    T value{};
  };
  static std::optional<Local> fetch(FetchContext&, State& state) { return Local(state.value); }
  static bool has_input(World&, State& state, Tick) {
    if constexpr (requires(const T& value) { static_cast<bool>(value.has_input()); }) {
      return state.value.has_input();
    } else {
      return false;
    }
  }

  T& get() const { return *value_; }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  explicit Local(T& value) : value_(&value) {}
  T* value_;
};

// ---- Messages and removal notices

template <class M>
class MessageWriter {
 public:
  struct State {};
  static std::optional<MessageWriter> fetch(FetchContext& cx, State&) {
    return MessageWriter(cx.world.message_store<M>());
  }
  void write(M message) const { store_->write(std::move(message)); }

 private:
  explicit MessageWriter(MessageStore<M>& store) : store_(&store) {}
  MessageStore<M>* store_;
};

// Unread messages of one type, in arrival order, with this system's own cursor.
template <class M>
class MessageReader : public MessageCursor<M> {
 public:
  struct State {
    std::uint64_t next = 0;
  };
  static std::optional<MessageReader> fetch(FetchContext& cx, State& state) {
    return MessageReader(cx.world.message_store<M>(), state.next);
  }
  // A type never registered has no messages (and a run would stop at it).
  static bool has_input(World& world, State& state, Tick) {
    const MessageStore<M>* store = world.find_message_store<M>();
    return store && MessageCursor<M>(*store, state.next).unread() > 0;
  }

 private:
  MessageReader(const MessageStore<M>& store, std::uint64_t& next) : MessageCursor<M>(store, next) {}
};

// The entities that lost a component (removed, or despawned) since this reader last read,
// within the same two-frame window as messages.
template <class C>
class RemovedComponents : public MessageCursor<Entity> {
 public:
  struct State {
    std::uint64_t next = 0;
  };
  static std::optional<RemovedComponents> fetch(FetchContext& cx, State& state) {
    return RemovedComponents(cx.world.stores().get_or_create<C>().removals(), state.next);
  }
  static bool has_input(World& world, State& state, Tick) {
    return MessageCursor<Entity>(world.stores().get_or_create<C>().removals(), state.next).unread() > 0;
  }

 private:
  RemovedComponents(const MessageStore<Entity>& store, std::uint64_t& next)
      : MessageCursor<Entity>(store, next) {}
};

// ---- Observers

// The event an observer was run for, and its target (the null entity for global events).
template <class E>
class Trigger {
 public:
  struct State {};
  static std::optional<Trigger> fetch(FetchContext& cx, State&) {
    if (!cx.trigger || cx.trigger->event != type_index<E>()) return std::nullopt;
    return Trigger(*static_cast<const E*>(cx.trigger->value), cx.trigger->target);
  }
  const E& event() const { return *event_; }
  const E* operator->() const { return event_; }
  Entity target() const { return target_; }

 private:
  Trigger(const E& event, Entity target) : event_(&event), target_(target) {}
  const E* event_;
  Entity target_;
};

// ---- Commands

class Commands;

// Commands aimed at one entity. Each is dropped silently if the entity is dead when applied.
class EntityCommands {
 public:
  Entity id() const { return id_; }

  template <class... Cs>
  EntityCommands& insert(Cs&&... components);
  template <class... Cs>
  EntityCommands& remove();
  // Despawns the entity and everything below it.
  void despawn();
  EntityCommands& set_parent(Entity parent);
  EntityCommands& remove_parent();
  Commands& commands() { return *commands_; }

 private:
  friend class Commands;
  EntityCommands(Commands& commands, Entity id) : commands_(&commands), id_(id) {}
  Commands* commands_;
  Entity id_;
};

// The deferred world commands of a system or observer run, applied in order after it returns.
class Commands {
 public:
  struct State {};
  static std::optional<Commands> fetch(FetchContext& cx, State&) { return Commands(cx.world, cx.commands); }
  Commands(World& world, CommandQueue& queue) : world_(&world), queue_(&queue) {}

  // Spawns an entity whose id is reserved at once.
  template <class... Cs>
  EntityCommands spawn(Cs&&... components) {
    const Entity e = world_->reserve_entity();
    queue_->push([e, ... cs = std::decay_t<Cs>(std::forward<Cs>(components))](World& w) mutable {
      w.spawn_reserved(e, std::move(cs)...);
    });
    return EntityCommands(*this, e);
  }
  // Commands for an entity, whether or not it lives.
  EntityCommands entity(Entity e) { return EntityCommands(*this, e); }
  // Commands for an entity that is live now; nothing when it is not.
  std::optional<EntityCommands> get_entity(Entity e) {
    if (!world_->contains(e)) return std::nullopt;
    return EntityCommands(*this, e);
  }

  template <class R>
  void insert_resource(R value) {
    queue_->push([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
  }
  template <class R>
  void remove_resource() {
    queue_->push([](World& w) { w.remove_resource<R>(); });
  }

  template <class E>
  void trigger(E event) {
    queue_->push([ev = std::move(event)](World& w) { w.trigger(ev); });
  }
  // Fires even when the target is dead by then: observers decide what that means.
  template <class E>
  void trigger_targets(E event, Entity target) {
    queue_->push([ev = std::move(event), target](World& w) { w.trigger_targets(ev, target); });
  }

  // Registers a one-shot system at once; the id is usable straight away.
  template <class F>
  SystemId register_system(F f) {
    return world_->register_system(std::move(f));
  }
  // Failures (an unknown or running system) are logged as warnings.
  void run_system(SystemId id);
  void unregister_system(SystemId id);

  // A closure with exclusive access to the world; what it does takes effect at once, its
  // observers included.
  template <class F>
  void queue(F f) {
    queue_->push(std::move(f));
  }

 private:
  World* world_;
  CommandQueue* queue_;
};

namespace detail {
void warn_failed(const Error& error);
}

inline void Commands::run_system(SystemId id) {
  queue_->push([id](World& w) {
    if (auto r = w.run_system(id); !r) detail::warn_failed(r.error());
  });
}

inline void Commands::unregister_system(SystemId id) {
  queue_->push([id](World& w) {
    if (auto r = w.unregister_system(id); !r) detail::warn_failed(r.error());
  });
}

template <class... Cs>
EntityCommands& EntityCommands::insert(Cs&&... components) {
  commands_->queue([e = id_, ... cs = std::decay_t<Cs>(std::forward<Cs>(components))](World& w) mutable {
    w.insert(e, std::move(cs)...);
  });
  return *this;
}

template <class... Cs>
EntityCommands& EntityCommands::remove() {
  commands_->queue([e = id_](World& w) { (w.remove<Cs>(e), ...); });
  return *this;
}

inline void EntityCommands::despawn() {
  commands_->queue([e = id_](World& w) { w.despawn(e); });
}

inline EntityCommands& EntityCommands::set_parent(Entity parent) {
  commands_->queue([e = id_, parent](World& w) { w.set_parent(e, parent); });
  return *this;
}

inline EntityCommands& EntityCommands::remove_parent() {
  commands_->queue([e = id_](World& w) { w.remove_parent(e); });
  return *this;
}

// ---- Query parameters

template <class... Terms>
std::optional<Query<Terms...>> Query<Terms...>::fetch(FetchContext& cx, State&) {
  return Query(cx.world.entities(), cx.world.stores(), cx.last_run, cx.this_run);
}

template <class... Terms>
std::optional<Single<Terms...>> Single<Terms...>::fetch(FetchContext& cx, State&) {
  auto item = Query<Terms...>(cx.world.entities(), cx.world.stores(), cx.last_run, cx.this_run).single();
  if (!item) return std::nullopt;
  return Single(std::move(*item));
}

// ---- Function systems

namespace detail {

template <class F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(A...)> {};

template <class T>
struct IsTrigger : std::false_type {};
template <class E>
struct IsTrigger<Trigger<E>> : std::true_type {
  using Event = E;
};

// The body of a system, condition or observer: the callable and the state of its parameters.
template <class F, class Args = typename FnTraits<F>::Args>
class Body;

template <class F, class... A>
class Body<F, std::tuple<A...>> {
 public:
  using Ret = typename FnTraits<F>::Ret;
  using Outcome = std::conditional_t<std::is_void_v<Ret>, bool, Ret>;
  static constexpr bool kExclusive = (std::is_same_v<param_t<A>, World&> || ...);
  static constexpr bool kCommands = (std::is_same_v<param_t<A>, Commands> || ...);
  static constexpr std::size_t kTriggers = (std::size_t{IsTrigger<param_t<A>>::value} + ... + 0);

  explicit Body(F f) : f_(std::move(f)) {}

  // Nothing when a parameter could not be supplied; `last_run` then stays as it was.
  std::optional<Outcome> invoke(World& world, Tick& last_run, CommandQueue& commands,
                                const TriggerData* trigger) {
    const Tick this_run = world.begin_run();
    FetchContext cx{world, last_run, this_run, commands, trigger};
    std::tuple<std::optional<typename ParamTraits<param_t<A>>::Item>...> items;
    if (!fetch(cx, items, std::index_sequence_for<A...>{})) return std::nullopt;
    World::RunScope scope(world, last_run, this_run);
    if constexpr (std::is_void_v<Ret>) {
      call(items, std::index_sequence_for<A...>{});
      last_run = this_run;
      return true;
    } else {
      Outcome out = call(items, std::index_sequence_for<A...>{});
      last_run = this_run;
      return out;
    }
  }

  bool has_input(World& world, Tick last_run) {
    return std::apply(
        [&](auto&... states) { return (ParamTraits<param_t<A>>::has_input(world, states, last_run) || ...); },
        states_);
  }

 private:
  template <class Items, std::size_t... I>
  bool fetch(FetchContext& cx, Items& items, std::index_sequence<I...>) {
    return ((std::get<I>(items) = ParamTraits<param_t<A>>::fetch(cx, std::get<I>(states_))).has_value() && ...);
  }
  template <class Items, std::size_t... I>
  Ret call(Items& items, std::index_sequence<I...>) {
    return std::invoke(f_, pass<A>(*std::get<I>(items))...);
  }
  template <class Arg, class Item>
  static decltype(auto) pass(Item& item) {
    if constexpr (std::is_same_v<param_t<Arg>, World&>) {
      return item.get();
    } else {
      return (item);
    }
  }

  F f_;
  std::tuple<typename ParamTraits<param_t<A>>::State...> states_;
};

template <class F>
class FunctionSystem final : public System {
  static_assert(std::is_void_v<typename Body<F>::Ret>, "a system returns nothing");

 public:
  explicit FunctionSystem(F f) : body_(std::move(f)) {}
  bool run(World& world, const TriggerData* trigger) override {
    return body_.invoke(world, last_run_, commands_, trigger).has_value();
  }
  bool has_input(World& world) override { return body_.has_input(world, last_run_); }

 private:
  Body<F> body_;
  Tick last_run_ = 0;
};

template <class F>
class FunctionCondition final : public ConditionBase {
  static_assert(std::is_same_v<typename Body<F>::Ret, bool>, "a condition returns bool");
  static_assert(!Body<F>::kExclusive && !Body<F>::kCommands,
                "a condition only reads: no World& or Commands");

 public:
  explicit FunctionCondition(F f) : body_(std::move(f)) {}
  bool evaluate(World& world) override {
    return body_.invoke(world, last_run_, unused_, nullptr).value_or(false);
  }

 private:
  Body<F> body_;
  Tick last_run_ = 0;
  CommandQueue unused_;
};

// A plain function names the set of its systems; other callables name none.
template <class F>
std::optional<Label> function_label(const F& f) {
  if constexpr (std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>) {
    return Label(f);
  } else {
    return std::nullopt;
  }
}

}  // namespace detail

template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Condition> &&
           !std::is_convertible_v<F, std::unique_ptr<ConditionBase>>)
Condition::Condition(F f)
    : impl_(std::make_unique<detail::FunctionCondition<std::decay_t<F>>>(std::move(f))) {}

template <class F>
  requires(!std::is_same_v<std::decay_t<F>, SystemConfigs> &&
           !std::is_convertible_v<F, std::unique_ptr<System>>)
SystemConfigs::SystemConfigs(F f)
    : SystemConfigs(std::make_unique<detail::FunctionSystem<std::decay_t<F>>>(f), detail::function_label(f)) {}

template <class F>
  requires(!std::is_convertible_v<F, std::unique_ptr<System>>)
SystemId World::register_system(F f) {
  std::unique_ptr<System> system = std::make_unique<detail::FunctionSystem<F>>(std::move(f));
  return register_system(std::move(system));
}

// An observer: a system with one Trigger<E> parameter, run when E is triggered (or, for
// OnAdd<C>, OnInsert<C>, OnRemove<C>, when C changes so). Observers queue their changes through
// Commands; they cannot take World&.
class ObserverConfig {
 public:
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, ObserverConfig>)
  ObserverConfig(F f) {
    using B = detail::Body<std::decay_t<F>>;
    static_assert(B::kTriggers == 1, "an observer takes exactly one Trigger<E> parameter");
    static_assert(!B::kExclusive, "an observer changes the world through Commands");
    event_ = type_index<typename detail::IsTrigger<trigger_of<std::decay_t<F>>>::Event>();
    system_ = std::make_unique<detail::FunctionSystem<std::decay_t<F>>>(std::move(f));
  }

  // Runs the observer only when the condition holds (evaluated on every trigger).
  ObserverConfig run_if(Condition condition) && {
    conditions_.push_back(std::move(condition));
    return std::move(*this);
  }

 private:
  friend class World;
  template <class F, class Args = typename detail::FnTraits<F>::Args>
  struct TriggerOf;
  template <class F, class... A>
  struct TriggerOf<F, std::tuple<A...>> {
    using type = decltype(std::tuple_cat(
        std::declval<std::conditional_t<detail::IsTrigger<param_t<A>>::value, std::tuple<param_t<A>>,
                                        std::tuple<>>>()...));
  };
  template <class F>
  using trigger_of = std::tuple_element_t<0, typename TriggerOf<F>::type>;

  std::uint32_t event_ = 0;
  std::unique_ptr<System> system_;
  std::vector<Condition> conditions_;
};

// ---- Condition combinators and common conditions

namespace detail {
class OrCondition final : public ConditionBase {
 public:
  OrCondition(Condition a, Condition b) : a_(std::move(a)), b_(std::move(b)) {}
  bool evaluate(World& world) override { return a_.evaluate(world) || b_.evaluate(world); }

 private:
  Condition a_;
  Condition b_;
};

class AnyOfCondition final : public ConditionBase {
 public:
  explicit AnyOfCondition(std::vector<Condition> all) : all_(std::move(all)) {}
  bool evaluate(World& world) override {
    bool any = false;
    for (Condition& c : all_) any = c.evaluate(world) || any;
    return any;
  }

 private:
  std::vector<Condition> all_;
};
}  // namespace detail

// True when `a` holds, else whatever `b` answers: `b` is not evaluated when `a` holds.
inline Condition or_(Condition a, Condition b) {
  return Condition(std::make_unique<detail::OrCondition>(std::move(a), std::move(b)));
}

// True when any holds; every one is evaluated every time.
template <class... C>
Condition any_of(C... conditions) {
  std::vector<Condition> all;
  (all.emplace_back(std::move(conditions)), ...);
  return Condition(std::make_unique<detail::AnyOfCondition>(std::move(all)));
}

template <class R>
Condition resource_exists() {
  return Condition([](std::optional<Res<R>> r) { return r.has_value(); });
}

template <class R>
Condition resource_absent() {
  return Condition([](std::optional<Res<R>> r) { return !r.has_value(); });
}

// The resource exists and was inserted or changed since the condition last ran.
template <class R>
Condition resource_changed() {
  return Condition([](std::optional<Res<R>> r) { return r && r->is_changed(); });
}

// Messages of the type arrived since the condition last ran; reading them moves its cursor.
template <class M>
Condition on_message() {
  return Condition([](MessageReader<M> reader) {
    const bool any = reader.unread() > 0;
    reader.clear();
    return any;
  });
}

}  // namespace drovik::world
