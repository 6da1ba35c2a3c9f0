// A restart puts the windows back: arranged from the command line (a stack, a window sent to
// row 2), saved when the daemon quits, and found again after the application was relaunched with
// a new pid and new window ids; a window it opens early lands in its saved row, and once the
// grace period is over a new window is placed as usual.

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "suite.h"

namespace drovik::e2e::restore_test {
namespace {

using nlohmann::json;

// One application, "Notes", whose windows sit on space 1; a relaunch gives it another pid and
// other window ids for the same titles.
void describe_desktop(const fs::path& file, int pid, int first_id, const std::vector<std::string>& titles) {
  nlohmann::json windows = nlohmann::json::array();
  int id = first_id;
  int x = 100;
  for (const std::string& title : titles) {
    windows.push_back({{"id", id++}, {"title", title}, {"frame", {x, 200, 500, 500}}, {"space", 1}});
    x += 50;
  }
  const nlohmann::json desktop = {
      {"displays", {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"spaces", {1, 2}}, {"current_space", 1}}}},
      {"applications", {{{"pid", pid}, {"name", "Notes"}, {"bundle_id", "test.sample.Notes"}, {"windows", windows}}}},
      {"frontmost", pid},
      {"pointer", {960, 540}}};
  std::ofstream(file) << desktop.dump(2);
}

int window_id(const Daemon& d, const std::string& title) {
  const auto [text, status] = d.sim({"windows"});
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object()) return 0;
  for (const auto& w : answer["ok"])
    if (w["title"] == title) return w["id"].get<int>();
  return 0;
}

void focus(const Daemon& d, const std::string& title) {
  const int id = window_id(d, title);
  ASSERT_NE(id, 0) << title;
  ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(id)}).second, 0);
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, id); })) << title;
}

void send(Daemon& d, std::vector<std::string> words) {
  words.insert(words.begin(), {"send-cmd", "window"});
  const auto sent = d.run(words);
  ASSERT_EQ(sent.status, 0) << sent.err;
}

TEST(RestoreTest, ARestartPutsRelaunchedWindowsBackInTheirRowsColumnsAndStacks) {
  Daemon d;
  std::ofstream(d.root() / "home/.drovik.toml") << "default_workspaces = 3\n\n[restore]\nstartup_grace_ms = 3000\n";
  const fs::path first = d.root() / "first.json";
  describe_desktop(first, 601, 301, {"alpha", "beta", "gamma", "delta", "late"});
  d.start({}, first);
  std::optional<SpaceRows> now;
  ASSERT_TRUE(eventually(
                  [&] {
                    now = space_rows(d);
                    return (now && now->focused && now->by_title.size() == 5) || !d.running();
                  },
                  20s) &&
              d.running())
      << d.stderr_text();

  // Two windows stacked (the rightmost of three joins the column on its left), two sent to rows 2
  // and 3.
  std::string stacked = "alpha";
  for (const char* title : {"beta", "gamma"})
    if (now->by_title[title].column > now->by_title[stacked].column) stacked = title;
  focus(d, stacked);
  send(d, {"stack"});
  ASSERT_TRUE(eventually([&] { return (now = space_rows(d)) && now->by_title[stacked].within == 1; }))
      << d.stderr_text();
  focus(d, "delta");
  send(d, {"virtualsendnum", "2"});
  // The next click comes once the window has gone and the focus has settled where the command put
  // it, as a user's would: a click sooner races the focus the command hands on.
  ASSERT_TRUE(eventually([&] {
    const int focus = daemon_focus(d);
    return (now = space_rows(d)) && now->by_title["delta"].row == 2 && focus != 0 && focus_agreed(d, focus);
  })) << d.stderr_text();
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  focus(d, "late");
  send(d, {"virtualsendnum", "3"});
  ASSERT_TRUE(eventually([&] {
    return (now = space_rows(d)) && now->by_title["delta"].row == 2 && now->by_title["late"].row == 3 &&
           now->active_row == 1;
  })) << d.stderr_text();
  const SpaceRows arranged = *now;

  d.signal(SIGTERM);
  ASSERT_EQ(d.wait(), 0) << d.stderr_text();
  ASSERT_TRUE(fs::exists(d.root() / "state/drovik/state.json"));

  // The application comes back with a new pid and new ids, and opens "late" only after start-up.
  const fs::path second = d.root() / "second.json";
  describe_desktop(second, 701, 401, {"alpha", "beta", "gamma", "delta"});
  d.start({}, second);
  ASSERT_TRUE(eventually([&] {
    return d.stderr_text().find("Session restore applied: matched=4") != std::string::npos || !d.running();
  }, 20s) && d.running())
      << d.stderr_text();
  ASSERT_TRUE(eventually([&] { return (now = space_rows(d)) && now->active_row == 1; })) << "the saved row is shown";
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(d.sim({"open_window", "pid=701", "title=late", "frame=[200,200,640,480]"}).second, 0);

  const bool restored = eventually([&] {
    now = space_rows(d);
    return now && now->by_title.size() == 5 && now->by_title["late"].row == 3;
  });
  ASSERT_TRUE(restored) << d.stderr_text();
  for (const auto& [title, place] : arranged.by_title) EXPECT_EQ(now->by_title[title], place) << title;

  // Once the grace period is over the saved places are forgotten: a new window joins the shown
  // row as any new window does.
  ASSERT_TRUE(eventually([&] { return d.stderr_text().find("Session restore grace period ended") != std::string::npos; }))
      << d.stderr_text();
  focus(d, "alpha");
  ASSERT_EQ(d.sim({"open_window", "pid=701", "title=after", "frame=[200,200,640,480]"}).second, 0);
  EXPECT_TRUE(eventually([&] { return (now = space_rows(d)) && now->by_title.contains("after"); })) << d.stderr_text();
  EXPECT_EQ(now->by_title["after"].row, now->by_title["alpha"].row) << d.stderr_text();
  EXPECT_EQ(now->by_title["after"].column, now->by_title["alpha"].column + 1);

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  // With the record dropped, the quit saved the session again.
  EXPECT_NE(d.stderr_text().find("Exiting, saving state..."), std::string::npos);
  EXPECT_EQ(d.stderr_text().find("Keeping the saved session"), std::string::npos) << d.stderr_text();
}

// A saved window of "Notes" as the previous run wrote it: another pid, another id.
nlohmann::json saved_window(int id, const std::string& title) {
  return {{"window_id", id}, {"pid", 601},       {"psn", {{"high", 0}, {"low", 9}}}, {"bundle_id", "test.sample.Notes"},
          {"title", title},  {"identifier", ""}, {"role", "AXWindow"},              {"subrole", "AXStandardWindow"}};
}

TEST(RestoreTest, ASessionFileBringsBackTabsInSavedOrderAndTheShownRow) {
  Daemon d;
  std::ofstream(d.root() / "home/.drovik.toml") << "default_workspaces = 2\n";
  const nlohmann::json tabs = {{"Tabs", {saved_window(1, "one"), saved_window(2, "two"), saved_window(3, "three")}}};
  const nlohmann::json stack = {
      {"Stack", {{{"Single", saved_window(4, "four")}}, {{"Single", saved_window(5, "five")}}}}};
  const nlohmann::json session = {
      {"version", 2},
      {"timestamp", 1},
      {"active_display_id", 1},
      {"displays", nlohmann::json::array()},
      {"workspaces",
       {{{"workspace_id", 1},
         {"display_id", 1},
         {"active_virtual_index", 1},
         {"strips",
          {{{"virtual_index", 0}, {"columns", {{{"Single", saved_window(6, "six")}}}}},
           {{"virtual_index", 1}, {"columns", {tabs, stack}}}}}}}}};
  fs::create_directories(d.root() / "state/drovik");
  std::ofstream(d.root() / "state/drovik/state.json") << session.dump(2);
  const fs::path desktop = d.root() / "desktop.json";
  describe_desktop(desktop, 701, 401, {"six", "five", "four", "three", "two", "one"});
  d.start({}, desktop);

  std::optional<SpaceRows> now;
  ASSERT_TRUE(eventually(
                  [&] {
                    now = space_rows(d);
                    return (now && now->by_title.size() == 6 && now->by_title["one"].row == 2) || !d.running();
                  },
                  20s) &&
              d.running())
      << d.stderr_text();
  EXPECT_NE(d.stderr_text().find("Session restore applied: matched=6, strips=2, missing=0, ambiguous=0"),
            std::string::npos)
      << d.stderr_text();
  EXPECT_EQ(now->active_row, 2) << "the saved row is shown";
  // The group keeps its saved order; the stack its rows.
  EXPECT_EQ(now->by_title["one"], (Place{2, 0, 0}));
  EXPECT_EQ(now->by_title["two"], (Place{2, 0, 1}));
  EXPECT_EQ(now->by_title["three"], (Place{2, 0, 2}));
  EXPECT_EQ(now->by_title["four"], (Place{2, 1, 0}));
  EXPECT_EQ(now->by_title["five"], (Place{2, 1, 1}));
  EXPECT_EQ(now->by_title["six"], (Place{1, 0, 0}));
  // Row 1 is parked in the display's bottom-right corner.
  const int six = window_id(d, "six");
  EXPECT_TRUE(eventually([&] {
    for (const Frame& f : shown_windows(d))
      if (f.id == six) return f.x >= 1900 && f.y >= 1060;
    return false;
  })) << d.stderr_text();

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// ---- the layout across a restart on the same desktop

class RestoreE2E : public SuiteE2E {};

TEST_F(RestoreE2E, StacksTabsAndRowsComeBackAfterARestartOnTheSameDesktop) {
  // Notes' 711 and 712 become a tab column, 713 and 714 a stack, 716 stays alone, and 715 goes to
  // row 2. The saved session holds no widths: a restart lays the columns out afresh.
  json windows = json::array();
  for (int id = 711; id <= 716; ++id)
    windows.push_back({{"id", id},
                       {"title", "note " + std::to_string(id)},
                       {"frame", {100 * (id - 710), 200, 600, 500}},
                       {"space", 1}});
  const json desktop = {
      {"displays", {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"spaces", {1}}, {"current_space", 1}}}},
      {"applications", {{{"pid", 701}, {"name", "Notes"}, {"bundle_id", "test.sample.Notes"}, {"windows", windows}}}},
      {"frontmost", 701},
      {"pointer", {960, 540}}};
  const fs::path file = d.root() / "desktop.json";
  std::ofstream(file) << desktop.dump(2);
  write_config("default_workspaces = 2\n\n[restore]\nstartup_grace_ms = 3000\n");
  ASSERT_EQ(start_on(file, 6).ids.size(), 6u);

  std::optional<SpaceRows> now;
  const auto focus = [&](int id) {
    ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(id)}).second, 0);
    ASSERT_TRUE(eventually([&] { return focus_agreed(d, id); })) << id;
  };
  // The right one of a pair joins the other's column as its lower row.
  const auto stack = [&](int a, int b) {
    ASSERT_TRUE(now = space_rows(d));
    const int right = now->by_id[a].column > now->by_id[b].column ? a : b;
    focus(right);
    send({"window", "stack"});
    ASSERT_TRUE(eventually([&] { return (now = space_rows(d)) && now->by_id[right].within == 1; })) << a << " " << b;
  };
  stack(711, 712);
  send({"window", "tabbeddisplay"});
  stack(713, 714);
  focus(715);
  send({"window", "virtualsendnum", "2"});
  ASSERT_TRUE(eventually([&] { return (now = space_rows(d)) && now->by_id[715].row == 2 && now->active_row == 1; }));
  focus(716);
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);
  ASSERT_TRUE(now = space_rows(d));
  const auto arranged = now->by_id;
  ASSERT_EQ(arranged.size(), 6u);
  EXPECT_EQ(arranged.at(711).column, arranged.at(712).column);
  EXPECT_EQ(arranged.at(713).column, arranged.at(714).column);

  d.signal(SIGTERM);
  ASSERT_EQ(d.wait(), 0);
  d.start({}, file);
  ASSERT_TRUE(eventually(
                  [&] {
                    return d.stderr_text().find("Session restore applied: matched=6") != std::string::npos ||
                           !d.running();
                  },
                  20s) &&
              d.running());
  // Within the grace period every window is back in its row, column and place.
  const bool restored =
      eventually([&] { return (now = space_rows(d)) && now->by_id == arranged && now->active_row == 1; }, 3s);
  EXPECT_TRUE(restored);
  if (now) {
    for (const auto& [id, place] : arranged) EXPECT_EQ(now->by_id[id], place) << id;
  }
  EXPECT_EQ(stop(), 0);
}

// ---- every display's shown row, and windows the system moved, across a restart

// A display of the desktops below, with the usable area of the suite's padding (8) under the
// 24 px menu bar.
struct Screen {
  int id;
  std::uint64_t space;
  double left, right, bottom;
};
constexpr Screen kFirst{1, 1, 0, 1920, 1080};
constexpr Screen kSecond{2, 3, 1920, 3360, 900};

// The basics desktop with a second display, 1440 x 900 at its right showing space 3, which holds
// the windows `on_second` in that order. Every window is 400 wide, so each display's row fits.
fs::path two_displays(const fs::path& folder, const std::vector<int>& on_second) {
  json desktop = json::parse(std::ifstream(Daemon::desktop("basics.json")));
  desktop["displays"].push_back({{"id", 2}, {"bounds", {1920, 0, 1440, 900}}, {"spaces", {3}}});
  for (auto& application : desktop["applications"]) {
    json windows = json::array();
    for (const int id : on_second)
      for (const auto& w : application["windows"])
        if (w["id"] == id) windows.push_back(w);
    for (auto& w : windows) {
      w["space"] = 3;
      w["frame"] = {2000, 80, 400, 500};
    }
    for (auto w : application["windows"])
      if (std::find(on_second.begin(), on_second.end(), w["id"].get<int>()) == on_second.end()) {
        w["frame"][2] = 400;
        windows.push_back(w);
      }
    application["windows"] = windows;
  }
  const fs::path file = folder / "two_displays.json";
  std::ofstream(file) << desktop.dump(2);
  return file;
}

// What keeps `ids` from being the shown row of `screen`: each listed in a row of the space the
// display shows and visible on that display by the daemon, filling the padded height on the
// desktop, the leftmost at the padded left edge.
std::string shown_row_fault(const Daemon& d, const Screen& screen, const std::vector<int>& ids) {
  const auto run = d.query();
  const json state = json::parse(run.out, nullptr, false);
  if (run.status != 0 || !state.is_object()) return "no state";
  std::map<int, json> reported;
  for (const auto& row : state["virtual_workspaces"])
    for (auto w : row["windows"]) {
      w["space"] = row["native_workspace_id"];
      reported[w.value("window_id", 0)] = w;
    }
  double leftmost = screen.right;
  for (const int id : ids) {
    const std::string who = "window " + std::to_string(id) + ": ";
    const auto frame = frame_of(d, id);
    if (!frame || !reported.contains(id)) return who + "gone";
    if (reported[id]["space"] != screen.space || reported[id].value("display_id", json()) != screen.id ||
        !reported[id].value("visible", false))
      return who + "not reported visible on display " + std::to_string(screen.id) + ": " + reported[id].dump();
    if (frame->y != 32 || frame->y + frame->height != screen.bottom - 8 || frame->x >= screen.right - 8)
      return who + "not in the padded area: " + describe({*frame});
    leftmost = std::min(leftmost, frame->x);
  }
  if (leftmost != screen.left + 8) return "the row starts at x " + std::to_string(leftmost);
  return {};
}

// After a restart each display shows its row and 202 stands in the second display's.
void expect_both_rows_shown(const Daemon& d, const std::vector<int>& first, const std::vector<int>& second) {
  std::string fault;
  EXPECT_TRUE(eventually([&] { return (fault = shown_row_fault(d, kSecond, second)).empty(); })) << fault;
  EXPECT_TRUE(eventually([&] { return (fault = shown_row_fault(d, kFirst, first)).empty(); })) << fault;
}

TEST_F(RestoreE2E, ARestartOnTwoDisplaysShowsBothRowsAndLeavesAMovedWindowWhereTheSystemHasIt) {
  d.use_config("basics.toml");
  start_on(two_displays(d.root(), {202}), 4, {"DROVIK_LOG=debug"});
  ASSERT_EQ(stop(), 0);
  restart_on(d, two_displays(d.root(), {202}));
  expect_both_rows_shown(d, {101, 102, 201, 301}, {202});
  ASSERT_EQ(stop(), 0);

  // While the daemon was stopped the system moved 201 to the second display: it stays there,
  // after the restored 202.
  restart_on(d, two_displays(d.root(), {202, 201}));
  expect_both_rows_shown(d, {101, 102, 301}, {202, 201});
}

TEST_F(RestoreE2E, ARestartAfterADisplayWasPluggedInShowsBothRows) {
  start("basics.json", 5);
  ASSERT_EQ(d.sim({"add_display", "id=2", "bounds=[1920,0,1440,900]", "spaces=[3]"}).second, 0);
  ASSERT_TRUE(eventually([&] {
    const json state = json::parse(d.query().out, nullptr, false);
    if (!state.is_object()) return false;
    for (const auto& row : state["virtual_workspaces"])
      if (row["native_workspace_id"] == 3) return true;
    return false;
  })) << d.stderr_text();
  ASSERT_EQ(d.sim({"focus_window", "id=202"}).second, 0);
  ASSERT_TRUE(eventually([&] { return reported_focus() == 202; }));
  send({"window", "nextdisplay"});
  ASSERT_TRUE(eventually([&] { return shown_row_fault(d, kSecond, {202}).empty(); })) << d.stderr_text();
  ASSERT_EQ(stop(), 0);

  restart_on(d, two_displays(d.root(), {202}));
  expect_both_rows_shown(d, {101, 102, 201, 301}, {202});
}

}  // namespace
}  // namespace drovik::e2e::restore_test
