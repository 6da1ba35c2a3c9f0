// The input tap in a running world: the real frame pump turns the run loop in which the tap's
// callback fires, the demultiplexer hands the gestures to the scroll systems, and the pump's
// tap check brings back a tap lost across sleep.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/loader.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/scroll/systems.h"
#include "ecs/frame_fixture.h"
#include "manager/display/display.h"
#include "sources/input/input_handler.h"
#include "support/os_fakes.h"
#include "util/debug.h"

namespace drovik::ecs::input_tap_test {
namespace {

using namespace std::chrono_literals;
using events::Event;
using macos::sim::InputFate;

constexpr const char* kConfig =
    "[bindings]\n"
    "window_focus_west = \"alt - h\"\n"
    "[swipe.gesture]\n"
    "fingers_count = 3\n";

// A display 1000 x 800 whose active strip holds four columns 600 px wide, in a world with the
// frame pump, the scroll systems and a started input handler.
class TappedWorld {
 public:
  TappedWorld() {
    Result<config::InnerConfig> inner = config::load_inner_config(kConfig);
    EXPECT_TRUE(inner.has_value());
    config::Config config(std::move(*inner));
    frames.app.insert_resource(config);
    frames.app.add_plugin(scroll::ScrollEventsPlugin{});
    world::World& w = frames.world();
    manager::display::Display info;
    info.bounds = manager::IRect{{0, 0}, {1000, 800}};
    const world::Entity display = w.spawn(std::move(info), ActiveDisplayMarker{});
    layout::LayoutStrip row(1, 0);
    for (int i = 0; i < 4; ++i)
      row.append(w.spawn(test_support::FakeWindow::make(i + 1), Position{{600 * i, 0}}, Bounds{{600, 800}},
                         LayoutPosition{{600 * i, 0}}, WidthRatio{0.6}));
    strip = w.spawn(std::move(row), Position{{0, 0}}, ActiveWorkspaceMarker{});
    w.set_parent(strip, display);

    Result<platform::Guard<platform::input::InputHandler>> started =
        platform::input::InputHandler::start(*frames.sender, config);
    EXPECT_TRUE(started.has_value());
    frames.platform().set_input_handler(std::move(*started));
    frames.frame();
    frames.events();
  }

  void frame() { frames.frame(16ms); }
  std::int32_t x() { return frames.world().get<Position>(strip)->x; }
  std::vector<InputFate> fates() {
    std::vector<InputFate> out;
    for (const auto& r : frames.desktop->input_log()) out.push_back(r.fate);
    frames.desktop->clear_input_log();
    return out;
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const Event& e : frames.events())
      if (const auto* c = e.get_if<Event::Command>()) out.push_back(util::debug_string(c->command));
    return out;
  }

  testing::Frames frames;
  world::Entity strip;
};

TEST(InputTapWorld, AThreeFingerSwipeSlidesTheStripAndNoFingerReachesTheApplication) {
  TappedWorld world;
  world.frames.desktop->swipe(3, -0.4, 8, 400);
  world.frame();
  // Fingers moving left slide the strip left, over the next frames.
  const std::int32_t first = world.x();
  for (int i = 0; i < 10; ++i) world.frame();
  EXPECT_LT(world.x(), first);
  EXPECT_LT(world.x(), 0);
  // Every event with the fingers down is swallowed; only the lift goes on.
  std::vector<InputFate> expected(9, InputFate::Swallowed);
  expected.push_back(InputFate::Delivered);
  EXPECT_EQ(world.fates(), expected);
}

TEST(InputTapWorld, AConfiguredChordArrivesAsACommandAndTheTapComesBackAfterSleep) {
  TappedWorld world;
  world.frames.desktop->press_key(0x04, 0x80020);
  world.frame();
  EXPECT_EQ(world.commands(), std::vector<std::string>{"Window(Focus(West))"});
  EXPECT_EQ(world.fates(), std::vector<InputFate>{InputFate::Swallowed});

  // Across sleep the tap's port dies silently; keys reach the application meanwhile.
  world.frames.desktop->invalidate_event_taps();
  world.frames.desktop->press_key(0x04, 0x80020);
  world.frame();
  EXPECT_TRUE(world.commands().empty());
  EXPECT_EQ(world.fates(), std::vector<InputFate>{InputFate::Bypassed});

  // The wake makes the pump check the tap in that frame, and it is rebuilt.
  world.frames.send(Event::SystemWoke{"woke"});
  world.frame();
  world.frames.desktop->press_key(0x04, 0x80020);
  world.frame();
  EXPECT_EQ(world.commands(), std::vector<std::string>{"Window(Focus(West))"});
  EXPECT_EQ(world.fates(), std::vector<InputFate>{InputFate::Swallowed});
}

}  // namespace
}  // namespace drovik::ecs::input_tap_test
