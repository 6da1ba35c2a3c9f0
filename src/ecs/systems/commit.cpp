/*
 * Carries the layout's results from the world to the OS windows. Changed positions and sizes are
 * applied in parallel, and a separate check compares the real frame with the wanted position and
 * repeats the move a limited number of times. The systems reach the window through
 * bypass_change_detection, so that these OS calls do not mark the Window component as changed.
 */
#include "ecs/systems/commit.h"

#include <cstdint>

#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "log/log.h"
#include "macos/appkit.h"

namespace drovik::ecs::systems {

namespace {
constexpr log::Target kLog{"drovik::ecs::systems"};
}  // namespace

void commit_window_position(
    world::Query<world::Mut<manager::windows::Window>, world::Ref<Position>, world::Changed<Position>> moved) {
  if (moved.is_empty()) return;
  DROVIK_TRACE(kLog, "commit_window_position");
  moved.par_for_each([](world::Mut<manager::windows::Window> window, world::Ref<Position> position) {
    // An autorelease pool belongs to the thread that opens it, so each callback of the parallel
    // loop makes its own.
    macos::appkit::AutoreleasePool pool;
    window.bypass_change_detection()->reposition(*position);
  });
}

void commit_window_size(params::ActiveDisplay active,
                        world::Query<world::Mut<manager::windows::Window>, world::Ref<Bounds>,
                                     world::Mut<WidthRatio>, world::Changed<Bounds>>
                            resized) {
  if (resized.is_empty()) return;
  DROVIK_TRACE(kLog, "commit_window_size");
  // Computed once before the loop: the active display's reference serves all windows resized in
  // this run.
  const auto reference = static_cast<double>(layout::width_ratio_reference(*active.display.display));
  resized.par_for_each([reference](world::Mut<manager::windows::Window> window, world::Ref<Bounds> bounds,
                                   world::Mut<WidthRatio> ratio) {
    // Keeps the stored ratio in step with the new width: 960 against a reference of 1920 gives
    // 0.5.
    ratio.get_mut().value = static_cast<double>(bounds->x) / reference;
    macos::appkit::AutoreleasePool pool;
    window.bypass_change_detection()->resize(*bounds);
  });
}

void verify_window_position(world::Query<world::Entity, world::Mut<manager::windows::Window>, world::Ref<Position>,
                                         world::Mut<VerifyWindowPosition>>
                                checked,
                            world::Commands commands) {
  if (checked.is_empty()) return;
  DROVIK_TRACE(kLog, "verify_window_position");
  for (auto [entity, window, position, verify] : checked) {
    manager::windows::WindowApi& os = *window.bypass_change_detection();
    const Result<manager::IRect> real = os.update_frame();
    // A frame that cannot be read counts as a mismatch, so it leads to another move and uses up an
    // attempt.
    if (real && real->min == static_cast<IVec2>(*position)) {
      commands.entity(entity).remove<VerifyWindowPosition>();
      continue;
    }
    os.reposition(*position);
    // The count includes the current attempt: starting from 3, a window that never settles is
    // moved three times, and the marker goes with the third move. Starting from 0 or 1 gives one
    // move, and the test for zero keeps the unsigned count from wrapping to 255.
    const std::uint8_t left = verify->remaining;
    verify.get_mut().remaining = left > 0 ? static_cast<std::uint8_t>(left - 1) : 0;
    if (left < 2) commands.entity(entity).remove<VerifyWindowPosition>();
  }
}

}  // namespace drovik::ecs::systems
