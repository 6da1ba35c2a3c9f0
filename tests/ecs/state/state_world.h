#pragma once
// A world for reading the arrangement back out: displays, rows (strips) of native spaces, and
// windows of one application over the fakes, laid out by their Position and Bounds. The window
// manager is a mock and the simulated desktop's clocks stand still at 1'700'000'000 s.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/state/query.h"
#include "ecs/window_entity.h"
#include "macos/sim/desktop.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"
#include "types/state.h"
#include "types/windowset/window_set.h"
#include "util/debug.h"
#include "world/world.h"

namespace drovik::types::state {
inline void PrintTo(const QueryState& s, std::ostream* os) { *os << util::debug_string(s); }
}  // namespace drovik::types::state
namespace drovik::types::windowset {
inline void PrintTo(const WindowSet& s, std::ostream* os) { *os << util::debug_string(s); }
}  // namespace drovik::types::windowset

namespace drovik::ecs::state::testing {

using namespace std::chrono_literals;
using world::Entity;

inline constexpr std::uint64_t kWallSeconds = 1'700'000'000;

struct StateWorld {
  explicit StateWorld(config::Config config = config::Config()) {
    desktop->use_manual_clock(1000s, std::chrono::seconds(kWallSeconds));
    w.insert_resource(std::move(config));
    auto owned = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    manager = owned.get();
    w.insert_resource(manager::WindowManager(std::move(owned)));
    app = w.spawn(test_support::FakeApplication::make(100, "Notes", "test.Notes", &app_state));
  }

  Entity display(std::uint32_t id, manager::IRect bounds, bool active = false, std::int32_t menubar = 25,
                 std::int32_t notch = 0) {
    manager::display::Display d;
    d.id = id;
    d.bounds = bounds;
    d.menubar_height = menubar;
    d.notch_height = notch;
    const Entity e = w.spawn(d);
    if (active) w.insert(e, ActiveDisplayMarker{});
    return e;
  }

  // A window of the application at (x, y) of size (width, height), with the layout components.
  Entity window(manager::WindowId id, manager::IRect frame, std::optional<Unmanaged> unmanaged = std::nullopt,
                std::string title = "") {
    std::shared_ptr<test_support::FakeWindowState> state;
    const Entity e =
        ecs::testing::spawn_window_now(w, test_support::FakeWindow::make(id, frame, &state), frame,
                                       {.width_ratio = 0.5, .layout_position = {frame.min.x, 0}, .application = app});
    state->title = std::move(title);
    if (unmanaged) w.insert(e, *unmanaged);
    return e;
  }

  Entity strip(std::uint64_t space, std::uint32_t row, std::optional<Entity> on_display,
               std::vector<layout::Column> columns = {}, bool active = false, bool selected = false) {
    layout::LayoutStrip s{.id = space, .virtual_index = row};
    for (auto& c : columns) s.columns.push_back(std::move(c));
    const Entity e = w.spawn(std::move(s));
    if (on_display) w.set_parent(e, *on_display);
    if (active) w.insert(e, ActiveWorkspaceMarker{});
    if (selected) w.insert(e, SelectedVirtualMarker{});
    return e;
  }

  void focus(Entity e) { w.insert(e, FocusedMarker{}); }

  types::state::QueryState extract() {
    types::state::QueryState out;
    run([&](const QueryStateParams& p) { out = p.extract(); });
    return out;
  }
  types::windowset::WindowSet window_set() {
    types::windowset::WindowSet out;
    run([&](const QueryStateParams& p) { out = p.extract_window_set(); });
    return out;
  }
  void run(const std::function<void(const QueryStateParams&)>& body) {
    bool ran = false;
    const world::SystemId id = w.register_system([&](QueryStateParams p) {
      body(p);
      ran = true;
    });
    EXPECT_TRUE(w.run_system(id).has_value());
    (void)w.unregister_system(id);
    EXPECT_TRUE(ran) << "the parameter could not be supplied";
  }

  // What the fixture's application shows of a window.
  static types::state::WindowState shown(std::int32_t id, std::optional<manager::IRect> frame,
                                         std::optional<std::uint32_t> display, bool visible,
                                         std::optional<std::uint64_t> column) {
    types::state::WindowState s;
    s.window_id = id;
    s.bundle_id = "test.Notes";
    s.app_name = "Notes";
    s.role = "AXWindow";
    s.subrole = "AXStandardWindow";
    if (frame) s.frame = types::state::Frame{frame->min.x, frame->min.y, frame->width(), frame->height()};
    s.display_id = display;
    s.visible = visible;
    s.column = column;
    return s;
  }

  macos::sim::DesktopScope desktop;
  world::World w;
  test_support::MockWindowManagerApi* manager = nullptr;
  std::shared_ptr<test_support::FakeApplicationState> app_state;
  Entity app;
};

}  // namespace drovik::ecs::state::testing
