// The cost of the commands' dispatch rule: every command handler reads every Event message of
// the frame through its own reader. The world holds the command registration and, for the
// handlers other modules add to the same groups, stand-ins that take their commands with the
// same helper, so all 22 handlers of the two groups read the messages. A stand-in pump writes
// the frame's messages, as the event pump does.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/dispatch.h"
#include "commands/plugin.h"
#include "ecs/sets.h"
#include "events/event.h"
#include "events/sender.h"
#include "macos/sim/desktop.h"
#include "manager/window_manager.h"
#include "manager/window_manager_os.h"
#include "platform/waker.h"
#include "util/channel.h"
#include "world/app.h"
#include "world/system.h"

namespace {

using namespace drovik;
using commands::Command;
using commands::HandlerInbox;
using commands::Operation;
using events::Event;

// The messages the stand-in pump writes every frame.
struct Batch {
  std::vector<Event> events;
};

void pump_batch(world::Res<Batch> batch, world::MessageWriter<Event> writer) {
  for (const Event& event : batch->events) writer.write(Event(event));
}

// A handler of another module, reduced to taking its commands.
template <commands::CommandMatcher Matches>
void stand_in(world::MessageReader<Event> events, HandlerInbox inbox) {
  if (auto command = commands::next_command(events, inbox, Matches)) benchmark::DoNotOptimize(command);
}

template <commands::CommandMatcher Matches>
world::SystemConfigs handler() {
  return world::SystemConfigs(stand_in<Matches>);
}

// The 19 handlers of the two groups that other modules build, each owning its commands.
void add_stand_ins(world::App& app) {
  using namespace commands;
  using O = Operation;
  app.add_systems(
      world::Schedule::PreUpdate,
      world::systems(handler<is_command<Command::Mouse>>(), handler<is_operation<O::Resize, O::SetWidth>>(),
                     handler<is_operation<O::ResizeVertical>>(), handler<is_operation<O::Center>>(),
                     handler<is_operation<O::FullWidth>>(), handler<is_operation<O::ToNextDisplay>>(),
                     handler<is_operation<O::Equalize>>(), handler<is_operation<O::Balance>>(),
                     handler<is_operation<O::Manage>>(), handler<is_operation<O::Stack>>(),
                     handler<is_operation<O::Focus>>(), handler<is_operation<O::FocusUnmanaged>>(),
                     handler<is_operation<O::FocusManaged>>(), handler<is_operation<O::RaiseFloating>>(),
                     handler<is_operation<O::ToggleFloatingLayer>>(), handler<is_operation<O::Swap>>(),
                     handler<is_operation<O::Snap>>())
          .in_set(ecs::PreUpdateSet::Dispatch));
  app.add_systems(world::Schedule::PreUpdate,
                  world::systems(handler<is_operation<O::CopyRule>>(), handler<is_operation<O::ToggleTabbedDisplay>>())
                      .in_set(ecs::PreUpdateSet::Dispatch));
}

// Window reports of the kinds a busy desktop sends, none of them a command.
std::vector<Event> other_events(std::size_t count) {
  std::vector<Event> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::int32_t>(i % 40 + 1);
    switch (i % 3) {
      case 0: out.emplace_back(Event::WindowMoved{id}); break;
      case 1: out.emplace_back(Event::WindowResized{id}); break;
      default: out.emplace_back(Event::WindowTitleChanged{id}); break;
    }
  }
  return out;
}

// The frame's world, with the simulated desktop's window manager (the quit handler needs one).
struct DispatchWorld {
  DispatchWorld(bool with_handlers, std::size_t messages);

  macos::sim::DesktopScope desktop;
  world::App app;
};

DispatchWorld::DispatchWorld(bool with_handlers, std::size_t messages) {
  app.add_message<Event>();
  // The resize-intent cancel, registered with the commands, also reads pointer events.
  app.add_message<events::InputEvent>();
  app.configure_sets(world::Schedule::PreUpdate,
                     world::sets(ecs::PreUpdateSet::Pump, ecs::PreUpdateSet::Demux, ecs::PreUpdateSet::Dispatch).chain());
  app.world().insert_resource(Batch{other_events(messages)});
  auto [tx, rx] = util::channel<Event>();
  app.world().insert_main_thread_resource(std::move(rx));
  const events::EventSender sender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
  app.world().insert_resource(manager::WindowManager(manager::WindowManagerOS::create(sender).value()));
  app.add_systems(world::Schedule::PreUpdate, world::SystemConfigs(pump_batch).in_set(ecs::PreUpdateSet::Pump));
  if (with_handlers) {
    app.add_plugin(commands::register_commands);
    add_stand_ins(app);
  }
  for (int i = 0; i < 3; ++i) app.update();
}

// Arg: the messages per frame.
void BM_DispatchFrame(benchmark::State& state) {
  DispatchWorld world(true, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) world.app.update();
}
BENCHMARK(BM_DispatchFrame)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond);

// The same frames without any handler: what the pump and the frame itself cost.
void BM_FrameWithoutHandlers(benchmark::State& state) {
  DispatchWorld world(false, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) world.app.update();
}
BENCHMARK(BM_FrameWithoutHandlers)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
