#pragma once
// A world with the world model's registration and fake windows, for the tests of the frame
// systems: one 1920 x 1080 display (active) and one active strip, a frame clock moved by hand,
// and windows whose OS calls are recorded.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/resources.h"
#include "frame_fixture.h"
#include "manager/display/display.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::testing {

struct FakeFrameWindow {
  world::Entity entity;
  std::shared_ptr<test_support::FakeWindowState> state;
};

inline config::Config animation_options(double speed, std::optional<bool> animate_resize = std::nullopt) {
  config::InnerConfig inner;
  inner.options.animation_speed = speed;
  inner.options.animate_resize = animate_resize;
  return config::Config(std::move(inner));
}

// The brightness requests a window manager was given: each call's window ids and level.
using DimCalls = std::vector<std::pair<std::vector<manager::WindowId>, float>>;

// A window manager that records its brightness requests in `calls` (which must outlive it) and
// answers everything else with defaults.
inline manager::WindowManager recording_window_manager(DimCalls& calls) {
  auto mock = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
  ON_CALL(*mock, dim_windows(::testing::_, ::testing::_))
      .WillByDefault([&calls](std::span<const manager::WindowId> ids, float level) {
        calls.emplace_back(std::vector<manager::WindowId>(ids.begin(), ids.end()), level);
      });
  return manager::WindowManager(std::move(mock));
}

class FrameWorld {
 public:
  explicit FrameWorld(config::Config config = config::Config()) : w(app.world()) {
    add_world_model(app);
    app.insert_resource(std::move(config));
    w.insert_resource(world::RealTime([this] { return clock; }));
    manager::display::Display info;
    info.id = 1;
    info.bounds = {{0, 0}, {1920, 1080}};
    display = w.spawn(std::move(info), ActiveDisplayMarker{});
    strip = w.spawn(layout::LayoutStrip(1, 0), Position{}, ActiveWorkspaceMarker{});
    w.set_parent(strip, display);
  }

  // A window whose world frame and OS frame are `frame`, not in any strip.
  FakeFrameWindow window(manager::IRect frame = {{0, 0}, {800, 600}}) {
    std::shared_ptr<test_support::FakeWindowState> state;
    manager::windows::Window os = test_support::FakeWindow::make(next_id_++, frame, &state);
    return {spawn_window_now(w, std::move(os), frame), state};
  }

  layout::LayoutStrip& edit_strip() { return w.get_mut<layout::LayoutStrip>(strip)->get_mut(); }

  // One frame after moving the frame clock by `delta`.
  void frame(world::Duration delta = world::Duration::zero()) {
    clock += delta;
    app.update();
  }

  IVec2 position(world::Entity e) const { return *w.get<Position>(e); }
  IVec2 bounds(world::Entity e) const { return *w.get<Bounds>(e); }
  void set_position(world::Entity e, IVec2 v) { static_cast<IVec2&>(w.get_mut<Position>(e)->get_mut()) = v; }
  void set_bounds(world::Entity e, IVec2 v) { static_cast<IVec2&>(w.get_mut<Bounds>(e)->get_mut()) = v; }

  world::App app;
  world::World& w;
  world::Entity display;
  world::Entity strip;
  world::Instant clock{};

 private:
  manager::WindowId next_id_ = 1;
};

}  // namespace drovik::ecs::testing
