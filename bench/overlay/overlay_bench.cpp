// The overlay systems' frames on two simulated screens, and the AppKit calls those frames make
// timed alone: the systems' own cost is the difference (target: under 20 µs for each frame).

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

#include <benchmark/benchmark.h>

#include "config/loader.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/resources.h"
#include "ecs/systems/overlays.h"
#include "ecs/timeout.h"
#include "macos/sim/desktop.h"
#include "manager/display/display.h"
#include "overlay/flash.h"
#include "overlay/overlay.h"
#include "support/os_fakes.h"
#include "support/window_manager_fake.h"
#include "world/app.h"

namespace {

using namespace drovik;
namespace cg = macos::cg;
namespace appkit = macos::appkit;

config::Config bench_config() {
  auto inner = config::load_inner_config(
      "[decorations.active.border]\nenabled = true\nwidth = 4\nradius = 8\n"
      "[decorations.inactive.dim]\ncolor = \"#000000\"\nopacity = 0.3\n");
  if (!inner) throw std::runtime_error("configuration");
  return config::Config(std::move(*inner));
}

macos::sim::DisplaySpec display_at(cg::Rect bounds) {
  macos::sim::DisplaySpec wanted;
  wanted.bounds = bounds;
  return wanted;
}

// Two screens; a world with the overlay systems, an application whose one window is focused in
// the active strip of the first screen.
struct OverlayFrame {
  OverlayFrame() : w(app.world()) {
    desktop->add_display(display_at({{0, 0}, {1920, 1080}}));
    desktop->add_display(display_at({{1920, 0}, {1440, 900}}));
    w.insert_resource(test_support::FakeWindowManager::make());
    w.insert_resource(bench_config());
    w.insert_resource(ecs::MissionControlActive{false});
    w.insert_resource(ecs::SystemTheme{false});
    w.insert_resource(world::VirtualTime(std::chrono::seconds(10)));
    ecs::systems::insert_overlay_managers(w);
    ecs::systems::register_overlay_systems(app);
    const world::Entity display =
        w.spawn(manager::display::Display{1, {{0, 0}, {1920, 1080}}, 25, std::nullopt, 0}, ecs::ActiveDisplayMarker{});
    const world::Entity application =
        w.spawn(test_support::FakeApplication::make(100, "App", "com.example.app"));
    focused = w.spawn(test_support::FakeWindow::make(1, {{100, 50}, {900, 650}}), ecs::Position{{100, 50}},
                      ecs::Bounds{{800, 600}}, ecs::FocusedMarker{});
    w.set_parent(focused, application);
    ecs::layout::LayoutStrip row(10, 0);
    row.columns = {ecs::layout::Column(ecs::layout::Single{focused})};
    const world::Entity strip = w.spawn(std::move(row), ecs::Position{}, ecs::ActiveWorkspaceMarker{});
    w.set_parent(strip, display);
    app.update();
  }

  // The focused window moves to `x`, as a layout pass would move it.
  void move_to(std::int32_t x) {
    w.get_mut<manager::windows::Window>(focused)->bypass_change_detection()->reposition({x, 50});
    w.get_mut<ecs::Position>(focused)->get_mut() = {x, 50};
  }

  macos::sim::DesktopScope desktop;
  world::App app;
  world::World& w;
  world::Entity focused;
};

// A whole frame in which only the focused window moved: the run condition fires, the first
// screen's view is replaced with the cut-out moved, the second's frame only is set again.
void BM_FrameWhereOnlyTheFocusedWindowMoved(benchmark::State& state) {
  OverlayFrame f;
  const auto* overlays = f.w.get_main_thread_resource<overlay::OverlayManager>();
  if (overlays == nullptr || overlays->windows().size() != 2) {
    state.SkipWithError("no overlay per screen");
    return;
  }
  std::int32_t x = 100;
  for (auto _ : state) {
    x = x == 100 ? 120 : 100;
    f.move_to(x);
    f.app.update();
  }
  if (overlays->windows()[0].second.cutout != cg::Rect{{static_cast<double>(x), 50}, {800, 600}})
    state.SkipWithError("the cut-out did not follow the window");
}
BENCHMARK(BM_FrameWhereOnlyTheFocusedWindowMoved);

// The AppKit calls of that frame alone: the screen list, a new view displayed on the first
// screen's window, the second's frame set without display.
void BM_OsCallsOfThatFrame(benchmark::State& state) {
  OverlayFrame f;
  const auto& windows = f.w.get_main_thread_resource<overlay::OverlayManager>()->windows();
  if (windows.size() != 2) {
    state.SkipWithError("no overlay per screen");
    return;
  }
  overlay::DimParams params = windows[0].second;
  for (auto _ : state) {
    const auto screens = appkit::screens();
    params.cutout->origin.x = params.cutout->origin.x == 100 ? 120 : 100;
    windows[0].first.set_content_view(overlay::DimView::make(screens[0].frame, params));
    windows[0].first.set_frame(screens[0].frame, true);
    windows[1].first.set_frame(screens[1].frame, false);
  }
}
BENCHMARK(BM_OsCallsOfThatFrame);

// A frame showing one flash message: a new view with the faded alpha, the frame set with display
// and the window ordered front.
void BM_FlashFrame(benchmark::State& state) {
  OverlayFrame f;
  ecs::Timeout timeout{world::Timer(std::chrono::seconds(2)), std::nullopt, nullptr};
  timeout.timer.tick(std::chrono::milliseconds(500));
  f.w.spawn(ecs::FlashMessage{"workspace 2"}, std::move(timeout));
  f.app.update();
  const auto* flash = f.w.get_main_thread_resource<overlay::FlashMessageManager>();
  if (flash == nullptr || !flash->window()) {
    state.SkipWithError("no flash window");
    return;
  }
  for (auto _ : state) f.app.update();
}
BENCHMARK(BM_FlashFrame);

// The AppKit calls of that frame alone.
void BM_OsCallsOfAFlashFrame(benchmark::State& state) {
  macos::sim::DesktopScope desktop;
  desktop->add_display(display_at({{0, 0}, {1920, 1080}}));
  const cg::Rect frame{{1660, 976}, {240, 64}};
  const appkit::Window window = overlay::make_overlay_window(frame);
  for (auto _ : state) {
    window.set_content_view(overlay::FlashMessageView::make({{0, 0}, frame.size}, "workspace 2", false, 0.75F));
    window.set_frame(frame, true);
    window.order_front();
  }
  window.release();
}
BENCHMARK(BM_OsCallsOfAFlashFrame);

}  // namespace
