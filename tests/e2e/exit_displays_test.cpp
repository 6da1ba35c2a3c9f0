// Quitting leaves every window on its own display: the windows of display 2's rows that wait out
// of view, in its bottom-right corner or past its right edge, are put back on display 2, so the
// desktop keeps them on its space and a second start finds every row as it was. The second start
// runs on the desktop as the first one left it (its windows' frames and spaces at exit).

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

namespace drovik::e2e::exit_displays_test {
namespace {

using nlohmann::json;

// Display 1 (1920 x 1080, spaces 1 and 2) with Terminal's 101 and 102 on space 1; display 2 on
// its right (1440 x 900, space 3) with Safari's 201-203, each `width` wide. Both have a 24 px
// menu bar; Terminal is in front.
json first_desktop(int width) {
  json second = json::array();
  for (const int id : {201, 202, 203})
    second.push_back({{"id", id},
                      {"title", "page " + std::to_string(id)},
                      {"frame", {2000 + 50 * (id - 201), 80, width, 500}},
                      {"space", 3}});
  return {
      {"displays",
       {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"menu_bar_height", 24}, {"spaces", {1, 2}}, {"current_space", 1}},
        {{"id", 2}, {"bounds", {1920, 0, 1440, 900}}, {"menu_bar_height", 24}, {"spaces", {3}}, {"current_space", 3}}}},
      {"applications",
       {{{"pid", 501},
         {"name", "Terminal"},
         {"bundle_id", "com.apple.Terminal"},
         {"windows",
          {{{"id", 101}, {"title", "one"}, {"frame", {40, 60, 600, 600}}, {"space", 1}},
           {{"id", 102}, {"title", "two"}, {"frame", {300, 100, 600, 600}}, {"space", 1}}}}},
        {{"pid", 502}, {"name", "Safari"}, {"bundle_id", "com.apple.Safari"}, {"windows", second}}}},
      {"frontmost", 501},
      {"pointer", {960, 540}}};
}

// The desktop `before` with each window's frame and space as the exit snapshot `windows` has them.
json as_left(json before, const json& windows) {
  for (auto& application : before["applications"])
    for (auto& w : application["windows"])
      for (const json& left : windows)
        if (left["id"] == w["id"]) {
          w["frame"] = left["frame"];
          w["space"] = left["space"];
        }
  return before;
}

// Every row the daemon keeps, by space and row number: its windows in strip order; and the row
// shown of each space.
struct Rows {
  std::map<std::uint64_t, std::map<int, std::vector<int>>> windows;
  std::map<std::uint64_t, int> shown;
  friend bool operator==(const Rows&, const Rows&) = default;
};

std::string describe(const Rows& rows) {
  // Appended bit by bit: GCC 12 warns falsely on "text" + std::to_string(...).
  std::string text;
  for (const auto& [space, numbered] : rows.windows) {
    text += "space ";
    text += std::to_string(space);
    text += " shows row ";
    text += std::to_string(rows.shown.contains(space) ? rows.shown.at(space) : 0);
    text += ":";
    for (const auto& [number, ids] : numbered) {
      text += " row ";
      text += std::to_string(number);
      text += " [";
      for (const int id : ids) {
        text += " ";
        text += std::to_string(id);
      }
      text += " ]";
    }
    text += "\n";
  }
  return text;
}

class ExitDisplaysE2E : public SuiteE2E {
 protected:
  void SetUp() override {
    write_config(
        "default_workspaces = 2\n\n[options]\nsliver_width = 5\n\n[padding]\ntop = 8\nbottom = 8\nleft = 8\n"
        "right = 8\n");
  }

  fs::path exit_windows() const { return d.root() / "exit-windows.json"; }

  // Starts on `desktop`, written to a file of the corner, the exit snapshot asked for.
  void start_desktop(const json& desktop, std::size_t shown) {
    const fs::path file = d.root() / "desktop.json";
    std::ofstream(file) << desktop.dump(2);
    start_on(file, shown, {"DROVIK_LOG=debug", "DROVIK_SIM_EXIT_WINDOWS=" + exit_windows().string()});
  }

  Rows rows() const {
    Rows out;
    const auto run = d.query();
    const json state = json::parse(run.out, nullptr, false);
    if (run.status != 0 || !state.is_object()) return out;
    for (const json& row : state["virtual_workspaces"]) {
      const std::uint64_t space = row["native_workspace_id"].get<std::uint64_t>();
      const int number = row["number"].get<int>();
      std::vector<int> ids;
      bool visible = false;
      for (const json& w : row["windows"]) {
        ids.push_back(w["window_id"].get<int>());
        visible = visible || w.value("visible", false);
      }
      if (!ids.empty()) out.windows[space][number] = ids;
      if (visible) out.shown[space] = number;
    }
    return out;
  }

  // Quits through the client, then checks the exit snapshot: every window of `on_second` on
  // display 2's space and wholly on that display, every other on space 1 and display 1.
  void quit_and_check(const std::vector<int>& on_second) {
    const auto quit = d.run({"send-cmd", "quit"});
    ASSERT_EQ(quit.status, 0) << quit.err;
    ASSERT_EQ(d.wait(), 0) << d.stderr_text();
    const json windows = json::parse(read_file(exit_windows()), nullptr, false);
    ASSERT_TRUE(windows.is_object() && windows.contains("ok")) << read_file(exit_windows());
    at_exit = windows["ok"];
    for (const json& w : at_exit) {
      const int id = w["id"].get<int>();
      // The applications' windows; the daemon's own windows go with it.
      if (id < 101 || id > 203) continue;
      const bool second = std::find(on_second.begin(), on_second.end(), id) != on_second.end();
      const json& f = w["frame"];
      const double x = f[0].get<double>(), y = f[1].get<double>(), width = f[2].get<double>(),
                   height = f[3].get<double>();
      const double from = second ? 1920 : 0, to = second ? 3360 : 1920, bottom = second ? 900 : 1080;
      EXPECT_EQ(w["space"], second ? 3 : 1) << w.dump();
      EXPECT_TRUE(x >= from && x + width <= to && y >= 0 && y + height <= bottom)
          << "window " << id << " is not on display " << (second ? 2 : 1) << ": " << w.dump();
    }
  }

  // Starts again on the desktop as the quit left it; the rows must come back as `before`.
  void restart_and_expect(const json& desktop, const Rows& before) {
    std::ofstream(d.root() / "second.json") << as_left(desktop, at_exit).dump(2);
    restart_on(d, d.root() / "second.json");
    if (HasFatalFailure()) return;
    Rows after;
    EXPECT_TRUE(eventually([&] { return (after = rows()) == before; }))
        << "before the quit:\n"
        << describe(before) << "after the second start:\n"
        << describe(after);
  }

  // The desktop's windows as the quit left them.
  json at_exit;
};

// 201 sent alone to row 2: 202 and 203 wait in row 1, parked in display 2's corner.
TEST_F(ExitDisplaysE2E, WindowsParkedInTheSecondDisplaysCornerStayOnItAcrossARestart) {
  const json desktop = first_desktop(400);
  start_desktop(desktop, 2);
  act({"focus_window", "id=201"});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, 201); }));
  send({"window", "virtualmove", "south"});
  quiet();
  Rows before;
  ASSERT_TRUE(eventually([&] {
    before = rows();
    std::vector<int> waiting = before.windows[3][1];
    std::sort(waiting.begin(), waiting.end());
    return before.windows[3][2] == std::vector<int>{201} && waiting == std::vector<int>{202, 203} &&
           before.shown[3] == 2;
  })) << describe(before);
  quit_and_check({201, 202, 203});
  restart_and_expect(desktop, before);
}

// Three 700 px columns on display 2, the first in view: the third waits past the right edge.
TEST_F(ExitDisplaysE2E, AColumnWaitingPastTheSecondDisplaysEdgeStaysOnItAcrossARestart) {
  const json desktop = first_desktop(700);
  start_desktop(desktop, 2);
  act({"focus_window", "id=201"});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, 201); }));
  send({"window", "focus", "first"});
  quiet();
  Rows before;
  ASSERT_TRUE(eventually([&] {
    before = rows();
    const auto f = frame_of(d, before.windows[3][1].empty() ? 0 : before.windows[3][1].back());
    return before.windows[3][1].size() == 3 && f && f->x + f->width / 2 > 3360;
  })) << describe(before);
  quit_and_check({201, 202, 203});
  restart_and_expect(desktop, before);
}

}  // namespace
}  // namespace drovik::e2e::exit_displays_test
