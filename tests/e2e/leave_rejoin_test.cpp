// Windows minimised, restored, closed and retitled on the simulated desktop, as the state query
// shows them.

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e {
namespace {

// The window ids of the active row, left to right, and each one's title; none while the state
// cannot be read.
struct ActiveRow {
  std::vector<int> ids;
  std::vector<std::string> titles;
};

std::optional<ActiveRow> active_row(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  if (run.status != 0) return std::nullopt;
  const auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  for (const auto& row : state["virtual_workspaces"]) {
    if (!row.value("active", false)) continue;
    ActiveRow out;
    for (const auto& w : row["windows"]) {
      out.ids.push_back(w["window_id"].get<int>());
      out.titles.push_back(w.value("title", ""));
    }
    return out;
  }
  return std::nullopt;
}

bool row_is(const Daemon& d, const std::vector<int>& ids) {
  const auto row = active_row(d);
  return row && row->ids == ids;
}

TEST(LeaveRejoinTest, MinimisedWindowsComeBackAndClosedOnesGo) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  std::vector<int> settled;
  ASSERT_TRUE(eventually([&] {
    const auto row = active_row(d);
    if (row && row->ids.size() == 3) settled = row->ids;
    return !settled.empty() || !d.running();
  }, 20s) && d.running()) << d.stderr_text();

  std::vector<int> without_102;
  for (const int id : settled)
    if (id != 102) without_102.push_back(id);
  ASSERT_EQ(d.sim({"minimize_window", "id=102"}).second, 0);
  EXPECT_TRUE(eventually([&] { return row_is(d, without_102); })) << d.stderr_text();

  ASSERT_EQ(d.sim({"restore_window", "id=102"}).second, 0);
  EXPECT_TRUE(eventually([&] { return row_is(d, settled); })) << "back at its column\n" << d.stderr_text();

  ASSERT_EQ(d.sim({"retitle_window", "id=201", "title=renamed"}).second, 0);
  EXPECT_TRUE(eventually([&] {
    const auto row = active_row(d);
    if (!row) return false;
    for (std::size_t i = 0; i < row->ids.size(); ++i)
      if (row->ids[i] == 201) return row->titles[i] == "renamed";
    return false;
  })) << d.stderr_text();

  std::vector<int> without_101;
  for (const int id : settled)
    if (id != 101) without_101.push_back(id);
  ASSERT_EQ(d.sim({"close_window", "id=101"}).second, 0);
  EXPECT_TRUE(eventually([&] { return row_is(d, without_101); })) << d.stderr_text();

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace
}  // namespace drovik::e2e
