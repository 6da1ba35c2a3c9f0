// Rows kept whole while one display shows a window in full screen: a window that appears on the
// other display's space, and the windows the desktop moves off an unplugged display, are each in
// a row of the space the desktop lists them on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::rows_random_found_test {
namespace {

using nlohmann::json;

// The space of the row that holds `id` in `query state`, none when no row holds it.
std::optional<std::uint64_t> row_space(const Daemon& d, int id) {
  const auto run = d.run({"query", "state"});
  const json state = json::parse(run.out, nullptr, false);
  if (run.status != 0 || !state.is_object()) return std::nullopt;
  for (const json& row : state["virtual_workspaces"])
    for (const json& w : row["windows"])
      if (w["window_id"] == id) return row["native_workspace_id"].get<std::uint64_t>();
  return std::nullopt;
}

// The space the desktop lists `id` on.
std::optional<std::uint64_t> desktop_space(const Daemon& d, int id) {
  const auto [text, status] = d.sim({"window", "id=" + std::to_string(id)});
  const json answer = json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"]["space"].get<std::uint64_t>();
}

class FullScreenElsewhereE2E : public ::testing::Test {
 protected:
  // Display 1 shows 202 in full screen, display 2 its space 3 with 201 and 301.
  void SetUp() override {
    d.use_config("random_desktop.toml");
    d.start({}, Daemon::desktop("random_desktop.json"));
    ASSERT_TRUE(d.wait_ready());
    ASSERT_TRUE(eventually([&] { return row_space(d, 301) == 3u; }, 20s));
    for (const char* step : {"focus_window", "enter_full_screen"}) ASSERT_EQ(d.sim({step, "id=202"}).second, 0);
    ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=150"}).second, 0);
  }

  // Whether each window comes to be in a row of the space the desktop lists it on.
  ::testing::AssertionResult filed_on_their_spaces(const std::vector<int>& ids) {
    for (const int id : ids) {
      std::optional<std::uint64_t> row, listed;
      if (!eventually([&] { return (row = row_space(d, id)) && (listed = desktop_space(d, id)) && *row == *listed; }))
        return ::testing::AssertionFailure() << "window " << id << " is in a row of space " << row.value_or(0)
                                             << ", the desktop lists it on space " << listed.value_or(0);
    }
    return ::testing::AssertionSuccess();
  }

  Daemon d;
};

TEST_F(FullScreenElsewhereE2E, AWindowOpenedOnTheOtherDisplayJoinsARowOfItsSpace) {
  const auto [id, status] = d.sim({"open_window", "pid=503", "title=new", "frame=[2100,100,500,400]", "space=3"});
  ASSERT_EQ(status, 0);
  const int opened = json::parse(id, nullptr, false).value("ok", 0);
  EXPECT_TRUE(filed_on_their_spaces({opened}));
}

TEST_F(FullScreenElsewhereE2E, TheWindowsOfAnUnpluggedDisplayJoinARowOfTheirNewSpace) {
  ASSERT_EQ(d.sim({"remove_display", "id=2"}).second, 0);
  EXPECT_TRUE(filed_on_their_spaces({201, 301}));
}

}  // namespace
}  // namespace drovik::e2e::rows_random_found_test
