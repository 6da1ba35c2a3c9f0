/*
 * Pushes the world's Position and Bounds out to the windows on screen. Each of the three systems
 * returns early when its query is empty, then gathers the windows of full-screen strips into a set
 * before touching any window. The two commit systems run one closure per window in parallel and
 * share only data they read, while the verifying one loops in sequence because it issues commands.
 * Windows are reached through bypass_change_detection, so talking to the OS does not mark them as
 * changed.
 */
#include "ecs/frames/commit.h"

#include <cstdint>
#include <unordered_set>

#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "log/log.h"
#include "macos/appkit.h"

namespace drovik::ecs::systems {

namespace {
constexpr log::Target kCommitLog{"drovik::ecs::systems"};

std::unordered_set<world::Entity> full_screen_windows(const FullScreenStrips& strips) {
  std::unordered_set<world::Entity> windows;
  for (const auto& [strip] : strips)
    for (const world::Entity e : strip->all_windows()) windows.insert(e);
  return windows;
}

}  // namespace

void commit_window_position(world::Query<world::Entity, world::Mut<manager::windows::Window>, world::Ref<Position>,
                                         world::Changed<Position>>
                                moved,
                            FullScreenStrips full_screen) {
  if (moved.is_empty()) return;
  DROVIK_TRACE(kCommitLog, "commit_window_position");
  const std::unordered_set<world::Entity> skipped = full_screen_windows(full_screen);
  moved.par_for_each([&skipped](world::Entity e, world::Mut<manager::windows::Window> window, world::Ref<Position> position) {
    if (skipped.contains(e)) return;
    // The closure may run on a worker thread, so it brings its own pool, drained at the end of
    // each window's call.
    macos::appkit::AutoreleasePool pool;
    window.bypass_change_detection()->reposition(*position);
  });
}

void commit_window_size(params::ActiveDisplay active,
                        world::Query<world::Entity, world::Mut<manager::windows::Window>, world::Ref<Bounds>,
                                     world::Mut<WidthRatio>, world::Changed<Bounds>>
                            resized,
                        FullScreenStrips full_screen, params::RowStrips rows, params::RowDisplays displays) {
  if (resized.is_empty()) return;
  DROVIK_TRACE(kCommitLog, "commit_window_size");
  // Used for a window that row_displays does not list; taken before the parallel part so that the
  // closures only read it.
  const manager::display::Display* const active_display = &*active.display.display;
  const auto on_displays = params::row_displays(rows, displays);
  const std::unordered_set<world::Entity> skipped = full_screen_windows(full_screen);
  resized.par_for_each([&](world::Entity e, world::Mut<manager::windows::Window> window, world::Ref<Bounds> bounds,
                           world::Mut<WidthRatio> ratio) {
    if (skipped.contains(e)) return;
    const auto on = on_displays.find(e);
    const manager::display::Display& display = on != on_displays.end() ? *on->second : *active_display;
    // The ratio follows the requested width, not what the OS grants: with a reference width of
    // 1920, Bounds of 960 give 0.5.
    ratio.get_mut().value =
        static_cast<double>(bounds->x) / static_cast<double>(layout::width_ratio_reference(display));
    macos::appkit::AutoreleasePool pool;
    window.bypass_change_detection()->resize(*bounds);
  });
}

void verify_window_position(world::Query<world::Entity, world::Mut<manager::windows::Window>, world::Ref<Position>,
                                         world::Mut<VerifyWindowPosition>>
                                checked,
                            FullScreenStrips full_screen, world::Commands commands) {
  if (checked.is_empty()) return;
  DROVIK_TRACE(kCommitLog, "verify_window_position");
  const std::unordered_set<world::Entity> skipped = full_screen_windows(full_screen);
  for (auto [entity, window, position, verify] : checked) {
    if (skipped.contains(entity)) {
      commands.entity(entity).remove<VerifyWindowPosition>();
      continue;
    }
    manager::windows::WindowApi& os = *window.bypass_change_detection();
    const Result<manager::IRect> real = os.update_frame();
    // Only the corner is compared, and exactly. A failed read counts as a mismatch and uses up an
    // attempt.
    if (real && real->min == static_cast<IVec2>(*position)) {
      commands.entity(entity).remove<VerifyWindowPosition>();
      continue;
    }
    os.reposition(*position);
    const std::uint8_t left = verify->remaining;
    // Starting from 3, the window is moved again in at most three frames, and the marker goes with
    // the third. A count of 0 still gets one move; the guard keeps the unsigned value from
    // wrapping to 255.
    verify.get_mut().remaining = left > 0 ? static_cast<std::uint8_t>(left - 1) : 0;
    if (left < 2) commands.entity(entity).remove<VerifyWindowPosition>();
  }
}

}  // namespace drovik::ecs::systems
