// The border around the focused window as the user sees it: one overlay per screen, the cut-out
// over the focused window, following the focus, and no overlay left once the daemon has ended.
// Dimming by brightness as the desktop shows it, from the start and across configuration edits.

#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "suite.h"

namespace drovik::e2e::overlay_test {
namespace {

using nlohmann::json;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

Rect rect_of(const json& r) { return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()}; }

std::string text(const std::optional<Rect>& r) {
  if (!r) return "none";
  std::ostringstream out;
  out << r->x << "," << r->y << " " << r->width << "x" << r->height;
  return out.str();
}

// One overlay window: its frame (AppKit coordinates) and the border it strokes, in the view's
// coordinates (the screen's top left, y downwards); none without a cut-out.
struct Overlay {
  Rect frame;
  std::optional<Rect> border;
  std::optional<Rect> hole;
  double radius = 0;
};

// The overlay windows (level 3, "DrovikDimView") among the program's windows.
std::vector<Overlay> overlays_in(const json& windows) {
  std::vector<Overlay> out;
  if (!windows.is_array()) return out;
  for (const json& w : windows) {
    if (w["content_view_class"] != "DrovikDimView") continue;
    Overlay o{rect_of(w["frame"]), std::nullopt, std::nullopt, 0};
    for (const json& op : w["drawing"]) {
      if (op["kind"] == "rounded_stroke") {
        o.border = rect_of(op["rect"]);
        o.radius = op["radius"].get<double>();
      }
      if (op["kind"] == "rounded_fill" && op["operation"] == 0) o.hole = rect_of(op["rect"]);
    }
    out.push_back(o);
  }
  return out;
}

constexpr double kBorderWidth = 4;

// A daemon with a border of width 4 (no dimming) and the corner radius given.
class OverlayE2E : public SuiteE2E {
 protected:
  void start(const char* desktop, const std::string& radius) {
    write_config("[options]\n\n[decorations.active.border]\nenabled = true\nwidth = 4\nradius = " + radius + "\n");
    d.start({}, Daemon::desktop(desktop), {"DROVIK_SIM_EXIT_SNAPSHOT=" + snapshot().string()});
    std::optional<json> shown;
    ASSERT_TRUE(eventually([&] { return (shown = sim_answer(d, {"displays"})).has_value() || !d.running(); }, 20s) &&
                d.running());
    for (const json& display : *shown) displays.push_back(rect_of(display["bounds"]));
    // Start-up is over once a window has the focus and its border is drawn.
    const bool ready = eventually([&] { return (focused_window(d) != 0 && borders_the_focus()) || !d.running(); }, 20s);
    ASSERT_TRUE(ready && d.running()) << report();
  }
  fs::path snapshot() const { return d.root() / "exit-program-windows.json"; }

  std::vector<Overlay> overlays() const {
    const auto answer = sim_answer(d, {"program_windows"});
    return answer ? overlays_in(*answer) : std::vector<Overlay>{};
  }

  // The focused window's frame on the desktop (top-left origin), none when unknown.
  std::optional<Rect> focused_frame() const {
    const int id = focused_window(d);
    if (id == 0) return std::nullopt;
    const auto w = sim_answer(d, {"window", "id=" + std::to_string(id)});
    if (!w) return std::nullopt;
    return rect_of((*w)["frame"]);
  }

  // Whether exactly one overlay covers each screen, and the one under the focused window cuts
  // it out and borders it (the hole reaching the border's outer side) while the others show no
  // cut-out.
  bool borders_the_focus() const {
    const std::optional<Rect> focus = focused_frame();
    const std::vector<Overlay> now = overlays();
    if (!focus || displays.empty() || now.size() != displays.size()) return false;
    // AppKit's y grows upwards from the bottom of the display at the origin.
    const double main_height = displays.front().height;
    for (const Rect& s : displays) {
      const Rect appkit{s.x, main_height - (s.y + s.height), s.width, s.height};
      int covering = 0;
      for (const Overlay& o : now) {
        if (o.frame != appkit) continue;
        ++covering;
        const bool under_focus = s.x <= focus->x && focus->x < s.x + s.width;
        if (!under_focus) {
          if (o.border || o.hole) return false;
          continue;
        }
        const Rect expected{focus->x - s.x, focus->y - s.y, focus->width, focus->height};
        const Rect grown{expected.x - kBorderWidth / 2, expected.y - kBorderWidth / 2, expected.width + kBorderWidth,
                         expected.height + kBorderWidth};
        if (o.border != expected || o.hole != grown) return false;
      }
      if (covering != 1) return false;
    }
    return true;
  }

  std::string report() const {
    std::string out = "focus " + text(focused_frame()) + "\n";
    for (const Overlay& o : overlays())
      out += "overlay " + text(o.frame) + " border " + text(o.border) + " hole " + text(o.hole) + "\n";
    return out;
  }

  void focus(int id) {
    const auto [answer, status] = d.sim({"focus_window", "id=" + std::to_string(id)});
    ASSERT_EQ(status, 0) << answer;
    ASSERT_TRUE(eventually([&] { return focused_window(d) == id; }));
  }

  std::vector<Rect> displays;
};

// Two displays: two Terminal windows on the first, a Safari window on the second.
TEST_F(OverlayE2E, TheCutoutFollowsTheFocusAcrossWindowsAndScreensAndExitLeavesNoOverlay) {
  start("overlay.json", "8");
  ASSERT_EQ(displays.size(), 2u);
  const int first = focused_window(d);
  const std::vector<int> steps{first == 101 ? 102 : 101, 201, first};
  for (int id : steps) {
    SCOPED_TRACE(id);
    focus(id);
    EXPECT_TRUE(eventually([&] { return focused_window(d) == id && borders_the_focus(); })) << report();
  }

  ASSERT_EQ(stop(), 0);
  const json left = json::parse(read_file(snapshot()), nullptr, false);
  ASSERT_TRUE(left.is_object() && left.contains("ok")) << read_file(snapshot());
  EXPECT_TRUE(overlays_in(left["ok"]).empty()) << left.dump();
}

// On macOS 26 an automatic radius follows the window's own corners, 10 points when the OS
// reports none: the Terminal window "rounded" has corners of 14, "square" none.
TEST_F(OverlayE2E, AnAutomaticRadiusFollowsTheWindowsOwnCorners) {
  start("overlay_auto_radius.json", "\"auto\"");
  const auto radius = [&] {
    for (const Overlay& o : overlays())
      if (o.border) return o.radius;
    return -1.0;
  };
  const struct {
    int window;
    double radius;
  } cases[] = {{101, 14}, {102, 10}, {101, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    focus(c.window);
    EXPECT_TRUE(eventually([&] { return borders_the_focus() && radius() == c.radius; }))
        << "radius " << radius() << "\n" << report();
  }
  EXPECT_EQ(stop(), 0);
}

class DimmingE2E : public SuiteE2E {};

// Every window of the shown row but the focused one at the configured brightness, the focused
// one at full brightness (0): at start, after a focus move, and after each edit of the setting.
TEST_F(DimmingE2E, EveryUnfocusedWindowIsDimmedFromTheStartAndEachEditOfTheSettingIsFollowed) {
  write_config("[decorations.inactive.dim]\nopacity = 0.5\n");
  const ActiveRow row = start_on(Daemon::desktop("startup.json"), 3);
  ASSERT_EQ(row.ids.size(), 3U);
  ASSERT_EQ(row.focused, row.ids[0]);
  // What keeps the row's windows from showing `dimmed` (none: nothing dimmed) with the focus
  // at full brightness; empty when nothing does.
  const auto dimming_fault = [&](std::optional<double> dimmed) -> std::string {
    const int focused = focused_window(d);
    std::string levels;
    bool right = focused != 0;
    for (const int id : row.ids) {
      const auto w = sim_answer(d, {"window", "id=" + std::to_string(id)});
      const double level = w ? (*w)["brightness"].get<double>() : -1;
      right = right && level == (id == focused || !dimmed ? 0.0 : *dimmed);
      levels += std::to_string(id) + (id == focused ? "* " : " ") + std::to_string(level) + "\n";
    }
    return right ? std::string() : levels;
  };
  const auto shows = [&](std::optional<double> dimmed) {
    std::string fault;
    eventually([&] { return (fault = dimming_fault(dimmed)).empty(); });
    return fault;
  };
  EXPECT_EQ(shows(0.5), "") << "at start";

  send({"window", "focus", "east"});
  ASSERT_TRUE(eventually([&] { return focused_window(d) == row.ids[1]; }));
  EXPECT_EQ(shows(0.5), "") << "after a focus move";

  const struct {
    const char* toml;
    std::optional<double> dimmed;
  } edits[] = {
      {"[decorations.inactive.dim]\nopacity = 0.25\n", 0.25},
      {"[options]\n", std::nullopt},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.toml);
    const std::size_t from = d.stderr_text().size();
    write_config(edit.toml);
    ASSERT_TRUE(
        eventually([&] { return d.stderr_text().find("Reloading configuration file", from) != std::string::npos; }));
    EXPECT_EQ(shows(edit.dimmed), "");
  }
  // Dimming off, the window that loses the focus stays at full brightness.
  send({"window", "focus", "first"});
  ASSERT_TRUE(eventually([&] { return focused_window(d) == row.ids[0]; }));
  EXPECT_EQ(shows(std::nullopt), "");
}

}  // namespace
}  // namespace drovik::e2e::overlay_test
