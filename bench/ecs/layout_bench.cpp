// The layout stage on a strip of 1,000 windows: a frame after one window's width changed (the
// whole strip is laid out and placed again; target: under 100 us), and a frame where nothing
// changed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/systems.h"
#include "manager/display/display.h"
#include "manager/windows/window.h"
#include "world/app.h"
#include "world/world.h"

namespace {

using namespace drovik;
using namespace drovik::ecs;

// Enough of a window for the layout: only its padding is read.
class BenchWindow final : public manager::windows::WindowApi {
 public:
  // The id is the only state. The setters do nothing and the getters return constants, so a window
  // call adds next to nothing to the measured layout time.
  explicit BenchWindow(manager::WindowId id) : id_(id) {}
  manager::WindowId id() const override { return id_; }
  manager::IRect frame() const override { return {}; }
  std::optional<util::AXUIWrapper> element() const override { return std::nullopt; }
  Result<std::string> title() const override { return std::string(); }
  void invalidate_title() const override {}
  Result<std::string> identifier() const override { return std::string(); }
  Result<bool> child_role() const override { return false; }
  Result<std::string> role() const override { return std::string("AXWindow"); }
  Result<std::string> subrole() const override { return std::string("AXStandardWindow"); }
  bool is_alive() const override { return true; }
  bool is_minimized() const override { return false; }
  bool is_full_screen() const override { return false; }
  void reposition(manager::IVec2) override {}
  void resize(manager::IVec2) override {}
  Result<manager::IRect> update_frame() override { return manager::IRect{}; }
  Result<void> focus_without_raise(platform::process::ProcessSerialNumber, const manager::windows::Window&,
                                   platform::process::ProcessSerialNumber) const override {
    return {};
  }
  Result<void> focus_with_raise(platform::process::ProcessSerialNumber) const override { return {}; }
  void raise_without_focus() const override {}
  Result<manager::Pid> pid() const override { return 1; }
  void set_padding(manager::windows::PaddingSide, std::int32_t) override {}
  // With no padding on either axis, a change in Bounds is the only thing that shifts the columns.
  std::int32_t horizontal_padding() const override { return 0; }
  std::int32_t vertical_padding() const override { return 0; }
  std::optional<double> border_radius() const override { return std::nullopt; }

 private:
  manager::WindowId id_;
};

// Builds the strip and runs it until it is at rest, so that a benchmark starts from a finished
// layout. The windows list keeps creation order, which is also left-to-right order, so an index
// picks a place in the strip: windows[2] is near the left end and windows.back() is the last
// column.
struct StripOfWindows {
  world::App app;
  std::vector<world::Entity> windows;

  explicit StripOfWindows(std::size_t n) {
    world::World& w = app.world();
    app.insert_resource(config::Config());
    app.add_plugin(layout::LayoutEventsPlugin{});
    manager::display::Display info;
    info.bounds = manager::IRect{{0, 0}, {1440, 900}};
    const world::Entity display = w.spawn(std::move(info));
    layout::LayoutStrip strip(1, 0);
    // The stacking branch replaces the last column, which at that point holds just windows[i - 1],
    // so no window is lost; i = 0 takes the other branch, so there is a column to replace. With n
    // = 1000 the stacks are made at i = 1, 11, ..., 991: 100 stacks of two and 800 single windows,
    // 900 columns in all.
    for (std::size_t i = 0; i < n; ++i) {
      const auto id = static_cast<manager::WindowId>(i + 1);
      const world::Entity e = w.spawn(manager::windows::Window(std::make_unique<BenchWindow>(id)), Position{},
                                      Bounds{{600, 900}}, LayoutPosition{});
      windows.push_back(e);
      // Every tenth column a stack of two, so that row heights are worked out too.
      if (i % 10 == 1)
        strip.columns.back() = layout::Stack{{layout::Single{windows[i - 1]}, layout::Single{e}}};
      else
        strip.append(e);
    }
    // The strip is moved into the world, so every column has to be in place before this line.
    const world::Entity strip_entity = w.spawn(std::move(strip), Position{});
    w.set_parent(strip_entity, display);
    // Settle.
    for (int i = 0; i < 3; ++i) app.update();
  }
};

void BM_RelayoutAfterOneWidthChange(benchmark::State& state) {
  StripOfWindows s(1000);
  world::World& w = s.app.world();
  // Matches the width set just below, so the first timed pass goes to 600 and is a real change.
  std::int32_t width = 640;
  // The change must reach the last column, or this measures nothing.
  const std::int32_t last_x = w.get<LayoutPosition>(s.windows.back())->x;
  // Window 2 is the second column, right after the stack of windows 0 and 1. Growing it from 600
  // to 640 has to push each column to its right by 40, the last one included.
  w.get_mut<Bounds>(s.windows[2])->get_mut() = Bounds{{640, 900}};
  s.app.update();
  // An error set before the loop keeps it from running, so a layout that stopped early gives no
  // figure at all.
  if (w.get<LayoutPosition>(s.windows.back())->x != last_x + 40) state.SkipWithError("the strip was not laid out");
  for (auto _ : state) {
    // Switching between 600 and 640 makes each pass a change of 40; writing the same width again
    // could be settled with less work.
    width = width == 600 ? 640 : 600;
    w.get_mut<Bounds>(s.windows[2])->get_mut() = Bounds{{width, 900}};
    s.app.update();
  }
}
BENCHMARK(BM_RelayoutAfterOneWidthChange)->Unit(benchmark::kMicrosecond);

void BM_FrameWithNothingChanged(benchmark::State& state) {
  StripOfWindows s(1000);
  // The constructor's settling frames have used up the changes from spawning, so what is left is
  // the cost of finding that there is nothing to do.
  for (auto _ : state) s.app.update();
}
BENCHMARK(BM_FrameWithNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
