#pragma once
// A world model on the simulated desktop for the frame tests: the event channel and its waker,
// the run-loop owner, the world model's plugins, a manual desktop clock (run-loop waits then
// return at once, having moved the clock by exactly the time waited) and a frame clock the test
// moves by hand.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/plugin.h"
#include "events/event.h"
#include "events/sender.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "manager/window_manager_os.h"
#include "platform/waker.h"
#include "sources/callbacks.h"
#include "support/bounded_wait.h"
#include "util/channel.h"
#include "window_entity.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::testing {

using namespace std::chrono_literals;

// Wall-clock seconds of the OS's date reference: with the manual wall clock there, dates near
// "now" keep their nanoseconds exactly.
inline constexpr std::chrono::seconds kDateReference{978'307'200};

struct Channel {
  events::EventSender sender;
  events::EventReceiver receiver;
};

inline Channel open_channel(std::shared_ptr<platform::EventLoopWaker> waker) {
  auto [tx, rx] = util::channel<events::Event>();
  return Channel{events::EventSender{std::move(tx), std::move(waker)}, std::move(rx)};
}

// The world model's plugins on an App that has the Event message.
inline void add_world_model(world::App& app) {
  app.add_message<events::Event>();
  app.add_plugin(register_systems);
  app.add_plugin(register_window_lifecycle);
  app.add_plugin(register_triggers{});
}

class Frames {
 public:
  // On the desktop described, when one is given; else on an empty one.
  explicit Frames(bool with_platform = true, const macos::sim::DesktopDescription* description = nullptr)
      : desktop(description != nullptr ? macos::sim::DesktopScope(*description) : macos::sim::DesktopScope()) {
    desktop->use_manual_clock(1000s, kDateReference);
    add_world_model(app);
    app.world().insert_resource(world::RealTime([this] { return frame_clock; }));
    if (with_platform) {
      Channel channel = open_channel(waker);
      sender = std::make_unique<events::EventSender>(channel.sender);
      app.world().insert_main_thread_resource(std::move(channel.receiver));
      app.world().insert_main_thread_resource(platform::PlatformCallbacks::create(std::move(channel.sender)));
    }
  }

  // Runs one frame after moving the frame clock by `delta`; returns how long the event pump
  // waited in the run loop, in whole microseconds.
  std::chrono::microseconds frame(world::Duration delta = world::Duration::zero()) {
    frame_clock += delta;
    const auto before = desktop->monotonic_now();
    app.update();
    const double waited = std::chrono::duration<double, std::micro>(desktop->monotonic_now() - before).count();
    return std::chrono::microseconds(std::llround(waited));
  }

  // The Event messages written since the last call.
  std::vector<events::Event> events() { return read<events::Event>(event_cursor); }
  std::vector<events::InputEvent> inputs() { return read<events::InputEvent>(input_cursor); }
  // How many exit requests were written since the last call.
  std::size_t exits() { return read<world::AppExit>(exit_cursor).size(); }

  void send(events::Event event) { ASSERT_TRUE(sender->send(std::move(event))); }

  // The real window manager on this desktop, sending on `sender`. Its resolver thread may still
  // hold the desktop's elements after the world is gone; the desktop waits for it.
  std::unique_ptr<manager::WindowManagerOS> window_manager_os() {
    std::unique_ptr<manager::WindowManagerOS> os = manager::WindowManagerOS::create(*sender).value();
    threads.add(os->resolver_finished());
    return os;
  }

  world::World& world() { return app.world(); }
  platform::PlatformCallbacks& platform() { return *world().get_main_thread_resource<platform::PlatformCallbacks>(); }

  macos::sim::DesktopScope desktop;
  // After the desktop, so that it goes before it and after the world.
  test_support::AwaitThreads threads;
  std::shared_ptr<platform::EventLoopWaker> waker = std::make_shared<platform::EventLoopWaker>();
  std::unique_ptr<events::EventSender> sender;
  world::App app;
  world::Instant frame_clock{};

 private:
  template <class M>
  std::vector<M> read(std::uint64_t& cursor) {
    world::MessageCursor<M> reader(world().message_store<M>(), cursor);
    std::vector<M> out;
    while (const M* m = reader.next()) out.push_back(*m);
    return out;
  }

  std::uint64_t event_cursor = 0;
  std::uint64_t input_cursor = 0;
  std::uint64_t exit_cursor = 0;
};

}  // namespace drovik::ecs::testing
