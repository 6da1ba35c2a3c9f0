// What the simulated desktop shows while the daemon runs, read through drovik-sim: the windows of
// a space and the focused window.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e {

struct Frame {
  int id = 0;
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// What a drovik-sim request answered ("ok"); none on an error.
inline std::optional<nlohmann::json> sim_answer(const Daemon& d, const std::vector<std::string>& args) {
  const auto [text, status] = d.sim(args);
  if (status != 0) return std::nullopt;
  auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"];
}

// The windows of `space` as the desktop shows them now, left to right.
inline std::vector<Frame> shown_windows(const Daemon& d, std::uint64_t space = 1) {
  const auto [text, status] = d.sim({"windows"});
  if (status != 0) return {};
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return {};
  std::vector<Frame> out;
  for (const auto& w : answer["ok"]) {
    if (w["space"] != space) continue;
    const auto& f = w["frame"];
    out.push_back({w["id"].get<int>(), f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()});
  }
  std::sort(out.begin(), out.end(), [](const Frame& a, const Frame& b) { return a.x < b.x; });
  return out;
}

// The window's frame on the desktop, on whichever space it is.
inline std::optional<Frame> frame_of(const Daemon& d, int id) {
  const auto window = sim_answer(d, {"window", "id=" + std::to_string(id)});
  if (!window || !window->contains("frame")) return std::nullopt;
  const auto& f = (*window)["frame"];
  return Frame{id, f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()};
}

// The window's frame among the shown windows of space 1; none when it has no such window.
inline std::optional<Frame> shown_frame_of(const Daemon& d, int id) {
  for (const Frame& f : shown_windows(d))
    if (f.id == id) return f;
  return std::nullopt;
}

// The window the desktop's front application has focused, 0 when none.
inline int focused_window(const Daemon& d) {
  const auto [text, status] = d.sim({"frontmost"});
  if (status != 0) return 0;
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].contains("window")) return 0;
  return answer["ok"]["window"].is_number() ? answer["ok"]["window"].get<int>() : 0;
}

// The focused window as the daemon's `query active` reports it; 0 while none.
inline int daemon_focus(const Daemon& d) {
  const auto run = d.query(types::state::StateQueryKind::Active);
  if (run.status != 0) return 0;
  const auto active = nlohmann::json::parse(run.out, nullptr, false);
  if (!active.is_object() || !active.contains("focused_window_id") || !active["focused_window_id"].is_number())
    return 0;
  return active["focused_window_id"].get<int>();
}

// Whether the desktop and the daemon both have `id` focused. What acts on the focus (a command,
// a window the application opens into the shown row) waits for both: the desktop alone can be
// ahead of a busy daemon by a frame, as a user's screen is.
inline bool focus_agreed(const Daemon& d, int id) { return focused_window(d) == id && daemon_focus(d) == id; }

// The daemon's active row as a state query shows it: its windows column by column (the tabs or
// rows of one column side by side), and the focused window, 0 while none is, as during start-up.
struct ActiveRow {
  std::vector<int> ids;
  std::vector<std::uint64_t> columns;
  std::vector<std::string> titles;
  int focused = 0;
};

// None while the state cannot be read.
inline std::optional<ActiveRow> active_row(const Daemon& d) {
  const auto run = d.query();
  if (run.status != 0) return std::nullopt;
  const auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  for (const auto& row : state["virtual_workspaces"]) {
    if (!row.value("active", false)) continue;
    ActiveRow out;
    for (const auto& w : row["windows"]) {
      if (!w.contains("column") || !w["column"].is_number()) continue;
      out.ids.push_back(w.value("window_id", 0));
      out.columns.push_back(w["column"].get<std::uint64_t>());
      out.titles.push_back(w.value("title", ""));
    }
    const auto focused = state.value("active", nlohmann::json::object()).value("focused_window_id", nlohmann::json());
    out.focused = focused.is_number() ? focused.get<int>() : 0;
    return out;
  }
  return std::nullopt;
}

// Where a window stands: its row (from 1), its column and its place within the column (a stack's
// rows from the top).
struct Place {
  int row = 0;
  int column = 0;
  int within = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << "row " << p.row << " column " << p.column << " #" << p.within;
}

// The rows of space 1 as a state query shows them: every managed window's place, by id and by
// title.
struct SpaceRows {
  std::map<int, Place> by_id;
  std::map<std::string, Place> by_title;
  // The shown row's number; 0 while none.
  int active_row = 0;
  // Whether a window has the focus.
  bool focused = false;
};

// None while the state cannot be read.
inline std::optional<SpaceRows> space_rows(const Daemon& d) {
  const auto run = d.query();
  if (run.status != 0) return std::nullopt;
  auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  SpaceRows out;
  out.focused = state["active"]["focused_window_id"].is_number();
  for (const auto& row : state["virtual_workspaces"]) {
    if (row["native_workspace_id"] != 1) continue;
    const int number = row["number"].get<int>();
    if (row.value("active", false)) out.active_row = number;
    std::map<int, int> seen;
    for (const auto& w : row["windows"]) {
      if (!w["column"].is_number()) continue;
      const int column = w["column"].get<int>();
      const Place place{number, column, seen[column]++};
      out.by_id[w["window_id"].get<int>()] = place;
      out.by_title[w.value("title", std::string())] = place;
    }
  }
  return out;
}

// Where the desktop does not draw the daemon's rows as the daemon's state has them: a line for
// each window of a row, on a space a display shows, that the desktop draws at another place, a
// pixel either way allowed as the daemon allows it an application (minimised windows aside; the
// size is left out, an application may refuse it for good); empty when it draws every one where
// the state puts it. `desktop` and `displays` are drovik-sim
// `windows` and `displays` answers, `state` a state query's document.
inline std::string undrawn_layout(const nlohmann::json& desktop, const nlohmann::json& displays,
                                  const nlohmann::json& state) {
  std::set<std::uint64_t> shown_spaces;
  for (const auto& display : displays) shown_spaces.insert(display["current_space"].get<std::uint64_t>());
  std::map<int, nlohmann::json> drawn;
  for (const auto& w : desktop)
    if (!w.value("minimized", false) && shown_spaces.contains(w["space"].get<std::uint64_t>()))
      drawn[w["id"].get<int>()] = w["frame"];
  std::string out;
  for (const auto& row : state["virtual_workspaces"])
    for (const auto& w : row["windows"]) {
      if (!w.value("column", nlohmann::json()).is_number() || !w.value("frame", nlohmann::json()).is_object()) continue;
      const int id = w["window_id"].get<int>();
      const auto found = drawn.find(id);
      if (found == drawn.end()) continue;
      const auto& f = w["frame"];
      const nlohmann::json placed = {f["x"], f["y"], f["width"], f["height"]};
      bool alike = true;
      for (std::size_t i = 0; i < 2; ++i)
        alike = alike && std::abs(found->second[i].get<double>() - placed[i].get<double>()) <= 1;
      if (!alike)
        out += "window " + std::to_string(id) + ": drawn at " + found->second.dump() + ", placed at " + placed.dump() +
               "\n";
    }
  return out;
}

// Waits until the daemon has laid the desktop out after start-up, so a scenario may read the
// windows as they stand before it acts: the daemon has logged what its start-up found and its
// state names a focused window, the one the desktop focuses; the desktop draws the windows of the
// rows on the spaces shown where the state puts them (undrawn_layout; the daemon sends no frame
// before start-up ends, and lays its rows out in the frame that ends it); and it still does after
// the daemon has asked the OS for nothing for 200 ms, so no slide is under way. A focus on the
// desktop alone says nothing: the desktop file names one before the daemon has run, and a slow
// daemon may not move a window for longer than any fixed wait. False when the daemon ends first
// or does not get there within `deadline`; `why` then says what was missing. The daemon must log
// at the info level at least.
inline bool laid_out(Daemon& d, std::chrono::milliseconds deadline = 30s, std::string* why = nullptr) {
  std::optional<nlohmann::json> still;
  std::string missing;
  const bool done = eventually(
      [&] {
        if (!d.running()) return true;
        if (d.stderr_text().find("Initialization: found") == std::string::npos) {
          missing = "the daemon's start-up has not found the windows";
          return false;
        }
        const auto windows = sim_answer(d, {"windows"});
        const auto displays = sim_answer(d, {"displays"});
        const auto front = sim_answer(d, {"frontmost"});
        const auto run = d.query();
        const auto state = nlohmann::json::parse(run.out, nullptr, false);
        if (!windows || !displays || !front || run.status != 0 || !state.is_object() ||
            !state.contains("virtual_workspaces")) {
          missing = "the desktop or the daemon does not answer";
          return false;
        }
        const auto focus = state.value("active", nlohmann::json::object()).value("focused_window_id", nlohmann::json());
        const auto os_focus = front->value("window", nlohmann::json());
        missing = !focus.is_number()  ? "the daemon names no focused window"
                  : focus != os_focus ? "the daemon focuses " + focus.dump() + ", the desktop " + os_focus.dump()
                                      : undrawn_layout(*windows, *displays, state);
        if (!missing.empty()) {
          still.reset();
          return false;
        }
        if (still && *still == *windows) return true;
        missing = "the desktop does not come to rest";
        still = *windows;
        if (d.sim({"wait_quiet", "quiet_ms=200", "timeout_ms=10000"}).second != 0) still.reset();
        return false;
      },
      deadline);
  if (why != nullptr) *why = d.running() ? missing : "the daemon ended";
  return done && d.running();
}

// The id a drovik-sim request answered with; 0 on an error.
inline int answered_id(const std::pair<std::string, int>& reply) {
  if (reply.second != 0) return 0;
  const auto answer = nlohmann::json::parse(reply.first, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_number()) return 0;
  return answer["ok"].get<int>();
}

}  // namespace drovik::e2e
