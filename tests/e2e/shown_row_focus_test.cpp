// The window a shown row hands the focus to is chosen by its place in that row and is in view
// once the row stands in its place: here a shown space is destroyed while the focus waits in a
// parked row, and a wide window opened there by an application not in front joins the row of the
// space the desktop shows next. Two rows per space, an edge padding of 8, a 24 px menu bar.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

namespace drovik::e2e::shown_row_focus_test {
namespace {

using nlohmann::json;

struct Screen {
  int id = 0;
  double left = 0, right = 0, bottom = 0;
};
constexpr Screen kFirst{1, 0, 1920, 1080};
constexpr Screen kSecond{2, 1920, 3360, 900};

json window(int id, int x, std::uint64_t space, int width = 500) {
  return {{"id", id}, {"title", "w" + std::to_string(id)}, {"frame", {x, 100, width, 500}}, {"space", space}};
}

// Display 1 with spaces 1 and 2: Terminal's 101-103 on space 1, Safari's 201 (800 wide) on space 2. With
// `second`, display 2 on its right with spaces 3 and 4: Notes' 301-303 on space 3, 401 on space 4.
// Terminal is in front.
fs::path describe_desktop(const fs::path& folder, bool second) {
  json displays = json::array(
      {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"menu_bar_height", 24}, {"spaces", {1, 2}}, {"current_space", 1}}});
  json applications = json::array(
      {{{"pid", 501},
        {"name", "Terminal"},
        {"bundle_id", "com.apple.Terminal"},
        {"windows", {window(101, 100, 1), window(102, 300, 1), window(103, 500, 1)}}},
       {{"pid", 502}, {"name", "Safari"}, {"bundle_id", "com.apple.Safari"}, {"windows", {window(201, 200, 2, 800)}}}});
  if (second) {
    displays.push_back({{"id", 2},
                        {"bounds", {1920, 0, 1440, 900}},
                        {"menu_bar_height", 24},
                        {"spaces", {3, 4}},
                        {"current_space", 3}});
    applications.push_back(
        {{"pid", 503},
         {"name", "Notes"},
         {"bundle_id", "com.apple.Notes"},
         {"windows", {window(301, 2000, 3), window(302, 2100, 3), window(303, 2200, 3), window(401, 2000, 4)}}});
  }
  const json desktop = {
      {"displays", displays}, {"applications", applications}, {"frontmost", 501}, {"pointer", {960, 540}}};
  const fs::path file = folder / "desktop.json";
  std::ofstream(file) << desktop.dump(2);
  return file;
}

class ShownRowFocusE2E : public SuiteE2E {
 protected:
  void start_with(bool second) {
    write_config(
        "default_workspaces = 2\n\n[options]\nsliver_width = 5\n\n[padding]\ntop = 8\nbottom = 8\nleft = 8\n"
        "right = 8\n");
    start_on(describe_desktop(d.root(), second), 3, {"DROVIK_LOG=debug"});
  }

  void command(const std::vector<std::string>& words) {
    send(words);
    quiet();
  }

  // On `screen`'s display, in its current space `first`: `sent` sent alone to row 2, a new space
  // shown, `first` destroyed (its windows go to the display's other space), a 1400 px window
  // `opened` by Safari, not in front, on the new space, and that space destroyed in turn; with
  // `focus_before` focused on the desktop just before the last step.
  void destroy_around_a_parked_focus(const Screen& screen, int sent, std::uint64_t first, int opened,
                                     std::optional<int> focus_before = std::nullopt) {
    act({"focus_window", "id=" + std::to_string(sent)});
    ASSERT_TRUE(eventually([&] { return focus_agreed(d, sent); }));
    command({"window", "virtualmove", "south"});
    const int space = answered_id(d.sim({"create_space", "display=" + std::to_string(screen.id)}));
    ASSERT_NE(space, 0);
    quiet();
    act({"switch_space", "id=" + std::to_string(space)});
    act({"destroy_space", "id=" + std::to_string(first)});
    act({"open_window", "pid=502", "id=" + std::to_string(opened),
         "frame=[" + std::to_string(static_cast<int>(screen.left) + 100) + ",100,1400,600]",
         "space=" + std::to_string(space)});
    if (focus_before) act({"focus_window", "id=" + std::to_string(*focus_before)});
    act({"destroy_space", "id=" + std::to_string(space)});
  }

  // What keeps the focused window from being named by the daemon and the desktop, filed in the
  // shown row, and wholly inside the padded area of `screen`; empty when nothing does.
  std::string focus_fault(const Screen& screen) const {
    const int shown = focused_window(d), reported = reported_focus();
    if (shown == 0 || shown != reported)
      return "focused: " + std::to_string(reported) + " by the daemon, " + std::to_string(shown) + " on the desktop";
    const auto row = active_row(d);
    if (!row || std::find(row->ids.begin(), row->ids.end(), shown) == row->ids.end())
      return "the focused window " + std::to_string(shown) + " is not in the shown row";
    const auto frame = frame_of(d, shown);
    if (!frame) return "the focused window is gone";
    if (frame->x < screen.left + 8 || frame->x + frame->width > screen.right - 8 || frame->y < 32 ||
        frame->y + frame->height > screen.bottom - 8)
      return "the focused window is not wholly in display " + std::to_string(screen.id) +
             "'s padded area: " + describe({*frame});
    return {};
  }
};

TEST_F(ShownRowFocusE2E, ASpaceDestroyedWhileTheFocusWaitsInAParkedRowHandsTheFocusToAWindowInView) {
  start_with(false);
  destroy_around_a_parked_focus(kFirst, 103, 1, 204);
  std::string fault;
  EXPECT_TRUE(eventually([&] { return (fault = focus_fault(kFirst)).empty(); })) << fault;
}

// The same on display 2 beside display 1.
TEST_F(ShownRowFocusE2E, OnTheSecondDisplayTheFocusIsHandedToAWindowInView) {
  start_with(true);
  destroy_around_a_parked_focus(kSecond, 303, 3, 404);
  std::string fault;
  EXPECT_TRUE(eventually([&] { return (fault = focus_fault(kSecond)).empty(); })) << fault;
}

// The same on display 2 while display 1 is active: the focus stays on display 1, in view, and
// display 2 lays out the row it shows now, its first column at its padded left edge.
TEST_F(ShownRowFocusE2E, OnTheDisplayThatIsNotActiveTheFocusStaysInView) {
  start_with(true);
  destroy_around_a_parked_focus(kSecond, 303, 3, 404, 101);
  std::string fault;
  EXPECT_TRUE(eventually([&] { return (fault = focus_fault(kFirst)).empty(); })) << fault;
  EXPECT_TRUE(eventually([&] {
    const std::vector<Frame> shown = shown_windows(d, 4);
    double leftmost = 1e9;
    for (const Frame& f : shown)
      if (f.y == 32 && f.x < kSecond.right - 8) leftmost = std::min(leftmost, f.x);
    fault = "display 2 shows " + describe(shown);
    return leftmost == kSecond.left + 8;
  })) << fault;
}

}  // namespace
}  // namespace drovik::e2e::shown_row_focus_test
