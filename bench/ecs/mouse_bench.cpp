// Focus follows mouse with the pointer moving inside the focused window, no other window under
// it, among 500 windows: every move is settled from cached frames (target under 25 us) without
// asking the window server.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/mouse/mouse.h"
#include "ecs/resources.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "support/os_fakes.h"
#include "world/app.h"
#include "world/world.h"

namespace {

using namespace drovik;
using namespace drovik::ecs;

// A window server that only counts the calls the pointer could make.
class CountingWindowManager final : public manager::WindowManagerApi {
 public:
  // The counter is borrowed, not owned: it lives in the benchmark, which reads it after the loop,
  // and must be alive whenever a counted method runs. The world owns this object, so the pointer
  // is the benchmark's way to see the calls.
  explicit CountingWindowManager(int* calls) : calls_(calls) {}
  Result<std::unique_ptr<manager::app::ApplicationApi>> new_application(const manager::process::ProcessApi&) const override {
    return fail(Error::generic("unused"));
  }
  std::vector<manager::WindowId> get_associated_windows(manager::WindowId) const override {
    // Allowed in a const method because the int pointed to changes, not the member.
    ++*calls_;
    return {};
  }
  std::vector<std::pair<manager::display::Display, std::vector<manager::SpaceId>>> present_displays() const override {
    return {};
  }
  Result<manager::DisplayId> active_display_id() const override { return fail(Error::generic("unused")); }
  Result<manager::SpaceId> active_display_space(manager::DisplayId) const override {
    return fail(Error::generic("unused"));
  }
  bool is_fullscreen_space(manager::DisplayId) const override { return false; }
  void warp_mouse(manager::IVec2) const override { ++*calls_; }
  Result<manager::ApplicationWindows> find_existing_application_windows(const manager::app::ApplicationApi&,
                                                                        std::span<const manager::SpaceId>,
                                                                        const config::Config&) const override {
    return fail(Error::generic("unused"));
  }
  Result<manager::WindowId> find_window_at_point(macos::cg::Point) const override {
    // Counted before failing, so a lookup shows up in the total even though it finds no window.
    ++*calls_;
    return fail(Error::invalid_window());
  }
  Result<std::vector<manager::WindowId>> windows_in_workspace(manager::SpaceId) const override {
    return fail(Error::generic("unused"));
  }
  bool window_is_unordered(manager::WindowId) const override { return false; }
  Result<void> quit() const override { return {}; }
  Result<std::unique_ptr<manager::ConfigWatcher>> setup_config_watcher(const std::filesystem::path&) const override {
    return fail(Error::generic("unused"));
  }
  // No cursor position is offered, so the pointer's place comes from the MouseMoved events alone.
  std::optional<macos::cg::Point> cursor_position() const override { return std::nullopt; }
  bool mouse_button_down() const override { return false; }
  void dim_windows(std::span<const manager::WindowId>, float) const override {}
  std::vector<manager::WindowId> windows_on_screen() const override { return {}; }

 private:
  int* calls_;
};

// Runs the mouse system directly, without a schedule or app.update(), so the time covers one event
// and the system that reads it. The count of window server calls is checked at the end: a fast
// result that came from asking the server would be reported as an error.
void BM_PointerMoveInsideTheFocusedWindow500(benchmark::State& state) {
  world::App app;
  world::World& w = app.world();
  app.add_message<events::InputEvent>();
  w.insert_resource(config::Config());
  w.insert_resource(FocusFollowsMouse{});
  w.insert_resource(SkipReshuffle{});
  int calls = 0;
  w.insert_resource(manager::WindowManager(std::make_unique<CountingWindowManager>(&calls)));
  manager::display::Display display;
  display.bounds = {{0, 0}, {1920, 1080}};
  // The menu bar takes the top 25, so the window frames below start at y = 25 and are 1080 - 25 =
  // 1055 high, the same height as their Bounds.
  display.menubar_height = 25;
  const world::Entity display_entity = w.spawn(display, ActiveDisplayMarker{});
  const world::Entity application = w.spawn();
  w.set_parent(application, display_entity);
  ecs::layout::LayoutStrip strip(1, 0);
  // Window i spans x from 800 * i to 800 * i + 800: window 0 covers 0 to 800, window 1 covers 800
  // to 1600, and window 499 ends at 400000. No two overlap, so a point belongs to one window at
  // most.
  for (int i = 0; i < 500; ++i) {
    // The first window fills the left of the display; the others stand off to its right.
    const manager::IRect frame{{800 * i, 25}, {800 * i + 800, 1080}};
    const world::Entity e = w.spawn(test_support::FakeWindow::make(i + 1, frame), ecs::Position{frame.min},
                                    ecs::Bounds{{800, 1055}}, ecs::WidthRatio{}, ecs::LayoutPosition{});
    w.set_parent(e, application);
    // Only the window under the pointer has the focus, so a move has no reason to shift it.
    if (i == 0) w.insert(e, ecs::FocusedMarker{});
    strip.append(e);
  }
  const world::Entity strip_entity = w.spawn(std::move(strip), ecs::Position{}, ecs::ActiveWorkspaceMarker{});
  w.set_parent(strip_entity, display_entity);
  // Registered once, outside the loop, so that registration is not timed.
  const world::SystemId id = w.register_system(ecs::mouse::mouse_moved_trigger);

  double x = 100;
  for (auto _ : state) {
    // With no app.update() to end a frame, the loop swaps the message buffers by hand, so that old
    // moves do not pile up over a long run.
    w.message_store<events::InputEvent>().swap_buffers();
    // x goes 101, 102, ..., 701 and then back to 100. With y = 500 every point lies inside window
    // 0, and two moves in a row differ, so none can be dropped as a repeat.
    x = x > 700 ? 100 : x + 1;
    w.write_message(events::InputEvent{events::Event::MouseMoved{{x, 500}, {}}});
    // A system that did not run would leave calls at 0 and pass the check below, so this stops the
    // program instead.
    if (!w.run_system(id)) std::abort();
  }
  if (calls != 0) state.SkipWithError("the window server was asked");
}
BENCHMARK(BM_PointerMoveInsideTheFocusedWindow500)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
