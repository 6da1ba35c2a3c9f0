// The rule no desktop change may break, checked on the running daemon against the simulated
// desktop: every window the desktop has (minimised ones aside) is in exactly one row of the
// daemon's state and no row holds a window the desktop no longer has; the rows shown on each
// display are laid out on that display; and the focused window is on screen, the daemon and the
// desktop naming the same one. A display shows one row of its current space; the others are
// parked past its right edge.
//
// One view reads the desktop and the daemon's state once (a client run is the slow part on a
// loaded machine), so a scenario waits for the rule and its own expectations together:
//
//   std::optional<WindowRuleView> view;
//   EXPECT_TRUE(eventually([&] {
//     view = window_rule_view(d);
//     return view && view->space_of(201) == 1 && view->breaches().empty();
//   })) << (view ? view->breaches() : "no answer");
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e {

namespace window_rule_detail {

inline std::optional<nlohmann::json> sim_ok(const Daemon& d, const std::vector<std::string>& args) {
  const auto [text, status] = d.sim(args);
  if (status != 0) return std::nullopt;
  nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"];
}

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool holds_centre_of(const Rect& r) const {
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    return x <= cx && cx < right() && y <= cy && cy < bottom();
  }
  // The same with the right and bottom edges in: a window shown exactly half at a display's outer
  // edge has its centre there, and no neighbour holds it.
  bool holds_centre_within_edges(const Rect& r) const {
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    return x <= cx && cx <= right() && y <= cy && cy <= bottom();
  }
};

inline Rect rect(const nlohmann::json& a) {
  return {a[0].get<double>(), a[1].get<double>(), a[2].get<double>(), a[3].get<double>()};
}

inline std::string text(const Rect& r) {
  return "[" + std::to_string(static_cast<long long>(r.x)) + ", " + std::to_string(static_cast<long long>(r.y)) +
         ", " + std::to_string(static_cast<long long>(r.width)) + ", " +
         std::to_string(static_cast<long long>(r.height)) + "]";
}

inline int number_or_zero(const nlohmann::json& object, const char* key) {
  const auto v = object.value(key, nlohmann::json());
  return v.is_number() ? v.get<int>() : 0;
}

}  // namespace window_rule_detail

// The desktop and the daemon's state, read once.
struct WindowRuleView {
  nlohmann::json windows;    // drovik-sim windows
  nlohmann::json displays;   // drovik-sim displays
  nlohmann::json frontmost;  // drovik-sim frontmost
  nlohmann::json state;      // drovik query state

  // The space of the row that holds the window; 0 when no row does.
  std::uint64_t space_of(int window) const {
    for (const auto& row : state["virtual_workspaces"])
      for (const auto& w : row["windows"])
        if (w.value("window_id", nlohmann::json()) == window) return row["native_workspace_id"].get<std::uint64_t>();
    return 0;
  }
  // What the daemon reports active: the focused window, the display and the space (0 for none).
  int focused() const { return window_rule_detail::number_or_zero(state["active"], "focused_window_id"); }
  int active_display() const { return window_rule_detail::number_or_zero(state["active"], "display_id"); }
  std::uint64_t active_space() const {
    const auto v = state["active"].value("native_workspace_id", nlohmann::json());
    return v.is_number() ? v.get<std::uint64_t>() : 0;
  }
  // The window's frame on the desktop.
  std::optional<window_rule_detail::Rect> frame(int window) const {
    for (const auto& w : windows)
      if (w["id"] == window) return window_rule_detail::rect(w["frame"]);
    return std::nullopt;
  }

  // What breaks the rule, one line each; empty when it holds.
  std::string breaches() const {
    using namespace window_rule_detail;
    std::string out;
    std::map<int, Rect> frames;  // the desktop's windows, minimised ones aside
    std::set<int> exists;
    for (const auto& w : windows) {
      exists.insert(w["id"].get<int>());
      if (!w.value("minimized", false)) frames[w["id"].get<int>()] = rect(w["frame"]);
    }

    // Exactly one row for every window.
    std::map<int, int> rows_holding;
    for (const auto& row : state["virtual_workspaces"])
      for (const auto& w : row["windows"])
        if (w.value("window_id", nlohmann::json()).is_number()) ++rows_holding[w["window_id"].get<int>()];
    for (const auto& [id, frame] : frames)
      if (rows_holding[id] != 1)
        out += "window " + std::to_string(id) + " is in " + std::to_string(rows_holding[id]) + " rows\n";
    for (const auto& [id, count] : rows_holding)
      if (count > 0 && !exists.contains(id)) out += "a row holds window " + std::to_string(id) + " the desktop lacks\n";

    // The rows of each display's current space that are not parked past its right edge are the
    // shown ones: their tiled windows fit the display's height, and one of them at least stands
    // on the display.
    for (const auto& display : displays) {
      const Rect bounds = rect(display["bounds"]);
      const std::uint64_t space = display["current_space"].get<std::uint64_t>();
      // Other displays adjoin both side edges; then, within the lowest 100 px, windows may hang.
      bool left_shared = false, right_shared = false;
      for (const auto& other : displays) {
        const Rect b = rect(other["bounds"]);
        if (other["id"] == display["id"] || b.y >= bounds.bottom() || b.bottom() <= bounds.y) continue;
        left_shared = left_shared || (b.x < bounds.x && b.right() >= bounds.x);
        right_shared = right_shared || (b.right() > bounds.right() && b.x <= bounds.right());
      }
      const bool hemmed_in = left_shared && right_shared;
      const auto hung = [&](const Rect& f) { return f.y >= bounds.bottom() - 100 && f.y < bounds.bottom(); };
      int shown = 0;
      for (const auto& row : state["virtual_workspaces"]) {
        if (row["native_workspace_id"].get<std::uint64_t>() != space) continue;
        std::vector<std::pair<int, Rect>> tiled;
        for (const auto& w : row["windows"]) {
          if (!w.value("column", nlohmann::json()).is_number()) continue;
          const int id = w["window_id"].get<int>();
          if (frames.contains(id)) tiled.emplace_back(id, frames[id]);
        }
        bool parked = true;
        bool stands_here = false;
        for (const auto& [id, f] : tiled) {
          // Parked past the right edge, or past the left one where another display adjoins the
          // right one, or, on a display with neighbours on both sides, hanging from the guard line.
          parked = parked && (f.x >= bounds.right() - 12 || f.right() <= bounds.x + 12 || (hemmed_in && hung(f)));
          stands_here = stands_here || bounds.holds_centre_of(f);
        }
        if (tiled.empty() || parked) continue;
        ++shown;
        const std::string name = "row " + std::to_string(row["number"].get<int>()) + " of space " +
                                 std::to_string(space) + " on display " + std::to_string(display["id"].get<int>());
        if (!stands_here) out += name + " has no window on its display\n";
        for (const auto& [id, f] : tiled)
          // On a display with neighbours on both sides, a window out of view hangs from the guard
          // line above the Dock and the padding: it is not laid out there.
          if ((f.y < bounds.y || f.bottom() > bounds.bottom()) && !(hemmed_in && hung(f)))
            out += name + ": window " + std::to_string(id) + " at " + text(f) + " does not fit " + text(bounds) + "\n";
      }
      if (shown > 1)
        out += "display " + std::to_string(display["id"].get<int>()) + " shows " + std::to_string(shown) + " rows\n";
    }

    // One focused window, the same for both, with its centre on a display.
    const int os_focus = number_or_zero(frontmost, "window");
    const int daemon_focus = focused();
    if (daemon_focus == 0 || daemon_focus != os_focus) {
      out += "focus: the daemon reports " + std::to_string(daemon_focus) + ", the desktop " + std::to_string(os_focus) +
             "\n";
    } else if (frames.contains(daemon_focus)) {
      bool on_screen = false;
      for (const auto& display : displays)
        on_screen = on_screen || rect(display["bounds"]).holds_centre_within_edges(frames[daemon_focus]);
      if (!on_screen)
        out += "the focused window " + std::to_string(daemon_focus) + " at " + text(frames[daemon_focus]) +
               " is off screen\n";
    }
    return out;
  }
};

// None while the desktop or the daemon does not answer.
inline std::optional<WindowRuleView> window_rule_view(const Daemon& d) {
  using window_rule_detail::sim_ok;
  auto windows = sim_ok(d, {"windows"});
  auto displays = sim_ok(d, {"displays"});
  auto front = sim_ok(d, {"frontmost"});
  if (!windows || !displays || !front) return std::nullopt;
  const auto run = d.query();
  if (run.status != 0) return std::nullopt;
  nlohmann::json state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces") || !state.contains("active")) return std::nullopt;
  return WindowRuleView{std::move(*windows), std::move(*displays), std::move(*front), std::move(state)};
}

// What breaks the rule now; empty when it holds.
inline std::string window_rule_breaches(const Daemon& d) {
  const auto view = window_rule_view(d);
  return view ? view->breaches() : "the desktop or the daemon does not answer\n";
}

}  // namespace drovik::e2e
