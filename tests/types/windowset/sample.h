#pragma once
// Window sets for the tests: small builders, the arrangement most tests start from, a deep copy
// that shares no storage, and a one-line picture of where every window stands.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "types/windowset/window_set.h"
#include "util/debug.h"

namespace drovik::types::windowset {

// Test failures show sets and operations in their diagnostic form.
inline void PrintTo(const WindowSet& set, std::ostream* os) { *os << util::debug_string(set); }
inline void PrintTo(const LayoutOp& op, std::ostream* os) { *os << util::debug_string(op); }

}  // namespace drovik::types::windowset

namespace drovik::types::windowset::testing {

inline WindowRec win(std::int32_t id, bool floating = false) {
  WindowRec w;
  w.id = id;
  w.app_name = fmt::format("App{}", id);
  w.bundle_id = fmt::format("com.example.app{}", id);
  w.title = fmt::format("w{}", id);
  w.floating = floating;
  w.managed = !floating;
  w.visible = true;
  return w;
}

inline ColumnSet col(ColumnKind kind, std::initializer_list<std::int32_t> ids, std::size_t selected = 0,
                     double ratio = 0.5) {
  std::vector<WindowRec> windows;
  for (std::int32_t id : ids) windows.push_back(win(id));
  return ColumnSet{kind, ratio, selected, std::move(windows)};
}

inline WorkspaceSet ws(std::uint32_t number, bool active, std::vector<ColumnSet> columns,
                       std::initializer_list<std::int32_t> floating = {}) {
  std::vector<WindowRec> floats;
  for (std::int32_t id : floating) floats.push_back(win(id, true));
  return WorkspaceSet{number, 1000 + number, active, std::move(columns), std::move(floats)};
}

inline DisplaySet display(std::uint32_t id, bool active, std::vector<WorkspaceSet> workspaces) {
  return DisplaySet{id, Frame{0, 0, 1440, 900}, active, std::move(workspaces)};
}

// Two displays:
//   display 1 (active): row 1 (active) with [10] [11 12 13, selected 2] [14] and floating 15;
//                       row 2 with [20] and tabs [21 22] whose selected index lies past the end;
//   display 2: row 2 (active) with [30] and floating 31; row 3 with a full-screen column [40].
// Window 10 is focused.
inline WindowSet sample() {
  ColumnSet focused = col(ColumnKind::Single, {10});
  focused.windows.make_mut()[0].focused = true;
  WindowSet set;
  set.displays = std::vector<DisplaySet>{
      display(1, true,
              {ws(1, true, {focused, col(ColumnKind::Stack, {11, 12, 13}, 2), col(ColumnKind::Single, {14})}, {15}),
               ws(2, false, {col(ColumnKind::Single, {20}), col(ColumnKind::Tabs, {21, 22}, 7)})}),
      display(2, false,
              {ws(2, true, {col(ColumnKind::Single, {30})}, {31}), ws(3, false, {col(ColumnKind::Fullscreen, {40})})}),
  };
  set.focused = 10;
  return set;
}

// Every list rebuilt from fresh storage; the edit record is shared, its nodes never change.
template <class T>
SharedList<T> fresh(const SharedList<T>& list);

inline WindowRec fresh_item(const WindowRec& w) { return w; }
inline ColumnSet fresh_item(ColumnSet c) {
  c.windows = fresh(c.windows);
  return c;
}
inline WorkspaceSet fresh_item(WorkspaceSet w) {
  w.columns = fresh(w.columns);
  w.floating = fresh(w.floating);
  return w;
}
inline DisplaySet fresh_item(DisplaySet d) {
  d.workspaces = fresh(d.workspaces);
  return d;
}

template <class T>
SharedList<T> fresh(const SharedList<T>& list) {
  std::vector<T> items;
  for (const T& item : list) items.push_back(fresh_item(item));
  return SharedList<T>(std::move(items));
}

inline WindowSet deep_copy(const WindowSet& set) {
  WindowSet copy = set;
  copy.displays = fresh(set.displays);
  return copy;
}

// Where every window stands: displays separated by " / ", rows by " | ". A display is "D" and its
// id, a row its number; "*" marks the active ones. A column is its kind's letter (S single, K stack,
// T tabs, F full screen) and its window ids, then "@" and its selected index when that is not 0;
// floating windows follow "~".
inline std::string shape(const WindowSet& set) {
  static constexpr char kinds[] = {'S', 'K', 'T', 'F'};
  std::string out;
  for (const DisplaySet& d : set.displays) {
    if (!out.empty()) out += " / ";
    out += fmt::format("D{}{}", d.id, d.active ? "*" : "");
    bool first_row = true;
    for (const WorkspaceSet& w : d.workspaces) {
      out += first_row ? " " : " | ";
      first_row = false;
      out += fmt::format("{}{}:", w.number, w.active ? "*" : "");
      for (const ColumnSet& c : w.columns) {
        out += fmt::format(" {}[", kinds[static_cast<int>(c.kind)]);
        for (std::size_t i = 0; i < c.windows.size(); ++i) out += fmt::format("{}{}", i ? " " : "", c.windows[i].id);
        out += "]";
        if (c.selected != 0) out += fmt::format("@{}", c.selected);
      }
      if (!w.floating.empty()) {
        out += " ~[";
        for (std::size_t i = 0; i < w.floating.size(); ++i) out += fmt::format("{}{}", i ? " " : "", w.floating[i].id);
        out += "]";
      }
    }
  }
  return out;
}

inline constexpr const char* kSampleShape =
    "D1* 1*: S[10] K[11 12 13]@2 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]";

}  // namespace drovik::types::windowset::testing
