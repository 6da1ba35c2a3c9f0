#pragma once
// Schedules: which systems run, in which order, under which conditions.
//
// A schedule holds systems in registration order. Sets (any enumeration value, or the implicit
// set of every instance of a plain function) group systems; sets nest; `before`/`after` and
// chains order systems and sets, across plugins too. Unordered systems keep registration order.
//
// Conditions: every condition attached to a system and to the sets that contain it is
// evaluated each time the schedule reaches the system, all of them, also after one answered
// false, so conditions that hold timers or cursors stay in step. A set's conditions are
// evaluated once per schedule run, when its first system is reached. A system whose command
// buffer is not empty has it applied right after it returns, so every step of a chain sees the
// effects of the steps before it.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "world/commands.h"
#include "world/entity.h"
#include "world/storage.h"

namespace drovik::world {

class World;

enum class Schedule : std::uint8_t { Startup, First, PreUpdate, Update, PostUpdate, Last };
inline constexpr std::size_t kScheduleCount = 6;
std::string_view schedule_name(Schedule s);

// What an observer run was triggered with.
struct TriggerData {
  std::uint32_t event = 0;
  const void* value = nullptr;
  Entity target;
};

// A runnable system: a function whose parameters the world supplies (see world/system.h).
class System {
 public:
  virtual ~System() = default;
  // Runs the body when every parameter can be supplied and returns whether it ran. A system
  // that did not run keeps its last-run tick and its cursors. Queued commands wait in
  // commands() for the caller to apply.
  virtual bool run(World& world, const TriggerData* trigger) = 0;
  // Whether a parameter has input for the next run (see world/system.h); true when unknown.
  virtual bool has_input(World&) { return true; }
  CommandQueue& commands() { return commands_; }

 protected:
  CommandQueue commands_;
};

class ConditionBase {
 public:
  virtual ~ConditionBase() = default;
  virtual bool evaluate(World& world) = 0;
};

// A run condition: a function returning bool from world parameters, with its own state and
// last-run tick. A condition whose parameters cannot be supplied answers false.
class Condition {
 public:
  explicit Condition(std::unique_ptr<ConditionBase> impl) : impl_(std::move(impl)) {}
  // From any callable returning bool (defined in world/system.h).
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Condition> &&
             !std::is_convertible_v<F, std::unique_ptr<ConditionBase>>)
  Condition(F f);

  bool evaluate(World& world) { return impl_->evaluate(world); }

 private:
  std::unique_ptr<ConditionBase> impl_;
};

namespace detail {
template <class E>
inline constexpr char label_kind = 0;
inline constexpr char function_kind = 0;
inline constexpr char node_kind = 0;
inline constexpr char anonymous_kind = 0;
}  // namespace detail

// Names a set: an enumeration value, or a plain function (the set of every system made from
// it).
class Label {
 public:
  template <class E>
    requires std::is_enum_v<E>
  Label(E value)
      : kind_(&detail::label_kind<E>), value_(static_cast<std::uint64_t>(value)) {}
  template <class R, class... A>
  Label(R (*fn)(A...)) : kind_(&detail::function_kind), value_(reinterpret_cast<std::uintptr_t>(fn)) {}

  // A fresh set that no other label names.
  static Label anonymous();
  // The one system added to a schedule as its `index`-th.
  static Label node(std::uint32_t index) { return Label(&detail::node_kind, index); }

  std::optional<std::uint32_t> node_index() const {
    if (kind_ != &detail::node_kind) return std::nullopt;
    return static_cast<std::uint32_t>(value_);
  }

  friend bool operator==(const Label&, const Label&) = default;
  friend std::strong_ordering operator<=>(const Label& a, const Label& b) {
    if (a.kind_ != b.kind_) return std::compare_three_way{}(a.kind_, b.kind_);
    return a.value_ <=> b.value_;
  }

 private:
  Label(const char* kind, std::uint64_t value) : kind_(kind), value_(value) {}
  const char* kind_;
  std::uint64_t value_;
};

// What system and set configurations share: membership, ordering, conditions, chaining.
template <class Self>
class Configs {
 public:
  // Each member joins the set.
  Self in_set(Label set) && { return add(sets_, set); }
  // Each member runs before (after) every system of the other set.
  Self before(Label other) && { return add(before_, other); }
  Self after(Label other) && { return add(after_, other); }
  // Systems: on one system, one more condition of that system; on a group, a condition of the
  // group, evaluated once per schedule run. Sets: a condition of one set (a condition has state
  // and cannot be shared by a group of sets).
  Self run_if(Condition condition) && {
    conditions_.push_back(std::move(condition));
    return std::move(static_cast<Self&>(*this));
  }
  // Each member system is passed over in a frame where it has no input (see world/system.h):
  // for systems that only react to what their parameters bring. Conditions are still evaluated.
  Self only_on_input() && {
    only_on_input_ = true;
    return std::move(static_cast<Self&>(*this));
  }
  // Members run one after another in the order given.
  Self chain() && {
    chained_ = true;
    return std::move(static_cast<Self&>(*this));
  }

 protected:
  friend class ScheduleGraph;
  Self add(std::vector<Label>& list, Label label) {
    list.push_back(label);
    return std::move(static_cast<Self&>(*this));
  }

  std::vector<Self> members_;
  bool chained_ = false;
  bool only_on_input_ = false;
  std::vector<Label> sets_;
  std::vector<Label> before_;
  std::vector<Label> after_;
  std::vector<Condition> conditions_;
};

// One system or a group of them.
class SystemConfigs : public Configs<SystemConfigs> {
 public:
  // One system from a callable (defined in world/system.h).
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, SystemConfigs> &&
             !std::is_convertible_v<F, std::unique_ptr<System>>)
  SystemConfigs(F f);
  SystemConfigs(std::unique_ptr<System> system, std::optional<Label> function_label);
  static SystemConfigs group(std::vector<SystemConfigs> members);

 private:
  friend class ScheduleGraph;
  SystemConfigs() = default;

  std::unique_ptr<System> system_;
  std::optional<Label> function_label_;
};

// A group of systems, unordered until chain() is called.
template <class... S>
SystemConfigs systems(S&&... members) {
  std::vector<SystemConfigs> all;
  all.reserve(sizeof...(S));
  (all.emplace_back(std::forward<S>(members)), ...);
  return SystemConfigs::group(std::move(all));
}

// One set or a group of sets.
class SetConfigs : public Configs<SetConfigs> {
 public:
  SetConfigs(Label set) : set_(set) {}
  template <class E>
    requires std::is_enum_v<E>
  SetConfigs(E set) : set_(Label(set)) {}
  static SetConfigs group(std::vector<SetConfigs> members);

 private:
  friend class ScheduleGraph;
  SetConfigs() = default;

  std::optional<Label> set_;
};

template <class... L>
SetConfigs sets(L... labels) {
  std::vector<SetConfigs> all;
  all.reserve(sizeof...(L));
  (all.emplace_back(labels), ...);
  return SetConfigs::group(std::move(all));
}

// The systems of one schedule and their order, built when first run after a change.
class ScheduleGraph {
 public:
  ScheduleGraph();
  ~ScheduleGraph();
  ScheduleGraph(ScheduleGraph&&) noexcept;
  ScheduleGraph& operator=(ScheduleGraph&&) noexcept;

  void add(SystemConfigs configs);
  void configure(SetConfigs configs);
  void run(World& world);

 private:
  struct Node {
    std::unique_ptr<System> system;
    std::vector<Condition> conditions;
    bool only_on_input = false;
    // Sets with conditions that contain this system, directly or not.
    std::vector<std::uint32_t> guard_sets;
  };
  struct SetInfo {
    Label label;
    std::vector<Condition> conditions;
  };

  std::vector<Label> add_configs(SystemConfigs& configs);
  std::vector<Label> add_set_configs(SetConfigs& configs);
  // Adds the members of a group; returns their labels, chained when asked.
  template <class C>
  std::vector<Label> add_members(C& configs, std::vector<Label> (ScheduleGraph::*add_one)(C&));
  // Membership and ordering of what a configuration added.
  template <class C>
  void place(const C& configs, const std::vector<Label>& added);
  SetInfo& set_info(Label label);
  void order_all(const std::vector<std::vector<Label>>& steps);
  void build();

  std::vector<Node> nodes_;
  std::vector<SetInfo> sets_;
  std::vector<std::pair<Label, Label>> memberships_;  // (member, set)
  std::vector<std::pair<Label, Label>> orderings_;    // (first, then)
  std::vector<std::uint32_t> order_;
  std::vector<std::uint8_t> set_state_;  // per run: 0 not evaluated, 1 false, 2 true
  bool dirty_ = false;
  bool running_ = false;
};

}  // namespace drovik::world
