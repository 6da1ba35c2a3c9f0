// The frame systems against the simulated desktop, through the real window objects and the
// layout stage: one display, one active strip of three windows of one application. The commit
// runs on the compute pool, so these tests also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/systems.h"
#include "events/event.h"
#include "ecs/frame_fixture.h"
#include "ecs/frame_world.h"
#include "macos/accessibility.h"
#include "macos/sim/desktop.h"
#include "manager/display/display.h"
#include "manager/os_util/ax.h"
#include "manager/windows/enhanced_ui.h"
#include "manager/windows/window_os.h"

namespace drovik::ecs::frame_desktop_thread_test {
namespace {

using namespace std::chrono_literals;
namespace cg = macos::cg;
namespace sim = macos::sim;
using manager::IRect;

// The display is 1440 x 900 with a 24 px menu bar: windows are laid out 876 px tall from y 24.
constexpr std::int32_t kTop = 24;
constexpr std::int32_t kHeight = 876;

IRect rect_of(const cg::Rect& r) {
  return {{static_cast<std::int32_t>(r.origin.x), static_cast<std::int32_t>(r.origin.y)},
          {static_cast<std::int32_t>(r.origin.x + r.size.width), static_cast<std::int32_t>(r.origin.y + r.size.height)}};
}

class DesktopStrip {
 public:
  // Three windows of these widths, opened elsewhere and given one column each.
  explicit DesktopStrip(std::array<std::int32_t, 3> widths = {500, 600, 700}) {
    sim::DisplaySpec screen;
    screen.bounds = {{0, 0}, {1440, 900}};
    const cg::DirectDisplayId display_id = frames.desktop->add_display(screen);
    sim::ApplicationSpec wanted;
    wanted.name = "Editor";
    pid = frames.desktop->launch_application(wanted);

    frames.app.insert_resource(config::Config());
    frames.app.add_plugin(layout::LayoutEventsPlugin{});
    world::World& w = frames.world();
    manager::display::Display info;
    info.id = display_id;
    info.bounds = {{0, 0}, {1440, 900}};
    info.menubar_height = kTop;
    const world::Entity display = w.spawn(std::move(info), ActiveDisplayMarker{});
    // Shown rows stand below the menu bar.
    strip = w.spawn(layout::LayoutStrip(1, 0), Position{{0, kTop}}, ActiveWorkspaceMarker{});
    w.set_parent(strip, display);

    for (std::size_t i = 0; i < widths.size(); ++i) {
      sim::WindowSpec window;
      window.title = "doc " + std::to_string(i);
      const double offset = 40.0 * static_cast<double>(i);
      window.frame = {{100 + offset, 100 + offset}, {static_cast<double>(widths[i]), 500}};
      ids[i] = static_cast<manager::WindowId>(frames.desktop->open_window(pid, window));
    }
    const util::AXUIWrapper app = util::AXUIWrapper::from_ptr(macos::ax::create_application(pid)).value();
    const std::vector<util::AXUIWrapper> elements = app.windows().value();
    for (const util::AXUIWrapper& element : elements) {
      auto os = manager::windows::WindowOS::create(element).value();
      const IRect frame = os->update_frame().value();
      const auto slot = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), os->id()) - ids.begin());
      EXPECT_LT(slot, ids.size());
      windows[slot] = testing::spawn_window_now(w, manager::windows::Window(std::move(os)), frame);
    }
    edit_strip().columns = {layout::Single{windows[0]}, layout::Single{windows[1]}, layout::Single{windows[2]}};
  }
  // Moved windows make the application's enhanced-interface state; the next desktop hands the
  // pid out again.
  ~DesktopStrip() { manager::windows::ENHANCED_UI_STATES.remove(pid); }
  DesktopStrip(const DesktopStrip&) = delete;
  DesktopStrip& operator=(const DesktopStrip&) = delete;

  layout::LayoutStrip& edit_strip() { return frames.world().get_mut<layout::LayoutStrip>(strip)->get_mut(); }

  IRect on_screen(std::size_t i) { return rect_of(frames.desktop->window(cg_id(i))->frame); }
  cg::WindowId cg_id(std::size_t i) const { return static_cast<cg::WindowId>(ids[i]); }
  IRect in_world(std::size_t i) {
    const IVec2 p = *frames.world().get<Position>(windows[i]);
    const IVec2 b = *frames.world().get<Bounds>(windows[i]);
    return {p, {p.x + b.x, p.y + b.y}};
  }
  // Every window stands where the world wants it.
  void expect_in_place() {
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(on_screen(i), in_world(i)) << "window " << i;
  }

  // The position or size writes asked of window i since the call log was last cleared.
  std::vector<sim::CallRecord> writes(std::size_t i, std::string_view attribute) {
    std::vector<sim::CallRecord> out;
    for (const sim::CallRecord& r : frames.desktop->call_log(sim::Call::SetAttributeValue)) {
      if (r.subject == ids[i] && r.name == attribute) out.push_back(r);
    }
    return out;
  }
  std::size_t all_writes() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) n += writes(i, "AXPosition").size() + writes(i, "AXSize").size();
    return n;
  }
  // From now on window i answers as `edit` makes it.
  template <class F>
  void behave(std::size_t i, F edit) {
    sim::WindowBehaviour behaviour;
    edit(behaviour);
    frames.desktop->set_window_behaviour(cg_id(i), std::move(behaviour));
  }

  // Lays the strip out and puts the windows in place, then forgets the calls that took.
  void settle() {
    frames.frame(16ms);
    frames.frame(16ms);
    frames.desktop->clear_call_log();
  }

  testing::Frames frames;
  sim::Pid pid = 0;
  world::Entity strip;
  std::array<manager::WindowId, 3> ids{};
  std::array<world::Entity, 3> windows{};
};

TEST(FrameDesktop, WindowsTakeTheirLayoutFramesInTheFrameTheyChange) {
  DesktopStrip d;
  d.frames.frame(16ms);
  EXPECT_EQ(d.on_screen(0), (IRect{{0, kTop}, {500, kTop + kHeight}}));
  EXPECT_EQ(d.on_screen(1), (IRect{{500, kTop}, {1100, kTop + kHeight}}));
  EXPECT_EQ(d.on_screen(2), (IRect{{1100, kTop}, {1800, kTop + kHeight}}));
  d.expect_in_place();
  EXPECT_DOUBLE_EQ(d.frames.world().get<WidthRatio>(d.windows[1])->value, 600.0 / 1440.0);
  d.frames.desktop->clear_call_log();
  d.frames.frame(16ms);
  EXPECT_EQ(d.all_writes(), 0u) << "a settled layout sends nothing";

  // A scroll, a new width and a new column order, all seen in one frame.
  static_cast<IVec2&>(d.frames.world().get_mut<Position>(d.strip)->get_mut()) = {-200, kTop};
  d.frames.world().insert(d.windows[0], ResizeMarker{{400, kHeight}});
  std::swap(d.edit_strip().columns[1], d.edit_strip().columns[2]);
  d.frames.frame(16ms);
  EXPECT_EQ(d.on_screen(0), (IRect{{-200, kTop}, {200, kTop + kHeight}}));
  EXPECT_EQ(d.on_screen(2), (IRect{{200, kTop}, {900, kTop + kHeight}}));
  EXPECT_EQ(d.on_screen(1), (IRect{{900, kTop}, {1500, kTop + kHeight}}));
  d.expect_in_place();
  EXPECT_EQ(d.writes(0, "AXSize").size(), 1u);
  EXPECT_TRUE(d.writes(1, "AXSize").empty());
}

TEST(FrameDesktop, ARefusedResizeLeavesBoundsAtTheRealSize) {
  DesktopStrip d;
  d.settle();
  d.behave(1, [](sim::WindowBehaviour& b) { b.refuse_resizes = true; });
  d.frames.world().insert(d.windows[1], ResizeMarker{{800, kHeight}});
  d.frames.frame(16ms);
  EXPECT_EQ(d.on_screen(1).size(), (IVec2{600, kHeight}));
  // The next frame reads the size back and lays the strip out around it.
  d.frames.frame(16ms);
  EXPECT_EQ(*d.frames.world().get<Bounds>(d.windows[1]), (IVec2{600, kHeight}));
  EXPECT_EQ(d.on_screen(2).min, (IVec2{1100, kTop}));
  d.expect_in_place();
  // Once the second has passed the column settles on what it has; nothing is asked again.
  d.frames.desktop->clear_call_log();
  d.frames.frame(1100ms);
  d.frames.frame(16ms);
  EXPECT_FALSE(d.frames.world().has<AwaitResize>(d.windows[1]));
  EXPECT_TRUE(d.writes(1, "AXSize").empty());
  d.expect_in_place();
}

TEST(FrameDesktop, AWidthGrantedInStagesIsResizedFromFurtherLeft) {
  DesktopStrip d;
  d.settle();
  d.behave(1, [](sim::WindowBehaviour& b) { b.width_grants = {650, 700}; });
  d.frames.world().insert(d.windows[1], ResizeMarker{{800, kHeight}});
  d.frames.frame(16ms);
  EXPECT_EQ(d.on_screen(1), (IRect{{500, kTop}, {1300, kTop + kHeight}}));
  // Asked three times, the two later ones from an origin that leaves room for the full width.
  EXPECT_EQ(d.writes(1, "AXSize").size(), 3u);
  std::vector<double> staging;
  for (const sim::CallRecord& r : d.writes(1, "AXPosition")) {
    cg::Point p;
    ASSERT_TRUE(macos::ax::value_get_value(r.value, p));
    staging.push_back(p.x);
  }
  EXPECT_EQ(staging, (std::vector<double>{350, 250, 500}));
  d.frames.frame(16ms);
  EXPECT_EQ(*d.frames.world().get<Bounds>(d.windows[1]), (IVec2{800, kHeight}));
  d.expect_in_place();
}

TEST(FrameDesktop, AnIgnoredMoveIsSentThreeTimesMoreThenLeft) {
  DesktopStrip d;
  d.settle();
  d.behave(2, [](sim::WindowBehaviour& b) { b.ignore_moves = true; });
  static_cast<IVec2&>(d.frames.world().get_mut<Position>(d.strip)->get_mut()) = {-300, kTop};
  d.frames.world().insert(d.windows[2], VerifyWindowPosition{3});
  for (int frame = 0; frame < 5; ++frame) d.frames.frame(16ms);
  EXPECT_EQ(d.writes(2, "AXPosition").size(), 4u) << "the commit, then three checks";
  EXPECT_EQ(d.writes(1, "AXPosition").size(), 1u);
  EXPECT_FALSE(d.frames.world().has<VerifyWindowPosition>(d.windows[2]));
  EXPECT_EQ(*d.frames.world().get<Position>(d.windows[2]), (IVec2{800, kTop}));
  EXPECT_EQ(d.on_screen(2).min, (IVec2{1100, kTop}));
}

TEST(FrameDesktop, TheUsersDragsAreAdoptedWithoutBeingSentBack) {
  DesktopStrip d;
  d.settle();
  // The user drags the first window by its title bar.
  d.frames.desktop->move_window(d.cg_id(0), {60, 80});
  d.frames.send(events::Event::WindowMoved{d.ids[0]});
  d.frames.frame(16ms);
  EXPECT_EQ(*d.frames.world().get<Position>(d.windows[0]), (IVec2{60, 80}));
  EXPECT_EQ(d.on_screen(0).min, (IVec2{60, 80}));
  EXPECT_EQ(d.all_writes(), 0u);

  // The user widens the second window by 100 px on its left: the columns left of its right edge
  // shift with it, the one to its right stays.
  d.frames.desktop->move_window(d.cg_id(1), {400, kTop});
  d.frames.desktop->resize_window(d.cg_id(1), {700, kHeight});
  d.frames.send(events::Event::WindowResized{d.ids[1]});
  d.frames.frame(16ms);
  EXPECT_EQ(d.on_screen(1), (IRect{{400, kTop}, {1100, kTop + kHeight}}));
  EXPECT_EQ(d.on_screen(2).min, (IVec2{1100, kTop}));
  EXPECT_EQ(*d.frames.world().get<Position>(d.strip), (IVec2{-100, kTop}));
  EXPECT_TRUE(d.writes(1, "AXSize").empty());
  d.expect_in_place();
}

TEST(FrameDesktop, ExitUndimsAndCentresTheWindowsOnTheDisplay) {
  DesktopStrip d;
  testing::DimCalls dims;
  d.frames.world().insert_resource(testing::recording_window_manager(dims));
  d.settle();
  const std::array<IRect, 3> before{d.in_world(0), d.in_world(1), d.in_world(2)};
  d.frames.send(events::Event::Exit{});
  d.frames.frame(16ms);
  EXPECT_EQ(d.frames.exits(), 1u);
  ASSERT_EQ(dims.size(), 1u);
  std::vector<manager::WindowId> undimmed = dims[0].first;
  std::sort(undimmed.begin(), undimmed.end());
  EXPECT_EQ(undimmed, (std::vector<manager::WindowId>(d.ids.begin(), d.ids.end())));
  EXPECT_EQ(dims[0].second, 0.0f);
  // Centred below the menu bar; the third one stood past the display's edge.
  EXPECT_EQ(d.on_screen(0), (IRect{{470, kTop}, {970, kTop + kHeight}}));
  EXPECT_EQ(d.on_screen(1), (IRect{{420, kTop}, {1020, kTop + kHeight}}));
  EXPECT_EQ(d.on_screen(2), (IRect{{370, kTop}, {1070, kTop + kHeight}}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(d.in_world(i), before[i]) << "window " << i;
  EXPECT_TRUE(d.writes(0, "AXSize").empty());
}

}  // namespace
}  // namespace drovik::ecs::frame_desktop_thread_test
