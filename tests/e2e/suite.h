// The common start of the suite's scenarios: a daemon on a described desktop with a fixed
// configuration from tests/e2e/configs, waits that end, a clean stop, the daemon's log on failure,
// and the layout facts every correct arrangement of one row satisfies.
#pragma once

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "fixture.h"

namespace drovik::e2e {

// The area windows are laid out in on the 1920x1080 display of the suite's desktops (menu bar 24)
// with the edge padding of 8 of configs/basics.toml, and what stays of a parked window in view.
struct LayoutArea {
  double display_left = 0, display_right = 1920;
  double left = 8, top = 32, right = 1912, bottom = 1072;
  double sliver = 5;
  double width() const { return right - left; }
};

// The desktop's frames of `ids`, in that order; none when a window is gone.
inline std::optional<std::vector<Frame>> frames_of(const Daemon& d, const std::vector<int>& ids) {
  std::vector<Frame> out;
  for (const int id : ids) {
    const auto frame = frame_of(d, id);
    if (!frame) return std::nullopt;
    out.push_back(*frame);
  }
  return out;
}

inline std::string describe(const std::vector<Frame>& frames) {
  std::string text;
  for (const Frame& f : frames)
    text += std::to_string(f.id) + "@[" + std::to_string(static_cast<long>(f.x)) + "," +
            std::to_string(static_cast<long>(f.y)) + " " + std::to_string(static_cast<long>(f.width)) + "x" +
            std::to_string(static_cast<long>(f.height)) + "] ";
  return text;
}

// How much of the focused window must show: all of it once the strip has slid to it; some of it
// after a swipe, which moves the view and leaves the strip where the fingers and the inertia put it.
enum class FocusView : std::uint8_t { Whole, Shown };

// What any correct layout of a row of single-window columns shows, given the frames in strip
// order and the focused window: every column fills the usable height; the focused window lies
// wholly inside the usable area (shows, at least); the columns not parked follow one another without gap or overlap;
// the parked ones come before or after them and show exactly a sliver at the display's edge; a
// shown column other than the first and the last of the shown run lies wholly inside, and those
// two at most run past the edge they face. Empty when all hold, else the first that fails.
inline std::string layout_fault(const std::vector<Frame>& strip, int focused, const LayoutArea& area = {},
                                FocusView focus_view = FocusView::Whole) {
  enum class Place { ParkedLeft, Shown, ParkedRight };
  std::vector<Place> places;
  bool focused_seen = false;
  for (const Frame& f : strip) {
    const std::string who = "window " + std::to_string(f.id) + ": ";
    if (f.y != area.top || f.y + f.height != area.bottom) return who + "does not fill the usable height";
    const bool inside = f.x >= area.left && f.x + f.width <= area.right;
    if (f.id == focused) {
      focused_seen = true;
      if (!inside && focus_view == FocusView::Whole) return who + "is focused but not wholly inside the usable area";
      if (f.x + f.width <= area.left || f.x >= area.right) return who + "is focused but not shown";
    }
    if (f.x + f.width == area.display_left + area.sliver)
      places.push_back(Place::ParkedLeft);
    else if (f.x == area.display_right - area.sliver)
      places.push_back(Place::ParkedRight);
    else if (f.x + f.width > area.left && f.x < area.right)
      places.push_back(Place::Shown);
    else
      return who + "is neither shown nor parked as a sliver";
  }
  if (focused != 0 && !focused_seen) return "the focused window " + std::to_string(focused) + " is not in the row";
  for (std::size_t i = 1; i < strip.size(); ++i)
    if (places[i] < places[i - 1]) return "window " + std::to_string(strip[i].id) + " is out of strip order";
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < strip.size(); ++i)
    if (places[i] == Place::Shown) shown.push_back(i);
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const Frame& f = strip[shown[k]];
    const std::string who = "window " + std::to_string(f.id) + ": ";
    if (k > 0) {
      const Frame& before = strip[shown[k - 1]];
      if (f.x != before.x + before.width) return who + "does not start where its left neighbour ends";
    }
    if (k > 0 && f.x < area.left) return who + "runs past the left edge but has a shown column on its left";
    if (k + 1 < shown.size() && f.x + f.width > area.right)
      return who + "runs past the right edge but has a shown column on its right";
  }
  return {};
}

// One scenario's daemon on a desktop from tests/e2e/desktops with a configuration from
// tests/e2e/configs. Teardown stops it with SIGTERM and wants status 0 (a sanitizer report fails
// the scenario); on a failure the daemon's debug log is printed.
class SuiteE2E : public ::testing::Test {
 protected:
  // Starts the daemon and waits until start-up has ended: `windows` windows in the shown row, one
  // of them focused, and the desktop laid out (laid_out). The row as the state shows it then.
  // `overrides` ("NAME=value") add to the daemon's environment.
  ActiveRow start(const char* desktop, std::size_t windows, const char* config = "basics.toml",
                  std::vector<std::string> overrides = {}) {
    d.use_config(config);
    overrides.push_back("DROVIK_LOG=debug");
    return start_on(Daemon::desktop(desktop), windows, std::move(overrides));
  }

  // The same on a desktop file of any folder, with the configuration file as it stands (see
  // write_config) and the daemon's own log filter unless `overrides` set one.
  ActiveRow start_on(const fs::path& desktop, std::size_t windows, const std::vector<std::string>& overrides = {}) {
    d.start({}, desktop, overrides);
    std::optional<ActiveRow> row;
    const bool ready = eventually(
        [&] {
          if (!d.running()) return true;
          row = active_row(d);
          return row && row->ids.size() == windows && row->focused != 0 &&
                 d.stderr_text().find("Initialization: found") != std::string::npos;
        },
        20s);
    EXPECT_TRUE(ready && d.running() && row) << "start-up did not end";
    std::string why;
    EXPECT_TRUE(ready && laid_out(d, 30s, &why) && (row = active_row(d))) << "the desktop is not laid out: " << why;
    return row.value_or(ActiveRow{});
  }

  // Replaces the configuration file at once, as an editor that saves through a temporary does:
  // the daemon never reads half a file.
  void write_config(const std::string& toml) const {
    fs::create_directories(d.config_file().parent_path());
    const fs::path part = fs::path(d.config_file()).concat(".part");
    std::ofstream(part) << toml;
    fs::rename(part, d.config_file());
  }

  // The desktop's windows of space 1 once the layout has come to rest: the desktop quiet, then
  // the windows unchanged over 200 ms. Unchanged alone could be a loaded machine's late frame.
  std::vector<Frame> at_rest() const {
    quiet();
    std::vector<Frame> before = shown_windows(d);
    eventually(
        [&] {
          std::this_thread::sleep_for(200ms);
          std::vector<Frame> now = shown_windows(d);
          const bool same = now == before;
          before = std::move(now);
          return same;
        },
        10s);
    return before;
  }

  // Waits until the desktop has been quiet for 300 ms (10 s at most).
  void quiet() const { (void)d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}); }

  // A drovik-sim request that must succeed, then the desktop left to settle.
  void act(const std::vector<std::string>& request) const {
    const auto [text, status] = d.sim(request);
    EXPECT_EQ(status, 0) << ::testing::PrintToString(request) << ": " << text;
    quiet();
  }

  // A command through the client; its status must be 0.
  void send(std::vector<std::string> words) {
    words.insert(words.begin(), "send-cmd");
    const auto sent = d.run(words);
    EXPECT_EQ(sent.status, 0) << sent.err;
  }

  // The focused window as `query active` reports it; 0 while none.
  int reported_focus() const { return daemon_focus(d); }

  // What keeps the row from being `ids` with `focused` focused by the daemon and the desktop,
  // laid out as every correct layout is; empty when nothing does. Without `wanted`, the focus may
  // be on any window the daemon and the desktop agree on.
  std::string row_fault(const std::vector<int>& ids, std::optional<int> wanted) const {
    const auto row = active_row(d);
    if (!row || row->ids != ids)
      return "the row is " + ::testing::PrintToString(row ? row->ids : std::vector<int>{}) + ", not " +
             ::testing::PrintToString(ids);
    const int focused = wanted.value_or(row->focused);
    if (focused == 0) return "no window is focused";
    const int shown = focused_window(d), reported = reported_focus();
    if (row->focused != focused || shown != focused || reported != focused)
      return "focused: " + std::to_string(row->focused) + " in the state, " + std::to_string(reported) +
             " in the active query, " + std::to_string(shown) + " on the desktop; not " + std::to_string(focused);
    const auto frames = frames_of(d, ids);
    if (!frames) return "a window of the row is gone from the desktop";
    const std::string fault = layout_fault(*frames, focused, layout_area, focus_view);
    return fault.empty() ? fault : fault + "\n" + describe(*frames);
  }

  // Waits until row_fault finds nothing; the last fault otherwise.
  std::string settles(const std::vector<int>& ids, std::optional<int> focused = std::nullopt,
                      std::chrono::milliseconds deadline = 10s) const {
    std::string fault;
    eventually([&] { return (fault = row_fault(ids, focused)).empty(); }, deadline);
    return fault;
  }

  // Stops the daemon with SIGTERM; its status.
  std::optional<int> stop() {
    d.signal(SIGTERM);
    return d.wait();
  }

  void TearDown() override {
    if (d.pid() > 0) {
      if (d.running()) d.signal(SIGTERM);
      EXPECT_EQ(d.wait(), 0);
    }
    if (HasFailure()) std::cerr << "---- the daemon's log\n" << d.stderr_text() << "---- end of the log\n";
  }

  Daemon d;
  FocusView focus_view = FocusView::Whole;
  // Where row_fault wants the row laid out: the suite's display unless a scenario changes it.
  LayoutArea layout_area;
};

}  // namespace drovik::e2e
