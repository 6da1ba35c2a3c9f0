// What a desktop at rest shows of the daemon: it writes nothing more to the desktop (none of its
// own acts, come back as OS reports, wakes it again), and no window waiting out of view or in a
// parked row stands in front of a shown window it meets.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "window_rule.h"

namespace drovik::e2e {

// The calls by which the daemon changes the desktop: frames and other attributes set, raises,
// front switches and the focus records sent to an application, pointer warps.
inline constexpr const char* kWritingCalls =
    R"(calls=["ax::set_attribute_value","ax::perform_action","skylight::set_front_process_with_options",)"
    R"("skylight::post_event_record_to","cg::warp_mouse_cursor_position"])";

// Waits until the desktop has been quiet for 300 ms (10 s at most), then watches it for `span`:
// the calls that write which the daemon made meanwhile, counted by call, attribute or action and
// window, one line each; empty when it made none and the desktop came to be quiet.
inline std::string writes_once_quiet(const Daemon& d, std::chrono::milliseconds span = std::chrono::seconds(2)) {
  const bool quiet = d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second == 0;
  const auto [end, end_status] = d.sim({"call_log", "since=" + std::to_string(INT64_MAX)});
  const auto mark = nlohmann::json::parse(end, nullptr, false);
  if (end_status != 0 || !mark.is_object() || !mark.contains("ok")) return "the call log cannot be read";
  const std::uint64_t since = mark["ok"]["next"].get<std::uint64_t>();
  std::this_thread::sleep_for(span);
  const auto [text, status] = d.sim({"call_log", "since=" + std::to_string(since), kWritingCalls});
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return "the call log cannot be read";
  std::map<std::tuple<std::string, std::string, std::int64_t>, int> counted;
  for (const auto& call : answer["ok"]["calls"])
    ++counted[{call["call"].get<std::string>(), call["name"].get<std::string>(), call["subject"].get<std::int64_t>()}];
  std::string out = quiet ? "" : "the desktop was not quiet within 10 s\n";
  for (const auto& [what, n] : counted)
    out += std::to_string(n) + " x " + std::get<0>(what) + " " + std::get<1>(what) + " on " +
           std::to_string(std::get<2>(what)) + "\n";
  if (answer["ok"]["dropped"].get<std::uint64_t>() > since) out += "and more the call log no longer keeps\n";
  return out;
}

// Each window that waits (a tiled window the daemon counts out of view, its row parked or its
// column out of view) and stands in front of a shown window whose drawn part it meets, one line
// each; empty when none does. Spared, as the daemon spares it: the sliver of a shown row in front
// of a window of the application in front other than its focused one, while that one is shown (a
// raise would take the key status from it).
inline std::string waiting_in_front(const WindowRuleView& v) {
  using window_rule_detail::Rect;
  std::set<int> waiting, shown_rows_members;
  for (const auto& row : v.state["virtual_workspaces"]) {
    bool row_shown = false;
    std::set<int> members;
    for (const auto& w : row["windows"]) {
      if (!w.value("column", nlohmann::json()).is_number()) continue;
      const int id = w["window_id"].get<int>();
      members.insert(id);
      if (w.value("visible", false))
        row_shown = true;
      else
        waiting.insert(id);
    }
    if (row_shown) shown_rows_members.insert(members.begin(), members.end());
  }
  const int front_pid = window_rule_detail::number_or_zero(v.frontmost, "pid");
  const int front_focus = window_rule_detail::number_or_zero(v.frontmost, "window");
  const auto area = [](const Rect& r) { return r.width * r.height; };
  const auto meet = [](const Rect& a, const Rect& b) {
    return std::min(a.right(), b.right()) > std::max(a.x, b.x) && std::min(a.bottom(), b.bottom()) > std::max(a.y, b.y);
  };
  struct Drawn {
    int id;
    int pid;
    Rect drawn, frame;
  };
  std::vector<Drawn> front_first;
  for (const auto& w : v.windows)
    if (w["drawn"].is_array() && !w.value("minimized", false))
      front_first.push_back({w["id"].get<int>(), w["pid"].get<int>(), window_rule_detail::rect(w["drawn"]),
                             window_rule_detail::rect(w["frame"])});
  std::string out;
  for (std::size_t i = 0; i < front_first.size(); ++i) {
    const Drawn& before = front_first[i];
    if (!waiting.contains(before.id)) continue;
    const bool sliver = shown_rows_members.contains(before.id) && area(before.drawn) * 2 < area(before.frame);
    for (std::size_t j = i + 1; j < front_first.size(); ++j) {
      const Drawn& behind = front_first[j];
      if (waiting.contains(behind.id) || !meet(before.drawn, behind.drawn)) continue;
      const bool spared = sliver && behind.pid == front_pid && behind.id != front_focus && front_focus != 0 &&
                          !waiting.contains(front_focus);
      if (!spared)
        out += "waiting " + std::to_string(before.id) + " at " + window_rule_detail::text(before.drawn) +
               " stands in front of shown " + std::to_string(behind.id) + " at " +
               window_rule_detail::text(behind.drawn) + "\n";
    }
  }
  return out;
}

}  // namespace drovik::e2e
