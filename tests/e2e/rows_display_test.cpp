// Rows and the displays they belong to, on two displays side by side: display 1 (1920 x 1080,
// spaces 1 and 2) and display 2 on its right (1440 x 900, space 3), each with a 24 px menu bar,
// an edge padding of 8 and two rows per space. A new space's row is laid out on the display that
// lists the space; a destroyed space's focused window stays focused and in view; a row shown
// again shows its focused window; and no window of one display's rows is mostly on the other.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

namespace drovik::e2e::rows_display_test {
namespace {

using nlohmann::json;

struct Screen {
  int id = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::uint64_t current = 0;
};

// Where the daemon files a window: the space and number of its row, whether that row is shown,
// and the display the daemon reports for it.
struct Filed {
  std::uint64_t space = 0;
  int row = 0;
  bool active = false;
  int display = 0;
};

class RowsDisplayE2E : public SuiteE2E {
 protected:
  void SetUp() override {
    write_config(config());
    start_on(Daemon::desktop("rows_two_displays.json"), 3, {"DROVIK_LOG=debug"});
  }

  static std::string config(const std::string& more_options = "") {
    return "default_workspaces = 2\n\n[options]\nsliver_width = 5\n" + more_options +
           "\n[padding]\ntop = 8\nbottom = 8\nleft = 8\nright = 8\n\n[swipe.gesture]\nfingers_count = 3\n";
  }

  // The shown row of space 1 as the state query has it: each window's id and whether it is
  // called visible.
  std::vector<std::pair<int, bool>> shown_row_visibility() const {
    std::vector<std::pair<int, bool>> out;
    const auto run = d.query();
    const json state = json::parse(run.out, nullptr, false);
    if (run.status != 0 || !state.is_object() || !state.contains("virtual_workspaces")) return out;
    for (const json& row : state["virtual_workspaces"]) {
      if (row["native_workspace_id"] != 1 || !row.value("active", false)) continue;
      for (const json& w : row["windows"]) out.emplace_back(w["window_id"].get<int>(), w["visible"].get<bool>());
    }
    return out;
  }

  void quiet() const { (void)d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}); }

  // A drovik-sim request that must succeed, then the desktop left to settle.
  void act(const std::vector<std::string>& request) const {
    const auto [text, status] = d.sim(request);
    EXPECT_EQ(status, 0) << ::testing::PrintToString(request) << ": " << text;
    quiet();
  }

  // A command through the client, then the desktop left to settle.
  void command(const std::vector<std::string>& words) {
    send(words);
    quiet();
  }

  std::vector<Screen> screens() const {
    std::vector<Screen> out;
    const auto displays = sim_answer(d, {"displays"});
    if (!displays) return out;
    for (const json& s : *displays) {
      const json& b = s["bounds"];
      out.push_back({s["id"].get<int>(), b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>(),
                     s.value("current_space", json(0)).get<std::uint64_t>()});
    }
    return out;
  }

  std::optional<Filed> filed(int window) const {
    const auto run = d.query();
    if (run.status != 0) return std::nullopt;
    const json state = json::parse(run.out, nullptr, false);
    if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
    for (const json& row : state["virtual_workspaces"])
      for (const json& w : row["windows"])
        if (w.value("window_id", json()).is_number() && w["window_id"].get<int>() == window)
          return Filed{row["native_workspace_id"].get<std::uint64_t>(), row["number"].get<int>(),
                       row.value("active", false),
                       w.value("display_id", json()).is_number() ? w["display_id"].get<int>() : 0};
    return std::nullopt;
  }

  // The first window of a shown space with the larger part of it on another display, where the
  // desktop would draw it; empty when none.
  std::string drawn_across() const {
    const std::vector<Screen> all = screens();
    const auto windows = sim_answer(d, {"windows"});
    if (!windows || all.empty()) return "the desktop cannot be read";
    for (const json& w : *windows) {
      if (w.value("minimized", false)) continue;
      const std::uint64_t space = w["space"].get<std::uint64_t>();
      const Screen* own = nullptr;
      for (const Screen& s : all)
        if (s.current == space) own = &s;
      if (own == nullptr) continue;
      const json& f = w["frame"];
      const Frame frame{w["id"].get<int>(), f[0].get<double>(), f[1].get<double>(), f[2].get<double>(),
                        f[3].get<double>()};
      const double here = area_on(frame, *own);
      for (const Screen& s : all) {
        if (s.id == own->id || area_on(frame, s) <= 0 || area_on(frame, s) < here) continue;
        return "window " + std::to_string(frame.id) + " of display " + std::to_string(own->id) +
               " is mostly on display " + std::to_string(s.id) + ": " + describe({frame});
      }
    }
    return {};
  }

  static double area_on(const Frame& f, const Screen& s) {
    const double w = std::min(f.x + f.width, s.x + s.width) - std::max(f.x, s.x);
    const double h = std::min(f.y + f.height, s.y + s.height) - std::max(f.y, s.y);
    return w > 0 && h > 0 ? w * h : 0;
  }

  // What keeps `window` from being focused by the daemon and the desktop and wholly on display
  // `display`'s usable area; empty when nothing does.
  std::string focus_fault(int window, const Screen& display) const {
    const int shown = focused_window(d), reported = reported_focus();
    if (shown != window || reported != window)
      return "focused: " + std::to_string(reported) + " by the daemon, " + std::to_string(shown) +
             " on the desktop; not " + std::to_string(window);
    const auto frame = frame_of(d, window);
    if (!frame) return "window " + std::to_string(window) + " is gone";
    if (frame->x < display.x || frame->x + frame->width > display.x + display.width || frame->y < display.y ||
        frame->y + frame->height > display.y + display.height)
      return "the focused window is not wholly on display " + std::to_string(display.id) + ": " + describe({*frame});
    return {};
  }

  // The positions the daemon gave the windows from call-log record `since` on, oldest first.
  std::vector<Frame> positions_sent(std::uint64_t since) const {
    const auto answer =
        sim_answer(d, {"call_log", "since=" + std::to_string(since), R"(calls=["ax::set_attribute_value"])"});
    std::vector<Frame> out;
    if (!answer) return out;
    static const std::regex point(R"(AXPosition[^-0-9]*(-?[0-9.]+)[^-0-9]+(-?[0-9.]+))");
    for (const json& call : (*answer)["calls"]) {
      std::smatch m;
      const std::string text = call["text"].get<std::string>();
      if (call["name"] == "AXPosition" && std::regex_search(text, m, point))
        out.push_back(Frame{call["subject"].get<int>(), std::stod(m[1]), std::stod(m[2]), 0, 0});
    }
    return out;
  }

  std::uint64_t log_next() const {
    const auto answer = sim_answer(d, {"call_log", "calls=[]"});
    return answer ? (*answer)["next"].get<std::uint64_t>() : 0;
  }

  std::optional<Screen> screen(int id) const {
    for (const Screen& s : screens())
      if (s.id == id) return s;
    return std::nullopt;
  }
};

// A space made on display 2 while display 1 is active gets its row on display 2: the window
// sent there once the space is shown is filed in that space and laid out on display 2 at that
// display's height.
TEST_F(RowsDisplayE2E, ANewSpacesRowBelongsToTheDisplayThatListsIt) {
  act({"focus_window", "id=101"});
  const int space = answered_id(d.sim({"create_space", "display=2"}));
  ASSERT_NE(space, 0);
  quiet();
  act({"switch_space", "id=" + std::to_string(space)});
  command({"window", "nextdisplay"});

  const auto two = screen(2);
  ASSERT_TRUE(two);
  std::string fault;
  EXPECT_TRUE(eventually([&] {
    const auto f = filed(101);
    if (!f || f->space != static_cast<std::uint64_t>(space) || f->display != 2 || !f->active) {
      fault = "101 is filed in space " + std::to_string(f ? f->space : 0) + " on display " +
              std::to_string(f ? f->display : 0);
      return false;
    }
    const auto frame = frame_of(d, 101);
    // The usable height of display 2: below the menu bar, less both paddings.
    if (!frame || frame->y != 24 + 8 || frame->height != 900 - 24 - 16) {
      fault = "101 stands at " + (frame ? describe({*frame}) : std::string("nowhere"));
      return false;
    }
    return (fault = focus_fault(101, *two)).empty();
  })) << fault;
}

// Destroying the shown space hands its windows to the space the desktop moves them to: the
// focused one keeps the focus and stays in view, in the shown row, with the window that came
// with it.
TEST_F(RowsDisplayE2E, DestroyingTheShownSpaceKeepsItsFocusedWindowInView) {
  act({"switch_space", "id=2"});
  act({"open_window", "pid=502", "id=203", "frame=[600,150,700,500]", "space=2"});
  act({"focus_window", "id=203"});
  act({"destroy_space", "id=2"});

  const auto one = screen(1);
  ASSERT_TRUE(one);
  std::string fault;
  EXPECT_TRUE(eventually([&] {
    const auto focused = filed(203), came_along = filed(103);
    if (!focused || !came_along || focused->space != 1 || !focused->active || came_along->space != 1 ||
        came_along->row != focused->row) {
      fault = "203 and 103 are not together in the shown row of space 1";
      return false;
    }
    return (fault = focus_fault(203, *one)).empty();
  })) << fault;
}

// A row filed when display 2 went, parked scrolled away from its one window, is shown again
// with that window focused: the window comes into view with it.
TEST_F(RowsDisplayE2E, ARowShownAgainBringsItsFocusedWindowIntoView) {
  command({"window", "focus", "east"});
  command({"window", "focus", "west"});
  act({"focus_window", "id=301"});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, 301); }));
  command({"window", "nextdisplay"});
  command({"window", "virtualsend", "south"});
  act({"swipe", "fingers=3", "travel=-0.5"});
  command({"window", "nextdisplay"});
  act({"open_window", "pid=502", "id=601", "frame=[2484,149,398,440]", "space=3"});
  command({"window", "focus", "west"});
  command({"window", "virtualsend", "south"});
  act({"remove_display", "id=2", "spaces_last=false"});
  act({"focus_window", "id=601"});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, 601); }));
  act({"swipe", "fingers=3", "travel=-0.3"});
  command({"window", "virtualmove", "south"});
  act({"open_window", "pid=501", "id=602", "frame=[776,51,454,215]", "space=1"});
  act({"create_space", "display=1"});
  command({"window", "virtual", "south"});
  command({"window", "focus", "east"});
  command({"window", "virtual", "north"});

  const auto one = screen(1);
  ASSERT_TRUE(one);
  std::string fault;
  EXPECT_TRUE(eventually([&] {
    const int focused = reported_focus();
    const auto f = filed(focused);
    if (!f || !f->active) {
      fault = "the focused window " + std::to_string(focused) + " is not in the shown row";
      return false;
    }
    return (fault = focus_fault(focused, *one)).empty();
  })) << fault;
}

// The desktop draws a window on the display that holds most of it. A row of three 640 px windows
// reaches 8 points past display 1's right edge, which display 2 adjoins: the third stays where the
// row puts it, at the row's height. While a swipe carries the row across that edge, every place
// the daemon gives a window keeps the row's height and most of the window on display 1.
TEST_F(RowsDisplayE2E, AWindowMostlyOnItsDisplayStaysInTheRowAtASharedEdge) {
  for (const char* id : {"101", "102", "202"}) act({"resize_window", std::string("id=") + id, "size=[640,600]"});
  act({"focus_window", "id=101"});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, 101); }));
  command({"window", "focus", "first"});
  std::vector<Frame> row;
  ASSERT_TRUE(eventually([&] {
    row = shown_windows(d);
    return row.size() == 3 && row[0].x == 8 && row[1].x == 648 && row[2].x == 1288 && row[2].y == row[0].y;
  })) << describe(row);
  const double row_y = row[0].y;

  const auto one = screen(1), two = screen(2);
  ASSERT_TRUE(one && two);

  const std::uint64_t since = log_next();
  act({"swipe", "fingers=3", "travel=0.1", "steps=20", "interval_ms=10"});
  std::string fault;
  for (Frame p : positions_sent(since)) {
    if (p.id != 101 && p.id != 102 && p.id != 202) continue;
    p.width = 640;
    p.height = row[0].height;
    if (p.y != row_y || area_on(p, *two) >= area_on(p, *one)) fault += describe({p}) + "\n";
  }
  EXPECT_EQ(fault, "");
}

// The row of 900, 800 and 900 px windows, scrolled to its start, leaves the last mostly past the
// edge display 2 adjoins: the state query calls a window visible exactly when more than a sliver
// of it shows in display 1's usable area, where the layout puts windows.
TEST_F(RowsDisplayE2E, TheStateQueryCallsVisibleWhatShowsOfTheRow) {
  act({"focus_window", "id=101"});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, 101); }));
  command({"window", "focus", "first"});
  std::string fault;
  EXPECT_TRUE(eventually([&] {
    fault.clear();
    const auto row = shown_row_visibility();
    if (row.size() != 3) return (fault = "the shown row has " + std::to_string(row.size()) + " windows").empty();
    int hidden = 0;
    for (const auto& [id, visible] : row) {
      const auto f = frame_of(d, id);
      if (!f) return (fault = "window " + std::to_string(id) + " is gone").empty();
      // Display 1's usable area: x 8 to 1912, y 32 to 1072.
      const bool shows = std::min(f->x + f->width, 1912.0) - std::max(f->x, 8.0) > 5 &&
                         std::min(f->y + f->height, 1072.0) - std::max(f->y, 32.0) > 10;
      hidden += shows ? 0 : 1;
      if (visible != shows) fault += describe({*f}) + (visible ? " is called visible\n" : " is called not visible\n");
    }
    if (hidden == 0) fault += "no window of the row is out of view\n";
    return fault.empty();
  })) << fault;
}

// With window_hidden_ratio at 0.9, focusing a window parked because most of it lies past the
// edge display 2 adjoins brings it into view: it shows nothing, whatever its place in the row.
TEST_F(RowsDisplayE2E, FocusingAWindowParkedAtTheSharedEdgeBringsItIntoView) {
  const std::size_t from = d.stderr_text().size();
  write_config(config("window_hidden_ratio = 0.9\n"));
  ASSERT_TRUE(
      eventually([&] { return d.stderr_text().find("Reloading configuration file", from) != std::string::npos; }));
  act({"focus_window", "id=101"});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, 101); }));
  command({"window", "focus", "first"});
  // The row at rest, the window out of view is parked far left, or hung at the bottom: nothing
  // of it shows in display 1's usable area (x 8 to 1912, y 32 to 1072).
  int parked = 0;
  std::string fault;
  ASSERT_TRUE(eventually([&] {
    double least = 1e9;
    parked = 0;
    for (const auto& [id, visible] : shown_row_visibility()) {
      const auto f = frame_of(d, id);
      if (f && f->x - 10 * f->y < least) {
        least = f->x - 10 * f->y;
        parked = id;
      }
    }
    const auto f = parked != 0 ? frame_of(d, parked) : std::nullopt;
    if (!f) return (fault = "no window of the shown row to pick").empty();
    fault = describe({*f}) + " shows on display 1";
    return std::min(f->x + f->width, 1912.0) - std::max(f->x, 8.0) <= 5 ||
           std::min(f->y + f->height, 1072.0) - std::max(f->y, 32.0) <= 10;
  })) << fault;
  act({"focus_window", "id=" + std::to_string(parked)});
  const auto one = screen(1);
  ASSERT_TRUE(one);
  EXPECT_TRUE(eventually([&] { return (fault = focus_fault(parked, *one)).empty(); })) << fault;
}

TEST_F(RowsDisplayE2E, NoWindowOfOneDisplaysRowIsDrawnOnTheOther) {
  EXPECT_EQ(drawn_across(), "");
  act({"focus_window", "id=102"});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, 102); }));
  command({"window", "nextdisplay"});

  const auto two = screen(2);
  ASSERT_TRUE(two);
  EXPECT_TRUE(eventually([&] { return focus_fault(102, *two).empty(); })) << focus_fault(102, *two);
  std::string fault;
  EXPECT_TRUE(eventually([&] { return (fault = drawn_across()).empty(); })) << fault;
}

}  // namespace
}  // namespace drovik::e2e::rows_display_test
