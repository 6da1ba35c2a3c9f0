// The rule that keeps rows trustworthy, checked on the running daemon after every one of a long
// run of random desktop events: windows opened, closed, minimised, restored, clicked and dragged
// across displays, moved without the focus by a background drag or their application, full
// screen entered and left, spaces made, destroyed and switched, displays
// plugged and unplugged (the spaces reported before or after the display), row and focus
// commands, `window nextdisplay` and swipes. The seed picks the displays: side by side, stacked
// (a narrower one above a wider one), three side by side (a smaller one between two larger), or
// three side by side with a narrower one below the middle one, which has no free side or bottom.
// After each event has settled:
// - every space the desktop lists has its rows;
// - every window the desktop has (not minimised) is in exactly one row, a row of the space the
//   desktop lists it on, and every window the rows hold exists and is not minimised;
// - each display lays out at most one row, a row of its shown space, and the rows of no other
//   display; the windows of the other rows show no more than a sliver;
// - the larger part of each window lies on the display of its row, and every window of a shown
//   row overlaps that display;
// - every waiting window (of a row not shown, or out of view) lies behind the shown windows it
//   overlaps in the OS's order, and over none of their usable part where its display has a free
//   side or bottom; a display with neither keeps them whole behind its shown row, and a click
//   with the mouse on a shown window focuses that window;
// - no two shown columns of one row overlap, but where an application moved a window;
// - a click, a space switch, a scroll, a focus or a row command takes no window to another space
//   or row (a row command moves windows between the rows of the active space only);
// - the daemon and the desktop name the same focused window, and it lies wholly on its display,
//   unless a swipe scrolled it away and nothing since could have brought it back.
// Every twentieth step `window focus first` then `window focus east` must reach every window of
// the active row.
//
// CI runs seeds 1 to 4, which meet every arrangement; more by hand with DROVIK_RANDOM_SEEDS ("7",
// or a range "1-200") and DROVIK_RANDOM_EVENTS (events per seed). A failure names its seed, its
// displays, its step and the events that led to it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::random_desktop_test {
namespace {

using nlohmann::json;

// A rectangle by its edges; empty when they cross.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool empty() const { return width() <= 0 || height() <= 0; }
};

// The desktop as drovik-sim shows it.
struct DesktopWindow {
  int id = 0;
  bool minimized = false;
  bool full_screen = false;
  bool visible = false;
  std::uint64_t space = 0;
  double x = 0, y = 0, width = 0, height = 0;
  // Its place in the OS's ordering, front first.
  std::size_t order = 0;
  // What of it the display that draws it shows, where a click reaches it unless a window in
  // front shows there too; empty when none.
  Box drawn;
  int pid = 0;
};
struct DesktopDisplay {
  int id = 0;
  double x = 0, y = 0, width = 0, height = 0;
  double menu_bar = 0;
  std::vector<std::uint64_t> spaces;
  std::uint64_t current = 0;
  bool active = false;
};
struct Desktop {
  std::vector<DesktopWindow> windows;
  std::vector<DesktopDisplay> displays;
  int focused = 0;
  int front_pid = 0;

  const DesktopWindow* window(int id) const {
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const DesktopWindow& w) { return w.id == id; });
    return found == windows.end() ? nullptr : &*found;
  }
  const DesktopDisplay* display_listing(std::uint64_t space) const {
    for (const DesktopDisplay& display : displays)
      if (std::find(display.spaces.begin(), display.spaces.end(), space) != display.spaces.end()) return &display;
    return nullptr;
  }
  // Whether the space shown on `display` is a full-screen window's.
  bool shows_full_screen(const DesktopDisplay& display) const {
    return std::any_of(windows.begin(), windows.end(),
                       [&](const DesktopWindow& w) { return w.full_screen && w.space == display.current; });
  }
};

std::optional<json> sim_answer(const Daemon& d, const std::vector<std::string>& request) {
  const auto [text, status] = d.sim(request);
  if (status != 0) return std::nullopt;
  json answer = json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"];
}

std::optional<Desktop> read_desktop(const Daemon& d, int own_pid) {
  const auto windows = sim_answer(d, {"windows"});
  const auto displays = sim_answer(d, {"displays"});
  const auto front = sim_answer(d, {"frontmost"});
  if (!windows || !displays || !front) return std::nullopt;
  Desktop out;
  // The desktop lists its windows front to back.
  for (std::size_t order = 0; order < windows->size(); ++order) {
    const json& w = (*windows)[order];
    if (w["pid"] == own_pid) continue;
    const json& f = w["frame"];
    const json& r = w["drawn"];
    const Box drawn = r.is_array() ? Box{r[0].get<double>(), r[1].get<double>(), r[0].get<double>() + r[2].get<double>(),
                                         r[1].get<double>() + r[3].get<double>()}
                                   : Box{};
    out.windows.push_back({w["id"].get<int>(), w["minimized"].get<bool>(), w["full_screen"].get<bool>(),
                           w["visible"].get<bool>(), w["space"].get<std::uint64_t>(), f[0].get<double>(),
                           f[1].get<double>(), f[2].get<double>(), f[3].get<double>(), order, drawn,
                           w["pid"].get<int>()});
  }
  for (const json& s : *displays) {
    const json& b = s["bounds"];
    out.displays.push_back({s["id"].get<int>(), b[0].get<double>(), b[1].get<double>(), b[2].get<double>(),
                            b[3].get<double>(), s["menu_bar_height"].get<double>(),
                            s["spaces"].get<std::vector<std::uint64_t>>(),
                            s["current_space"].get<std::uint64_t>(), s["active"].get<bool>()});
  }
  out.focused = (*front)["window"].is_number() ? (*front)["window"].get<int>() : 0;
  out.front_pid = (*front)["pid"].is_number() ? (*front)["pid"].get<int>() : 0;
  return out;
}

// The daemon's rows as `query state` lists them, each with its tiled windows in column order.
struct Row {
  std::uint64_t space = 0;
  int number = 0;
  bool active = false;
  std::vector<int> windows;
  // The column of each of them, from 0.
  std::vector<int> columns;

  int column_count() const { return columns.empty() ? 0 : *std::max_element(columns.begin(), columns.end()) + 1; }
};
struct Rows {
  std::vector<Row> rows;
  // The focused window of the active row, or none.
  int focused = 0;
  // Whether the daemon marks a window of any row focused.
  bool focus_anywhere = false;
  // The windows the daemon counts as shown: of the row its display shows, and in view.
  std::set<int> visible;
  int active_display = 0;

  const Row* active_row() const {
    const auto found = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.active; });
    return found == rows.end() ? nullptr : &*found;
  }
};

std::optional<Rows> read_rows(const Daemon& d) {
  const auto run = d.query();
  if (run.status != 0) return std::nullopt;
  const json state = json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  Rows out;
  for (const json& row : state["virtual_workspaces"]) {
    Row& r = out.rows.emplace_back();
    r.space = row["native_workspace_id"].get<std::uint64_t>();
    r.number = row["number"].get<int>();
    r.active = row["active"].get<bool>();
    for (const json& w : row["windows"]) {
      if (w.contains("column") && w["column"].is_number()) {
        r.windows.push_back(w["window_id"].get<int>());
        r.columns.push_back(w["column"].get<int>());
      }
      if (w.value("visible", false)) out.visible.insert(w["window_id"].get<int>());
      out.focus_anywhere = out.focus_anywhere || w.value("focused", false);
    }
  }
  const json active = state.value("active", json::object());
  const json focused = active.value("focused_window_id", json());
  out.focused = focused.is_number() ? focused.get<int>() : 0;
  const json display = active.value("display_id", json());
  out.active_display = display.is_number() ? display.get<int>() : 0;
  return out;
}

// Each window's row: its space and number.
std::map<int, std::pair<std::uint64_t, int>> places(const Rows& rows) {
  std::map<int, std::pair<std::uint64_t, int>> out;
  for (const Row& row : rows.rows)
    for (const int id : row.windows) out[id] = {row.space, row.number};
  return out;
}

std::string row_name(const Row& row) {
  return "row " + std::to_string(row.number) + " of space " + std::to_string(row.space);
}

std::string px(double value) { return std::to_string(static_cast<long>(value)); }

// How far two rectangles overlap across and down; not positive on either when they do not.
double overlap_x(const DesktopWindow& w, const DesktopDisplay& d) {
  return std::min(w.x + w.width, d.x + d.width) - std::max(w.x, d.x);
}
double overlap_y(const DesktopWindow& w, const DesktopDisplay& d) {
  return std::min(w.y + w.height, d.y + d.height) - std::max(w.y, d.y);
}

// The edge padding of random_desktop.toml.
constexpr double kPadding = 8;

Box box(const DesktopWindow& w) { return {w.x, w.y, w.x + w.width, w.y + w.height}; }
Box meet(const Box& a, const Box& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
// What of `a` lies outside `b`: up to four rectangles, none of them empty.
std::vector<Box> minus(const Box& a, const Box& b) {
  const Box m = meet(a, b);
  if (m.empty()) return {a};
  std::vector<Box> out;
  for (const Box& part : {Box{a.left, a.top, a.right, m.top}, Box{a.left, m.bottom, a.right, a.bottom},
                          Box{a.left, m.top, m.left, m.bottom}, Box{m.right, m.top, a.right, m.bottom}})
    if (!part.empty()) out.push_back(part);
  return out;
}
Box below_menu_bar(const DesktopDisplay& d) { return {d.x, d.y + d.menu_bar, d.x + d.width, d.y + d.height}; }
// Where the rows lay their windows out.
Box usable(const DesktopDisplay& d) {
  return {d.x + kPadding, d.y + d.menu_bar + kPadding, d.x + d.width - kPadding, d.y + d.height - kPadding};
}

// A window parked or scrolled out of view shows at most a sliver of itself on its display, a few
// points across or down; every window of a laid-out row in view shows more.
bool out_of_view(const DesktopWindow& w, const DesktopDisplay& d) {
  const Box seen = meet(box(w), below_menu_bar(d));
  return seen.width() <= 30 || seen.height() <= 30;
}

// Whether a side or the bottom of the display has no other display along it, so that a window
// waiting there, in the padding or past the edge, need cover no shown window. A display without
// one keeps its waiting windows on itself, behind its shown row.
bool has_free_edge(const Desktop& desk, const DesktopDisplay& d) {
  bool left = true, right = true, bottom = true;
  for (const DesktopDisplay& o : desk.displays) {
    if (o.id == d.id) continue;
    const bool beside = o.y < d.y + d.height && o.y + o.height > d.y;
    left = left && !(beside && o.x + o.width == d.x);
    right = right && !(beside && o.x == d.x + d.width);
    bottom = bottom && !(o.x < d.x + d.width && o.x + o.width > d.x && o.y == d.y + d.height);
  }
  return left || right || bottom;
}

// Whether a window of the display's shown space waits, of a row not shown or in a column out of
// view: it shows no more than a sliver, or, on a display without a free edge, where it waits
// whole behind the shown row, the daemon does not count it shown.
bool waiting(const Desktop& desk, const Rows& rows, const DesktopWindow& w, const DesktopDisplay& d) {
  return out_of_view(w, d) || (!has_free_edge(desk, d) && !rows.visible.contains(w.id));
}

// The windows of the display's shown space, those that wait and those shown.
std::pair<std::vector<const DesktopWindow*>, std::vector<const DesktopWindow*>> split(const Desktop& desk,
                                                                                      const Rows& rows,
                                                                                      const DesktopDisplay& display) {
  std::pair<std::vector<const DesktopWindow*>, std::vector<const DesktopWindow*>> out;
  for (const DesktopWindow& w : desk.windows) {
    if (!w.visible || w.full_screen || w.space != display.current) continue;
    (waiting(desk, rows, w, display) ? out.first : out.second).push_back(&w);
  }
  return out;
}

// Whether the focused window of the application in front is the daemon's focus and a swipe has
// slid it out of view: the ordering step then raises each shown window of that application that a
// waiting window stands before, and the last one raised takes the focus.
bool focus_swiped_away(const Desktop& desk, const Rows& rows) {
  const DesktopWindow* focused = desk.window(desk.focused);
  if (focused == nullptr || rows.focused != focused->id || !focused->visible || focused->full_screen) return false;
  const DesktopDisplay* on = desk.display_listing(focused->space);
  return on != nullptr && on->current == focused->space && waiting(desk, rows, *focused, *on);
}

// Whether the waiting window may stand before the shown one: it is a column out of view of the row
// its display shows, drawn as no more than its sliver at the edge (less of it drawn than lies past
// the edge, as where it hangs in the bottom padding), and the shown window is a window of the
// application in front other than its focused one, which a raise would make the application's key
// window, taking the key status from the focused one. Not while that focused one is swiped away.
bool spared(const Desktop& desk, const Rows& rows, const DesktopWindow& waiting, const DesktopWindow& shown) {
  if (shown.pid != desk.front_pid || shown.id == desk.focused || focus_swiped_away(desk, rows)) return false;
  if (waiting.drawn.empty() || 2 * waiting.drawn.width() * waiting.drawn.height() >= waiting.width * waiting.height)
    return false;
  return std::any_of(rows.rows.begin(), rows.rows.end(), [&](const Row& row) {
    return std::find(row.windows.begin(), row.windows.end(), waiting.id) != row.windows.end() &&
           std::any_of(row.windows.begin(), row.windows.end(), [&](int id) { return rows.visible.contains(id); });
  });
}

// Empty when every waiting window that overlaps a shown window of its display lies behind it in
// the OS's order (but where it is spared), so that a click anywhere on the shown window reaches
// it, and, where the display has a free edge, covers none of the usable part of it; else what
// breaks this.
std::string cover_fault(const Desktop& desk, const Rows& rows) {
  for (const DesktopDisplay& display : desk.displays) {
    if (desk.shows_full_screen(display)) continue;
    const auto [hidden, shown] = split(desk, rows, display);
    const bool free = has_free_edge(desk, display);
    for (const DesktopWindow* h : hidden)
      for (const DesktopWindow* s : shown) {
        const Box over = meet(meet(box(*h), box(*s)), below_menu_bar(display));
        if (over.empty()) continue;
        const std::string covers = "window " + std::to_string(h->id) + ", waiting at [" + px(h->x) + ", " +
                                   px(h->y) + "], covers " + px(over.width()) + " x " + px(over.height()) +
                                   " px of the shown window " + std::to_string(s->id) + " on display " +
                                   std::to_string(display.id);
        if (h->order < s->order && !spared(desk, rows, *h, *s)) return covers + " in front of it";
        if (free && !meet(over, usable(display)).empty()) return covers + ", which has a free edge";
      }
  }
  return {};
}

// Windows an application moved about their display, with the corner it moved them to: the daemon
// leaves a shown one there, over its row, until it lays the row out again.
using MovedByApplication = std::map<int, std::pair<double, double>>;

bool stands_at(const DesktopWindow& w, const std::pair<double, double>& corner) {
  return std::abs(corner.first - w.x) < 1 && std::abs(corner.second - w.y) < 1;
}
bool where_moved(const MovedByApplication& moved, const DesktopWindow& w) {
  const auto found = moved.find(w.id);
  return found != moved.end() && stands_at(w, found->second);
}

// Empty when no two shown windows of different columns of one row overlap, touching edges and a
// point of rounding allowed, but where an application put one of them; else what breaks this.
// The windows of one column share its width: a stack one above another, tabs at one frame.
std::string overlap_fault(const Desktop& desk, const Rows& rows, const MovedByApplication& moved) {
  std::map<int, std::pair<const Row*, int>> column_of;
  for (const Row& row : rows.rows)
    for (std::size_t i = 0; i < row.windows.size(); ++i) column_of[row.windows[i]] = {&row, row.columns[i]};
  for (const DesktopDisplay& display : desk.displays) {
    if (desk.shows_full_screen(display)) continue;
    const std::vector<const DesktopWindow*> shown = split(desk, rows, display).second;
    for (std::size_t i = 0; i < shown.size(); ++i)
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        const DesktopWindow& a = *shown[i];
        const DesktopWindow& b = *shown[j];
        const auto in_a = column_of.find(a.id);
        const auto in_b = column_of.find(b.id);
        if (in_a == column_of.end() || in_b == column_of.end() || in_a->second.first != in_b->second.first ||
            in_a->second.second == in_b->second.second || where_moved(moved, a) || where_moved(moved, b))
          continue;
        const Box over = meet(box(a), box(b));
        if (over.width() > 1 && over.height() > 1)
          return "window " + std::to_string(a.id) + " of column " + std::to_string(in_a->second.second) +
                 " and window " + std::to_string(b.id) + " of column " + std::to_string(in_b->second.second) + " of " +
                 row_name(*in_a->second.first) + " overlap " + px(over.width()) + " x " + px(over.height()) +
                 " px on display " + std::to_string(display.id);
      }
  }
  return {};
}

// Empty when the focused window lies wholly on its display, a point of rounding allowed; else the
// sides of the display it runs past and how much of it shows across or down.
std::string cut_fault(const DesktopWindow& w, const DesktopDisplay& on) {
  std::string sides, shows;
  const auto add = [](std::string& list, const char* item) {
    list += (list.empty() ? "" : " and ") + std::string(item);
  };
  if (overlap_x(w, on) < w.width - 1) {
    if (w.x < on.x) add(sides, "the left");
    if (w.x + w.width > on.x + on.width) add(sides, "the right");
    shows = px(overlap_x(w, on)) + " of its " + px(w.width) + " px across";
  }
  if (overlap_y(w, on) < w.height - 1) {
    if (w.y < on.y) add(sides, "the top");
    if (w.y + w.height > on.y + on.height) add(sides, "the bottom");
    shows += (shows.empty() ? "" : " and ") + px(overlap_y(w, on)) + " of its " + px(w.height) + " px down";
  }
  if (shows.empty()) return {};
  return "the focused window " + std::to_string(w.id) + " at [" + px(w.x) + ", " + px(w.y) + ", " + px(w.width) + ", " +
         px(w.height) + "] runs past " + sides + " of display " + std::to_string(on.id) + ": " + shows + " show";
}

// Empty when the rule holds; else what breaks it.
std::string rule_fault(const Desktop& desk, const Rows& rows, bool swiped, const MovedByApplication& moved = {}) {
  // Every space has its rows: until then the daemon has not taken in a display or space change.
  for (const DesktopDisplay& display : desk.displays)
    for (const std::uint64_t space : display.spaces)
      if (std::none_of(rows.rows.begin(), rows.rows.end(), [&](const Row& row) { return row.space == space; }))
        return "space " + std::to_string(space) + " of display " + std::to_string(display.id) + " has no row";

  // Each window in exactly one row, of the space the desktop lists it on.
  std::map<int, std::vector<const Row*>> holding;
  for (const Row& row : rows.rows)
    for (const int id : row.windows) holding[id].push_back(&row);
  for (const DesktopWindow& w : desk.windows) {
    if (w.minimized) continue;
    const auto& in = holding[w.id];
    if (in.size() != 1) return "window " + std::to_string(w.id) + " is in " + std::to_string(in.size()) + " rows";
    if (in.front()->space != w.space)
      return "window " + std::to_string(w.id) + " is in " + row_name(*in.front()) + " but on space " +
             std::to_string(w.space);
  }
  for (const auto& [id, in] : holding) {
    const DesktopWindow* w = desk.window(id);
    if (w == nullptr) return row_name(*in.front()) + " holds window " + std::to_string(id) + ", which is gone";
    if (w->minimized) return row_name(*in.front()) + " holds window " + std::to_string(id) + ", which is minimised";
  }

  // One row laid out per display, of its shown space. macOS draws a window on the display that
  // holds the larger part of it: that is its row's display, which every window of a row of the
  // shown space overlaps.
  std::map<int, std::vector<const Row*>> laid_out;
  for (const Row& row : rows.rows) {
    const DesktopDisplay* home = desk.display_listing(row.space);
    for (const int id : row.windows) {
      const DesktopWindow& w = *desk.window(id);
      if (!w.visible) continue;
      const DesktopDisplay* most = nullptr;
      double most_area = 0;
      for (const DesktopDisplay& display : desk.displays) {
        const double area = std::max(overlap_x(w, display), 0.0) * std::max(overlap_y(w, display), 0.0);
        // A tie does not count against the row's display.
        const bool own = home != nullptr && home->id == display.id;
        if (area > 0 && (area > most_area || (area == most_area && own))) {
          most = &display;
          most_area = area;
        }
      }
      if (most != nullptr && (home == nullptr || home->id != most->id))
        return "window " + std::to_string(id) + " of " + row_name(row) + " is mostly on display " +
               std::to_string(most->id) + " at x " + px(w.x) + ", " + px(overlap_x(w, *most)) + " px of it";
      if (home != nullptr && row.space == home->current && (overlap_x(w, *home) <= 0 || overlap_y(w, *home) <= 0))
        return "window " + std::to_string(id) + " of " + row_name(row) + " at x " + px(w.x) + " is not on display " +
               std::to_string(home->id) + ", which shows its space";
      for (const DesktopDisplay& display : desk.displays) {
        if (home == nullptr || home->id != display.id || overlap_x(w, display) <= 0 || overlap_y(w, display) <= 0)
          continue;
        if (waiting(desk, rows, w, display)) continue;
        if (row.space != display.current)
          return "window " + std::to_string(id) + " of " + row_name(row) + " is laid out on display " +
                 std::to_string(display.id) + ", which shows space " + std::to_string(display.current);
        auto& rows_there = laid_out[display.id];
        if (std::find(rows_there.begin(), rows_there.end(), &row) == rows_there.end()) rows_there.push_back(&row);
      }
    }
  }
  for (const auto& [display, there] : laid_out) {
    if (there.size() > 1)
      return "display " + std::to_string(display) + " lays out " + row_name(*there[0]) + " and " + row_name(*there[1]);
    const Row* active = rows.active_row();
    if (display == rows.active_display && active != nullptr && active->space == there[0]->space && active != there[0])
      return "display " + std::to_string(display) + " lays out " + row_name(*there[0]) + ", not the active " +
             row_name(*active);
  }
  if (std::string fault = cover_fault(desk, rows); !fault.empty()) return fault;
  if (std::string fault = overlap_fault(desk, rows, moved); !fault.empty()) return fault;

  // The same focused window, wholly on its display. Switched to a space without the focused
  // window, the desktop keeps the focus on that window where macOS would pass it on, and a row
  // shown empty leaves it on a window of the parked row, also once a window that does not take
  // the focus has opened in the shown row; the daemon then rightly reports none. A free swipe
  // may slide the focused window out of view until the focus or the row changes.
  const DesktopWindow* focused = desk.window(desk.focused);
  const Row* active = rows.active_row();
  const DesktopDisplay* focused_on = focused != nullptr ? desk.display_listing(focused->space) : nullptr;
  const Row* focused_row = nullptr;
  for (const Row& row : rows.rows)
    if (focused != nullptr && std::find(row.windows.begin(), row.windows.end(), focused->id) != row.windows.end())
      focused_row = &row;
  // The focus left on a window of a row parked behind the shown row of its space.
  const bool focus_parked = focused_on != nullptr && waiting(desk, rows, *focused, *focused_on) && focused_row != nullptr &&
                            (active == nullptr || (focused_row != active && focused_row->space == active->space));
  const bool focus_left_behind = rows.focused == 0 && focused != nullptr &&
                                 (!focused->visible || active == nullptr || active->windows.empty() || focus_parked);
  if (rows.focused != desk.focused && !focus_left_behind)
    return "the daemon focuses " + std::to_string(rows.focused) + ", the desktop " + std::to_string(desk.focused);
  if (focused != nullptr && !focus_left_behind) {
    const DesktopDisplay* on = desk.display_listing(focused->space);
    if (!focused->visible || on == nullptr)
      return "the focused window " + std::to_string(focused->id) + " is not shown";
    if (!swiped) {
      if (std::string cut = cut_fault(*focused, *on); !cut.empty()) return cut;
    }
    if (rows.active_display != on->id)
      return "the focused window " + std::to_string(focused->id) + " is on display " + std::to_string(on->id) +
             " but the daemon's active display is " + std::to_string(rows.active_display);
  }
  return {};
}

// Whether `window nextdisplay` may be refused: macOS keeps a full-screen space to its one window,
// so the daemon sends no window to a display that shows one. Which of several other displays it
// sends the window to is not known here, so any of them showing one may refuse it.
bool next_display_may_be_refused(const Desktop& desk, const Rows& rows) {
  return std::any_of(desk.displays.begin(), desk.displays.end(), [&](const DesktopDisplay& display) {
    return display.id != rows.active_display && desk.shows_full_screen(display);
  });
}

// The rule on a desktop laid down by hand: one display, whose shown row holds windows of the
// application in front, window 1 its focus and the daemon's.
TEST(RandomDesktopRule, CatchesOverlappingColumnsASliverInFrontAndACutFocus) {
  struct Placed {
    int id, column;
    double x, y, width, height;
  };
  struct Case {
    const char* name;
    std::vector<Placed> front_first;
    bool swiped;
    // Part of the fault expected; empty for none.
    const char* fault;
  };
  const Case cases[] = {
      {"two columns overlap", {{1, 0, 8, 32, 700, 1040}, {2, 1, 600, 32, 700, 1040}}, false, "overlap 108 x 1040"},
      {"columns touch, tabs and a stack share their columns, one point of rounding",
       {{1, 0, 8, 32, 700, 1040},
        {5, 0, 8, 32, 700, 1040},
        {2, 1, 716, 32, 600, 516},
        {3, 1, 716, 556, 600, 516},
        {4, 2, 1315, 32, 597, 1040}},
       false,
       ""},
      // The ordering step raises window 2 over the sliver and hands it the focus.
      {"a sliver before a window of the front application, its focus swiped out of view",
       {{3, 2, 1915, 32, 600, 1040}, {2, 1, 1316, 32, 784, 1040}, {1, 0, -595, 32, 600, 1040}},
       true,
       "window 3, waiting at [1915, 32], covers 5 x 1040 px of the shown window 2 on display 1 in front of it"},
      // A raise of window 2 would take the key status from window 1.
      {"a sliver before a window of the front application, its focus shown",
       {{3, 2, 1915, 32, 600, 1040}, {2, 1, 1316, 32, 784, 1040}, {1, 0, 524, 32, 784, 1040}},
       false,
       ""},
      // The message names the side that cuts the focus and what shows that way.
      {"the focus cut at the bottom",
       {{1, 0, 8, 300, 700, 1040}},
       false,
       "the focused window 1 at [8, 300, 700, 1040] runs past the bottom of display 1: 780 of its 1040 px down show"},
      {"the focus cut at the left",
       {{1, 0, -300, 32, 700, 1040}},
       false,
       "runs past the left of display 1: 400 of its 700 px across show"},
      {"the focus cut at the right and the top",
       {{1, 0, 1500, -20, 700, 1040}},
       false,
       "runs past the right and the top of display 1: 420 of its 700 px across and 1020 of its 1040 px down show"},
      {"the focus cut by a swipe", {{1, 0, -300, 32, 700, 1040}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DesktopDisplay display{1, 0, 0, 1920, 1080, 24, {1}, 1, true};
    Desktop desk{{}, {display}, 1, 501};
    Rows rows{{{1, 1, true, {}, {}}}, 1, true, {}, 1};
    const Box screen{0, 0, 1920, 1080};
    for (std::size_t order = 0; order < c.front_first.size(); ++order) {
      const Placed& p = c.front_first[order];
      const Box drawn = meet({p.x, p.y, p.x + p.width, p.y + p.height}, screen);
      desk.windows.push_back({p.id, false, false, true, 1, p.x, p.y, p.width, p.height, order, drawn, 501});
      rows.rows[0].windows.push_back(p.id);
      rows.rows[0].columns.push_back(p.column);
      if (!out_of_view(desk.windows.back(), display)) rows.visible.insert(p.id);
    }
    const std::string fault = rule_fault(desk, rows, c.swiped);
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "");
    else
      EXPECT_THAT(fault, ::testing::HasSubstr(c.fault));
  }
}

// A free swipe left the focused window 1 a sliver at display 1's left edge, and `window
// nextdisplay` then left the focus and the shown row as they were: the swipe's view stands (as
// after any request that may do nothing) only where display 2 shows a window in full screen, which
// refuses the window; else the command should have brought window 1 into view on display 2.
TEST(RandomDesktopRule, LetsANextDisplayDoNothingOnlyTowardADisplayInFullScreen) {
  struct Case {
    const char* name;
    bool full_screen;  // whether display 2 shows window 9 in full screen rather than in its row
    const char* fault;
  };
  const Case cases[] = {
      {"display 2 shows a window in full screen", true, ""},
      {"display 2 shows its row", false,
       "the focused window 1 at [-595, 32, 600, 1040] runs past the left of display 1: 5 of its 600 px across show"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t space_of_9 = c.full_screen ? 4 : 3;
    Desktop desk{{}, {}, 1, 501};
    desk.displays.push_back({1, 0, 0, 1920, 1080, 24, {1}, 1, true});
    desk.displays.push_back({2, 1920, 0, 1440, 900, 24, {3, 4}, space_of_9, false});
    desk.windows.push_back({2, false, false, true, 1, 8, 32, 700, 1040, 0, {8, 32, 708, 1072}, 501});
    desk.windows.push_back(
        c.full_screen ? DesktopWindow{9, false, true, true, 4, 1920, 0, 1440, 900, 1, {1920, 0, 3360, 900}, 502}
                      : DesktopWindow{9, false, false, true, 3, 1928, 32, 700, 860, 1, {1928, 32, 2628, 892}, 502});
    desk.windows.push_back({1, false, false, true, 1, -595, 32, 600, 1040, 2, {0, 32, 5, 1072}, 501});
    Rows rows;
    rows.rows = {{1, 1, true, {1, 2}, {0, 1}}, {3, 1, false, {}, {}}, {4, 1, false, {}, {}}};
    rows.rows[c.full_screen ? 2 : 1].windows = {9};
    rows.rows[c.full_screen ? 2 : 1].columns = {0};
    rows.focused = 1;
    rows.focus_anywhere = true;
    rows.visible = {2, 9};
    rows.active_display = 1;
    EXPECT_EQ(rule_fault(desk, rows, next_display_may_be_refused(desk, rows)), c.fault);
  }
}

// A display of a seed's desktop that may be unplugged, and where it comes back.
struct Pluggable {
  int id = 0;
  const char* bounds = "";
};

// The displays a seed's desktop starts with: side by side, one above the other (a narrower one
// above a wider one), three side by side (a smaller one between two larger), or three side by
// side with a narrower one below the middle one.
struct Arrangement {
  const char* name;
  const char* desktop;
  // Every display but the main one, which stays.
  std::vector<Pluggable> pluggable;
};

const Arrangement kArrangements[] = {
    {"side by side", "random_desktop.json", {{2, "[1920,0,1440,900]"}}},
    {"stacked", "random_desktop_stacked.json", {{2, "[240,-900,1440,900]"}}},
    {"three side by side", "random_desktop_three.json", {{2, "[1920,0,1440,900]"}, {3, "[3360,0,1920,1080]"}}},
    {"three side by side, one below",
     "random_desktop_boxed.json",
     {{2, "[-1920,0,1920,1080]"}, {3, "[1920,0,1920,1080]"}, {4, "[240,1080,1440,900]"}}},
};

// Seeds take the arrangements in turn, so that any four seeds in a row meet every one.
const Arrangement& arrangement_of(std::uint32_t seed) {
  return kArrangements[(seed - 1) % std::size(kArrangements)];
}

// One step's view of the desktop and the means to act on it.
struct Turn {
  const Daemon& d;
  const Desktop& desk;
  const Rows& rows;
  const Arrangement& arrangement;
  std::mt19937& rng;
  int& opened;
  std::vector<const DesktopWindow*> shown, minimized, full;
  // Set by an event whose kind may bring the focused window into view but this time leaves the
  // focus where it was.
  bool focus_kept = false;
  // Set by a request made where it may do nothing at all (a row switch past the first or last
  // row, `window focus` west of the first column or east of the last, a window leaving full
  // screen in the background, `window nextdisplay` toward a display in full screen): the view
  // then stays as a swipe left it if the focus and the active row stay as they were.
  bool may_do_nothing = false;
  // Set by an event that takes no window to another space or row (a click, a space switch, a
  // scroll, a focus or row command); a row command may move windows between the rows of the
  // active space, `moves_in`, and of no other.
  bool places_kept = false;
  std::uint64_t moves_in = 0;
  // Set by a click with the mouse: the shown window it must focus.
  int clicked = 0;
  // Set by an application's move of a window: the window and the corner it moved it to.
  int app_moved = 0;
  std::pair<double, double> app_moved_to;
  // How long the desktop must be quiet before the step's outcome is read: a display change is
  // taken in after the daemon's reconciliation delay, and confirmed a second later.
  int quiet_ms = 150;

  Turn(const Daemon& daemon, const Desktop& desktop, const Rows& daemon_rows, const Arrangement& displays,
       std::mt19937& random, int& opened_so_far)
      : d(daemon), desk(desktop), rows(daemon_rows), arrangement(displays), rng(random), opened(opened_so_far) {
    for (const DesktopWindow& w : desk.windows) {
      if (w.minimized)
        minimized.push_back(&w);
      else if (w.full_screen)
        full.push_back(&w);
      else if (w.visible)
        shown.push_back(&w);
    }
  }

  int number(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  template <class T>
  const T& pick(const std::vector<T>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
  }
  const char* either(const char* a, const char* b) { return number(0, 1) == 0 ? a : b; }
  static std::string id(const DesktopWindow* w) { return "id=" + std::to_string(w->id); }
  // The shown windows but the focused one.
  std::vector<const DesktopWindow*> unfocused() const {
    std::vector<const DesktopWindow*> out;
    for (const DesktopWindow* w : shown)
      if (w->id != desk.focused) out.push_back(w);
    return out;
  }
  // The displays but the window's own that do not show a full-screen space.
  std::vector<const DesktopDisplay*> other_displays(const DesktopWindow* w) const {
    const DesktopDisplay* from = desk.display_listing(w->space);
    std::vector<const DesktopDisplay*> out;
    for (const DesktopDisplay& display : desk.displays)
      if (&display != from && !desk.shows_full_screen(display)) out.push_back(&display);
    return out;
  }
  // One of the list, drawn only where there is a choice.
  template <class T>
  const T& choose(const std::vector<T>& list) {
    return list.size() == 1 ? list.front() : pick(list);
  }
  // The displays that can be unplugged: all but the main one.
  std::vector<const DesktopDisplay*> unpluggable() const {
    std::vector<const DesktopDisplay*> out;
    for (const DesktopDisplay& display : desk.displays)
      if (&display != &desk.displays.front()) out.push_back(&display);
    return out;
  }
  std::optional<std::string> plug(int id) const {
    for (const Pluggable& display : arrangement.pluggable)
      if (display.id == id)
        return sim({"add_display", "id=" + std::to_string(id), std::string("bounds=") + display.bounds,
                    "menu_bar_height=24"});
    return std::nullopt;
  }

  // Whether the active row is the first or the last row of its space: a row switch past it
  // finds no row.
  bool row_at_end(bool first) const {
    const Row* active = rows.active_row();
    if (active == nullptr) return true;
    return std::none_of(rows.rows.begin(), rows.rows.end(), [&](const Row& row) {
      return row.space == active->space && (first ? row.number < active->number : row.number > active->number);
    });
  }
  // Whether a `window focus` west (or east) finds no window: the daemon focuses none, or the
  // focused window stands in the first (or last) column of the active row.
  bool focus_at_end(bool west) const {
    if (!rows.focus_anywhere) return true;
    const Row* active = rows.active_row();
    // An empty row has nothing to focus.
    if (active == nullptr || active->windows.empty()) return true;
    if (rows.focused == 0) return false;
    const auto at = std::find(active->windows.begin(), active->windows.end(), rows.focused);
    if (at == active->windows.end()) return false;
    const int column = active->columns[static_cast<std::size_t>(at - active->windows.begin())];
    return west ? column == 0 : column == active->column_count() - 1;
  }

  std::optional<std::string> sim(const std::vector<std::string>& request) const {
    std::string text;
    for (const auto& word : request) text += word + " ";
    const auto [out, status] = d.sim(request);
    EXPECT_EQ(status, 0) << text << "-> " << out;
    return text;
  }
  std::optional<std::string> command(std::vector<std::string> words) const {
    std::string text;
    for (const auto& word : words) text += word + " ";
    words.insert(words.begin(), "send-cmd");
    const auto run = d.run(words);
    EXPECT_EQ(run.status, 0) << text << "-> " << run.err;
    return text;
  }
};

// What an event does to the view of the focused window.
enum class View : std::uint8_t {
  Keeps,      // leaves it as it was
  MayScroll,  // a free swipe may slide the focused window out of view
  Brings,     // a focus change or a row shown brings the focused window into view
};

// What may happen to the desktop in one step; an event gives the request it made, or nothing
// when it does not apply to the desktop as it is.
struct EventKind {
  const char* name;
  View view;
  std::optional<std::string> (*act)(Turn&);
};

const EventKind kEventKinds[] = {
    {"open", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       // Not onto a full-screen space: the desktop would open the window inside it.
       std::vector<DesktopDisplay> displays;
       for (const DesktopDisplay& display : t.desk.displays)
         if (!t.desk.shows_full_screen(display)) displays.push_back(display);
       if (t.desk.windows.size() >= 9 || displays.empty()) return std::nullopt;
       const DesktopDisplay& on = t.pick(displays);
       const int width = t.number(300, 900), height = t.number(200, 600);
       const std::string frame = "frame=[" + px(on.x + t.number(0, static_cast<int>(on.width) - width)) + "," +
                                 px(on.y + t.number(30, 250)) + "," + std::to_string(width) + "," +
                                 std::to_string(height) + "]";
       // A window of an application in the background does not take the focus.
       const int pid = 501 + t.number(0, 2);
       t.focus_kept = pid != t.desk.front_pid;
       return t.sim({"open_window", "pid=" + std::to_string(pid),
                     "title=w" + std::to_string(++t.opened), frame, "space=" + std::to_string(on.current)});
     }},
    {"close", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       if (t.desk.windows.size() <= 2) return std::nullopt;
       return t.sim({"close_window", "id=" + std::to_string(t.pick(t.desk.windows).id)});
     }},
    {"minimize", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       if (t.shown.size() <= 1) return std::nullopt;
       return t.sim({"minimize_window", Turn::id(t.pick(t.shown))});
     }},
    {"restore", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       if (t.minimized.empty()) return std::nullopt;
       return t.sim({"restore_window", Turn::id(t.pick(t.minimized))});
     }},
    {"click", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       if (t.shown.empty()) return std::nullopt;
       const DesktopWindow* w = t.pick(t.shown);
       // The desktop reports no change for the window that has the focus already.
       t.focus_kept = w->id == t.desk.focused;
       t.places_kept = true;
       return t.sim({"focus_window", Turn::id(w)});
     }},
    {"click with the mouse", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       // On a shown window, where no shown window in front of it shows (an application may have
       // moved one over it, and the daemon leaves it there) nor a sliver that may stand before it
       // (spared), and where a waiting window lies behind it if one does: the click reaches the
       // shown window all the same.
       std::set<int> waits;
       for (const DesktopDisplay& display : t.desk.displays)
         for (const DesktopWindow* h : split(t.desk, t.rows, display).first) waits.insert(h->id);
       std::vector<std::pair<const DesktopWindow*, Box>> targets;
       for (const DesktopDisplay& display : t.desk.displays) {
         if (t.desk.shows_full_screen(display)) continue;
         const auto [hidden, shown] = split(t.desk, t.rows, display);
         for (const DesktopWindow* s : shown) {
           std::vector<Box> free{meet(s->drawn, usable(display))};
           for (const DesktopWindow& o : t.desk.windows) {
             if (o.order >= s->order || (waits.contains(o.id) && !spared(t.desk, t.rows, o, *s))) continue;
             std::vector<Box> left;
             for (const Box& part : free)
               for (const Box& rest : minus(part, o.drawn)) left.push_back(rest);
             free = std::move(left);
           }
           // The largest part, under a waiting window if any part is.
           std::optional<Box> at;
           bool under_waiting = false;
           for (Box part : free) {
             bool under = false;
             for (const DesktopWindow* h : hidden)
               if (const Box there = meet(part, h->drawn); !there.empty()) {
                 part = there;
                 under = true;
               }
             // Room for a whole point inside.
             if (part.width() < 2 || part.height() < 2) continue;
             const double area = part.width() * part.height();
             if (!at || (under && !under_waiting) || (under == under_waiting && area > at->width() * at->height())) {
               at = part;
               under_waiting = under;
             }
           }
           if (at) targets.emplace_back(s, *at);
         }
       }
       if (targets.empty()) return std::nullopt;
       const auto& [w, at] = t.pick(targets);
       t.clicked = w->id;
       t.focus_kept = w->id == t.desk.focused;
       t.places_kept = true;
       const std::string point =
           "point=[" + px(at.left + at.width() / 2) + "," + px(at.top + at.height() / 2) + "]";
       // Two statements: the operands of one `+` may be evaluated in either order, and a release
       // sent before its press leaves the button held on the window.
       const std::string pressed = *t.sim({"mouse_down", point});
       return pressed + "; " + *t.sim({"mouse_up", point});
     }},
    {"drag to another display", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       if (t.desk.displays.size() < 2 || t.shown.empty()) return std::nullopt;
       const DesktopWindow* w = t.pick(t.shown);
       const std::vector<const DesktopDisplay*> to = t.other_displays(w);
       if (to.empty()) return std::nullopt;
       const DesktopDisplay& display = *t.choose(to);
       // The press on the title bar brings the window to the front, as a drag does.
       const std::string pressed = *t.sim({"focus_window", Turn::id(w)});
       return pressed + "; " +
              *t.sim({"move_window", Turn::id(w), "origin=[" + px(display.x + 100) + "," + px(display.y + 100) + "]"});
     }},
    {"drag a background window to another display", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       // With the command key held, as macOS lets a window be dragged without bringing it forward.
       const std::vector<const DesktopWindow*> others = t.unfocused();
       if (t.desk.displays.size() < 2 || others.empty()) return std::nullopt;
       const DesktopWindow* w = t.pick(others);
       const std::vector<const DesktopDisplay*> to = t.other_displays(w);
       if (to.empty()) return std::nullopt;
       const DesktopDisplay& display = *t.choose(to);
       return t.sim({"move_window", Turn::id(w), "origin=[" + px(display.x + 100) + "," + px(display.y + 100) + "]"});
     }},
    {"application moves a window", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       // Anywhere on a display, its own or another: the application does not ask the user.
       const std::vector<const DesktopWindow*> others = t.unfocused();
       std::vector<DesktopDisplay> displays;
       for (const DesktopDisplay& display : t.desk.displays)
         if (!t.desk.shows_full_screen(display)) displays.push_back(display);
       if (others.empty() || displays.empty()) return std::nullopt;
       const DesktopWindow* w = t.pick(others);
       const DesktopDisplay& to = t.pick(displays);
       // Down before across, as each seed has always drawn them.
       const double y = to.y + t.number(30, 250);
       const double x = to.x + t.number(0, static_cast<int>(to.width) - 200);
       t.app_moved = w->id;
       t.app_moved_to = {x, y};
       return t.sim({"move_window", Turn::id(w), "origin=[" + px(x) + "," + px(y) + "]"});
     }},
    {"enter full screen", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       // The user presses the focused window's full-screen button.
       const auto focused =
           std::find_if(t.shown.begin(), t.shown.end(), [&](const auto* w) { return w->id == t.desk.focused; });
       if (focused == t.shown.end() || !t.full.empty()) return std::nullopt;
       return t.sim({"enter_full_screen", Turn::id(*focused)});
     }},
    {"leave full screen", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       if (t.full.empty()) return std::nullopt;
       const DesktopWindow* w = t.pick(t.full);
       t.may_do_nothing = w->id != t.desk.focused;
       return t.sim({"leave_full_screen", Turn::id(w)});
     }},
    {"create space", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       const DesktopDisplay& display = t.pick(t.desk.displays);
       if (display.spaces.size() >= 4) return std::nullopt;
       return t.sim({"create_space", "display=" + std::to_string(display.id)});
     }},
    {"destroy space", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       const DesktopDisplay& display = t.pick(t.desk.displays);
       std::vector<std::uint64_t> user;
       for (const std::uint64_t s : display.spaces)
         if (std::none_of(t.full.begin(), t.full.end(), [&](const auto* w) { return w->space == s; }))
           user.push_back(s);
       if (user.size() < 2) return std::nullopt;
       return t.sim({"destroy_space", "id=" + std::to_string(t.pick(user))});
     }},
    {"switch space", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       t.places_kept = true;
       const DesktopDisplay& display = t.pick(t.desk.displays);
       const std::uint64_t space = t.pick(display.spaces);
       if (space == display.current) return std::nullopt;
       return t.sim({"switch_space", "id=" + std::to_string(space)});
     }},
    {"plug display", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       t.quiet_ms = 1200;
       // The first display of the arrangement that is not plugged in, where it stood.
       for (const Pluggable& display : t.arrangement.pluggable)
         if (std::none_of(t.desk.displays.begin(), t.desk.displays.end(),
                          [&](const DesktopDisplay& there) { return there.id == display.id; }))
           return t.plug(display.id);
       return std::nullopt;
     }},
    {"unplug display", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       t.quiet_ms = 1200;
       const std::vector<const DesktopDisplay*> displays = t.unpluggable();
       if (displays.empty()) return std::nullopt;
       return t.sim({"remove_display", "id=" + std::to_string(t.choose(displays)->id),
                     t.either("spaces_last=false", "spaces_last=true")});
     }},
    {"unplug and replug display at once", View::Keeps,
     [](Turn& t) -> std::optional<std::string> {
       t.quiet_ms = 1200;
       const std::vector<const DesktopDisplay*> displays = t.unpluggable();
       if (displays.empty()) return std::nullopt;
       const int id = t.choose(displays)->id;
       const auto unplugged =
           t.sim({"remove_display", "id=" + std::to_string(id), t.either("spaces_last=false", "spaces_last=true")});
       return *unplugged + "; " + *t.plug(id);
     }},
    {"row command", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       const std::string verb = t.pick(std::vector<const char*>{"virtual", "virtualmove", "virtualsend"});
       const std::string direction = t.either("north", "south");
       const bool north = direction == "north";
       t.places_kept = true;
       t.moves_in = t.rows.active_row() != nullptr ? t.rows.active_row()->space : 0;
       // A switch past the first or last row finds none. A move needs the active row's focused
       // window, goes nowhere north of the first row, and leaves a window alone in its row where
       // it is rather than move it south.
       if (verb == "virtual") {
         t.may_do_nothing = t.row_at_end(north);
       } else {
         const Row* active = t.rows.active_row();
         t.may_do_nothing = t.rows.focused == 0 || active == nullptr ||
                            (north ? t.row_at_end(true) : active->column_count() < 2);
       }
       return t.command({"window", verb, direction});
     }},
    {"focus command", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       // Not while a window is in full screen: the focus may go to a window of another space (west
       // out of a full-screen space, east into one), and the desktop does not switch spaces for a
       // focused window as macOS does.
       if (!t.full.empty()) return std::nullopt;
       // West of the first column or east of the last one there is no window to focus; first and
       // last always find one, if only the focused window, and show it.
       const std::string direction = t.pick(std::vector<const char*>{"west", "east", "first", "last"});
       t.may_do_nothing = (direction == "west" || direction == "east") && t.focus_at_end(direction == "west");
       t.places_kept = true;
       return t.command({"window", "focus", direction});
     }},
    {"window nextdisplay", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       if (t.desk.displays.size() < 2) return std::nullopt;
       t.may_do_nothing = next_display_may_be_refused(t.desk, t.rows);
       return t.command({"window", "nextdisplay"});
     }},
    {"swipe", View::MayScroll,
     [](Turn& t) -> std::optional<std::string> {
       t.places_kept = true;
       const std::string travel = (t.number(0, 1) == 0 ? "-0." : "0.") + std::to_string(t.number(1, 6));
       return t.sim({"swipe", "fingers=3", "travel=" + travel});
     }},
    {"vertical swipe", View::Brings,
     [](Turn& t) -> std::optional<std::string> {
       // Three fingers down the trackpad switch to the row above, up to the row below.
       const std::string travel = t.either("travel_percent=-60", "travel_percent=60");
       t.may_do_nothing = t.row_at_end(travel == "travel_percent=-60");
       t.places_kept = true;
       return t.sim({"vertical_swipe", "fingers=3", travel});
     }},
};

// The seeds and events per seed: by default seeds 1 to 4 of forty events each, about ten
// CPU-seconds and a minute of waiting for the desktop under AddressSanitizer; more by hand
// through the environment.
std::vector<std::uint32_t> chosen_seeds() {
  if (std::getenv("DROVIK_RANDOM_SEEDS") == nullptr) return {1, 2, 3, 4};
  std::uint32_t first = 1, last = 1;
  if (const char* text = std::getenv("DROVIK_RANDOM_SEEDS")) {
    const std::string seeds = text;
    const auto dash = seeds.find('-');
    first = static_cast<std::uint32_t>(std::stoul(seeds.substr(0, dash)));
    last = dash == std::string::npos ? first : static_cast<std::uint32_t>(std::stoul(seeds.substr(dash + 1)));
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t seed = first; seed <= last && seed >= first; ++seed) out.push_back(seed);
  return out;
}

int events_per_seed() {
  const char* text = std::getenv("DROVIK_RANDOM_EVENTS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 40;
}

// Every twentieth step walks the active row.
constexpr int kWalkEvery = 20;

class RandomDesktopE2E : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void TearDown() override {
    if (d.pid() > 0) {
      if (d.running()) d.signal(SIGTERM);
      EXPECT_EQ(d.wait(), 0);
    }
    if (HasFailure()) std::cerr << "---- the daemon's log\n" << d.stderr_text() << "---- end of the log\n";
  }

  // Waits for the desktop to be quiet and the rule to hold; empty then, else the fault. The
  // desktop and the rows it last read are kept.
  std::string settle(int quiet_ms = 150) {
    std::string fault = "the desktop or the state cannot be read";
    settled.reset();
    (void)d.sim({"wait_quiet", "quiet_ms=" + std::to_string(quiet_ms), "timeout_ms=10000"});
    eventually(
        [&] {
          auto desk = read_desktop(d, own_pid);
          auto read = read_rows(d);
          if (!desk || !read) return false;
          fault = rule_fault(*desk, *read, swiped, moved_by_app);
          settled = std::move(desk);
          rows = std::move(*read);
          return fault.empty();
        },
        5s);
    return fault;
  }

  // `window focus first`, then `window focus east` once per further column: the windows it
  // focused, in order, and the fault where the rule broke on the way.
  std::pair<std::vector<int>, std::string> walk(std::size_t columns) {
    std::vector<int> reached;
    // Without a focused window the focus commands do nothing. The daemon may rightly hold none
    // (the desktop's focus on a window it parked), and gives the focus to the first window of the
    // active row within a second; a focused window it does not list (floating, on a row not
    // shown) keeps its focus, and the walk goes on after the wait.
    const auto holds_focus = [&] {
      const auto now = read_rows(d);
      return now && now->focus_anywhere;
    };
    if (!rows.focus_anywhere && eventually(holds_focus, 2s))
      if (std::string fault = settle(); !fault.empty()) return {reached, fault};
    for (std::size_t i = 0; i < columns; ++i) {
      const auto run = d.run({"send-cmd", "window", "focus", i == 0 ? "first" : "east"});
      if (run.status != 0) return {reached, "`window focus` was refused: " + run.err};
      if (std::string fault = settle(); !fault.empty()) return {reached, fault};
      reached.push_back(rows.focused);
    }
    return {reached, ""};
  }

  Daemon d;
  int own_pid = 0;
  std::optional<Desktop> settled;
  Rows rows;
  // Whether a free swipe has scrolled the row since the focus or the row last changed.
  bool swiped = false;
  MovedByApplication moved_by_app;
};

TEST_P(RandomDesktopE2E, RowsStayWhole) {
  const std::uint32_t seed = GetParam();
  std::mt19937 rng(seed);
  d.use_config("random_desktop.toml");
  const Arrangement& arrangement = arrangement_of(seed);
  d.start({}, Daemon::desktop(arrangement.desktop), {"DROVIK_LOG=debug"});
  const auto own = [&]() -> int {
    const auto pid = sim_answer(d, {"program_pid"});
    return pid && pid->is_number() ? pid->get<int>() : 0;
  };
  ASSERT_TRUE(eventually([&] { return !d.running() || (own_pid = own()) != 0; }, 20s) && d.running())
      << d.stderr_text();

  std::vector<std::string> history;
  const auto explain = [&](const std::string& fault) {
    std::string text = "seed " + std::to_string(seed) + " (DROVIK_RANDOM_SEEDS=" + std::to_string(seed) +
                       "), displays " + arrangement.name + ", after step " + std::to_string(history.size()) + ": " +
                       fault + "\nthe events:\n";
    for (std::size_t i = 0; i < history.size(); ++i) text += "  " + std::to_string(i + 1) + ". " + history[i] + "\n";
    text += "the daemon's rows:\n";
    for (const Row& row : rows.rows) {
      text += "  " + row_name(row) + (row.active ? " (active):" : ":");
      for (const int id : row.windows) text.append(" ").append(std::to_string(id));
      text += "\n";
    }
    text += "  focused by the daemon: " + std::to_string(rows.focused) + "\n";
    if (settled) {
      text += "the desktop's windows, front first:\n";
      std::vector<const DesktopWindow*> front_first;
      for (const DesktopWindow& w : settled->windows) front_first.push_back(&w);
      std::ranges::sort(front_first, {}, &DesktopWindow::order);
      for (const DesktopWindow* w : front_first)
        text += "  window " + std::to_string(w->id) + " on space " + std::to_string(w->space) + " at [" + px(w->x) +
                ", " + px(w->y) + ", " + px(w->width) + ", " + px(w->height) + "]" +
                (w->minimized ? " minimised" : "") + (w->id == settled->focused ? " focused" : "") + "\n";
    }
    return text;
  };

  // Start-up ends with the rule holding.
  const std::string started = [&] {
    std::string fault;
    eventually([&] { return (fault = settle()).empty() || !d.running(); }, 20s);
    return fault;
  }();
  ASSERT_EQ(started, "") << explain(started);

  int opened = 0;
  const int events = events_per_seed();
  for (int step = 1; step <= events; ++step) {
    ASSERT_TRUE(settled) << explain("the desktop cannot be read");
    Turn turn(d, *settled, rows, arrangement, rng, opened);
    // The focus and the shown row with its windows: a request that leaves them as they were did
    // nothing, and leaves the view as it was too.
    const auto shown = [](const Rows& r) {
      const Row* row = r.active_row();
      return row != nullptr ? std::tuple(r.focused, row->space, row->number, row->windows)
                            : std::tuple(r.focused, std::uint64_t{0}, 0, std::vector<int>{});
    };
    const auto shown_before = shown(rows);
    const auto places_before = places(rows);
    const bool swiped_before = swiped;
    std::optional<std::string> done;
    // Kinds drawn at random; should twenty in a row not apply, as on a desktop where few do, every
    // kind in turn, so that the run goes on while any applies.
    constexpr int kDraws = 20;
    const int kinds = static_cast<int>(std::size(kEventKinds));
    for (int attempt = 0; attempt < kDraws + kinds && !done; ++attempt) {
      const EventKind& kind =
          kEventKinds[static_cast<std::size_t>(attempt < kDraws ? turn.number(0, kinds - 1) : attempt - kDraws)];
      // What an event that did not apply set is not this step's.
      turn.focus_kept = turn.may_do_nothing = turn.places_kept = false;
      turn.moves_in = 0;
      turn.clicked = turn.app_moved = 0;
      turn.quiet_ms = 150;
      done = kind.act(turn);
      if (!done) continue;
      history.push_back(std::string(kind.name) + ": " + *done);
      if (kind.view != View::Keeps && !turn.focus_kept) swiped = kind.view == View::MayScroll;
    }
    if (turn.app_moved != 0) moved_by_app[turn.app_moved] = turn.app_moved_to;
    ASSERT_TRUE(done) << explain("no event applies");
    ASSERT_FALSE(HasFailure()) << explain("an event was refused");
    if (turn.may_do_nothing && swiped_before) {
      (void)d.sim({"wait_quiet", "quiet_ms=150", "timeout_ms=10000"});
      if (const auto now = read_rows(d); now && shown(*now) == shown_before) swiped = true;
    }
    const std::string fault = settle(turn.quiet_ms);
    ASSERT_EQ(fault, "") << explain(fault);
    ASSERT_TRUE(d.running()) << explain("the daemon ended");
    // A window the daemon has laid out again is its row's again.
    std::erase_if(moved_by_app, [&](const auto& entry) {
      const DesktopWindow* w = settled->window(entry.first);
      return w == nullptr || !stands_at(*w, entry.second);
    });
    if (turn.clicked != 0 && (settled->focused != turn.clicked || rows.focused != turn.clicked))
      FAIL() << explain("a click on the shown window " + std::to_string(turn.clicked) + " focused " +
                        std::to_string(settled->focused) + " on the desktop, " + std::to_string(rows.focused) +
                        " by the daemon");
    if (turn.places_kept)
      for (const auto& [id, now] : places(rows)) {
        const auto before = places_before.find(id);
        if (before == places_before.end() || before->second == now) continue;
        if (before->second.first == turn.moves_in && now.first == turn.moves_in) continue;
        const auto name = [](const std::pair<std::uint64_t, int>& place) {
          return "row " + std::to_string(place.second) + " of space " + std::to_string(place.first);
        };
        FAIL() << explain("window " + std::to_string(id) + " went from " + name(before->second) + " to " + name(now));
      }

    const Row* active = rows.active_row();
    if (step % kWalkEvery != 0 || active == nullptr || active->windows.empty()) continue;
    const std::vector<int> row = active->windows;
    swiped = false;
    const auto [reached, walk_fault] = walk(row.size());
    history.push_back("window focus first, then east " + std::to_string(row.size() - 1) + " times");
    ASSERT_EQ(walk_fault, "") << explain(walk_fault);
    EXPECT_EQ(std::set<int>(reached.begin(), reached.end()), std::set<int>(row.begin(), row.end()))
        << explain("the walk missed windows of the active row");
    ASSERT_FALSE(HasFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomDesktopE2E, ::testing::ValuesIn(chosen_seeds()));

}  // namespace
}  // namespace drovik::e2e::random_desktop_test
