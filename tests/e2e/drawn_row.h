// A row of windows as the daemon files it and as the desktop draws it: which windows the row holds,
// in column order, and where its strip's origin stands, for scenarios that swipe rows on desktops
// whose windows are all as wide; what the desktop draws where, and where the focus is.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_rule.h"

namespace drovik::e2e {

// The window the desktop draws at the point, front first; 0 for none.
inline int drawn_at(const WindowRuleView& v, double x, double y) {
  for (const auto& w : v.windows) {
    if (!w["drawn"].is_array() || w.value("minimized", false)) continue;
    const window_rule_detail::Rect r = window_rule_detail::rect(w["drawn"]);
    if (x >= r.x && x < r.right() && y >= r.y && y < r.bottom()) return w["id"].get<int>();
  }
  return 0;
}

// Whether one display shows the whole window.
inline bool shown_whole(const WindowRuleView& v, int window) {
  const std::optional<window_rule_detail::Rect> f = v.frame(window);
  if (!f) return false;
  for (const auto& display : v.displays) {
    const window_rule_detail::Rect b = window_rule_detail::rect(display["bounds"]);
    if (f->x >= b.x && f->right() <= b.right() && f->y >= b.y && f->bottom() <= b.bottom()) return true;
  }
  return false;
}

// How much of the window's width one display shows, the most any does.
inline double shown_width(const WindowRuleView& v, int window) {
  const std::optional<window_rule_detail::Rect> f = v.frame(window);
  double most = 0;
  for (const auto& display : v.displays) {
    const window_rule_detail::Rect b = window_rule_detail::rect(display["bounds"]);
    if (!f || f->y >= b.bottom() || f->bottom() <= b.y) continue;
    most = std::max(most, std::min(f->right(), b.right()) - std::max(f->x, b.x));
  }
  return most;
}

// Whether the daemon counts the window in view.
inline bool in_view(const WindowRuleView& v, int window) {
  for (const auto& row : v.state["virtual_workspaces"])
    for (const auto& w : row["windows"])
      if (w["window_id"] == window) return w.value("visible", false);
  return false;
}

// Where the focus is, as the desktop and the daemon see it, and how much of it shows.
inline std::string focus_of(const WindowRuleView& v) {
  const int desktop = window_rule_detail::number_or_zero(v.frontmost, "window");
  const std::optional<window_rule_detail::Rect> f = v.frame(v.focused());
  return "the desktop focuses " + std::to_string(desktop) + ", the daemon names " + std::to_string(v.focused()) +
         ", at " + (f ? window_rule_detail::text(*f) : "nowhere");
}

// Whether the keyboard is on a window the user sees: the daemon and the desktop focus the same
// window, the daemon counts it in view and half or more of its width shows.
inline bool focus_seen(const WindowRuleView& v) {
  const std::optional<window_rule_detail::Rect> f = v.frame(v.focused());
  return v.focused() != 0 && window_rule_detail::number_or_zero(v.frontmost, "window") == v.focused() &&
         in_view(v, v.focused()) && f && shown_width(v, v.focused()) * 2 >= f->width;
}

// The windows of the row that holds `member`, in column order; empty when no row does.
inline std::vector<int> row_of(const WindowRuleView& v, int member) {
  for (const auto& row : v.state["virtual_workspaces"]) {
    std::vector<std::pair<int, int>> columns;
    bool holds = false;
    for (const auto& w : row["windows"]) {
      if (!w.value("column", nlohmann::json()).is_number()) continue;
      columns.emplace_back(w["column"].get<int>(), w["window_id"].get<int>());
      holds = holds || w["window_id"] == member;
    }
    if (!holds) continue;
    std::ranges::sort(columns);
    std::vector<int> out;
    for (const auto& [column, id] : columns) out.push_back(id);
    return out;
  }
  return {};
}

// The distance between two columns side by side, from two windows of the row drawn whole within
// `usable` (its left and right ends across); 0 when no two are.
inline double column_pitch(const WindowRuleView& v, int member, std::pair<double, double> usable) {
  const std::vector<int> row = row_of(v, member);
  for (std::size_t i = 0; i + 1 < row.size(); ++i) {
    const auto a = v.frame(row[i]), b = v.frame(row[i + 1]);
    if (a && b && a->x >= usable.first && b->right() <= usable.second) return b->x - a->x;
  }
  return 0;
}

// Where the strip's origin stands, worked out from the row's first window drawn whole within
// `usable` (every column is as wide, `pitch` apart), and whether that lies between the row's ends:
// its last column at the left end (`lo`), its first alone at the right one (`hi`).
struct DrawnRow {
  std::optional<double> origin;
  std::string fault;
  double lo = 0, hi = 0;
};

inline DrawnRow drawn_row(const WindowRuleView& v, int member, std::pair<double, double> usable, double pitch,
                          const std::string& name) {
  const std::vector<int> row = row_of(v, member);
  const auto [left, right] = usable;
  std::string frames;
  DrawnRow out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::optional<window_rule_detail::Rect> f = v.frame(row[i]);
    if (!f) continue;
    frames += " " + std::to_string(row[i]) + " at " + window_rule_detail::text(*f);
    if (!out.origin && f->x >= left - 1 && f->right() <= right + 1) out.origin = f->x - static_cast<double>(i) * pitch;
  }
  const std::string named = name + ":" + frames;
  if (row.empty()) return {std::nullopt, "no row holds " + std::to_string(member)};
  if (!out.origin) return {std::nullopt, named + " shows no window whole"};
  out.lo = left - static_cast<double>(row.size() - 1) * pitch;
  out.hi = right - pitch;
  if (*out.origin < out.lo - 2 || *out.origin > out.hi + 2)
    out.fault = named + " stands at " + std::to_string(std::lround(*out.origin)) + ", past its ends [" +
                std::to_string(std::lround(out.lo)) + ", " + std::to_string(std::lround(out.hi)) + "]";
  return out;
}

// A row's origin watched after a swipe (`way`: 1 when the fingers went right, -1 left), view by
// view from before the swipe to the rest: once the fingers lift, the glide and whatever follows its
// rest carry the row only the swipe's way, so it rests where it went farthest. How far the glide
// goes is not asked: late frames shorten it, by design.
struct SwipeWay {
  explicit SwipeWay(double swipe_way) : way(swipe_way) {}

  double way;
  std::optional<double> farthest, rest;

  // The next view's origin; none where the view showed no window of the row whole.
  void seen(std::optional<double> origin) {
    rest = origin;
    if (origin && (!farthest || (*origin - *farthest) * way > 0)) farthest = origin;
  }

  // How the row came back against the swipe by more than `slack`; empty when it did not.
  std::string against(double slack = 2) const {
    if (!rest) return "the row shows no window whole at rest";
    const double back = (*farthest - *rest) * way;
    if (back <= slack) return {};
    return "the row went the swipe's way as far as " + std::to_string(std::lround(*farthest)) + ", then " +
           std::to_string(std::lround(back)) + " px back against it, to rest at " + std::to_string(std::lround(*rest));
  }
};

}  // namespace drovik::e2e
