// Rows on displays arranged other than side by side, two rows a space and an edge padding of 8:
// the desktop files a window that lies mostly on another display in the space that display
// shows, so wherever a row waits parked or out of view, every window stays in its own space,
// no other display's rows change, and no waiting window lies over a shown one or takes a click
// meant for it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

namespace drovik::e2e::display_arrangements_test {
namespace {

using nlohmann::json;

// A window as the daemon files it and the desktop shows it.
struct Filed {
  std::uint64_t space = 0;
  int row = 0;
  bool shown = false;    // in the active row, and called visible there
  bool visible = false;  // called visible, in whichever row
  bool row_shown = false;  // some window of its row is visible: it is not a parked row
  std::uint64_t desktop_space = 0;
  std::optional<Frame> drawn;  // what of it the desktop draws
};

class DisplayArrangementsE2E : public SuiteE2E {
 protected:
  void begin(const char* desktop, std::size_t windows) { begin_on(Daemon::desktop(desktop), windows); }

  void begin_on(const fs::path& desktop, std::size_t windows) {
    write_config(
        "default_workspaces = 2\n\n[options]\nsliver_width = 5\n\n[padding]\ntop = 8\nbottom = 8\nleft = 8\n"
        "right = 8\n\n[swipe.gesture]\nfingers_count = 3\n");
    start_on(desktop, windows, {"DROVIK_LOG=debug"});
  }

  void quiet() const { (void)d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}); }

  void act(const std::vector<std::string>& request) const {
    const auto [text, status] = d.sim(request);
    EXPECT_EQ(status, 0) << ::testing::PrintToString(request) << ": " << text;
    quiet();
  }

  // Every managed window; empty while the state or the desktop cannot be read.
  std::map<int, Filed> filed() const {
    std::map<int, Filed> out;
    const auto run = d.query();
    const json state = json::parse(run.out, nullptr, false);
    const auto windows = sim_answer(d, {"windows"});
    if (run.status != 0 || !state.is_object() || !state.contains("virtual_workspaces") || !windows) return {};
    for (const json& row : state["virtual_workspaces"])
      for (const json& w : row["windows"])
        if (w["window_id"].is_number()) {
          Filed& f = out[w["window_id"].get<int>()];
          f.space = row["native_workspace_id"].get<std::uint64_t>();
          f.row = row["number"].get<int>();
          f.visible = w.value("visible", false);
          f.shown = row.value("active", false) && f.visible;
        }
    for (auto& [id, f] : out)
      f.row_shown = std::ranges::any_of(out, [&](const auto& o) {
        return o.second.space == f.space && o.second.row == f.row && o.second.visible;
      });
    for (const json& w : *windows) {
      const auto it = out.find(w["id"].get<int>());
      if (it == out.end()) continue;
      it->second.desktop_space = w["space"].get<std::uint64_t>();
      if (const json& r = w["drawn"]; r.is_array())
        it->second.drawn =
            Frame{it->first, r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
    }
    return out;
  }

  // The rows of `space`: each row's windows.
  static std::map<int, std::vector<int>> rows_of(const std::map<int, Filed>& all, std::uint64_t space) {
    std::map<int, std::vector<int>> out;
    for (const auto& [id, f] : all)
      if (f.space == space) out[f.row].push_back(id);
    return out;
  }

  // What keeps the daemon and the desktop from filing every window in the same space, and
  // `space`'s rows from being `rows`; empty when nothing does.
  std::string filing_fault(std::uint64_t space, const std::map<int, std::vector<int>>& rows) const {
    const auto all = filed();
    if (all.empty()) return "the state cannot be read";
    std::string fault;
    for (const auto& [id, f] : all)
      if (f.space != f.desktop_space)
        fault += "window " + std::to_string(id) + " is in space " + std::to_string(f.space) + " for the daemon, " +
                 std::to_string(f.desktop_space) + " on the desktop\n";
    if (rows_of(all, space) != rows)
      fault +=
          "the rows of space " + std::to_string(space) + " are now " + ::testing::PrintToString(rows_of(all, space));
    return fault;
  }

  // A window waiting parked or out of view that shows over a shown one; empty when none does.
  std::string cover_fault() const {
    const auto all = filed();
    if (all.empty()) return "the state cannot be read";
    for (const auto& [id, waiting] : all) {
      if (waiting.visible || !waiting.drawn) continue;
      for (const auto& [other, shown] : all) {
        if (!shown.visible || !shown.drawn) continue;
        const Frame& a = *waiting.drawn;
        const Frame& b = *shown.drawn;
        if (overlap(a, b)) return "waiting " + describe({a}) + "lies over shown " + describe({b});
      }
    }
    return {};
  }

  // Where the drawn parts of the two windows meet; none where they do not.
  static std::optional<Frame> overlap(const Frame& a, const Frame& b) {
    const double left = std::max(a.x, b.x), right = std::min(a.x + a.width, b.x + b.width);
    const double top = std::max(a.y, b.y), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return Frame{b.id, left, top, right - left, bottom - top};
  }

  // Every pair of a shown window and a waiting one whose drawn parts meet: the part they share,
  // named after the shown window, and the waiting window.
  std::vector<std::pair<Frame, int>> covered_parts() const {
    std::vector<std::pair<Frame, int>> out;
    const auto all = filed();
    for (const auto& [id, waiting] : all) {
      if (waiting.visible || !waiting.drawn) continue;
      for (const auto& [other, shown] : all)
        if (shown.visible && shown.drawn)
          if (const auto part = overlap(*waiting.drawn, *shown.drawn)) out.emplace_back(*part, id);
    }
    return out;
  }

  // Whether the sliver of `waiting` may stand before the shown window `shown`: `waiting` is a
  // column out of view, and `shown` a window of the application in front other than its focused
  // one, which a raise would make its key window, taking the key status from the focused one.
  bool spared(int waiting, int shown) const {
    const auto all = filed();
    const auto front = sim_answer(d, {"frontmost"});
    const auto windows = sim_answer(d, {"windows"});
    if (!front || !windows || !all.contains(waiting)) return false;
    const Filed& w = all.at(waiting);
    if (!w.row_shown || !w.drawn || w.drawn->width > 5) return false;
    return std::ranges::any_of(*windows, [&](const json& s) {
      return s["id"] == shown && s["pid"] == (*front)["pid"] && shown != (*front)["window"];
    });
  }

  // The covered parts (see covered_parts) where the waiting window must stand behind the shown one.
  std::vector<std::pair<Frame, int>> unspared_parts() const {
    std::vector<std::pair<Frame, int>> out;
    for (const auto& [part, waiting] : covered_parts())
      if (!spared(waiting, part.id)) out.emplace_back(part, waiting);
    return out;
  }

  // A waiting window that stands before a shown one in the desktop's window order where their
  // drawn parts meet, unless it is spared; empty when none does.
  std::string order_fault() const {
    const auto stacking = sim_answer(d, {"windows"});
    if (!stacking) return "the desktop cannot be read";
    std::map<int, std::size_t> rank;
    for (const json& w : *stacking) rank.emplace(w["id"].get<int>(), rank.size());
    std::string fault;
    for (const auto& [part, waiting] : unspared_parts())
      if (rank.at(waiting) < rank.at(part.id))
        fault += "waiting " + std::to_string(waiting) + " stands before shown " + std::to_string(part.id) +
                 " where they meet, " + describe({part}) + "\n";
    return fault;
  }

  // The windows raised since the call log was last cleared, in order.
  std::vector<int> raised() const {
    std::vector<int> out;
    if (const auto log = sim_answer(d, {"call_log", R"(calls=["ax::perform_action"])"}))
      for (const json& call : (*log)["calls"])
        if (call["name"] == "AXRaise") out.push_back(call["subject"].get<int>());
    return out;
  }

  // A click on the middle of `part`, which the shown window `part.id` must take: the daemon and
  // the desktop focus it, and the rows stay as they were.
  void click_reaches(const Frame& part) {
    SCOPED_TRACE("click on " + describe({part}));
    const auto before = filed();
    const std::string point = "point=[" + std::to_string(static_cast<int>(part.x + part.width / 2)) + "," +
                              std::to_string(static_cast<int>(part.y + part.height / 2)) + "]";
    act({"mouse_down", point});
    act({"mouse_up", point});
    EXPECT_TRUE(eventually([&] { return reported_focus() == part.id && focused_window(d) == part.id; }))
        << "focused: " << reported_focus() << " by the daemon, " << focused_window(d) << " on the desktop; not "
        << part.id;
    const auto after = filed();
    for (const auto& [id, f] : before)
      EXPECT_EQ(after.contains(id) ? after.at(id).row : 0, f.row) << "window " << id << " changed rows";
  }
};

// The command a case gives, and where the focused window is after it: its row, and whether it is
// shown.
struct Step {
  std::vector<std::string> words;
  int row;
  bool shown;
};

struct Arrangement {
  const char* name;
  const char* desktop;
  std::size_t windows;  // in the shown row at start
  int window;           // focused before the commands
  std::uint64_t other_space;
  std::vector<Step> steps;
};

void PrintTo(const Arrangement& a, std::ostream* out) { *out << a.name; }

class Stacked : public DisplayArrangementsE2E, public ::testing::WithParamInterface<Arrangement> {};

// A row switch, or a window sent to the next row, parks windows; wherever the displays stand,
// no window changes space and the other display's rows stay as they were.
TEST_P(Stacked, ParkingKeepsEveryWindowInItsSpace) {
  const Arrangement& a = GetParam();
  begin(a.desktop, a.windows);
  act({"focus_window", "id=" + std::to_string(a.window)});
  ASSERT_TRUE(eventually([&] { return reported_focus() == a.window; }));
  const auto before = filed();
  ASSERT_TRUE(before.contains(a.window));
  const std::uint64_t space = before.at(a.window).space;
  const auto other_rows = rows_of(before, a.other_space);

  for (const Step& step : a.steps) {
    SCOPED_TRACE(::testing::PrintToString(step.words));
    send(step.words);
    const bool done = eventually([&] {
      const auto now = filed();
      const auto it = now.find(a.window);
      return it != now.end() && it->second.space == space && it->second.row == step.row &&
             it->second.shown == step.shown;
    });
    quiet();
    EXPECT_EQ(filing_fault(a.other_space, other_rows), "");
    ASSERT_TRUE(done) << "window " << a.window << " is not in row " << step.row << " of space " << space;
  }
}

const Step kSwitchAwayAndBack[] = {{{"window", "virtual", "south"}, 1, false},
                                   {{"window", "virtual", "north"}, 1, true}};
const Step kSendOn[] = {{{"window", "virtualsend", "south"}, 2, false}};

INSTANTIATE_TEST_SUITE_P(
    Displays, Stacked,
    ::testing::Values(Arrangement{"below_switch",
                                  "stacked_displays.json",
                                  2,
                                  101,
                                  2,
                                  {std::begin(kSwitchAwayAndBack), std::end(kSwitchAwayAndBack)}},
                      Arrangement{
                          "below_send", "stacked_displays.json", 2, 101, 2, {std::begin(kSendOn), std::end(kSendOn)}},
                      Arrangement{"above_switch",
                                  "focus_above.json",
                                  6,
                                  401,
                                  1,
                                  {std::begin(kSwitchAwayAndBack), std::end(kSwitchAwayAndBack)}}),
    [](const ::testing::TestParamInfo<Arrangement>& info) { return info.param.name; });

// The middle one of three displays side by side, 1440 x 900 between two 1920 x 1080: its row runs
// past both edges and a window is sent to its second row. No waiting window lies over a shown
// one, and a click at the bottom edge of a shown window focuses that window.
TEST_F(DisplayArrangementsE2E, BetweenTwoDisplaysNothingWaitsOverAShownWindow) {
  begin("three_displays.json", 3);
  act({"focus_window", "id=201"});
  ASSERT_TRUE(eventually([&] { return reported_focus() == 201; }));
  send({"window", "virtualsend", "south"});
  ASSERT_TRUE(eventually([&] {
    const auto now = filed();
    return now.contains(201) && now.at(201).row == 2 && reported_focus() != 201 && reported_focus() != 0;
  }));
  quiet();
  EXPECT_EQ(cover_fault(), "");

  const auto all = filed();
  std::optional<Frame> target;
  for (const auto& [id, f] : all)
    if (f.shown && f.space == 2 && f.drawn && id != reported_focus()) target = f.drawn;
  if (!target)
    for (const auto& [id, f] : all)
      if (f.shown && f.space == 2 && f.drawn) target = f.drawn;
  ASSERT_TRUE(target) << "no window of the middle display is shown";
  const std::string point = "point=[" + std::to_string(static_cast<int>(target->x + target->width / 2)) + "," +
                            std::to_string(static_cast<int>(target->y + target->height - 2)) + "]";
  act({"mouse_down", point});
  act({"mouse_up", point});
  EXPECT_TRUE(eventually([&] { return reported_focus() == target->id && focused_window(d) == target->id; }))
      << "focused: " << reported_focus() << " by the daemon, " << focused_window(d) << " on the desktop; not "
      << target->id;
  const auto after = filed();
  EXPECT_EQ(after.contains(201) ? after.at(201).row : 0, 2) << "the rows flipped";
}

// Where windows wait over a shown one's drawn part, after the commands that park them or scroll
// them out of view: with displays on three sides of the one acted on, whose waiting windows have
// nowhere to go but behind its shown row; alone, with the slivers of a parked row at the bottom
// corner; and above another display, with a parked row along the right edge.
struct Waiting {
  const char* name;
  const char* desktop;
  std::size_t windows;
  int window;  // focused before the commands
  std::vector<std::vector<std::string>> commands;
  int focused;  // after them; 0 for any window but `window`
  int parked;   // a window then in row 2; 0 for none
};

void PrintTo(const Waiting& w, std::ostream* out) { *out << w.name; }

class WaitingBehind : public DisplayArrangementsE2E, public ::testing::WithParamInterface<Waiting> {};

// Every waiting window stands behind the shown ones it meets in the desktop's order, and a click
// where the two meet reaches the shown window without switching rows.
TEST_P(WaitingBehind, AClickOnAShownWindowReachesIt) {
  const Waiting& c = GetParam();
  begin(c.desktop, c.windows);
  act({"focus_window", "id=" + std::to_string(c.window)});
  ASSERT_TRUE(eventually([&] { return reported_focus() == c.window; }));
  for (const auto& words : c.commands) {
    send(words);
    quiet();
  }
  ASSERT_TRUE(eventually([&] {
    const auto now = filed();
    const int focused = reported_focus();
    const bool focus = c.focused != 0 ? focused == c.focused : focused != c.window && focused != 0;
    return focus && (c.parked == 0 || (now.contains(c.parked) && now.at(c.parked).row == 2));
  })) << "focused: "
      << reported_focus();
  quiet();

  const auto all = filed();
  for (const auto& [id, f] : all)
    EXPECT_EQ(f.space, f.desktop_space) << "window " << id << " is in another space on the desktop";
  EXPECT_EQ(order_fault(), "");
  // At rest, nothing is raised again.
  ASSERT_EQ(d.sim({"clear_call_log"}).second, 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(raised(), std::vector<int>{});
  const auto covered = covered_parts();
  ASSERT_FALSE(covered.empty()) << "no waiting window meets a shown one";
  click_reaches(covered.front().first);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, WaitingBehind,
    ::testing::Values(
        Waiting{"three_sides_send", "three_sides.json", 5, 105, {{"window", "virtualsend", "south"}}, 0, 105},
        Waiting{"three_sides_out_of_view",
                "three_sides.json",
                5,
                101,
                {{"window", "focus", "first"}, {"window", "focus", "last"}},
                101,
                0},
        Waiting{"alone_send",
                "four_columns.json",
                4,
                104,
                {{"window", "virtualsend", "south"}, {"window", "focus", "first"}},
                103,
                104},
        Waiting{"above_another_send",
                "four_columns_below.json",
                4,
                104,
                {{"window", "virtualsend", "south"}, {"window", "focus", "first"}},
                103,
                104}),
    [](const ::testing::TestParamInfo<Waiting>& info) { return info.param.name; });

// With the Dock at the right side, a parked row waits at the display's corner, under the Dock,
// as on a display without one: no more of it shows than the sliver.
TEST_F(DisplayArrangementsE2E, AParkedRowWaitsUnderASideDock) {
  begin("dock_right.json", 3);
  act({"focus_window", "id=103"});
  ASSERT_TRUE(eventually([&] { return reported_focus() == 103; }));
  send({"window", "virtualsend", "south"});
  ASSERT_TRUE(eventually([&] {
    const auto now = filed();
    return now.contains(103) && now.at(103).row == 2 && reported_focus() != 103 && reported_focus() != 0;
  }));
  quiet();
  const auto all = filed();
  ASSERT_TRUE(all.at(103).drawn) << "the parked 103 is drawn nowhere";
  const Frame& drawn = *all.at(103).drawn;
  EXPECT_TRUE(drawn.x >= 1920 - 5 && drawn.x + drawn.width == 1920) << describe({drawn});
}

// On the display with neighbours on three sides, a swipe slides the focused first column out of
// view: it
// waits behind the shown row like the others, though it is its application's focused window, and
// a click on the shown window it meets reaches that window.
TEST_F(DisplayArrangementsE2E, AFocusedWindowASwipeSlidesAwayWaitsBehindTheShownRow) {
  begin("three_sides.json", 5);
  send({"window", "focus", "last"});
  quiet();
  send({"window", "focus", "first"});
  quiet();
  const int first = reported_focus();
  act({"swipe", "fingers=3", "travel=-0.6"});
  ASSERT_TRUE(eventually([&] {
    const auto all = filed();
    return all.contains(first) && !all.at(first).visible;
  })) << "the swipe left " << first << " in view";
  std::string fault;
  EXPECT_TRUE(eventually([&] {
    fault = order_fault();
    return fault.empty();
  })) << fault;
  const auto covered = covered_parts();
  ASSERT_FALSE(covered.empty()) << "no waiting window meets a shown one";
  click_reaches(covered.front().first);
}

// Terminal, in front, has a row of four 700-wide columns (and, on a second display below the
// first, one of three): the focus moves about the row, and columns out of view wait as slivers at
// the display's edge over shown Terminal windows. A raise of a Terminal window makes it Terminal's
// key window, so none but the focused one is raised: the focused one keeps its key status (its
// text cursor, an open completion list), and the daemon and the desktop agree on it. With two
// displays, the focus also moves on the display that does not hold the slivers.
struct KeyCase {
  const char* name;
  std::size_t windows;  // in the shown row at start: the second display's with two
  bool two_displays;
  // A drovik-sim request when the first word is "focus_window", else a command for the client.
  std::vector<std::vector<std::string>> moves;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyWindow : public DisplayArrangementsE2E, public ::testing::WithParamInterface<KeyCase> {
 protected:
  // four_columns.json with a second display below the first, whose row is Terminal's 105 to 107.
  fs::path two_displays_desktop() const {
    json terminal = json::array();
    for (int i = 0; i < 4; ++i)
      terminal.push_back({{"id", 101 + i}, {"title", "row one"}, {"frame", {100 + 50 * i, 100, 700, 600}}, {"space", 1}});
    for (int i = 0; i < 3; ++i)
      terminal.push_back(
          {{"id", 105 + i}, {"title", "row two"}, {"frame", {100 + 50 * i, 1180, 700, 600}}, {"space", 2}});
    const json displays = json::array(
        {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"menu_bar_height", 24}, {"spaces", json::array({1})}, {"current_space", 1}},
         {{"id", 2}, {"bounds", {0, 1080, 1920, 1080}}, {"menu_bar_height", 24}, {"spaces", json::array({2})}, {"current_space", 2}}});
    const json applications = json::array(
        {{{"pid", 501}, {"name", "Terminal"}, {"bundle_id", "com.apple.Terminal"}, {"windows", terminal}}});
    const json desktop = {
        {"displays", displays}, {"applications", applications}, {"frontmost", 501}, {"pointer", {960, 540}}};
    const fs::path file = d.root() / "key_two_displays.json";
    std::ofstream(file) << desktop.dump(2);
    return file;
  }

  // The windows of the application in front other than its focused one that the desktop raised
  // since the call log was last cleared.
  std::vector<int> unfocused_raised() const {
    const auto windows = sim_answer(d, {"windows"});
    const auto front = sim_answer(d, {"frontmost"});
    std::vector<int> out;
    if (!windows || !front) return {-1};
    for (const int id : raised())
      for (const json& w : *windows)
        if (w["id"] == id && w["pid"] == (*front)["pid"] && id != (*front)["window"]) out.push_back(id);
    return out;
  }
};

TEST_P(KeyWindow, AFocusMoveRaisesNoOtherWindowOfTheApplicationInFront) {
  const KeyCase& c = GetParam();
  begin_on(c.two_displays ? two_displays_desktop() : Daemon::desktop("four_columns.json"), c.windows);
  bool sliver_over_unfocused = false;
  for (const auto& move : c.moves) {
    SCOPED_TRACE(::testing::PrintToString(move));
    ASSERT_EQ(d.sim({"clear_call_log"}).second, 0);
    if (move.front() == "focus_window")
      act(move);
    else
      send(move);
    quiet();
    EXPECT_TRUE(eventually([&] { return reported_focus() != 0 && reported_focus() == focused_window(d); }))
        << "focused: " << reported_focus() << " by the daemon, " << focused_window(d) << " on the desktop";
    EXPECT_EQ(unfocused_raised(), std::vector<int>{}) << "raised: " << ::testing::PrintToString(raised());
    for (const auto& [part, waiting] : covered_parts())
      sliver_over_unfocused = sliver_over_unfocused || part.id != focused_window(d);
  }
  EXPECT_TRUE(sliver_over_unfocused) << "no sliver ever met a shown window other than the focused one";
}

INSTANTIATE_TEST_SUITE_P(
    Displays, KeyWindow,
    ::testing::Values(KeyCase{"one_display",
                              4,
                              false,
                              {{"focus_window", "id=101"},
                               {"window", "focus", "first"},
                               {"window", "focus", "last"},
                               {"window", "focus", "west"},
                               {"window", "focus", "first"},
                               {"window", "focus", "east"}}},
                      KeyCase{"two_displays",
                              3,
                              true,
                              {{"focus_window", "id=101"},
                               {"window", "focus", "first"},
                               {"focus_window", "id=105"},
                               {"window", "focus", "last"},
                               {"window", "focus", "first"},
                               {"focus_window", "id=102"},
                               {"window", "focus", "last"}}}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// A window that a background application opens on a space its display does not show joins that
// space's row out of view, in front of every window in the OS's order. When the display shows the
// space again, its sliver stands behind the shown window it meets at the edge, unless that one is
// spared (a window of the application in front other than its focused one), with that display
// active and with another one active. The display is the second one: its space 3 shows 201 cut
// at its right edge.
struct HiddenSpace {
  const char* name;
  int focus;  // focused before the space comes back, on the active display
};

void PrintTo(const HiddenSpace& c, std::ostream* out) { *out << c.name; }

class OpenedOnAHiddenSpace : public DisplayArrangementsE2E, public ::testing::WithParamInterface<HiddenSpace> {};

TEST_P(OpenedOnAHiddenSpace, WaitsBehindTheShownWindowsOnceTheSpaceShows) {
  const HiddenSpace& c = GetParam();
  begin("hidden_spaces.json", 3);
  act({"switch_space", "id=4"});
  act({"focus_window", "id=" + std::to_string(c.focus)});
  ASSERT_TRUE(eventually([&] { return reported_focus() == c.focus; }));
  // Notes, not in front, opens it at the row's end.
  const auto before = filed();
  act({"open_window", "pid=503", "title=late", "frame=[2100,100,900,600]", "space=3"});
  ASSERT_TRUE(eventually([&] {
    return std::ranges::any_of(filed(), [&](const auto& f) {
      return !before.contains(f.first) && f.second.space == 3 && f.second.drawn == std::nullopt;
    });
  })) << "the new window joins no row of space 3";
  quiet();
  act({"switch_space", "id=3"});

  std::string fault;
  EXPECT_TRUE(eventually([&] {
    fault = order_fault();
    return fault.empty() && !covered_parts().empty();
  })) << (fault.empty() ? "no waiting window meets a shown one" : fault);
  ASSERT_FALSE(covered_parts().empty());
  // Where the sliver is spared, over a window of the application in front, a click there is its.
  if (const auto covered = unspared_parts(); !covered.empty()) click_reaches(covered.front().first);
}

INSTANTIATE_TEST_SUITE_P(Displays, OpenedOnAHiddenSpace,
                         ::testing::Values(HiddenSpace{"active", 203}, HiddenSpace{"not_active", 101}),
                         [](const ::testing::TestParamInfo<HiddenSpace>& info) { return info.param.name; });

// A column out of view that its application moves into the middle of its display goes back out
// of view, rather than lying over the shown ones, on the active display and on one that is not.
struct OutOfView {
  const char* name;
  int display_window;  // a window of the display acted on
  std::uint64_t space;
  int pid;
  int display_x;  // the display's left edge
  int display_width;
};

void PrintTo(const OutOfView& c, std::ostream* out) { *out << c.name; }

class ColumnOutOfView : public DisplayArrangementsE2E, public ::testing::WithParamInterface<OutOfView> {};

TEST_P(ColumnOutOfView, MovedIntoViewByItsApplicationGoesBack) {
  const OutOfView& c = GetParam();
  begin("rows_two_displays.json", 3);
  for (const char* title : {"wide one", "wide two"})
    act({"open_window", "pid=" + std::to_string(c.pid), std::string("title=") + title,
         "frame=[" + std::to_string(c.display_x + 100) + ",100,1000,600]", "space=" + std::to_string(c.space)});
  act({"focus_window", "id=" + std::to_string(c.display_window)});
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, c.display_window); }));
  send({"window", "focus", "first"});
  quiet();
  act({"focus_window", "id=101"});
  ASSERT_TRUE(eventually([&] { return reported_focus() == 101; }));
  quiet();

  std::optional<int> away;
  for (const auto& [id, f] : filed())
    if (f.space == c.space && !f.visible && f.drawn) away = id;
  ASSERT_TRUE(away) << "no column of space " << c.space << " is out of view";
  act({"move_window", "id=" + std::to_string(*away),
       "origin=[" + std::to_string(c.display_x + c.display_width / 3) + ",150]"});

  // Back to a sliver at the edge, behind the shown windows it meets there but spared ones.
  std::string fault;
  EXPECT_TRUE(eventually([&] {
    const auto all = filed();
    const auto stacking = sim_answer(d, {"windows"});
    const Filed& moved = all.at(*away);
    if (!stacking || moved.visible || !moved.drawn) return false;
    fault = "drawn at " + describe({*moved.drawn});
    if (moved.drawn->width > 30) return false;
    std::map<int, std::size_t> rank;
    for (const json& w : *stacking) rank.emplace(w["id"].get<int>(), rank.size());
    for (const auto& [id, f] : all)
      if (f.visible && f.drawn && overlap(*moved.drawn, *f.drawn) && rank.at(*away) < rank.at(id) &&
          !spared(*away, id)) {
        fault += ", in front of " + std::to_string(id);
        return false;
      }
    return true;
  })) << "window " << *away << " is not back out of view, " << fault;
  EXPECT_EQ(reported_focus(), 101);
}

INSTANTIATE_TEST_SUITE_P(Displays, ColumnOutOfView,
                         ::testing::Values(OutOfView{"active_display", 101, 1, 501, 0, 1920},
                                           OutOfView{"other_display", 201, 3, 502, 1920, 1440}),
                         [](const ::testing::TestParamInfo<OutOfView>& info) { return info.param.name; });

// 301 is in full screen on the third display, as wide as it, when that display is unplugged: it
// leaves full screen at its own frame and comes back into the first display's shown row, focused
// and wholly on that display, at the frame the desktop draws.
TEST_F(DisplayArrangementsE2E, AWindowInFullScreenOnAnUnpluggedDisplayFitsTheDisplayItComesTo) {
  begin("three_displays.json", 3);
  act({"focus_window", "id=301"});
  act({"enter_full_screen", "id=301"});
  ASSERT_TRUE(eventually([&] { return reported_focus() == 301; }));
  act({"remove_display", "id=3"});
  std::string fault = "the state cannot be read";
  EXPECT_TRUE(eventually([&] {
    const auto all = filed();
    if (!all.contains(301)) return false;
    const Filed& f = all.at(301);
    const auto frames = frames_of(d, {301});
    fault = "301 in space " + std::to_string(f.space) + " (" + std::to_string(f.desktop_space) +
            " on the desktop), drawn " + (f.drawn ? describe({*f.drawn}) : "nowhere") + ", at " +
            (frames ? describe(*frames) : "?");
    return f.space == 1 && f.desktop_space == 1 && f.shown && reported_focus() == 301 && f.drawn && frames &&
           (*frames)[0].x >= 0 && (*frames)[0].x + (*frames)[0].width <= 1920 &&
           f.drawn->width == (*frames)[0].width;
  })) << fault;
}

}  // namespace
}  // namespace drovik::e2e::display_arrangements_test
