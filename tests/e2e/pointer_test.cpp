// The pointer drives the focus in the running daemon: the user moves the pointer onto another
// window of the strip and that window takes the focus, the strip staying where it is. With the
// options that involve it, edited while the daemon runs: focus that follows the pointer only when
// configured, a column widened with the resize modifier held, and a warp at the display's edge.

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "suite.h"

namespace drovik::e2e::pointer_test {
namespace {

using nlohmann::json;

TEST(PointerTest, MovingOntoAnotherWindowFocusesItWithoutSlidingTheStrip) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  constexpr double kDisplayWidth = 1920;
  // Start-up has laid the three windows out and focused one; another lies whole on the display.
  std::string why;
  ASSERT_TRUE(laid_out(d, 30s, &why)) << why << "\n" << d.stderr_text();
  const std::vector<Frame> before = shown_windows(d);
  const int focused = focused_window(d);
  ASSERT_EQ(before.size(), 3u);
  const auto target = std::find_if(before.begin(), before.end(), [&](const Frame& f) {
    return f.id != focused && f.x >= 0 && f.x + f.width <= kDisplayWidth && f.y > 0;
  });
  ASSERT_NE(target, before.end()) << describe(before);
  const Frame wanted = *target;

  // Two moves over the window, further apart than the daemon's lookup throttle.
  const auto move_to = [&](double x, double y) {
    const auto [text, status] = d.sim({"move_pointer", "pointer=[" + std::to_string(x) + "," + std::to_string(y) + "]"});
    ASSERT_EQ(status, 0) << text;
  };
  move_to(wanted.x + wanted.width / 2, wanted.y + wanted.height / 2);
  std::this_thread::sleep_for(100ms);
  move_to(wanted.x + wanted.width / 2 + 1, wanted.y + wanted.height / 2);
  ASSERT_TRUE(eventually([&] { return focused_window(d) == wanted.id; }, 10s))
      << "still focused: " << focused_window(d) << "\n" << d.stderr_text();

  // Focus that follows the pointer neither slides the strip nor moves any window: read once the
  // desktop is quiet, when a slide, however late it began, would have ended.
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  const std::vector<Frame> after = shown_windows(d);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].x, before[i].x) << "window " << after[i].id;
  }
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// ---- the pointer with the options that involve it

class PointerE2E : public SuiteE2E {};

// The pointer's place on the desktop; none without an answer.
std::optional<std::pair<double, double>> pointer_at(const Daemon& d) {
  const auto [text, status] = d.sim({"pointer"});
  const json answer = json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer["ok"].is_array()) return std::nullopt;
  return std::pair{answer["ok"][0].get<double>(), answer["ok"][1].get<double>()};
}

// The alternate-key flag with the left key's device bit, as the OS reports a held left Option.
constexpr unsigned kLeftAlt = 0x80020;

// Appended piece by piece: GCC 12 at -O3 warns falsely on "[" + string.
std::string point(double x, double y) {
  std::string text(1, '[');
  text.append(std::to_string(x)).append(1, ',').append(std::to_string(y)).append(1, ']');
  return text;
}

TEST_F(PointerE2E, ThePointerFocusesWhenConfiguredResizesWithTheModifierAndWarpsAtTheEdge) {
  // Display 2 stands to the right of display 1 and above it: leaving display 1 on the right
  // goes up to it.
  const json desktop = {
      {"displays",
       {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"spaces", {1}}, {"current_space", 1}},
        {{"id", 2}, {"bounds", {1920, -900, 1440, 900}}, {"spaces", {2}}, {"current_space", 2}}}},
      {"applications",
       {{{"pid", 501},
         {"name", "Terminal"},
         {"bundle_id", "com.apple.Terminal"},
         {"windows",
          {{{"id", 101}, {"title", "one"}, {"frame", {300, 200, 700, 500}}, {"space", 1}},
           {{"id", 102}, {"title", "two"}, {"frame", {100, 150, 600, 500}}, {"space", 1}}}}},
        {{"pid", 502},
         {"name", "Safari"},
         {"bundle_id", "com.apple.Safari"},
         {"windows", {{{"id", 201}, {"title", "page"}, {"frame", {500, 300, 800, 600}}, {"space", 1}}}}}}},
      {"frontmost", 501},
      {"pointer", {960, 540}}};
  const fs::path file = d.root() / "desktop.json";
  std::ofstream(file) << desktop.dump(2);
  const std::string options = "[options]\nmouse_resize_modifier = \"alt\"\nhorizontal_mouse_warp = 1\n";
  write_config(options + "focus_follows_mouse = false\n");
  ASSERT_EQ(start_on(file, 3).ids.size(), 3u);
  const std::vector<Frame> frames = shown_windows(d);
  const int focused = focused_window(d);
  std::optional<Frame> target;
  for (const Frame& f : frames)
    if (f.id != focused && f.x >= 0 && f.x + f.width <= 1920) target = f;
  ASSERT_TRUE(target) << "no other window wholly on display 1";
  // Two moves over the window's middle, further apart than the daemon's lookup throttle.
  const auto hover = [&] {
    for (double dx : {0.0, 1.0}) {
      ASSERT_EQ(d.sim({"move_pointer",
                       "pointer=" + point(target->x + target->width / 2 + dx, target->y + target->height / 2)})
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
  ASSERT_TRUE(
      eventually([&] { return d.stderr_text().find("Reloading configuration file", from) != std::string::npos; }));
  hover();
  EXPECT_TRUE(eventually([&] { return focused_window(d) == target->id; })) << "focused: " << focused_window(d);

  // With the modifier held, moving right in the window's right half widens its column, its edge
  // following the hand. The first move anchors the chord; once the daemon has read it, eleven more
  // 10 px apart take the hand 110 px on, and once they stop the column has widened by most of that
  // (a late frame may read a run of moves as its newest).
  const double y = target->y + target->height / 2;
  const double x = target->x + target->width * 3 / 4;
  const auto hold_at = [&](double at) {
    const auto [text, status] =
        d.sim({"move_pointer_holding", "point=" + point(at, y), "flags=" + std::to_string(kLeftAlt)});
    EXPECT_EQ(status, 0) << text;
  };
  hold_at(x);
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);
  constexpr int kMoves = 11;
  for (int i = 1; i <= kMoves; ++i) hold_at(x + 10 * i);
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);
  std::optional<Frame> now;
  const bool widened = eventually(
      [&] { return (now = shown_frame_of(d, target->id)) && now->width >= target->width + 0.8 * 10 * kMoves; });
  EXPECT_TRUE(widened) << "width " << (now ? now->width : -1) << " from " << target->width << " after the hand moved "
                       << 10 * kMoves << " px";

  // Reaching display 1's right edge, the pointer goes on from display 2's left edge.
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);
  ASSERT_EQ(d.sim({"move_pointer", "pointer=" + point(1919, 540)}).second, 0);
  std::optional<std::pair<double, double>> at;
  EXPECT_TRUE(eventually([&] {
    return (at = pointer_at(d)) && at->first >= 1920 && at->first < 1960 && at->second < 0;
  })) << "pointer at "
      << (at ? at->first : -1) << ", " << (at ? at->second : -1);
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace drovik::e2e::pointer_test
