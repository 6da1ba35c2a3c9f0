// A fixture for tables of the user's everyday acts: one daemon a desktop, with
// random_desktop.toml, the focus keys Option-H and Option-L and the options of the setting under
// test, started when a case first needs it and kept for the next cases on that desktop; and where
// to click a window.
#pragma once

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "drawn_row.h"
#include "window_rule_e2e.h"

namespace drovik::e2e {

// A point where the desktop draws the window in front, on the part a display shows; none when the
// window shows nowhere in front.
inline std::optional<std::pair<double, double>> point_in_front(const WindowRuleView& v, int window) {
  using window_rule_detail::Rect;
  for (const auto& w : v.windows) {
    if (w["id"] != window || !w["drawn"].is_array()) continue;
    const Rect r = window_rule_detail::rect(w["drawn"]);
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    for (const double y : {cy, r.y + 30, r.bottom() - 30})
      for (const double x : {cx, r.x + 2, r.right() - 3, r.x + r.width / 4, r.x + r.width * 3 / 4})
        if (drawn_at(v, x, y) == window) return std::pair{x, y};
  }
  return std::nullopt;
}

// `key=[x,y]` rounded, as drovik-sim takes a point.
inline std::string point_arg(const char* key, double x, double y) {
  return std::string(key) + "=[" + std::to_string(std::lround(x)) + "," + std::to_string(std::lround(y)) + "]";
}

class ActsE2E : public WindowRuleE2E {
 protected:
  // The daemon on the desktop with the options given; a new one when the desktop changes.
  Daemon& on(const char* desktop, const char* options) {
    if (!daemon_ || desktop_ != desktop) {
      daemon_.reset();
      daemon_ = std::make_unique<Daemon>();
      desktop_ = desktop;
      daemon_->use_config("random_desktop.toml");
      std::ofstream(daemon_->config_file(), std::ios::app)
          << "\n[options]\n"
          << options << "\n[bindings]\nwindow_focus_west = \"alt - h\"\nwindow_focus_east = \"alt - l\"\n";
      start(*daemon_, desktop);
    }
    return *daemon_;
  }

  // The desktop and the daemon once the desktop is quiet.
  std::optional<WindowRuleView> quiet(const Daemon& d) {
    return watch_until_quiet(d, [](const WindowRuleView&) {});
  }

 private:
  std::unique_ptr<Daemon> daemon_;
  std::string desktop_;
};

}  // namespace drovik::e2e
