// Script calls on the window-set object over a 500-window set: a query that builds a table per
// window, and one edit. Targets: ws:windows() under 1 ms, an edit under 20 us (lists are shared,
// not copied).
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "lua_runtime/call.h"
#include "lua_runtime/state.h"
#include "types/windowset_lua/windowset_lua.h"

namespace drovik::types::windowset_lua::windowset_bench {
namespace {

using windowset::ColumnSet;
using windowset::DisplaySet;
using windowset::WindowRec;
using windowset::WindowSet;
using windowset::WorkspaceSet;

// 500 windows on two displays of five rows each, ten columns of ten windows a row, and the first
// window focused.
WindowSet big_set() {
  std::vector<DisplaySet> displays;
  std::int32_t id = 0;
  for (std::uint32_t d = 0; d < 2; ++d) {
    std::vector<WorkspaceSet> rows;
    for (std::uint32_t r = 0; r < 5; ++r) {
      std::vector<ColumnSet> columns;
      for (int c = 0; c < 5; ++c) {
        std::vector<WindowRec> windows;
        for (int w = 0; w < 10; ++w) {
          WindowRec rec;
          rec.id = ++id;
          rec.app_name = "Terminal";
          rec.bundle_id = "com.apple.Terminal";
          rec.title = "window " + std::to_string(id);
          rec.role = "AXWindow";
          rec.subrole = "AXStandardWindow";
          rec.frame = windowset::Frame{0, 25, 960, 875};
          rec.managed = true;
          rec.focused = id == 1;
          windows.push_back(std::move(rec));
        }
        columns.push_back(ColumnSet{windowset::ColumnKind::Stack, 0.5, 0, std::move(windows)});
      }
      rows.push_back(WorkspaceSet{r + 1, 100 + r, r == 0, std::move(columns), {}});
    }
    displays.push_back(DisplaySet{d + 1, windowset::Frame{0, 0, 1920, 1080}, d == 0, std::move(rows)});
  }
  WindowSet set;
  set.displays = std::move(displays);
  set.focused = 1;
  return set;
}

// Runs the Lua expression, with the set as `ws`, once per iteration.
void run(benchmark::State& state, const std::string& expr) {
  auto opened = lua::runtime::State::open();
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  lua_State* L = opened->get();
  // A closure over the set: the function, then the set as its argument.
  if (!lua::runtime::load(L, "local ws = ...; return function() return " + expr + " end", "=bench") ||
      !create(L, big_set()) || !lua::runtime::call(L, 1, 1)) {
    state.SkipWithError("setting up failed");
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    if (!lua::runtime::call(L, 0, 1)) {
      state.SkipWithError(expr.c_str());
      return;
    }
    lua_pop(L, 1);
  }
}

void BM_Windows(benchmark::State& state) { run(state, "ws:windows()"); }
BENCHMARK(BM_Windows)->Unit(benchmark::kMicrosecond);

// The focus edit writes the flags of two windows, in two columns of one row.
void BM_FocusEdit(benchmark::State& state) { run(state, "ws:focus(250)"); }
BENCHMARK(BM_FocusEdit)->Unit(benchmark::kMicrosecond);

// The float edit with a frame table: two recorded operations and a record moved.
void BM_FloatEdit(benchmark::State& state) { run(state, "ws:float(250, {x = 0.1, y = 0.1, width = 0.5, height = 0.5})"); }
BENCHMARK(BM_FloatEdit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace drovik::types::windowset_lua::windowset_bench
