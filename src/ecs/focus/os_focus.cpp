#include "ecs/focus/os_focus.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ecs/commands_ext.h"
#include "ecs/entity_events.h"
#include "ecs/timeout.h"
#include "ecs/window_properties.h"
#include "log/log.h"
#include "platform/input/key_lists.h"
#include "util/debug.h"

namespace drovik::ecs::triggers {

namespace {

constexpr log::Target kFocusLog{"drovik::ecs::triggers"};

// Makes the window the shown (first) tab of its group, swapping places with the tab shown so
// far; the other tabs keep theirs.
void bring_tab_to_front(std::vector<world::Entity>& tabs, world::Entity window) {
  const auto at = std::find(tabs.begin(), tabs.end(), window);
  if (at != tabs.end()) std::iter_swap(tabs.begin(), at);
}

void bring_to_front_of_group(layout::Column& column, world::Entity window) {
  if (auto* tabs = std::get_if<layout::Tabs>(&column)) {
    bring_tab_to_front(tabs->windows, window);
  } else if (auto* stack = std::get_if<layout::Stack>(&column)) {
    for (layout::StackItem& row : stack->rows) {
      auto* group = std::get_if<layout::Tabs>(&row);
      if (group && row.contains(window)) {
        bring_tab_to_front(group->windows, window);
        return;
      }
    }
  }
}

// The window lies in the row shown on the active display.
bool in_shown_row(const FocusStrips& strips, world::Entity window) {
  for (const auto& [strip_entity, strip, active, parent] : strips)
    if (strip->contains(window)) return active;
  return false;
}

// The window the world is to focus: its id and entity.
struct Target {
  manager::WindowId id;
  world::Entity entity;
  friend bool operator==(const Target&, const Target&) = default;
};

}  // namespace

void update_passthrough(const manager::windows::WindowApi& window, const manager::app::ApplicationApi& application,
                        const config::Config& config) {
  platform::input::PassthroughList keys;
  for (const auto& [code, modifiers] : WindowProperties(application, window, config).passthrough_keys())
    keys.push_back(platform::input::PassthroughKey{code, modifiers});
  platform::input::set_focused_passthrough(std::move(keys));
}

void window_focused_trigger(world::MessageReader<events::Event> events,
                            world::Query<world::Ref<manager::app::Application>> applications, FocusStrips strips,
                            world::Query<world::Entity, world::Ref<workspace::RestoreFocusMarker>> restoring,
                            world::Query<world::Entity, world::With<VerifyFocus>> verifying,
                            world::ResMut<focus::FocusHistory> history, params::GlobalState global,
                            params::WindowCtx ctx, params::RowDisplays displays,
                            std::optional<world::Res<manager::WindowManager>> window_manager,
                            std::optional<world::ResMut<focus::FocusOnItsWay>> on_its_way,
                            world::Res<world::VirtualTime> time, world::Commands commands) {
  const params::Windows& windows = ctx.windows;
  std::optional<Target> initial;
  if (const auto focused = windows.focused()) initial = Target{focused->window->id(), focused->entity};
  std::optional<Target> pending = initial;

  // Restore markers that a report of this frame has already reaped.
  std::vector<world::Entity> reaped;

  for (const events::Event& event : events) {
    const auto* report = event.get_if<events::Event::WindowFocused>();
    if (!report) continue;
    DROVIK_TRACE(kFocusLog, "window_focused_trigger").kv("window_id", report->window_id);
    const manager::WindowId reported = report->window_id;

    // A window not known yet: park the report until it appears.
    const auto found = windows.find_parent(reported);
    if (!found) {
      commands.spawn(Timeout::create(std::chrono::seconds(2), std::nullopt, commands), StrayFocusEvent{reported});
      continue;
    }
    // Only a report of the application in front counts.
    const auto app = applications.get(found->parent);
    if (!app) {
      DROVIK_WARN(kFocusLog, "Unable to get parent for window {}.", reported);
      continue;
    }
    const manager::app::Application& application = std::get<0>(*app).get();
    if (!application->is_frontmost()) continue;

    // The application's own word on its focused window.
    std::optional<params::WindowEntry> target = found;
    if (const Result<manager::WindowId> answered = application->focused_window_id();
        answered && *answered != reported) {
      const auto other = windows.find_parent(*answered);
      if (!other || other->parent != found->parent) continue;
      DROVIK_DEBUG(kFocusLog, "app {} reports window {} focused, not {}; following it", application->name(), *answered,
                   reported);
      target.emplace(*other);
    }
    const manager::WindowId id = target->window->id();
    const world::Entity entity = target->entity;
    // The report names a window the daemon asked for: that focus took, and what the application
    // has focused since is a later choice (the user's), not a refusal to ask again.
    if (found->entity != entity && verifying.get(found->entity))
      if (auto e = commands.get_entity(found->entity)) e->remove<Timeout, VerifyFocus>();

    // A focus the daemon asked for that lands after the user chose another window: the later
    // choice stands, where it is, as the pointer's focus does.
    if (on_its_way &&
        focus::reported(on_its_way->get_mut(), id, entity, found->parent, time->elapsed()) == focus::Reported::Echo) {
      const focus::FocusOnItsWay& way = **on_its_way;
      // A window minimised or hidden since is no choice to go back to.
      const auto chosen = windows.find_parent(way.chosen);
      if (chosen && chosen->entity == way.chosen_entity &&
          (!chosen->unmanaged || *chosen->unmanaged == Unmanaged::Floating)) {
        DROVIK_DEBUG(kFocusLog, "the focus asked for {} landed after the user chose {}: {} keeps it", id, way.chosen,
                     way.chosen);
        // Marked anew, the window keeps its place as a pointer's focus does; one the daemon still
        // holds focused is only asked of the OS again.
        if (!initial || initial->entity != way.chosen_entity) {
          global.focus_follows_mouse_id.get_mut().window_id = way.chosen;
          global.skip_reshuffle.get_mut().value = true;
        }
        focus_entity(commands, way.chosen_entity, true);
        pending = Target{way.chosen, way.chosen_entity};
        continue;
      }
    }

    // A row switch asked the OS to focus this window; a later switch has shown another row
    // since, and the focus it asks for is on its way. The report only confirms the first
    // request: it must not switch the row back.
    bool asked_by_switch = false;
    for (const auto& [marker_entity, marker] : restoring)
      asked_by_switch = asked_by_switch || (marker->window == entity &&
                                            std::find(reaped.begin(), reaped.end(), marker_entity) == reaped.end());
    if (asked_by_switch && !in_shown_row(strips, entity)) {
      DROVIK_DEBUG(kFocusLog, "window {} confirms a focus a later row switch replaced", id);
      continue;
    }

    // The focus asked for took.
    if (verifying.get(entity))
      if (auto e = commands.get_entity(entity)) e->remove<Timeout, VerifyFocus>();

    update_passthrough(*target->window, *application, *ctx.config);
    const bool already_pending = pending && pending->id == id;

    // A window of a hidden application comes back first; the report is replayed after it
    // has returned to the layout.
    if (target->unmanaged == Unmanaged::Hidden) {
      if (auto e = commands.get_entity(entity)) e->remove<Unmanaged>();
      commands.trigger(SendMessageTrigger{events::Event::WindowFocused{id}});
      continue;
    }
    // The row that holds the window: its tab comes to the front of its group, and the row is
    // shown once its display shows its space. A managed window in no row is not followed.
    const bool managed = !target->unmanaged;
    std::optional<std::uint64_t> active_space;
    std::optional<std::uint64_t> holder_space;
    for (const auto& [strip_entity, strip, active, parent] : strips) {
      if (active) active_space = strip->id;
      if (!strip->contains(entity)) continue;
      holder_space = strip->id;
      if (strip->tabbed(entity)) {
        if (const Result<std::size_t> index = strip->index_of(entity)) {
          layout::LayoutStrip& edited = strip.get_mut();
          bring_to_front_of_group(edited.columns[*index], entity);
        }
      }
      if (!active && parent)
        focus::follow_focused_row(commands, strip_entity, strip->id, (*parent)->get(), displays, window_manager);
      break;
    }
    if (!holder_space && managed) continue;

    // The space's focus history: its row's space, else the shown row's.
    if (const std::optional<std::uint64_t> space = holder_space ? holder_space : active_space) {
      focus::TierMemory& memory = history.get_mut().spaces[*space];
      if (managed) {
        memory.managed = entity;
      } else if (target->unmanaged == Unmanaged::Floating) {
        memory.floating = entity;
      }
    }

    // The report a row switch waits for; the markers of other windows are done with.
    bool expected = false;
    for (const auto& [marker_entity, marker] : restoring) {
      if (marker->window == entity) {
        expected = true;
      } else if (auto e = commands.get_entity(marker_entity)) {
        e->despawn();
        reaped.push_back(marker_entity);
      }
    }

    // A new focus waits for the end of the frame; a report of the focus itself keeps the window
    // in view, unless a row switch, start-up or the pointer made it.
    if (!already_pending) {
      pending = Target{id, entity};
    } else if (!expected && !global.initializing && !global.skip_reshuffle->value) {
      ensure_visible(commands, entity);
    }
  }

  if (pending && pending != initial) {
    if (auto e = commands.get_entity(pending->entity)) {
      e->insert(FocusedMarker{});
      DROVIK_DEBUG(kFocusLog, "window {} ({}) focused.", pending->id, pending->entity);
    }
  }
}

void front_switched_trigger(
    world::MessageReader<events::Event> events,
    world::Query<world::Entity, world::Ref<BProcess>, std::optional<world::Ref<world::Children>>> processes,
    world::Query<world::Ref<manager::app::Application>> applications, world::Res<manager::WindowManager> window_manager,
    world::Query<world::Entity, world::With<Scrolling>, world::With<ActiveWorkspaceMarker>> gliding,
    params::GlobalState global, world::Commands commands) {
  for (const events::Event& event : events) {
    const auto* switched = event.get_if<events::Event::ApplicationFrontSwitched>();
    if (!switched) continue;
    std::optional<decltype(processes)::Item> process;
    for (const auto& item : processes) {
      if (std::get<1>(item)->process->psn() == switched->psn) {
        process.emplace(item);
        break;
      }
    }
    if (!process) {
      DROVIK_DEBUG(kFocusLog, "Unable to find process with PSN {}", util::debug_string(switched->psn));
      continue;
    }
    const auto& [process_entity, bprocess, children] = *process;
    const std::string name = bprocess->process->name();
    const std::size_t child_count = children ? children->get().size() : 0;
    if (child_count > 1) DROVIK_WARN(kFocusLog, "Multiple apps registered to process '{}'.", name);
    const auto app = child_count > 0 ? applications.get(children->get().get().front()) : std::nullopt;
    if (!app) {
      DROVIK_ERROR(kFocusLog, "No application for process '{}'.", name);
      continue;
    }
    const world::Entity app_entity = children->get().get().front();
    DROVIK_DEBUG(kFocusLog, "front switching process: {}", name);
    const manager::app::Application& application = std::get<0>(*app).get();
    const Result<manager::WindowId> focused = application->focused_window_id();
    if (!focused) {
      DROVIK_WARN(kFocusLog, "can not get current focus: {}", focused.error());
      commands.spawn(
          Timeout::create(std::chrono::seconds(2), fmt::format("Front switch retry for '{}' timed out.", name), commands),
          RetryFrontSwitch{app_entity});
      continue;
    }
    // While the row glides, the window under the still pointer is whichever the row carried there.
    if (const auto pointer = gliding.is_empty() ? window_manager.get()->cursor_position() : std::nullopt) {
      const Result<manager::WindowId> under = window_manager.get()->find_window_at_point(*pointer);
      if (under && *under != *focused) {
        global.skip_reshuffle.get_mut().value = false;
        global.focus_follows_mouse_id.get_mut().window_id = std::nullopt;
      }
    }
    commands.trigger(SendMessageTrigger{events::Event::WindowFocused{*focused}});
  }
}

}  // namespace drovik::ecs::triggers
