/*
 * Turns recorded layout operations into strip edits, component changes and follow-up commands. The
 * system gathers the lists from command events into storage that outlives the run, then hands each
 * list to a ListRun of its own. That resolves the window id an operation names to an entity and
 * picks the overload for the operation's type. Because strips change at once while components wait
 * in the command queue, ListRun has to remember for itself which windows the list has floated.
 * Operations that rearrange a strip finish by asking for a reshuffle around the window they moved.
 */
#include "ecs/layout_ops/layout_ops.h"

#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/entity_events.h"
#include "ecs/sets.h"
#include "ecs/workspace/markers.h"
#include "log/log.h"
#include "types/windowset/layout_op.h"
#include "util/debug.h"

namespace drovik::ecs::layout_ops {

namespace {

// Script-facing messages go where script authors look for them.
inline constexpr log::Target kLua{"drovik::lua"};

using types::windowset::LayoutOp;
using StripQuery =
    world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>>;

// Puts the window into onto's column, which becomes a stack of single rows or one tab group of
// all its windows, the window last: the arrangement the window set recorded. False, with the
// strip unchanged, when the two are the same window or not both in the strip.
bool stack_onto(layout::LayoutStrip& strip, world::Entity window, world::Entity onto, bool tabs) {
  if (window == onto || !strip.contains(window) || !strip.contains(onto)) return false;
  strip.remove(window);
  // Looked up only after the removal, which can shift the columns: with A and B in columns 0 and
  // 1, taking A out may leave B at 0.
  const Result<std::size_t> index = strip.index_of(onto);
  if (!index) return false;
  layout::Column& column = strip.columns[*index];
  std::vector<world::Entity> members;
  // The entities are copied out first because assigning to column below replaces the very contents
  // that windows() reads. Rows and tabs are flattened on the way, so an earlier nesting inside the
  // column does not survive.
  for (const world::Entity e : column.windows()) members.push_back(e);
  members.push_back(window);
  if (tabs) {
    column = layout::Tabs{std::move(members)};
  } else {
    layout::Stack stack;
    for (const world::Entity e : members) stack.rows.emplace_back(layout::Single{e});
    column = std::move(stack);
  }
  return true;
}

// One run of one list. It keeps references to the system's parameters, so it must not outlive the
// call that made it, and a fresh one is needed per list because floated_ speaks for a single list.
class ListRun {
 public:
  ListRun(const params::Windows& windows, StripQuery& strips, world::Commands& commands)
      : windows_(windows), strips_(strips), commands_(commands) {}

  void apply(const LayoutOp& op) {
    // Handled ahead of the lookup since a view names no window. Scripts count workspaces from 1
    // and the command from 0, so workspace 3 is sent as 2; 0 is refused first, as there is nothing
    // below it to subtract to.
    if (const auto* view = std::get_if<LayoutOp::View>(&op.value)) {
      if (view->workspace == 0) return skip_numbering(op);
      send_window(types::commands::Operation::VirtualNumber{view->workspace - 1});
      return;
    }
    // Ids are resolved when the operation's turn comes, not when it was recorded, so a window
    // closed in between costs only the operations naming it and the rest of the list goes on.
    const std::int32_t id = std::visit([](const auto& v) { return window_of(v); }, op.value);
    const std::optional<params::WindowItem> found = windows_.find(id);
    if (!found) {
      DROVIK_DEBUG(kLua, "skipping {}: window {} is gone since the handler ran", util::debug(op), id);
      return;
    }
    const world::Entity window = found->entity;
    std::visit([&](const auto& v) { apply(op, window, v); }, op.value);
  }

 private:
  template <class V>
  static std::int32_t window_of(const V& v) {
    // The branches must be if constexpr: those not taken are discarded for each type, so v.window
    // need not exist in Swap, which has a and b instead. Swap yields a here; partner() resolves b.
    if constexpr (std::is_same_v<V, LayoutOp::Swap>) {
      return v.a;
    } else if constexpr (std::is_same_v<V, LayoutOp::View>) {
      return 0;
    } else {
      return v.window;
    }
  }

  void skip_numbering(const LayoutOp& op) {
    DROVIK_DEBUG(kLua, "skipping {}: workspaces are numbered from 1", util::debug(op));
  }

  void send_window(types::commands::Operation operation) {
    using types::commands::Command;
    commands_.trigger(
        SendMessageTrigger{events::Event(events::Event::Command{Command(Command::Window{std::move(operation)})})});
  }

  std::optional<world::EntityCommands> live(world::Entity e) { return commands_.get_entity(e); }

  // The first strip holding both windows.
  std::optional<world::Mut<layout::LayoutStrip>> shared_strip(world::Entity a, world::Entity b) {
    // Returns the first match in query order. Passing the same window twice makes this a plain
    // search for its strip, which is how strip_of uses it.
    for (auto [e, strip, active] : strips_) {
      if (strip->contains(a) && strip->contains(b)) return strip;
    }
    return std::nullopt;
  }
  std::optional<world::Mut<layout::LayoutStrip>> strip_of(world::Entity window) { return shared_strip(window, window); }

  std::optional<world::Entity> other(const LayoutOp& op, std::int32_t id) {
    const std::optional<params::WindowItem> found = windows_.find(id);
    if (!found) {
      DROVIK_DEBUG(kLua, "skipping {}: window {} is gone", util::debug(op), id);
      return std::nullopt;
    }
    return found->entity;
  }

  // The other window of a two-window operation and the first strip holding both; nothing, with
  // its message, when the other window is gone or they share no strip.
  std::optional<std::pair<world::Entity, world::Mut<layout::LayoutStrip>>> partner(const LayoutOp& op,
                                                                                   world::Entity window,
                                                                                   std::int32_t id) {
    const std::optional<world::Entity> b = other(op, id);
    if (!b) return std::nullopt;
    auto strip = shared_strip(window, *b);
    if (!strip) {
      DROVIK_DEBUG(kLua, "skipping {}: the two windows share no strip", util::debug(op));
      return std::nullopt;
    }
    return std::pair{*b, *strip};
  }

  void apply(const LayoutOp&, world::Entity window, const LayoutOp::Focus&) {
    if (live(window)) focus_entity(commands_, window, true);
  }

  void apply(const LayoutOp& op, world::Entity a, const LayoutOp::Swap& swap) {
    auto found = partner(op, a, swap.b);
    if (!found) return;
    auto& [b, strip] = *found;
    const Result<std::size_t> ia = strip->index_of(a);
    const Result<std::size_t> ib = strip->index_of(b);
    if (!ia || !ib) return;
    // Whole columns trade places, so stack or tab companions travel along: with columns A, B+C, D,
    // swapping A and C gives B+C, A, D.
    layout::LayoutStrip& edit = strip.get_mut();
    std::swap(edit.columns[*ia], edit.columns[*ib]);
    if (live(a)) reshuffle_around(commands_, a);
  }

  void apply(const LayoutOp& op, world::Entity window, const LayoutOp::MoveToWorkspace& move) {
    if (move.workspace == 0) return skip_numbering(op);
    // The marker is only queued, so later operations of the same list still find the window in its
    // old strip. Workspace 3 becomes 2 here as well.
    if (auto e = live(window)) {
      e->insert(workspace::VirtualMoveMarker{move.workspace - 1, move.follow ? types::commands::MoveFocus::Follow
                                                                             : types::commands::MoveFocus::Stay});
    }
  }

  // Never reached, as the public apply returns early for a view; std::visit still needs an
  // overload for every alternative.
  void apply(const LayoutOp&, world::Entity, const LayoutOp::View&) {}

  void apply(const LayoutOp&, world::Entity window, const LayoutOp::SetFloating& v) { set_floating(window, v.floating); }
  void apply(const LayoutOp&, world::Entity window, const LayoutOp::SetManaged& v) { set_floating(window, !v.managed); }

  // Floating a window leaves its strip untouched here and only queues the marker. Managing it
  // again queues the marker's removal and, if no strip holds the window, appends it to the first
  // active strip; with no active strip it is added to none.
  void set_floating(world::Entity window, bool floating) {
    if (floating) {
      floated_.insert(window);
      if (auto e = live(window)) e->insert(Unmanaged::Floating);
      return;
    }
    floated_.erase(window);
    if (auto e = live(window)) e->remove<Unmanaged>();
    // Already in a strip (put back earlier in this list, or never taken out): nothing to add.
    if (strip_of(window)) return;
    for (auto [e, strip, active] : strips_) {
      if (!active) continue;
      strip.get_mut().append(window);
      if (live(window)) reshuffle_around(commands_, window);
      return;
    }
  }

  void apply(const LayoutOp& op, world::Entity window, const LayoutOp::SetWidth& v) {
    // isfinite turns away NaN and the infinities, the second test zero and negative ratios such as
    // -0.5.
    if (!std::isfinite(v.ratio) || !(v.ratio > 0)) {
      DROVIK_DEBUG(kLua, "skipping {}: a width ratio must be positive", util::debug(op));
      return;
    }
    if (auto e = live(window)) e->insert(WidthRatio{v.ratio});
    if (auto strip = strip_of(window)) {
      const Result<std::size_t> index = (*strip)->index_of(window);
      // The other rows of a stack get the same ratio, so that the windows of one column do not
      // carry different widths.
      if (index && std::holds_alternative<layout::Stack>((*strip)->columns[*index])) {
        for (const world::Entity other : (*strip)->columns[*index].windows()) {
          if (other == window) continue;
          if (auto e = live(other)) e->insert(WidthRatio{v.ratio});
        }
      }
    }
    // The command carries a ratio but no window, so it is sent only when the focused window is the
    // one named; otherwise the WidthRatio component alone records the request.
    if (const auto focused = windows_.focused(); focused && focused->entity == window) {
      send_window(types::commands::Operation::SetWidth{v.ratio});
    }
  }

  void apply(const LayoutOp& op, world::Entity window, const LayoutOp::SetFrame& v) {
    // floated_ is asked first because a float made earlier in this list is still queued and the
    // query would report the window as tiled. A tiled window merely earns the message: its frame
    // is applied all the same.
    if (!floated_.contains(window)) {
      const std::optional<params::WindowEntry> entry = windows_.get_all(window);
      if (entry && !entry->unmanaged) {
        DROVIK_DEBUG(kLua, "{} targets a tiled window; float it first or the layout will move it back",
                     util::debug(op));
      }
    }
    if (!live(window)) return;
    reposition_entity(commands_, window, IVec2{v.frame.x, v.frame.y});
    // Width and height are raised to at least 1, so a frame of 0 by -5 asks for 1 by 1. The origin
    // is passed on as given.
    resize_entity(commands_, window, IVec2{std::max(v.frame.width, 1), std::max(v.frame.height, 1)});
  }

  void apply(const LayoutOp& op, world::Entity window, const LayoutOp::Stack& v) {
    auto found = partner(op, window, v.onto);
    if (!found) return;
    auto& [onto, strip] = *found;
    if (!stack_onto(strip.get_mut(), window, onto, v.tabs)) {
      DROVIK_DEBUG(kLua, "skipping {}: the layout refused the stack", util::debug(op));
      return;
    }
    if (live(window)) reshuffle_around(commands_, window);
  }

  void apply(const LayoutOp& op, world::Entity window, const LayoutOp::Unstack&) {
    auto strip = strip_of(window);
    if (!strip) return;
    if (!strip->get_mut().unstack(window)) {
      DROVIK_DEBUG(kLua, "skipping {}: the window is not in a stack", util::debug(op));
      return;
    }
    if (live(window)) reshuffle_around(commands_, window);
  }

  const params::Windows& windows_;
  StripQuery& strips_;
  world::Commands& commands_;
  // Windows an earlier operation of this list made floating; their Unmanaged is not applied yet.
  std::unordered_set<world::Entity> floated_;
};

}  // namespace

void LayoutOpsPlugin::build(world::App& app) {
  app.add_systems(world::Schedule::PreUpdate,
                  world::SystemConfigs(apply_layout_ops).only_on_input().in_set(PreUpdateSet::Dispatch));
}

void apply_layout_ops(world::MessageReader<events::Event> events, world::Local<HeldLayoutOps> held,
                      std::optional<world::Res<Initializing>> initializing, params::Windows windows, StripQuery strips,
                      world::Commands commands) {
  std::vector<std::vector<LayoutOp>>& lists = held->lists;
  for (const events::Event& event : events) {
    const auto* command = std::get_if<events::Event::Command>(&event.value);
    if (!command) continue;
    if (const auto* layout = std::get_if<types::commands::Command::Layout>(&command->command.value)) {
      // Copied, since the event is only borrowed from the reader while the list may have to wait
      // for a later run.
      lists.push_back(layout->ops);
    }
  }
  // Comes after the reading loop on purpose: the lists are already in held by now, so messages
  // that arrive during start-up are kept rather than read and lost.
  if (initializing) return;
  // The exchange empties held before anything is applied, so no list runs twice. Two lists kept
  // from start-up and one read now run as three, oldest first.
  for (const std::vector<LayoutOp>& list : std::exchange(lists, {})) {
    ListRun run(windows, strips, commands);
    for (const LayoutOp& op : list) run.apply(op);
  }
}

}  // namespace drovik::ecs::layout_ops
