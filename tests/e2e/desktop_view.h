// What the simulated desktop shows while the daemon runs, read through drovik-sim: the windows of
// a space and the focused window.
#pragma once

#include <algorithm>
#include <cstdint>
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

}  // namespace drovik::e2e
