// Tiled windows on every row of every display stand in the padded usable area: with an edge
// padding of 8 and a 24 px menu bar, a window's top is at 32, its first column at the area's
// left edge and its height the usable height less both paddings. Checked at start-up on a second
// display of another size and on a native space that is not shown, on a row shown for the first
// time, after a reload that changes the padding, and after the Dock moves. A padding edited
// while the daemon runs is followed, and an invalid edit keeps the previous configuration.

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

namespace drovik::e2e::padding_test {
namespace {

// The usable areas of padded_rows.json with the padding of configs/padded_rows.toml: display 1
// is 1920 x 1080 at the origin, display 2 is 1440 x 900 on its right; both have a 24 px menu bar.
constexpr double kPaddedTop = 24 + 8;
constexpr double kDisplayOneHeight = 1080 - 24 - 8 - 8;
constexpr double kDisplayTwoLeft = 1920 + 8;
constexpr double kDisplayTwoHeight = 900 - 24 - 8 - 8;

class PaddedRowsE2E : public SuiteE2E {
 protected:
  // What keeps window `id` from standing at (x, y) with height `height` (any x when none);
  // empty when nothing does.
  std::string placement_fault(int id, std::optional<double> x, double y, double height) const {
    const auto frame = frame_of(d, id);
    if (!frame) return "window " + std::to_string(id) + " is gone";
    if ((x && frame->x != *x) || frame->y != y || frame->height != height)
      return "window " + std::to_string(id) + " stands at " + describe({*frame});
    return {};
  }
  // Waits until placement_fault finds nothing; the last fault otherwise.
  std::string placed(int id, std::optional<double> x, double y, double height) const {
    std::string fault;
    eventually([&] { return (fault = placement_fault(id, x, y, height)).empty(); });
    return fault;
  }

  // The native space of the daemon's active row; 0 while none.
  std::uint64_t active_space() const {
    const auto run = d.query(types::state::StateQueryKind::Active);
    const auto active = nlohmann::json::parse(run.out, nullptr, false);
    if (run.status != 0 || !active.is_object() || !active.value("native_workspace_id", nlohmann::json()).is_number())
      return 0;
    return active["native_workspace_id"].get<std::uint64_t>();
  }
};

TEST_F(PaddedRowsE2E, StartUpPlacesTheRowsOfEveryDisplayAndOfHiddenSpacesInThePaddedArea) {
  const ActiveRow row = start("padded_rows.json", 2, "padded_rows.toml");
  ASSERT_EQ(row.ids.size(), 2U);
  EXPECT_EQ(settles(row.ids), "");
  // The strip fits the display: its first column starts at the area's left edge.
  EXPECT_EQ(placed(row.ids.front(), 8, kPaddedTop, kDisplayOneHeight), "");
  // The second display's row, never focused.
  EXPECT_EQ(placed(201, kDisplayTwoLeft, kPaddedTop, kDisplayTwoHeight), "");
  // The row of space 2, not shown: its window stood at the display's corner below the menu bar.
  EXPECT_EQ(placed(301, 8, kPaddedTop, kDisplayOneHeight), "");

  // Showing that space leaves it where it belongs.
  ASSERT_EQ(d.sim({"switch_space", "id=2"}).second, 0);
  EXPECT_TRUE(eventually([&] { return active_space() == 2; })) << "space 2 is not shown";
  EXPECT_EQ(placed(301, 8, kPaddedTop, kDisplayOneHeight), "");
}

TEST_F(PaddedRowsE2E, ARowShownForTheFirstTimeStandsInThePaddedArea) {
  const ActiveRow row = start("padded_rows.json", 2, "padded_rows.toml");
  ASSERT_EQ(row.ids.size(), 2U);
  ASSERT_EQ(settles(row.ids), "");
  const int sent = row.focused;
  const int kept = sent == row.ids[0] ? row.ids[1] : row.ids[0];

  // The focused window goes to the second row, which has never been shown, and the focus stays.
  send({"window", "virtualsend", "south"});
  ASSERT_TRUE(eventually([&] {
    const auto now = active_row(d);
    return now && now->ids == std::vector<int>{kept};
  })) << "the window did not leave the row";
  send({"window", "virtual", "south"});
  EXPECT_EQ(placed(sent, 8, kPaddedTop, kDisplayOneHeight), "");

  send({"window", "virtual", "north"});
  EXPECT_EQ(placed(kept, 8, kPaddedTop, kDisplayOneHeight), "");
}

TEST_F(PaddedRowsE2E, APaddingChangedByAReloadMovesAndSizesEveryRowAtOnce) {
  layout_area.top = 24 + 100;
  const ActiveRow row = start("padded_rows.json", 2, "padded_rows_tall.toml");
  ASSERT_EQ(row.ids.size(), 2U);
  ASSERT_EQ(settles(row.ids), "");
  ASSERT_EQ(placed(201, kDisplayTwoLeft, 124, 900 - 124 - 8), "");

  const std::size_t from = d.stderr_text().size();
  write_config(read_file(Daemon::config("padded_rows.toml")));
  ASSERT_TRUE(eventually([&] { return d.stderr_text().find("Reloading configuration file", from) != std::string::npos; }))
      << "the edit was not reloaded";
  // No command follows: the reload alone moves and sizes every row.
  layout_area.top = kPaddedTop;
  std::string fault;
  eventually([&] {
    fault = row_fault(row.ids, std::nullopt);
    if (fault.empty()) fault = placement_fault(201, kDisplayTwoLeft, kPaddedTop, kDisplayTwoHeight);
    if (fault.empty()) fault = placement_fault(301, 8, kPaddedTop, kDisplayOneHeight);
    return fault.empty();
  });
  EXPECT_EQ(fault, "");
}

// Full width on and off gives a window back its width, on the display that is active at start-up
// as on the other, narrower one: the width is remembered as a share of its own display's.
TEST_F(PaddedRowsE2E, FullWidthOnAndOffReturnsTheSameWidthOnEitherDisplay) {
  const ActiveRow row = start("padded_rows.json", 2, "padded_rows.toml");
  ASSERT_EQ(settles(row.ids), "");
  const struct {
    int window;
    double full;  // the usable width of its display
  } cases[] = {{row.focused, 1920 - 16}, {201, 1440 - 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(c.window)}).second, 0);
    ASSERT_TRUE(eventually([&] { return reported_focus() == c.window; })) << reported_focus();
    const auto width = [&] {
      const auto frame = frame_of(d, c.window);
      return frame ? frame->width : -1.0;
    };
    const double before = width();
    ASSERT_GT(before, 0);
    // One trip off by the padding was enough to lose pixels; a second shows they do not add up.
    for (int trip = 0; trip < 2; ++trip) {
      SCOPED_TRACE(trip);
      send({"window", "fullwidth"});
      EXPECT_TRUE(eventually([&] { return width() == c.full; })) << width();
      send({"window", "fullwidth"});
      EXPECT_TRUE(eventually([&] { return width() == before; })) << width() << " instead of " << before;
    }
  }
}

// The Dock added, resized or moved in the user's preferences changes the usable area of its
// display on any side: every row of that display follows at once, on the display that is not
// active as on the active one, and no window runs on under the Dock.
TEST_F(PaddedRowsE2E, TheRowsFollowTheDockToItsNewSideAndSize) {
  const ActiveRow row = start("padded_rows.json", 2, "padded_rows.toml");
  ASSERT_EQ(row.ids.size(), 2U);
  ASSERT_EQ(settles(row.ids), "");
  const struct {
    int display;
    const char* dock;
    double left, right, bottom;         // the usable area of display 1
    double second_left, second_height;  // the row of display 2
  } steps[] = {
      // Below and on the right the area's top-left corner stays where it was.
      {1, R"({"side":"bottom","size":70})", 8, 1912, 1072 - 70, kDisplayTwoLeft, kDisplayTwoHeight},
      {1, R"({"side":"bottom","size":120})", 8, 1912, 1072 - 120, kDisplayTwoLeft, kDisplayTwoHeight},
      {1, R"({"side":"right","size":80})", 8, 1912 - 80, 1072, kDisplayTwoLeft, kDisplayTwoHeight},
      {1, R"({"side":"left","size":100})", 8 + 100, 1912, 1072, kDisplayTwoLeft, kDisplayTwoHeight},
      {1, R"({"side":"bottom","size":70})", 8, 1912, 1072 - 70, kDisplayTwoLeft, kDisplayTwoHeight},
      {2, R"({"side":"bottom","size":50})", 8, 1912, 1072 - 70, kDisplayTwoLeft, kDisplayTwoHeight - 50},
      {2, R"({"side":"left","size":60})", 8, 1912, 1072 - 70, kDisplayTwoLeft + 60, kDisplayTwoHeight},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.display) + " " + step.dock);
    ASSERT_EQ(d.sim({"set_dock", "id=" + std::to_string(step.display), std::string("dock=") + step.dock}).second, 0);
    layout_area.left = step.left;
    layout_area.right = step.right;
    layout_area.display_right = step.right + 8;
    layout_area.bottom = step.bottom;
    EXPECT_EQ(settles(row.ids), "");
    EXPECT_EQ(placed(201, step.second_left, kPaddedTop, step.second_height), "");
  }

  // A Dock that comes up on the right over the focused window (101, ending at 1308): the row
  // scrolls to show it whole.
  ASSERT_EQ(d.sim({"focus_window", "id=101"}).second, 0);
  ASSERT_TRUE(eventually([&] { return reported_focus() == 101; }));
  ASSERT_EQ(d.sim({"set_dock", "id=1", R"(dock={"side":"right","size":640})"}).second, 0);
  layout_area = LayoutArea{};
  layout_area.right = 1912 - 640;
  layout_area.display_right = 1920 - 640;
  EXPECT_EQ(settles(row.ids, 101), "");
}

// ---- the configuration edited while the daemon runs

TEST_F(PaddedRowsE2E, EditedPaddingIsFollowedAndAnInvalidEditKeepsThePreviousConfiguration) {
  write_config("[options]\npadding_top = 10\npadding_bottom = 10\n");
  ASSERT_EQ(start_on(Daemon::desktop("startup.json"), 3).ids.size(), 3u);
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
    const bool ok = eventually(
        [&] {
          now = shown_frame_of(d, focused_window(d));
          return now && now->y == y && now->y + now->height == bottom;
        },
        2s);
    EXPECT_TRUE(ok) << "wanted y " << y << " and bottom " << bottom << ", got " << (now ? now->y : -1) << " and "
                    << (now ? now->y + now->height : -1);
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
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace drovik::e2e::padding_test
