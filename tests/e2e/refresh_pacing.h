// How the daemon's window moves fall on the display refresh, read from the simulated desktop's
// call log: a long row of windows to slide, the moves and wake-ups one animation caused, and
// what their time stamps show.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "fixture.h"

namespace drovik::e2e {

// The refresh interval of the row's display, 60 Hz.
inline constexpr double kRefreshMs = 1000.0 / 60.0;
// The subtype of the daemon's run-loop wake-up event.
inline constexpr int kWakeUpSubtype = 0x7061;

// One 1920x1080 display at 60 Hz and `windows` windows of four applications on its space, which
// announce the daemon's moves of their windows ("AXWindowMoved", as macOS does) or keep quiet.
inline std::filesystem::path write_row_desktop(const Daemon& d, int windows, bool announces_moves) {
  nlohmann::json apps = nlohmann::json::array();
  for (int a = 0; a < 4; ++a) {
    nlohmann::json list = nlohmann::json::array();
    for (int w = a; w < windows; w += 4)
      list.push_back({{"id", 2000 + w},
                      {"title", "row " + std::to_string(w)},
                      {"frame", {100 + 10 * w, 100, 600, 500}},
                      {"space", 1}});
    apps.push_back({{"pid", 700 + a},
                    {"name", "Row" + std::to_string(a)},
                    {"bundle_id", "pacing.row" + std::to_string(a)},
                    {"announces_moves", announces_moves},
                    {"windows", list}});
  }
  const nlohmann::json desktop = {
      {"displays",
       {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"refresh_rate", 60}, {"spaces", {1}}, {"current_space", 1}}}},
      {"applications", apps},
      {"frontmost", 700},
      {"pointer", {960, 540}}};
  const std::filesystem::path file = d.root() / "row-desktop.json";
  std::ofstream(file) << desktop.dump();
  return file;
}

// Three-finger swipes, and moves animated by a spring of about half a second.
inline void write_pacing_config(const Daemon& d) {
  std::filesystem::create_directories(d.config_file().parent_path());
  std::ofstream(d.config_file()) << "[options]\nanimation_speed = 10.0\n\n[swipe.gesture]\nfingers_count = 3\n";
}

// Starts a daemon with that configuration on that desktop, lets start-up place the row and the
// desktop come to rest; false when it does not.
inline bool start_row(Daemon& d, std::size_t windows, bool announces_moves) {
  write_pacing_config(d);
  d.start({}, write_row_desktop(d, static_cast<int>(windows), announces_moves), {"DROVIK_LOG=info"});
  const bool placed = eventually(
      [&] {
        if (!d.running()) return true;
        const auto row = active_row(d);
        return row && row->ids.size() == windows && row->focused != 0;
      },
      std::chrono::seconds(30));
  return placed && d.running() && laid_out(d);
}

// The sequence number the call log's next record gets; none without an answer.
inline std::optional<std::uint64_t> call_log_end(const Daemon& d) {
  const auto [text, status] = d.sim({"call_log", "since=" + std::to_string(INT64_MAX)});
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"]["next"].get<std::uint64_t>();
}

// The daemon's position sets by window (their times, in order) and its wake-ups since `since`.
struct MoveLog {
  std::map<std::int64_t, std::vector<std::int64_t>> sets_ns;
  std::size_t wake_ups = 0;
};

inline std::optional<MoveLog> read_moves(const Daemon& d, std::uint64_t since) {
  const auto [text, status] = d.sim({"call_log", "since=" + std::to_string(since),
                                     R"(calls=["ax::set_attribute_value","appkit::Application::post_event"])"});
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return std::nullopt;
  MoveLog log;
  const std::string wake_up = "subtype=" + std::to_string(kWakeUpSubtype) + " ";
  for (const auto& call : answer["ok"]["calls"]) {
    if (call["call"] == "appkit::Application::post_event") {
      if (call["detail"].get<std::string>().starts_with(wake_up)) ++log.wake_ups;
    } else if (call["name"] == "AXPosition") {
      log.sets_ns[call["subject"].get<std::int64_t>()].push_back(call["at_ns"].get<std::int64_t>());
    }
  }
  return log;
}

// What the time stamps of one animation's moves show.
struct Pacing {
  std::size_t windows = 0;  // windows moved
  std::size_t sets = 0;
  // From the first position set to the last, over every window.
  double duration_ms = 0;
  // The shortest time over which a window took two steps after a step, its first and last step
  // aside. Frames that follow the refresh put a refresh between any two steps of a window, so
  // this is at least a refresh interval however late a loaded machine runs some frames; frames
  // woken by every reported move take steps a fraction of a millisecond apart.
  double shortest_two_steps_ms = 0;
  // The inner steps of the window that took the most beyond one per refresh passed: at most 1
  // (a refresh may fall just after one step and just before the next).
  double most_extra_steps = 0;
  std::size_t wake_ups = 0;
};

inline Pacing pacing_of(const MoveLog& log) {
  Pacing p;
  p.wake_ups = log.wake_ups;
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  bool seen = false;
  for (const auto& [window, times] : log.sets_ns) {
    ++p.windows;
    p.sets += times.size();
    first = std::min(first, times.front());
    last = std::max(last, times.back());
    // The inner sets: the first and the last step may fall off the refresh (a step taken with
    // the command or the touch that started it, a step that ends it).
    if (times.size() < 5) continue;
    const std::vector<std::int64_t> inner(times.begin() + 1, times.end() - 1);
    for (std::size_t i = 2; i < inner.size(); ++i) {
      const double span = static_cast<double>(inner[i] - inner[i - 2]) / 1e6;
      p.shortest_two_steps_ms = seen ? std::min(p.shortest_two_steps_ms, span) : span;
      seen = true;
    }
    const double refreshes = static_cast<double>(inner.back() - inner.front()) / 1e6 / kRefreshMs;
    p.most_extra_steps = std::max(p.most_extra_steps, static_cast<double>(inner.size() - 1) - refreshes);
  }
  if (p.sets > 0) p.duration_ms = static_cast<double>(last - first) / 1e6;
  return p;
}

inline std::string describe(const Pacing& p) {
  return std::to_string(p.windows) + " windows, " + std::to_string(p.sets) + " sets in " +
         std::to_string(p.duration_ms) + " ms, two steps in at least " + std::to_string(p.shortest_two_steps_ms) +
         " ms, at most " + std::to_string(p.most_extra_steps) + " steps beyond one per refresh, " +
         std::to_string(p.wake_ups) + " wake-ups";
}

}  // namespace drovik::e2e
