// Checking that a verified focus took, repairing a lost focus marker, and ending the pending
// slide of a focus.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "ecs/commands_ext.h"
#include "ecs/focus/focus.h"
#include "log/log.h"

namespace drovik::ecs::focus {

namespace {

constexpr log::Target kVerificationLog{"drovik::ecs::focus"};

// The frame spanned by Position and Bounds, left/top first whatever the signs.
manager::IRect spanned(const params::WindowLayout& layout) {
  // The sums need 64 bits, and a negative size is allowed: position 300 with a size of -100 spans
  // 200 to 300.
  const std::int64_t x0 = layout.position.x;
  const std::int64_t y0 = layout.position.y;
  const std::int64_t x1 = x0 + layout.bounds.x;
  const std::int64_t y1 = y0 + layout.bounds.y;
  // Values outside the 32-bit range are held at its ends, since a plain cast would give an
  // unrelated coordinate.
  auto lo = [](std::int64_t a, std::int64_t b) { return static_cast<std::int32_t>(std::clamp(std::min(a, b), std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX})); };
  auto hi = [](std::int64_t a, std::int64_t b) { return static_cast<std::int32_t>(std::clamp(std::max(a, b), std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX})); };
  return manager::IRect{{lo(x0, x1), lo(y0, y1)}, {hi(x0, x1), hi(y0, y1)}};
}

// Native tab siblings stand at the same frame, within 1 px on every edge and size.
bool same_frame(const manager::IRect& a, const manager::IRect& b) {
  auto near = [](std::int64_t p, std::int64_t q) { return std::llabs(p - q) < 2; };
  return near(a.min.x, b.min.x) && near(a.min.y, b.min.y) &&
         near(std::int64_t{a.max.x} - a.min.x, std::int64_t{b.max.x} - b.min.x) &&
         near(std::int64_t{a.max.y} - a.min.y, std::int64_t{b.max.y} - b.min.y);
}

// Two windows count as siblings if a strip has them in one tab group or, failing that, if their
// frames match. The second test also finds native tabs that no strip has grouped. If either layout
// is missing the answer is no.
bool tab_siblings(world::Entity requested, world::Entity focused,
                  const world::Query<world::Mut<layout::LayoutStrip>>& strips, const params::Windows& windows) {
  for (const auto& [strip] : strips) {
    const auto group = strip->tab_group(requested);
    if (group && std::find(group->begin(), group->end(), focused) != group->end()) return true;
  }
  const auto a = windows.layout(requested);
  const auto b = windows.layout(focused);
  return a && b && same_frame(spanned(*a), spanned(*b));
}

// The window a lost focus falls back to: the visible window of the first column, the first
// tab of a tab group (also of a stack's top row).
std::optional<world::Entity> first_window(const layout::Column& column) {
  return std::visit(
      [](const auto& c) -> std::optional<world::Entity> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, layout::Single> || std::is_same_v<C, layout::Fullscren>) {
          return c.window;
        } else if constexpr (std::is_same_v<C, layout::Tabs>) {
          if (c.windows.empty()) return std::nullopt;
          return c.windows.front();
        } else {
          // An empty stack or tab group yields no window, and recover_lost_focus then leaves the
          // focus alone.
          if (c.rows.empty()) return std::nullopt;
          return c.rows.front().first();
        }
      },
      static_cast<const layout::Column::variant&>(column));
}

}  // namespace

// Compares each requested focus, once its timer has run out, with the window the application
// reports. A first mismatch leads to one more request; a second one makes the requested window
// floating and gives the focus to the window the application chose.
void detect_focus_rejection(world::Query<world::Entity, world::Ref<manager::windows::Window>, world::Ref<world::Parent>,
                                         world::Mut<Timeout>, world::Mut<VerifyFocus>>
                                verifying,
                            Applications applications, world::Query<world::Mut<layout::LayoutStrip>> strips,
                            params::Windows windows, world::Commands commands) {
  if (verifying.is_empty()) return;
  DROVIK_TRACE(kVerificationLog, "detect_focus_rejection");
  for (const auto& [entity, window, parent, timeout, verify] : verifying) {
    if (!timeout->timer.finished()) continue;
    const world::Entity app_entity = parent->get();
    const auto app = applications.get(app_entity);
    if (!app) continue;
    const manager::app::Application& application = std::get<0>(*app).get();
    // An application in the background says nothing about a rejection. The markers stay, so the
    // check is made again on a later run.
    if (!application->is_frontmost()) continue;
    const Result<manager::WindowId> answered = application->focused_window_id();
    const manager::WindowId requested_id = window.get()->id();
    // A failed read is not taken as a rejection, and neither is the requested window itself.
    if (!answered || *answered == requested_id) continue;
    const auto chosen = windows.find_parent(*answered);
    // The reported window must be known here and belong to the same application, or there is
    // nothing to hand the focus to.
    if (!chosen || chosen->parent != app_entity) continue;
    const world::Entity other = chosen->entity;
    // If a third window holds the marker, the focus has moved on since the request, and acting on
    // the old one would take it away again.
    if (const auto focused = windows.focused(); focused && focused->entity != entity && focused->entity != other)
      continue;
    if (tab_siblings(entity, other, strips, windows)) {
      DROVIK_DEBUG(kVerificationLog, "focus landed on tab sibling {} of {}; not a rejection.", other, entity);
      continue;
    }
    if (!verify->requested_again) {
      DROVIK_DEBUG(kVerificationLog, "app focused window {} instead of {}; asking again.", *answered, requested_id);
      verify.get_mut().requested_again = true;
      // The old timer has finished and would pass the test above on the very next run, so the
      // second request gets a fresh second to take effect.
      timeout.get_mut().timer = world::Timer(std::chrono::seconds(1));
      focus_entity(commands, entity, true);
      continue;
    }
    DROVIK_INFO(kVerificationLog,
                "focus rejection detected: requested window {} ({}), app focused window {} ({}) instead; floating "
                "{}.",
                requested_id, entity, *answered, other, entity);
    if (auto e = commands.get_entity(entity)) e->remove<Timeout, VerifyFocus>().insert(Unmanaged::Floating);
    // A floating window must not keep its place in a row, so it is taken out of each strip that
    // contains it.
    for (const auto& [strip] : strips) {
      if (!strip->contains(entity)) continue;
      strip.get_mut().remove(entity);
    }
    focus_entity(commands, other, false);
  }
}

// Restores the focus when no window carries the marker, by focusing the first window of the active
// strip. With no active strip, or with several, there is no clear choice and it gives up until the
// next run.
void recover_lost_focus(params::Windows windows,
                        world::Query<world::Ref<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>> active,
                        world::Commands commands) {
  DROVIK_TRACE(kVerificationLog, "recover_lost_focus");
  if (windows.focused()) return;
  const std::size_t count = active.count();
  if (count != 1) {
    DROVIK_ERROR(kVerificationLog, "Unable to get current workspace: {}",
                 count == 0 ? "no strip carries ActiveWorkspaceMarker" : "more than one strip carries ActiveWorkspaceMarker");
    return;
  }
  const auto& [strip] = *active.begin();
  const Result<layout::Column> column = strip->first();
  // A strip without a first column offers no window to fall back to.
  if (!column) return;
  const std::optional<world::Entity> candidate = first_window(*column);
  if (!candidate) return;
  DROVIK_ERROR(kVerificationLog, "Lost focus marker, recovering!");
  focus_entity(commands, *candidate, false);
}

// Ends a pending focus slide once the window has no ReshuffleAroundMarker. While that marker is
// present the query leaves the window out, so PendingFocusLayout lasts as long as the reshuffle is
// outstanding.
void clear_pending_focus_layout(
    world::Query<world::Entity, world::With<PendingFocusLayout>, world::Without<ReshuffleAroundMarker>> pending,
    world::Commands commands) {
  for (const auto& [entity] : pending)
    if (auto e = commands.get_entity(entity)) e->remove<PendingFocusLayout>();
}

}  // namespace drovik::ecs::focus
