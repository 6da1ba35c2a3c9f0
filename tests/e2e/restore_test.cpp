// A restart puts the windows back: arranged from the command line (a stack, a window sent to
// row 2), saved when the daemon quits, and found again after the application was relaunched with
// a new pid and new window ids; a window it opens early lands in its saved row, and once the
// grace period is over a new window is placed as usual.

#include <signal.h>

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
#include "fixture.h"

namespace drovik::e2e::restore_test {
namespace {

// Where a window stands: its row (from 1), its column and its place within the column (a stack's
// rows from the top).
struct Place {
  int row = 0;
  int column = 0;
  int within = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << "row " << p.row << " column " << p.column << " #" << p.within;
}

struct Layout {
  std::map<std::string, Place> places;
  int active_row = 0;
  bool focused = false;
};

// The daemon's rows of space 1, by window title.
std::optional<Layout> layout(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  if (run.status != 0) return std::nullopt;
  const auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  Layout out;
  out.focused = state["active"]["focused_window_id"].is_number();
  for (const auto& row : state["virtual_workspaces"]) {
    if (row["native_workspace_id"] != 1) continue;
    const int number = row["number"].get<int>();
    if (row.value("active", false)) out.active_row = number;
    std::map<int, int> seen;
    for (const auto& w : row["windows"]) {
      if (!w["column"].is_number()) continue;
      const int column = w["column"].get<int>();
      out.places[w["title"].get<std::string>()] = Place{number, column, seen[column]++};
    }
  }
  return out;
}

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
  ASSERT_TRUE(eventually([&] { return focused_window(d) == id; })) << title;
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
  std::optional<Layout> now;
  ASSERT_TRUE(eventually([&] {
    now = layout(d);
    return (now && now->focused && now->places.size() == 5) || !d.running();
  }, 20s) && d.running())
      << d.stderr_text();

  // Two windows stacked (the rightmost of three joins the column on its left), two sent to rows 2
  // and 3.
  std::string stacked = "alpha";
  for (const char* title : {"beta", "gamma"})
    if (now->places[title].column > now->places[stacked].column) stacked = title;
  focus(d, stacked);
  send(d, {"stack"});
  ASSERT_TRUE(eventually([&] { return (now = layout(d)) && now->places[stacked].within == 1; })) << d.stderr_text();
  focus(d, "delta");
  send(d, {"virtualsendnum", "2"});
  focus(d, "late");
  send(d, {"virtualsendnum", "3"});
  ASSERT_TRUE(eventually([&] {
    return (now = layout(d)) && now->places["delta"].row == 2 && now->places["late"].row == 3 && now->active_row == 1;
  })) << d.stderr_text();
  const Layout arranged = *now;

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
  ASSERT_TRUE(eventually([&] { return (now = layout(d)) && now->active_row == 1; })) << "the saved row is shown";
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(d.sim({"open_window", "pid=701", "title=late", "frame=[200,200,640,480]"}).second, 0);

  const bool restored = eventually([&] {
    now = layout(d);
    return now && now->places.size() == 5 && now->places["late"].row == 3;
  });
  ASSERT_TRUE(restored) << d.stderr_text();
  for (const auto& [title, place] : arranged.places) EXPECT_EQ(now->places[title], place) << title;

  // Once the grace period is over the saved places are forgotten: a new window joins the shown
  // row as any new window does.
  ASSERT_TRUE(eventually([&] { return d.stderr_text().find("Session restore grace period ended") != std::string::npos; }))
      << d.stderr_text();
  focus(d, "alpha");
  ASSERT_EQ(d.sim({"open_window", "pid=701", "title=after", "frame=[200,200,640,480]"}).second, 0);
  EXPECT_TRUE(eventually([&] { return (now = layout(d)) && now->places.contains("after"); })) << d.stderr_text();
  EXPECT_EQ(now->places["after"].row, now->places["alpha"].row);
  EXPECT_EQ(now->places["after"].column, now->places["alpha"].column + 1);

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

  std::optional<Layout> now;
  ASSERT_TRUE(eventually([&] {
    now = layout(d);
    return (now && now->places.size() == 6 && now->places["one"].row == 2) || !d.running();
  }, 20s) && d.running())
      << d.stderr_text();
  EXPECT_NE(d.stderr_text().find("Session restore applied: matched=6, strips=2, missing=0, ambiguous=0"),
            std::string::npos)
      << d.stderr_text();
  EXPECT_EQ(now->active_row, 2) << "the saved row is shown";
  // The group keeps its saved order; the stack its rows.
  EXPECT_EQ(now->places["one"], (Place{2, 0, 0}));
  EXPECT_EQ(now->places["two"], (Place{2, 0, 1}));
  EXPECT_EQ(now->places["three"], (Place{2, 0, 2}));
  EXPECT_EQ(now->places["four"], (Place{2, 1, 0}));
  EXPECT_EQ(now->places["five"], (Place{2, 1, 1}));
  EXPECT_EQ(now->places["six"], (Place{1, 0, 0}));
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

}  // namespace
}  // namespace drovik::e2e::restore_test
