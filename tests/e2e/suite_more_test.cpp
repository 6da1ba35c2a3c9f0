// The daemon doing its main job as its user meets it, part two: rows switched by command and by a
// vertical swipe, the script state kept across a restart, the configuration edited while running,
// applications that fight the layout, the layout restored after a restart, and the pointer. Each
// scenario runs its own daemon in its own corner, and stops it with SIGTERM, which must end it
// with status 0.

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "fixture.h"

namespace drovik::e2e::suite_more_test {
namespace {

using nlohmann::json;

// A daemon on a described desktop with a TOML configuration in its home; the log is printed when
// the scenario failed.
class MainJobE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << "---- daemon log\n" << d.stderr_text() << "----\n";
  }

  fs::path config_file() const { return d.root() / "home/.drovik.toml"; }

  // Writes the configuration as a whole, at once: the daemon never reads half a file.
  void write_config(const std::string& toml) const {
    const fs::path part = d.root() / "home/.drovik.toml.part";
    std::ofstream(part) << toml;
    fs::rename(part, config_file());
  }

  // Starts the daemon and waits until start-up has ended: `windows` windows in the shown row and
  // one of them focused.
  bool start(const std::string& toml, const fs::path& desktop, std::size_t windows) {
    write_config(toml);
    d.start({}, desktop);
    return settled(windows);
  }

  bool settled(std::size_t windows) {
    return eventually([&] {
      const auto row = active_row(d);
      return (row && row->ids.size() == windows && row->focused != 0) || !d.running();
    }, 20s) && d.running();
  }

  // The layout has come to rest: the desktop's frames unchanged over 200 ms.
  std::vector<Frame> at_rest() {
    std::vector<Frame> before = shown_windows(d);
    eventually([&] {
      std::this_thread::sleep_for(200ms);
      std::vector<Frame> now = shown_windows(d);
      const bool same = std::equal(before.begin(), before.end(), now.begin(), now.end(), [](const Frame& a, const Frame& b) {
        return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
      });
      before = std::move(now);
      return same;
    }, 10s);
    return before;
  }

  Daemon::Run client(std::vector<std::string> args) const { return d.run(std::move(args)); }

  void send(std::vector<std::string> words) const {
    words.insert(words.begin(), "send-cmd");
    const auto sent = d.run(words);
    ASSERT_EQ(sent.status, 0) << sent.err;
  }

  void stop() {
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
  }

  Daemon d;
};

// ---- the script state

TEST_F(MainJobE2E, TheScriptStateAnswersEachWriteAndOutlivesARestart) {
  ASSERT_TRUE(d.start_ready());
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Step> steps = {
      {{"get", "k"}, 0, R"({"value":null})"},
      {{"set", "k", R"({"a":1})"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"get", "k"}, 0, R"({"value":{"a":1}})"},
      {{"set", "k", R"({"a":1})"}, 0, R"({"changed":false,"outcome":"applied"})"},
      {{"cas", "k", R"({"a":1})", "2"}, 0, R"({"changed":true,"outcome":"applied"})"},
      // Read as {"a":1}, it has changed since: nothing is written, and the value now is told.
      {{"cas", "k", R"({"a":1})", "3"}, 0, R"({"current":{"Int":2},"outcome":"conflict"})"},
      {{"get", "k"}, 0, R"({"value":2})"},
      // "-" is no value: create only when absent, and remove.
      {{"cas", "gone", "-", R"("x")"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"cas", "gone", "-", R"("y")"}, 0, R"({"current":{"Str":"x"},"outcome":"conflict"})"},
      {{"cas", "gone", R"("x")", "-"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"set", "other", "true"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"remove", "other"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"remove", "other"}, 0, R"({"changed":false,"outcome":"applied"})"},
      {{"get", "other"}, 0, R"({"value":null})"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = step.args;
    args.insert(args.begin(), "state");
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = client(args);
    EXPECT_EQ(run.status, step.status) << run.err;
    EXPECT_EQ(run.out, step.out + "\n");
  }
  stop();

  ASSERT_TRUE(d.start_ready());
  EXPECT_EQ(client({"state", "get", "k"}).out, "{\"value\":2}\n");
  EXPECT_EQ(client({"state", "get", "gone"}).out, "{\"value\":null}\n");
  stop();
}


// ---- the configuration edited while the daemon runs

// The window's frame on the desktop; none when it has no such window.
std::optional<Frame> shown_frame_of(const Daemon& d, int id) {
  for (const Frame& f : shown_windows(d))
    if (f.id == id) return f;
  return std::nullopt;
}

TEST_F(MainJobE2E, EditedPaddingIsFollowedAndAnInvalidEditKeepsThePreviousConfiguration) {
  ASSERT_TRUE(start("[options]\npadding_top = 10\npadding_bottom = 10\n", Daemon::desktop("startup.json"), 3));
  at_rest();
  const std::optional<Frame> before = shown_frame_of(d, active_row(d)->focused);
  ASSERT_TRUE(before);
  // The bottom padding never changes here, so neither does the windows' bottom edge: a window
  // moved down by a larger top padding is also that much shorter, and stays on the display.
  const double bottom = before->y + before->height;
  ASSERT_LE(bottom, 1080);
  // A reload resizes the rows to the new usable height and moves their tops with it; the focus
  // moves after each edit, and the focused window is the one compared.
  const auto reloaded_then_focus = [&](const std::string& toml, const char* direction, const char* logged) {
    const std::size_t from = d.stderr_text().size();
    write_config(toml);
    ASSERT_TRUE(eventually([&] { return d.stderr_text().find(logged, from) != std::string::npos; }, 2s))
        << "not logged: " << logged;
    send({"window", "focus", direction});
  };
  // The focused window's top and bottom once they have become what was expected.
  const auto follows = [&](double y) {
    std::optional<Frame> now;
    const bool ok = eventually([&] {
      now = shown_frame_of(d, focused_window(d));
      return now && now->y == y && now->y + now->height == bottom;
    }, 2s);
    EXPECT_TRUE(ok) << "wanted y " << y << " and bottom " << bottom << ", got "
                    << (now ? now->y : -1) << " and " << (now ? now->y + now->height : -1);
  };

  // 40 more at the top: the window moves down by 40.
  reloaded_then_focus("[options]\npadding_top = 50\npadding_bottom = 10\n", "east", "Reloading configuration file");
  follows(before->y + 40);

  // A value of the wrong type: the error is logged and the previous padding stays in force.
  reloaded_then_focus("[options]\npadding_top = \"wide\"\npadding_bottom = 10\n", "west", "loading config");
  follows(before->y + 40);
  EXPECT_TRUE(d.running());

  // The watch goes on after the bad edit: the next good one is followed.
  reloaded_then_focus("[options]\npadding_top = 10\npadding_bottom = 10\n", "east", "Reloading configuration file");
  follows(before->y);
  stop();
}

// ---- applications that fight the layout

// One application per window: "Stubborn" refuses every resize, "Stepper" grants widths only in
// steps of 60, and "Slow" answers its accessibility requests only several frames late.
void describe_unruly_desktop(const fs::path& file) {
  const auto app = [](int pid, const char* name, json window, json extra = json::object()) {
    json a = {{"pid", pid}, {"name", name}, {"bundle_id", std::string("test.unruly.") + name}, {"windows", {window}}};
    a.update(extra);
    return a;
  };
  const json desktop = {
      {"displays", {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"spaces", {1}}, {"current_space", 1}}}},
      {"applications",
       {app(601, "Stubborn", {{"id", 611}, {"title", "fixed"}, {"frame", {100, 100, 700, 500}}, {"space", 1}, {"refuse_resizes", true}}),
        app(602, "Stepper",
            {{"id", 621}, {"title", "steps"}, {"frame", {200, 150, 500, 500}}, {"space", 1},
             {"width_grants", {560, 620, 680, 740, 800, 860, 920, 980, 1040, 1100}}}),
        app(603, "Slow", {{"id", 631}, {"title", "late"}, {"frame", {300, 200, 600, 500}}, {"space", 1}},
            {{"answer_after_frames", 4}})}},
      {"frontmost", 601},
      {"pointer", {960, 540}}};
  std::ofstream(file) << desktop.dump(2);
}

// The moves and resizes the daemon asked of the desktop since the log was last cleared.
std::size_t frame_requests(const Daemon& d) {
  const auto [text, status] = d.sim({"call_log", R"(calls=["ax::set_attribute_value"])"});
  const json answer = json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return 0;
  return answer["ok"]["calls"].size();
}

TEST_F(MainJobE2E, UnrulyApplicationsLetTheLayoutSettleWithABoundedNumberOfCalls) {
  const fs::path desktop = d.root() / "unruly.json";
  describe_unruly_desktop(desktop);
  ASSERT_TRUE(start("", desktop, 3));
  // Start-up's layout settles, and then each width preset is asked of each window in turn: the
  // daemon gives up on what it cannot have instead of asking again and again.
  const auto settles = [&](const char* when) {
    const auto [text, status] = d.sim({"wait_quiet", "quiet_ms=500", "timeout_ms=15000"});
    EXPECT_EQ(status, 0) << when << ": " << text;
  };
  settles("start-up");
  for (const char* title : {"fixed", "steps", "late"}) {
    SCOPED_TRACE(title);
    const int id = title == std::string("fixed") ? 611 : title == std::string("steps") ? 621 : 631;
    ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(id)}).second, 0);
    ASSERT_TRUE(eventually([&] { return active_row(d)->focused == id; }));
    settles("focus");
    ASSERT_EQ(d.sim({"clear_call_log"}).second, 0);
    send({"window", "resize"});
    settles("resize");
    const std::size_t requests = frame_requests(d);
    EXPECT_GT(requests, 0u);
    EXPECT_LE(requests, 40u) << "the daemon kept asking";
  }
  const auto row = active_row(d);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ids.size(), 3u);
  stop();
}

// ---- the layout across a restart

// Where a window stands: its row (from 1), its column and its place within the column.
struct Place {
  int row = 0;
  int column = 0;
  int within = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << "row " << p.row << " column " << p.column << " #" << p.within;
}

// Every managed window of space 1 by id, and the shown row; none while the state cannot be read.
std::optional<std::pair<std::map<int, Place>, int>> places(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  if (run.status != 0) return std::nullopt;
  const json state = json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  std::map<int, Place> out;
  int shown = 0;
  for (const auto& row : state["virtual_workspaces"]) {
    if (row["native_workspace_id"] != 1) continue;
    const int number = row["number"].get<int>();
    if (row.value("active", false)) shown = number;
    std::map<int, int> seen;
    for (const auto& w : row["windows"]) {
      if (!w["column"].is_number()) continue;
      const int column = w["column"].get<int>();
      out[w["window_id"].get<int>()] = Place{number, column, seen[column]++};
    }
  }
  return std::pair{out, shown};
}

TEST_F(MainJobE2E, StacksTabsAndRowsComeBackAfterARestartOnTheSameDesktop) {
  // Notes' 711 and 712 become a tab column, 713 and 714 a stack, 716 stays alone, and 715 goes to
  // row 2. The saved session holds no widths: a restart lays the columns out afresh.
  json windows = json::array();
  for (int id = 711; id <= 716; ++id)
    windows.push_back({{"id", id}, {"title", "note " + std::to_string(id)}, {"frame", {100 * (id - 710), 200, 600, 500}},
                       {"space", 1}});
  const json desktop = {
      {"displays", {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"spaces", {1}}, {"current_space", 1}}}},
      {"applications", {{{"pid", 701}, {"name", "Notes"}, {"bundle_id", "test.sample.Notes"}, {"windows", windows}}}},
      {"frontmost", 701},
      {"pointer", {960, 540}}};
  const fs::path file = d.root() / "desktop.json";
  std::ofstream(file) << desktop.dump(2);
  ASSERT_TRUE(start("default_workspaces = 2\n\n[restore]\nstartup_grace_ms = 3000\n", file, 6));

  std::optional<std::pair<std::map<int, Place>, int>> now;
  const auto focus = [&](int id) {
    ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(id)}).second, 0);
    ASSERT_TRUE(eventually([&] { return focused_window(d) == id && active_row(d)->focused == id; })) << id;
  };
  // The right one of a pair joins the other's column as its lower row.
  const auto stack = [&](int a, int b) {
    ASSERT_TRUE(now = places(d));
    const int right = now->first[a].column > now->first[b].column ? a : b;
    focus(right);
    send({"window", "stack"});
    ASSERT_TRUE(eventually([&] { return (now = places(d)) && now->first[right].within == 1; })) << a << " " << b;
  };
  stack(711, 712);
  send({"window", "tabbeddisplay"});
  stack(713, 714);
  focus(715);
  send({"window", "virtualsendnum", "2"});
  ASSERT_TRUE(eventually([&] { return (now = places(d)) && now->first[715].row == 2 && now->second == 1; }));
  focus(716);
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);
  ASSERT_TRUE(now = places(d));
  const auto arranged = now->first;
  ASSERT_EQ(arranged.size(), 6u);
  EXPECT_EQ(arranged.at(711).column, arranged.at(712).column);
  EXPECT_EQ(arranged.at(713).column, arranged.at(714).column);

  d.signal(SIGTERM);
  ASSERT_EQ(d.wait(), 0);
  d.start({}, file);
  ASSERT_TRUE(eventually([&] {
    return d.stderr_text().find("Session restore applied: matched=6") != std::string::npos || !d.running();
  }, 20s) && d.running());
  // Within the grace period every window is back in its row, column and place.
  const bool restored = eventually([&] { return (now = places(d)) && now->first == arranged && now->second == 1; }, 3s);
  EXPECT_TRUE(restored);
  if (now) {
    for (const auto& [id, place] : arranged) EXPECT_EQ(now->first[id], place) << id;
  }
  stop();
}

// ---- rows

// The rows of space 1 as `query virtual-workspaces` lists them: (number, window count, shown).
using Rows = std::vector<std::tuple<int, std::size_t, bool>>;

std::string describe(const Rows& rows) {
  std::string out;
  for (const auto& [number, windows, shown] : rows)
    out += "(" + std::to_string(number) + ", " + std::to_string(windows) + (shown ? ", shown) " : ") ");
  return out;
}

Rows rows_listed(const Daemon& d) {
  const auto run = d.run({"query", "virtual-workspaces"});
  const json rows = json::parse(run.out, nullptr, false);
  Rows out;
  if (run.status != 0 || !rows.is_array()) return out;
  for (const auto& row : rows)
    if (row["native_workspace_id"] == 1)
      out.emplace_back(row["number"].get<int>(), row["windows"].size(), row.value("active", false));
  return out;
}

// Whether every window of `ids` sits in the bottom-right corner of the 1920 x 1080 display.
bool all_parked(const std::vector<Frame>& frames, const std::vector<int>& ids) {
  std::size_t parked = 0;
  for (const Frame& f : frames)
    if (std::find(ids.begin(), ids.end(), f.id) != ids.end() && f.x >= 1900 && f.y >= 1060) ++parked;
  return parked == ids.size();
}

TEST_F(MainJobE2E, AnAddedRowIsShownByNumberAndAVerticalSwipeBringsTheFirstBack) {
  ASSERT_TRUE(start("[options]\nswipe_gesture_fingers = 3\n", Daemon::desktop("startup.json"), 3));
  const std::vector<Frame> before = at_rest();
  const std::vector<int> ids = active_row(d)->ids;
  ASSERT_EQ(rows_listed(d), (Rows{{1, 3, true}}));

  const auto row_one_back = [&] {
    std::vector<Frame> back;
    EXPECT_TRUE(eventually([&] {
      back = shown_windows(d);
      return std::equal(before.begin(), before.end(), back.begin(), back.end(), [](const Frame& a, const Frame& b) {
        return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
      });
    })) << "row 1's windows are not where they stood";
  };
  const auto shown = [&](int number) {
    const Rows wanted = number == 1 ? Rows{{1, 3, true}, {2, 0, false}} : Rows{{1, 3, false}, {2, 0, true}};
    EXPECT_TRUE(eventually([&] { return rows_listed(d) == wanted; })) << describe(rows_listed(d));
    if (number == 1) row_one_back();
    else EXPECT_TRUE(eventually([&] { return all_parked(shown_windows(d), ids); })) << "row 1 is not parked";
  };

  // A new row is shown at once.
  send({"window", "virtualadd"});
  shown(2);
  // Three fingers down the trackpad: back to row 1, every window where it stood.
  ASSERT_EQ(d.sim({"vertical_swipe", "fingers=3", "travel_percent=-60"}).second, 0);
  shown(1);
  send({"window", "virtualnum", "2"});
  shown(2);
  ASSERT_EQ(d.sim({"vertical_swipe", "fingers=3", "travel_percent=-60"}).second, 0);
  shown(1);
  stop();
}

// ---- the pointer

// The pointer's place on the desktop; none without an answer.
std::optional<std::pair<double, double>> pointer_at(const Daemon& d) {
  const auto [text, status] = d.sim({"pointer"});
  const json answer = json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer["ok"].is_array()) return std::nullopt;
  return std::pair{answer["ok"][0].get<double>(), answer["ok"][1].get<double>()};
}

// The alternate-key flag with the left key's device bit, as the OS reports a held left Option.
constexpr unsigned kLeftAlt = 0x80020;

std::string point(double x, double y) { return "[" + std::to_string(x) + "," + std::to_string(y) + "]"; }

TEST_F(MainJobE2E, ThePointerFocusesWhenConfiguredResizesWithTheModifierAndWarpsAtTheEdge) {
  // Display 2 stands to the right of display 1 and above it: leaving display 1 on the right
  // goes up to it.
  const json desktop = {
      {"displays",
       {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"spaces", {1}}, {"current_space", 1}},
        {{"id", 2}, {"bounds", {1920, -900, 1440, 900}}, {"spaces", {2}}, {"current_space", 2}}}},
      {"applications",
       {{{"pid", 501}, {"name", "Terminal"}, {"bundle_id", "com.apple.Terminal"},
         {"windows", {{{"id", 101}, {"title", "one"}, {"frame", {300, 200, 700, 500}}, {"space", 1}},
                      {{"id", 102}, {"title", "two"}, {"frame", {100, 150, 600, 500}}, {"space", 1}}}}},
        {{"pid", 502}, {"name", "Safari"}, {"bundle_id", "com.apple.Safari"},
         {"windows", {{{"id", 201}, {"title", "page"}, {"frame", {500, 300, 800, 600}}, {"space", 1}}}}}}},
      {"frontmost", 501},
      {"pointer", {960, 540}}};
  const fs::path file = d.root() / "desktop.json";
  std::ofstream(file) << desktop.dump(2);
  const std::string options = "[options]\nmouse_resize_modifier = \"alt\"\nhorizontal_mouse_warp = 1\n";
  write_config(options + "focus_follows_mouse = false\n");
  d.start({}, file);
  ASSERT_TRUE(eventually([&] { return (shown_windows(d).size() == 3 && focused_window(d) != 0) || !d.running(); }, 20s) &&
              d.running());
  std::vector<Frame> frames = at_rest();
  const int focused = focused_window(d);
  std::optional<Frame> target;
  for (const Frame& f : frames)
    if (f.id != focused && f.x >= 0 && f.x + f.width <= 1920) target = f;
  ASSERT_TRUE(target) << "no other window wholly on display 1";
  // Two moves over the window's middle, further apart than the daemon's lookup throttle.
  const auto hover = [&] {
    for (double dx : {0.0, 1.0}) {
      ASSERT_EQ(d.sim({"move_pointer", "pointer=" + point(target->x + target->width / 2 + dx, target->y + target->height / 2)})
                    .second,
                0);
      std::this_thread::sleep_for(100ms);
    }
  };

  // Off: the pointer over another window changes nothing.
  hover();
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);
  EXPECT_EQ(focused_window(d), focused);

  // On (edited while running): the window under the pointer takes the focus.
  const std::size_t from = d.stderr_text().size();
  write_config(options + "focus_follows_mouse = true\n");
  ASSERT_TRUE(eventually([&] { return d.stderr_text().find("Reloading configuration file", from) != std::string::npos; }));
  hover();
  EXPECT_TRUE(eventually([&] { return focused_window(d) == target->id; })) << "focused: " << focused_window(d);

  // With the modifier held, moving right in the window's right half widens its column.
  const double y = target->y + target->height / 2;
  const double x = target->x + target->width * 3 / 4;
  for (int step = 0; step <= 3; ++step) {
    const auto [text, status] = d.sim({"move_pointer_holding", "point=" + point(x + 10 * step, y), "flags=" + std::to_string(kLeftAlt)});
    ASSERT_EQ(status, 0) << text;
  }
  std::optional<Frame> now;
  EXPECT_TRUE(eventually([&] { return (now = shown_frame_of(d, target->id)) && now->width > target->width + 50; }))
      << "width " << (now ? now->width : -1) << " from " << target->width;

  // Reaching display 1's right edge, the pointer goes on from display 2's left edge.
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);
  ASSERT_EQ(d.sim({"move_pointer", "pointer=" + point(1919, 540)}).second, 0);
  std::optional<std::pair<double, double>> at;
  EXPECT_TRUE(eventually([&] { return (at = pointer_at(d)) && at->first >= 1920 && at->first < 1960 && at->second < 0; }))
      << "pointer at " << (at ? at->first : -1) << ", " << (at ? at->second : -1);
  stop();
}

}  // namespace
}  // namespace drovik::e2e::suite_more_test
