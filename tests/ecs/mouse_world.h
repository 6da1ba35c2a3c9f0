#pragma once
// The focus world with the pointer systems: one application with windows A (focused) and B side
// by side in the active strip, below the 25 px menu bar of the 1920 x 1080 display. The window
// manager answers pointer lookups with `under_pointer` and records them.

#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/loader.h"
#include "ecs/mouse/mouse.h"
#include "focus_world.h"
#include "platform/modifiers.h"

namespace drovik::ecs::testing {

inline config::Config config_of(const std::string& text) {
  Result<config::InnerConfig> inner = config::load_inner_config(text);
  EXPECT_TRUE(inner.has_value()) << text;
  return inner ? config::Config(std::move(*inner)) : config::Config();
}

class PointerWorld {
 public:
  explicit PointerWorld(const std::string& options = "") : fw(config_of("[options]\n" + options)) {
    fw.app.add_plugin(mouse::MouseEventsPlugin{});
    owner = fw.application(100);
    a = fw.window(owner, 1, {{0, 25}, {800, 1080}});
    b = fw.window(owner, 2, {{800, 25}, {1600, 1080}});
    fw.edit(fw.strip).append(a.entity);
    fw.edit(fw.strip).append(b.entity);
    fw.w.insert(a.entity, FocusedMarker{});
    // The first frame reacts to A's focus; without the layout stage its marks stay, so clear
    // them and the pointer warp it asked for.
    fw.frame();
    fw.w.remove<focus::PendingFocusLayout>(a.entity);
    fw.w.remove<ReshuffleAroundMarker>(a.entity);
    a.take_calls();
    under_pointer = b.id;
    ON_CALL(*fw.wm, find_window_at_point(::testing::_)).WillByDefault([this](macos::cg::Point p) {
      lookups.push_back(p);
      return under_pointer;
    });
  }

  void move(double x, double y, platform::Modifiers modifiers = {}) {
    fw.send(events::Event::MouseMoved{{x, y}, modifiers});
  }
  void press(double x, double y) { fw.send(events::Event::MouseDown{{x, y}, {}}); }
  void release(double x, double y) { fw.send(events::Event::MouseUp{{x, y}, {}}); }
  void frame(world::Duration delta = world::Duration::zero()) { fw.frame(delta); }

  // A window of the application in no strip.
  FakeWin floating(manager::WindowId id, manager::IRect frame) { return fw.window(owner, id, frame); }

  FocusWorld fw;
  FakeApp owner;
  FakeWin a;
  FakeWin b;
  Result<manager::WindowId> under_pointer = 0;
  std::vector<macos::cg::Point> lookups;
};

}  // namespace drovik::ecs::testing
