// Rows of a space from the command line: with two rows per space, `window virtual south` parks
// the shown row's windows in the display's bottom-right corner and shows the second row, and
// `window virtual north` brings the windows back where they stood.

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::rows_test {
namespace {

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The frames of space 1's windows as the desktop shows them now, by window id.
std::map<int, Frame> space_one(const Daemon& d) {
  const auto [text, status] = d.sim({"windows"});
  if (status != 0) return {};
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return {};
  std::map<int, Frame> out;
  for (const auto& w : answer["ok"]) {
    if (w["space"] != 1) continue;
    const auto& f = w["frame"];
    out[w["id"].get<int>()] = {f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()};
  }
  return out;
}

// The daemon's view of the active row: its number (from 1) and how many windows it holds.
std::optional<std::pair<int, std::size_t>> rows_active_row(const Daemon& d) {
  const auto run = d.run({"query", "state"});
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
  std::map<int, Frame> before;
  // Settled: the three windows in the shown row and moved out of their described places.
  const bool settled = eventually([&] {
    before = space_one(d);
    return (rows_active_row(d) == std::pair<int, std::size_t>{1, 3} && before.size() == 3 && before[102].y != 150) ||
           !d.running();
  }, 20s);
  ASSERT_TRUE(settled && d.running()) << d.stderr_text();
  // Let the layout come to rest before taking the frames to compare with.
  ASSERT_TRUE(eventually([&] {
    const auto now = space_one(d);
    const bool still = now == before;
    before = now;
    return still;
  }, 10s));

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

}  // namespace
}  // namespace drovik::e2e::rows_test
