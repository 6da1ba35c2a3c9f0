// What the simulated desktop shows while the daemon runs, read through drovik-sim: the windows of
// a space and the focused window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e {

struct Frame {
  int id = 0;
  double x = 0, y = 0, width = 0, height = 0;
};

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

// The id a drovik-sim request answered with; 0 on an error.
inline int answered_id(const std::pair<std::string, int>& reply) {
  if (reply.second != 0) return 0;
  const auto answer = nlohmann::json::parse(reply.first, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_number()) return 0;
  return answer["ok"].get<int>();
}

}  // namespace drovik::e2e
