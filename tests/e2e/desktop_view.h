// What the simulated desktop shows while the daemon runs, read through drovik-sim: the windows of
// a space and the focused window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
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
  const auto run = d.run({"query", "state"});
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
  const auto run = d.run({"query", "state"});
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

// The id a drovik-sim request answered with; 0 on an error.
inline int answered_id(const std::pair<std::string, int>& reply) {
  if (reply.second != 0) return 0;
  const auto answer = nlohmann::json::parse(reply.first, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_number()) return 0;
  return answer["ok"].get<int>();
}

}  // namespace drovik::e2e
