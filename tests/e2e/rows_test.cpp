// Rows of a space from the command line: with two rows per space, `window virtual south` parks
// the shown row's windows in the display's bottom-right corner and shows the second row, and
// `window virtual north` brings the windows back where they stood. An added row is shown at once
// and a vertical swipe brings the first back. A second switch right after the first stands.

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "suite.h"

namespace drovik::e2e::rows_test {
namespace {

using nlohmann::json;

// The frames of space 1's windows as the desktop shows them now, by window id.
std::map<int, Frame> space_one(const Daemon& d) {
  std::map<int, Frame> out;
  for (const Frame& f : shown_windows(d)) out[f.id] = f;
  return out;
}

// The daemon's view of the active row: its number (from 1) and how many windows it holds.
std::optional<std::pair<int, std::size_t>> rows_active_row(const Daemon& d) {
  const auto run = d.query();
  if (run.status != 0) return std::nullopt;
  const auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  for (const auto& row : state["virtual_workspaces"])
    if (row.value("active", false) && row["native_workspace_id"] == 1)
      return std::pair{row["number"].get<int>(), row["windows"].size()};
  return std::nullopt;
}

// Every window of the map in the bottom-right corner of the 1920 x 1080 display.
bool parked(const std::map<int, Frame>& frames) {
  return frames.size() == 3 && std::all_of(frames.begin(), frames.end(), [](const auto& f) {
           return f.second.x >= 1900 && f.second.y >= 1060;
         });
}

TEST(RowsTest, SwitchingRowsParksAndBringsBackTheShownWindows) {
  Daemon d;
  std::ofstream(d.root() / "home/.drovik.toml") << "default_workspaces = 2\n";
  d.start({}, Daemon::desktop("startup.json"));
  std::string why;
  ASSERT_TRUE(laid_out(d, 30s, &why)) << why << "\n" << d.stderr_text();
  ASSERT_EQ(rows_active_row(d), (std::pair<int, std::size_t>{1, 3}));
  const std::map<int, Frame> before = space_one(d);

  const auto south = d.run({"send-cmd", "window", "virtual", "south"});
  ASSERT_EQ(south.status, 0) << south.err;
  std::map<int, Frame> frames;
  EXPECT_TRUE(eventually([&] { return parked(frames = space_one(d)); }, 10s)) << d.stderr_text();
  EXPECT_TRUE(eventually([&] { return rows_active_row(d) == std::pair<int, std::size_t>{2, 0}; }, 10s));

  const auto north = d.run({"send-cmd", "window", "virtual", "north"});
  ASSERT_EQ(north.status, 0) << north.err;
  EXPECT_TRUE(eventually([&] { return (frames = space_one(d)) == before; }, 10s)) << d.stderr_text();
  EXPECT_TRUE(eventually([&] { return rows_active_row(d) == std::pair<int, std::size_t>{1, 3}; }, 10s));

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// `window virtualnum 9` on a space of one row makes that one row, number 9, and nothing between:
// going north from it comes straight back to row 1, and south from row 1 straight to row 9.
TEST(RowsTest, ARowAskedForByNumberIsTheOnlyRowMade) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  ASSERT_TRUE(eventually([&] { return rows_active_row(d) == std::pair<int, std::size_t>{1, 3} || !d.running(); }, 20s) &&
              d.running())
      << d.stderr_text();
  const auto go = [&](std::vector<std::string> words, int wanted) {
    words.insert(words.begin(), {"send-cmd", "window"});
    const auto sent = d.run(words);
    ASSERT_EQ(sent.status, 0) << sent.err;
    std::optional<std::pair<int, std::size_t>> now;
    EXPECT_TRUE(eventually([&] { return (now = rows_active_row(d)) && now->first == wanted; }))
        << ::testing::PrintToString(words) << " shows row " << (now ? now->first : 0) << ", not " << wanted;
  };
  go({"virtualnum", "9"}, 9);
  go({"virtual", "north"}, 1);
  go({"virtual", "south"}, 9);
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// ---- rows added, chosen by number and swiped through

class RowsE2E : public SuiteE2E {};

// The rows of space 1 as `query virtual-workspaces` lists them: (number, window count, shown).
using Rows = std::vector<std::tuple<int, std::size_t, bool>>;

std::string describe(const Rows& rows) {
  std::string out;
  for (const auto& [number, windows, shown] : rows)
    out.append(1, '(')
        .append(std::to_string(number))
        .append(", ")
        .append(std::to_string(windows))
        .append(shown ? ", shown) " : ") ");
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

TEST_F(RowsE2E, AnAddedRowIsShownByNumberAndAVerticalSwipeBringsTheFirstBack) {
  write_config("[options]\nswipe_gesture_fingers = 3\n");
  ASSERT_EQ(start_on(Daemon::desktop("startup.json"), 3).ids.size(), 3u);
  const std::vector<Frame> before = shown_windows(d);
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
    if (number == 1)
      row_one_back();
    else
      EXPECT_TRUE(eventually([&] { return all_parked(shown_windows(d), ids); })) << "row 1 is not parked";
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
  EXPECT_EQ(stop(), 0);
}

// ---- a second row switch right after the first

// How the two switches, south then north, reach the daemon.
struct QuickSwitches {
  const char* name;
  bool by_script;  // one key bound to a script function that runs both; else two clients back to back
};

void PrintTo(const QuickSwitches& q, std::ostream* out) { *out << q.name; }

class QuickRowSwitchesE2E : public SuiteE2E, public ::testing::WithParamInterface<QuickSwitches> {};

// Each row holds a window: the first switch asks the desktop to focus row 2's window, and its
// answer comes while, or after, the second switch shows row 1. That answer only confirms what
// the daemon asked for and must not bring row 2 back: row 1 stays shown, its window focused by
// the daemon and the desktop, in view.
TEST_P(QuickRowSwitchesE2E, TheSecondSwitchStands) {
  const fs::path script = d.root() / "script.lua";
  std::ofstream(script) << R"(
    drovik.setup{
      default_workspaces = 2,
      padding = { top = 8, bottom = 8, left = 8, right = 8 },
    }
    drovik.bind('alt - j', function()
      drovik.run('window virtual south')
      drovik.run('window virtual north')
    end)
  )";
  const ActiveRow row = start("padded_rows.json", 2, "padded_rows.toml", {"DROVIK_LUA=" + script.string()});
  ASSERT_EQ(row.ids.size(), 2U);
  ASSERT_EQ(settles(row.ids), "");
  const int sent = row.focused;
  const int kept = sent == row.ids[0] ? row.ids[1] : row.ids[0];
  send({"window", "virtualsend", "south"});
  ASSERT_EQ(settles({kept}, kept), "");

  if (GetParam().by_script) {
    // Option held: the mask and the left key's device bit; key code 38 is J.
    ASSERT_EQ(d.sim({"press_key", "key_code=38", "flags=524320"}).second, 0);
  } else {
    send({"window", "virtual", "south"});
    send({"window", "virtual", "north"});
  }
  EXPECT_EQ(settles({kept}, kept), "");
  // A row switched back would show a little later: the row must still be right once all is quiet.
  at_rest();
  EXPECT_EQ(row_fault({kept}, kept), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, QuickRowSwitchesE2E,
                         ::testing::Values(QuickSwitches{"script_binding", true}, QuickSwitches{"two_clients", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drovik::e2e::rows_test
