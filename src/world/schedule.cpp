/*
 * Turns registered systems and sets into a running order and then runs it. add() and configure()
 * flatten nested configurations into label pairs, one list for membership and one for ordering,
 * and mark the graph dirty. The next run() calls build(), which resolves the labels to node
 * indexes, sorts the nodes and notes which sets with conditions guard each of them. run() then
 * walks that order, checks the set conditions and the system's own, and applies a system's queued
 * commands before going on to the next.
 */
#include "world/schedule.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <string>

#include "world/fatal.h"
#include "world/world.h"

namespace drovik::world {

std::string_view schedule_name(Schedule s) {
  switch (s) {
    case Schedule::Startup: return "Startup";
    case Schedule::First: return "First";
    case Schedule::PreUpdate: return "PreUpdate";
    case Schedule::Update: return "Update";
    case Schedule::PostUpdate: return "PostUpdate";
    case Schedule::Last: return "Last";
  }
  return "?";
}

Label Label::anonymous() {
  static std::atomic<std::uint64_t> next{0};
  // Only uniqueness matters, so relaxed ordering is enough; the counter is shared by every graph
  // in the process.
  return Label(&detail::anonymous_kind, next.fetch_add(1, std::memory_order_relaxed));
}

SystemConfigs::SystemConfigs(std::unique_ptr<System> system, std::optional<Label> function_label)
    : system_(std::move(system)), function_label_(function_label) {}

SystemConfigs SystemConfigs::group(std::vector<SystemConfigs> members) {
  // system_ stays null here, which is how add_configs() tells a group from a single system.
  SystemConfigs c;
  c.members_ = std::move(members);
  return c;
}

SetConfigs SetConfigs::group(std::vector<SetConfigs> members) {
  SetConfigs c;
  c.members_ = std::move(members);
  return c;
}

ScheduleGraph::ScheduleGraph() = default;
ScheduleGraph::~ScheduleGraph() = default;
ScheduleGraph::ScheduleGraph(ScheduleGraph&&) noexcept = default;
ScheduleGraph& ScheduleGraph::operator=(ScheduleGraph&&) noexcept = default;

// Finds the entry by linear search or appends one. The returned reference holds only until another
// label is appended, since sets_ may then reallocate. Entries must keep their positions, because
// guard_sets refers to them by index.
ScheduleGraph::SetInfo& ScheduleGraph::set_info(Label label) {
  for (SetInfo& s : sets_) {
    if (s.label == label) return s;
  }
  sets_.push_back(SetInfo{label, {}});
  return sets_.back();
}

// Every step after every earlier one, not only after its neighbour: a step with no systems (a
// set nothing joined) must not cut the chain in two.
void ScheduleGraph::order_all(const std::vector<std::vector<Label>>& steps) {
  for (std::size_t i = 1; i < steps.size(); ++i) {
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      for (const Label& a : steps[earlier]) {
        for (const Label& b : steps[i]) orderings_.emplace_back(a, b);
      }
    }
  }
}

template <class C>
std::vector<Label> ScheduleGraph::add_members(C& c, std::vector<Label> (ScheduleGraph::*add_one)(C&)) {
  std::vector<Label> added;
  // One entry per direct member, so a nested group counts as a single step: chaining A, (B, C), D
  // puts A before B and C, and both before D, but says nothing about the order of B and C.
  std::vector<std::vector<Label>> steps;
  for (C& m : c.members_) {
    steps.push_back((this->*add_one)(m));
    added.insert(added.end(), steps.back().begin(), steps.back().end());
  }
  if (c.chained_) order_all(steps);
  return added;
}

template <class C>
void ScheduleGraph::place(const C& c, const std::vector<Label>& added) {
  for (const Label& m : added) {
    for (const Label& s : c.sets_) memberships_.emplace_back(m, s);
    for (const Label& b : c.before_) orderings_.emplace_back(m, b);
    for (const Label& a : c.after_) orderings_.emplace_back(a, m);
  }
  // Set even when no pair was added, because a new condition on a set also changes the guard_sets
  // that build() computes.
  dirty_ = true;
}

// Adds the systems of a configuration; returns the labels that stand for what was added.
std::vector<Label> ScheduleGraph::add_configs(SystemConfigs& c) {
  std::vector<Label> added;
  if (c.system_) {
    // The label must be taken before the push, while nodes_.size() is still the index the new node
    // will get.
    const Label self = Label::node(static_cast<std::uint32_t>(nodes_.size()));
    nodes_.push_back(Node{std::move(c.system_), std::move(c.conditions_), c.only_on_input_, {}});
    if (c.function_label_) memberships_.emplace_back(self, *c.function_label_);
    added.push_back(self);
  } else {
    if (c.only_on_input_) {
      for (SystemConfigs& m : c.members_) m.only_on_input_ = true;
    }
    added = add_members(c, &ScheduleGraph::add_configs);
    if (!c.conditions_.empty()) {
      // The group's conditions guard an anonymous set of all its members.
      const Label group = Label::anonymous();
      for (Condition& cond : c.conditions_) set_info(group).conditions.push_back(std::move(cond));
      for (const Label& m : added) memberships_.emplace_back(m, group);
    }
  }
  place(c, added);
  return added;
}

void ScheduleGraph::add(SystemConfigs configs) { add_configs(configs); }

std::vector<Label> ScheduleGraph::add_set_configs(SetConfigs& c) {
  std::vector<Label> added;
  if (c.set_) {
    added.push_back(*c.set_);
    for (Condition& cond : c.conditions_) set_info(*c.set_).conditions.push_back(std::move(cond));
  } else {
    added = add_members(c, &ScheduleGraph::add_set_configs);
    if (!c.conditions_.empty()) fatal("a condition on a group of sets must be given to each set");
  }
  if (c.only_on_input_) fatal("only systems are passed over for want of input, not sets");
  place(c, added);
  return added;
}

void ScheduleGraph::configure(SetConfigs configs) { add_set_configs(configs); }

void ScheduleGraph::build() {
  std::map<Label, std::vector<Label>> children;  // set -> direct members
  std::map<Label, std::vector<Label>> parents;   // member -> sets
  for (const auto& [member, set] : memberships_) {
    children[set].push_back(member);
    parents[member].push_back(set);
  }

  // Systems of a label, directly or through nested sets.
  std::map<Label, std::vector<std::uint32_t>> members;
  // Labels on the current recursion path. Meeting one again means a cycle; a set reached along two
  // separate branches is fine, because it is erased on the way out and its result is cached in
  // members.
  std::set<Label> visiting;
  std::function<const std::vector<std::uint32_t>&(const Label&)> members_of =
      [&](const Label& label) -> const std::vector<std::uint32_t>& {
    if (auto it = members.find(label); it != members.end()) return it->second;
    if (!visiting.insert(label).second) fatal("system sets contain each other");
    std::set<std::uint32_t> found;
    if (auto node = label.node_index()) found.insert(*node);
    if (auto it = children.find(label); it != children.end()) {
      for (const Label& child : it->second) {
        const auto& sub = members_of(child);
        found.insert(sub.begin(), sub.end());
      }
    }
    visiting.erase(label);
    return members[label] = std::vector<std::uint32_t>(found.begin(), found.end());
  };

  const std::size_t n = nodes_.size();
  std::vector<std::set<std::uint32_t>> next(n);
  std::vector<std::uint32_t> incoming(n, 0);
  for (const auto& [first, then] : orderings_) {
    const std::vector<std::uint32_t> from = members_of(first);
    const std::vector<std::uint32_t>& to = members_of(then);
    for (std::uint32_t a : from) {
      for (std::uint32_t b : to) {
        // Reached also when the two sides merely overlap, such as system #3 ordered before a set
        // it belongs to.
        if (a == b) fatal(fmt::format("system #{} is ordered before itself", a));
        // Several orderings can yield the same edge. It is counted once, since the sort below
        // decrements incoming[b] once per entry in next[a]; a double count would never reach zero
        // and would look like a cycle.
        if (next[a].insert(b).second) ++incoming[b];
      }
    }
  }

  // Kahn's algorithm, always taking the earliest registered system that is free to run.
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (incoming[i] == 0) ready.push(i);
  }
  order_.clear();
  while (!ready.empty()) {
    const std::uint32_t i = ready.top();
    ready.pop();
    order_.push_back(i);
    for (std::uint32_t j : next[i]) {
      if (--incoming[j] == 0) ready.push(j);
    }
  }
  if (order_.size() != n) {
    std::string stuck;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Lists the systems inside the cycle and also those that merely wait behind it.
      if (incoming[i] != 0) stuck += fmt::format(" #{}", i);
    }
    fatal("the ordering of systems has a cycle among systems" + stuck);
  }

  // The sets with conditions above each system.
  for (std::uint32_t i = 0; i < n; ++i) {
    std::set<std::uint32_t> guards;
    // Climbs from the system through parents to every enclosing set; seen keeps a set that is
    // reachable by two paths from being walked twice.
    std::vector<Label> todo{Label::node(i)};
    std::set<Label> seen;
    while (!todo.empty()) {
      const Label l = todo.back();
      todo.pop_back();
      if (!seen.insert(l).second) continue;
      for (std::uint32_t s = 0; s < sets_.size(); ++s) {
        if (sets_[s].label == l && !sets_[s].conditions.empty()) guards.insert(s);
      }
      if (auto it = parents.find(l); it != parents.end()) {
        todo.insert(todo.end(), it->second.begin(), it->second.end());
      }
    }
    nodes_[i].guard_sets.assign(guards.begin(), guards.end());
  }
  dirty_ = false;
}

namespace {
// Evaluates every condition, whatever the earlier ones answered.
bool all_hold(std::vector<Condition>& conditions, World& world) {
  bool all = true;
  for (Condition& c : conditions) all = c.evaluate(world) && all;
  return all;
}
}  // namespace

void ScheduleGraph::run(World& world) {
  if (running_) fatal("a schedule was run from one of its own systems");
  if (dirty_) build();
  running_ = true;
  set_state_.assign(sets_.size(), 0);
  for (std::uint32_t i : order_) {
    bool go = true;
    for (std::uint32_t s : nodes_[i].guard_sets) {
      if (set_state_[s] == 0) set_state_[s] = all_hold(sets_[s].conditions, world) ? 2 : 1;
      go = set_state_[s] == 2 && go;
    }
    // all_hold() stands left of && so that the system's own conditions are evaluated even when a
    // set already answered false.
    go = all_hold(nodes_[i].conditions, world) && go;
    if (!go) continue;
    System& system = *nodes_[i].system;
    if (nodes_[i].only_on_input && !system.has_input(world)) continue;
    if (system.run(world, nullptr)) world.apply_commands(system.commands());
  }
  running_ = false;
}

}  // namespace drovik::world
