#pragma once
// A small world for command tests: one application with eight windows over the fakes, an
// active display (and, on request, a second one), and the active strip
//   [ Single(w1) | Stack[ Single(w2), Tabs(w3, w4), Single(w5) ] | Tabs(w6, w7) | Single(w8) ]
// with w1 focused. Every window is 400x600, laid out left to right. The window manager is a
// mock; commands arrive as Event messages in a frame's Pump set, and a frame runs the PreUpdate sets and the
// command registration.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "commands/plugin.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/sets.h"
#include "ecs/window_entity.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::commands::testing {

using events::Event;
using types::commands::Command;
using types::commands::Operation;
namespace layout = ecs::layout;

inline constexpr std::uint64_t kSpace = 10;

// Messages for the next frame, written in its Pump set as the event pump writes what arrived.
struct Arriving {
  std::vector<Event> events;
};
inline void pump_arriving(world::ResMut<Arriving> arriving, world::MessageWriter<Event> writer) {
  if (arriving->events.empty()) return;
  for (Event& event : std::exchange(arriving.get_mut().events, {})) writer.write(std::move(event));
}

// The PreUpdate sets in their order, as the world model chains them.
inline void chain_dispatch_sets(world::App& app) {
  app.configure_sets(world::Schedule::PreUpdate, world::sets(ecs::PreUpdateSet::Pump, ecs::PreUpdateSet::Demux,
                                                             ecs::PreUpdateSet::Dispatch)
                                                     .chain());
}

class CommandWorld {
 public:
  struct Options {
    bool register_commands = true;
    bool second_display = false;
  };

  CommandWorld() : CommandWorld(Options{}) {}
  explicit CommandWorld(Options options) : w(app.world()) {
    app.add_message<Event>();
    app.add_message<events::InputEvent>();
    chain_dispatch_sets(app);
    w.insert_resource(Arriving{});
    app.add_systems(world::Schedule::PreUpdate, world::SystemConfigs(pump_arriving).in_set(ecs::PreUpdateSet::Pump));
    auto manager = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    window_manager = manager.get();
    w.insert_resource(manager::WindowManager(std::move(manager)));
    if (options.register_commands) app.add_plugin(register_commands);

    display = w.spawn(manager::display::Display{1, {{0, 0}, {1920, 1080}}, 25, std::nullopt, 0},
                      ecs::ActiveDisplayMarker{});
    if (options.second_display)
      other_display = w.spawn(manager::display::Display{2, {{1920, 0}, {3840, 1080}}, 25, std::nullopt, 0});
    application = w.spawn(test_support::FakeApplication::make(100, "App", "com.example.app", &app_state));
    for (manager::WindowId id = 1; id <= 8; ++id) {
      std::shared_ptr<test_support::FakeWindowState> state;
      const manager::IRect frame{{400 * (id - 1), 25}, {400 * id, 625}};
      windows.push_back(ecs::testing::spawn_window_now(
          w, test_support::FakeWindow::make(id, frame, &state), frame,
          {.width_ratio = 0.2, .layout_position = {400 * (id - 1), 0}, .application = application}));
      window_states.push_back(std::move(state));
    }
    layout::LayoutStrip row(kSpace, 0);
    row.columns = {layout::Column(layout::Single{win(1)}),
                   layout::Column(layout::Stack{{layout::StackItem(layout::Single{win(2)}),
                                                 layout::StackItem(layout::Tabs{{win(3), win(4)}}),
                                                 layout::StackItem(layout::Single{win(5)})}}),
                   layout::Column(layout::Tabs{{win(6), win(7)}}), layout::Column(layout::Single{win(8)})};
    strip = w.spawn(std::move(row), ecs::Position{}, ecs::ActiveWorkspaceMarker{}, ecs::SelectedVirtualMarker{});
    w.set_parent(strip, display);
    w.insert(win(1), ecs::FocusedMarker{});
  }

  // Window n (1 to 8).
  world::Entity win(int n) const { return windows.at(static_cast<std::size_t>(n - 1)); }
  const layout::LayoutStrip& row() const { return *w.get<layout::LayoutStrip>(strip); }

  // Commands that arrive, in order, in the next frame.
  void send(const std::vector<Command>& commands) {
    for (const Command& command : commands) send(command);
  }
  void send(const Command& command) {
    w.get_resource_mut<Arriving>()->get_mut().events.push_back(Event(Event::Command{command}));
  }
  static Command window(Operation operation) { return Command(Command::Window{std::move(operation)}); }

  void frame() { app.update(); }

  world::App app;
  world::World& w;
  test_support::MockWindowManagerApi* window_manager = nullptr;
  world::Entity display;
  world::Entity other_display;
  world::Entity application;
  world::Entity strip;
  std::vector<world::Entity> windows;
  std::vector<std::shared_ptr<test_support::FakeWindowState>> window_states;
  std::shared_ptr<test_support::FakeApplicationState> app_state;
};

}  // namespace drovik::commands::testing
