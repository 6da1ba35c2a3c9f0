/*
 * Builds two pictures of the same window arrangement: a flat list of rows for the state document,
 * and a tree of displays, rows and columns for the window set. Both start with begin_walk, which
 * settles once per call the focus, the sliver width and the space each display shows. They then go
 * through the strips and put each window through window_facts, so that frame, display and
 * visibility follow the same rules in both. Floating windows that no column holds are asked of the
 * window server and added to the shown row of their space. The results differ in what they leave
 * out: the state document lists strips without a display and fills gaps in the row numbers, and
 * the window set does neither.
 */
#include "ecs/state/query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include "ecs/layout/display_bounds.h"
#include "ecs/layout/placement.h"
#include "ecs/layout/saturate.h"
#include "log/log.h"
#include "macos/corefoundation.h"

namespace drovik::ecs::state {

namespace {

constexpr log::Target kQueryLog{"drovik::ecs::state"};

// Seconds from the Unix epoch to the Core Foundation epoch (2001-01-01).
constexpr double kCoreFoundationEpoch = 978307200.0;
// Missing row numbers listed per space, lowest first: a far-away row must not make every
// document billions of entries long.
constexpr std::size_t kMaxFillerRows = 64;

using types::state::ActiveState;
using types::state::Frame;
using types::state::QueryState;
using types::state::VirtualWorkspaceState;
using types::state::WindowState;
using types::windowset::ColumnKind;
using types::windowset::ColumnSet;
using types::windowset::DisplaySet;
using types::windowset::WindowRec;
using types::windowset::WindowSet;
using types::windowset::WorkspaceSet;

template <class Q>
Q make_query(world::FetchContext& cx) {
  return Q(cx.world.entities(), cx.world.stores(), cx.last_run, cx.this_run);
}

// Row numbers count from 1; the last row keeps the largest number rather than wrapping to 0.
std::uint32_t row_number(std::uint32_t virtual_index) {
  // Index 0 gives row 1. The two highest indices, 4294967294 and 4294967295, share the number
  // 4294967295.
  return virtual_index == std::numeric_limits<std::uint32_t>::max() ? virtual_index : virtual_index + 1;
}

std::uint64_t unix_seconds_now() {
  const double seconds = macos::cf::absolute_time_get_current() + kCoreFoundationEpoch;
  // Written as a negation so that NaN, which fails every ordered comparison, ends up at 0 together
  // with negative times.
  if (!(seconds >= 0)) return 0;
  // The constant is 2 to the 64th, the first value that no longer fits; converting a double that
  // large to a 64-bit integer would be undefined.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

// The top inset of a display: its menu bar or its notch, whichever is taller.
std::int64_t top_inset(const manager::display::Display& display) {
  // An override replaces the menu bar height but not the notch: with a notch of 32 and a menu bar
  // of 24 the inset is 32, and an override of 40 makes it 40.
  return std::max<std::int64_t>(display.notch_height, display.menubar_height_override.value_or(display.menubar_height));
}

// What both documents show of one window.
struct WindowFacts {
  std::int32_t id = 0;
  std::string bundle_id;
  std::string app_name;
  std::string title;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<Frame> frame;
  std::optional<std::uint32_t> display_id;
  bool floating = false;
  bool managed = false;
  bool visible = false;
  bool focused = false;
};

// A window whose top lies on the bottom guard line of the display, or below it, hangs there out
// of view (a window of a display with neighbours on both sides waiting past an edge).
bool hung(const QueryStateParams& p, std::uint32_t display_id, std::int32_t top) {
  for (const auto& [entity, display, active] : p.displays) {
    if (display->id != display_id) continue;
    const auto dock = p.docks.get(entity);
    const manager::IRect usable = layout::actual_display_bounds(
        display.get(), dock ? std::optional<DockPosition>(std::get<0>(*dock).get()) : std::nullopt, *p.config);
    // Computed in 64 bits so that the subtraction cannot overflow. With a usable bottom of 1000
    // and a guard of, say, 10, a window whose top is at 990 hangs and one at 989 does not.
    return std::int64_t{top} >= std::int64_t{usable.max.y} - layout::kBottomGuard;
  }
  // A display id that is not among the displays counts as not hung, which leaves the decision to
  // the other visibility conditions.
  return false;
}

// `on_screen_row`: the window's row is the one its display shows; a window of any other row
// (parked, or of a space not shown) is never visible, wherever its frame lies. A window in full
// screen is shown at the frame the OS gave it: the layout never places it, so its idea of the
// window (the area below the menu bar) is not where it is.
std::optional<WindowFacts> window_facts(const QueryStateParams& p, world::Entity entity,
                                        std::optional<world::Entity> focused, std::int32_t sliver_width,
                                        bool on_screen_row, bool full_screen) {
  const std::optional<params::WindowEntry> entry = p.windows.get_all(entity);
  // A window without an entry, or whose parent has no application, gives no facts at all; the
  // callers then leave it out of their lists.
  if (!entry) return std::nullopt;
  const auto application = p.applications.get(entry->parent);
  if (!application) return std::nullopt;
  const manager::app::Application& app = std::get<0>(*application).get();
  const manager::windows::Window& window = entry->window;

  WindowFacts facts;
  facts.id = window->id();
  facts.bundle_id = app->bundle_id().value_or("");
  facts.app_name = app->name();
  facts.title = window->title().value_or("");
  if (auto role = window->role()) facts.role = std::move(*role);
  if (auto subrole = window->subrole()) facts.subrole = std::move(*subrole);
  facts.floating = entry->unmanaged == Unmanaged::Floating;
  // Managed means no unmanaged state whatever, so a minimized or hidden window is neither managed
  // nor floating.
  facts.managed = !entry->unmanaged;
  // An empty focus compares unequal to every entity, so without a focused window this is false for
  // all.
  facts.focused = focused == entity;
  // Stays empty when the window is not in full screen and has no layout rectangle; it then gets no
  // frame and no display, and is not visible.
  std::optional<std::pair<manager::IVec2, manager::IVec2>> corners;
  // Wherever it waits, even on its display behind the shown row, a waiting window is not in view.
  bool waiting = false;
  if (full_screen) {
    const manager::IRect frame = window->frame();
    corners.emplace(frame.min, frame.max);
  } else if (const auto placed = p.frames.get(entity)) {
    const auto& [position, bounds, waiting_there] = *placed;
    waiting = waiting_there;
    // Bounds is a size, so the far corner is position plus bounds, added in 64 bits and clamped
    // back to 32.
    corners.emplace(manager::IVec2{position->x, position->y},
                    manager::IVec2{layout::saturate(std::int64_t{position->x} + bounds->x),
                                   layout::saturate(std::int64_t{position->y} + bounds->y)});
  }
  if (corners) {
    const std::int64_t x0 = corners->first.x, y0 = corners->first.y;
    const std::int64_t x1 = corners->second.x, y1 = corners->second.y;
    // The corners are put in order first, so a negative size still gives a proper rectangle: x 100
    // with width -30 becomes 70 to 100, width 30.
    const manager::IVec2 min{layout::saturate(std::min(x0, x1)), layout::saturate(std::min(y0, y1))};
    const manager::IVec2 max{layout::saturate(std::max(x0, x1)), layout::saturate(std::max(y0, y1))};
    facts.frame = Frame{min.x, min.y, layout::saturate(std::int64_t{max.x} - min.x),
                        layout::saturate(std::int64_t{max.y} - min.y)};
    if (const auto seen = window_visibility(min, max, p.displays, sliver_width)) {
      // The display is recorded whether or not the window is visible: a window of a parked row
      // still tells which display its frame overlaps.
      facts.display_id = seen->first;
      // The geometry alone is not enough. The row must also be on screen, and the window must
      // neither wait nor hang at the bottom edge of the display it was matched to.
      facts.visible = seen->second && on_screen_row && !waiting && !hung(p, seen->first, min.y);
    }
  }
  // Comes last so that it overrides the geometry; the frame and display found above are kept.
  if (entry->unmanaged == Unmanaged::Minimized || entry->unmanaged == Unmanaged::Hidden) facts.visible = false;
  return facts;
}

// The fields both records give a window alike; each record adds its own.
template <class Record>
Record with_shared_fields(WindowFacts& facts) {
  // The texts are moved out of `facts`, so a caller may afterwards read just the plain values,
  // such as the id, the display and the managed flag.
  Record out;
  out.bundle_id = std::move(facts.bundle_id);
  out.app_name = std::move(facts.app_name);
  out.title = std::move(facts.title);
  out.role = std::move(facts.role);
  out.subrole = std::move(facts.subrole);
  out.frame = facts.frame;
  out.floating = facts.floating;
  out.visible = facts.visible;
  out.focused = facts.focused;
  return out;
}

// `column` is empty for a floating window that stands in no column of the strip.
WindowState to_window_state(WindowFacts facts, std::optional<std::uint64_t> column) {
  auto out = with_shared_fields<WindowState>(facts);
  out.window_id = facts.id;
  out.display_id = facts.display_id;
  out.column = column;
  return out;
}

WindowRec to_window_rec(WindowFacts facts) {
  auto out = with_shared_fields<WindowRec>(facts);
  out.id = facts.id;
  out.managed = facts.managed;
  return out;
}

// What both builds take once per call.
struct Walk {
  std::optional<world::Entity> focused;
  // The initial value is a placeholder that begin_walk replaces with the configured one.
  std::int32_t sliver_width = 5;
  std::optional<std::uint64_t> active_space;
  // Spares the window server a question per shown row when no window floats.
  bool any_floating = false;
  // Per display, the space it shows; none where that cannot be told (then any space counts).
  std::map<world::Entity, std::optional<std::uint64_t>> shown_space;
};

Walk begin_walk(const QueryStateParams& p) {
  Walk walk;
  if (const auto focused = p.windows.focused()) walk.focused = focused->entity;
  walk.sliver_width = static_cast<std::int32_t>(p.config->sliver_width());
  std::optional<world::Entity> active_display;
  // The active display is taken from the parent of the first active strip, not from the active
  // mark of a display. Without an active strip, both the space and the display stay unknown.
  for (const auto& [entity, strip, parent, active, selected] : p.strips) {
    if (active) {
      walk.active_space = strip->id;
      if (parent) active_display = parent->get().get();
      break;
    }
  }
  walk.any_floating = has_floating_windows(p.windows);
  for (const auto& [entity, display, active] : p.displays) {
    // Indexing creates the entry even if nothing is learned, so each display has one.
    // on_screen_row relies on this: an empty value means unknown and admits any space, while a
    // missing entry means off screen.
    std::optional<std::uint64_t>& space = walk.shown_space[entity];
    if (active_display == entity) {
      // The active display takes its space from the strip rather than the window manager, so it
      // agrees with the active row reported by the same call.
      space = walk.active_space;
    } else if (p.window_manager) {
      if (const Result<std::uint64_t> current = (**p.window_manager)->active_display_space(display->id))
        space = *current;
    }
  }
  return walk;
}

// The row of its space that is on screen: the active row of the active space, the selected row
// of every other space.
bool shown_row(const Walk& walk, const layout::LayoutStrip& strip, bool active, bool selected) {
  // With active space 7, a row of space 7 that is merely selected is not shown, but a selected row
  // of space 9 is. If no space is active, every selected row counts.
  return active || (selected && (!walk.active_space || *walk.active_space != strip.id));
}

std::optional<world::Entity> display_of(const std::optional<world::Ref<world::Parent>>& parent) {
  return parent ? std::optional<world::Entity>((*parent)->get()) : std::nullopt;
}

// The shown row of the space its display shows: the one row whose windows can be on screen.
bool on_screen_row(const Walk& walk, const layout::LayoutStrip& strip, std::optional<world::Entity> display,
                   bool active, bool selected) {
  // A strip without a display has nowhere to be seen, so its windows are never visible.
  if (!display || !shown_row(walk, strip, active, selected)) return false;
  const auto shown = walk.shown_space.find(*display);
  // Stricter than shown_row: if the display shows space 7, the selected row of its space 9 passes
  // shown_row but is stopped here, and its windows are reported as not visible.
  return shown != walk.shown_space.end() && (!shown->second || *shown->second == strip.id);
}

// The floating windows the window server lists on the strip's space that the strip does not hold.
std::vector<world::Entity> untracked_floating(const QueryStateParams& p, const Walk& walk,
                                              const layout::LayoutStrip& strip, bool shown) {
  std::vector<world::Entity> out;
  const manager::WindowManager* manager = p.window_manager ? &p.window_manager->get() : nullptr;
  // The window server answers for a whole space, not for a row. Asking just for the shown row
  // keeps the space's other rows from listing the same floating windows again.
  for (const std::int32_t id : untracked_floating_in_space(manager, strip.id, walk.any_floating && shown)) {
    const auto found = p.windows.find(id);
    if (!found) continue;
    const auto entry = p.windows.get_all(found->entity);
    // The list may also name tiled windows and windows the strip already holds. Those are dropped
    // here, since the builds reach the strip's own windows through its columns.
    if (!entry || entry->unmanaged != Unmanaged::Floating || strip.contains(found->entity)) continue;
    out.push_back(found->entity);
  }
  return out;
}

ColumnKind column_kind(const layout::Column& column) {
  // A column alternative without a branch here would make the lambda return void for it, which
  // std::visit rejects at compile time, so a new kind cannot slip through unnoticed.
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, layout::Single>) return ColumnKind::Single;
        if constexpr (std::is_same_v<C, layout::Stack>) return ColumnKind::Stack;
        if constexpr (std::is_same_v<C, layout::Tabs>) return ColumnKind::Tabs;
        if constexpr (std::is_same_v<C, layout::Fullscren>) return ColumnKind::Fullscreen;
      },
      static_cast<const layout::Column::variant&>(column));
}

}  // namespace

std::optional<QueryStateParams> QueryStateParams::fetch(world::FetchContext& cx, State&) {
  world::Res<config::Config>::State config_state;
  std::optional<world::Res<config::Config>> config = world::Res<config::Config>::fetch(cx, config_state);
  // The configuration is the one resource whose absence gives up the whole parameter; the window
  // manager is passed on as an optional.
  if (!config) return std::nullopt;
  world::Res<manager::WindowManager>::State manager_state;
  std::optional<world::Res<manager::WindowManager>> manager = world::Res<manager::WindowManager>::fetch(cx, manager_state);
  params::Windows::State windows_state;
  // The values are matched to the members by position, so this order must follow the declaration
  // of QueryStateParams.
  return QueryStateParams{make_query<QueryStripQuery>(cx),
                          make_query<DisplayQuery>(cx),
                          *params::Windows::fetch(cx, windows_state),
                          make_query<ApplicationQuery>(cx),
                          make_query<FrameQuery>(cx),
                          std::move(manager),
                          *config,
                          make_query<world::Query<world::Ref<DockPosition>>>(cx)};
}

std::optional<std::pair<std::uint32_t, bool>> window_visibility(manager::IVec2 min, manager::IVec2 max,
                                                                const DisplayQuery& displays,
                                                                std::int32_t sliver_width) {
  std::optional<std::pair<std::uint32_t, std::int64_t>> best;  // display, overlap width
  std::uint64_t best_area = 0;
  for (const auto& [entity, display_ref, active] : displays) {
    const manager::display::Display& display = display_ref.get();
    const std::int64_t left = std::max<std::int64_t>(min.x, display.bounds.min.x);
    const std::int64_t right = std::min<std::int64_t>(max.x, display.bounds.max.x);
    // The strip under the menu bar or notch does not count as overlap: on a display from y 0 with
    // an inset of 25, a window from 0 to 20 overlaps nothing.
    const std::int64_t top = std::max<std::int64_t>(min.y, display.bounds.min.y + top_inset(display));
    const std::int64_t bottom = std::min<std::int64_t>(max.y, display.bounds.max.y);
    // Gives 0 instead of a negative number when the ranges do not meet: left 2000 and right 1920
    // yield 1920 - 1920. The height works the same way.
    const std::int64_t width = right - std::min(left, right);
    const std::int64_t height = bottom - std::min(top, bottom);
    if (width < 1 || height < 1) continue;
    const std::uint64_t area = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // The larger area wins, and `>=` hands a tie to the later display. A window from x 1900 to
    // 2700, 800 high, covers 20 x 800 = 16000 on a display ending at 1920 and 780 x 800 = 624000
    // on the one beside it, so the second is chosen.
    if (!best || area >= best_area) {
      best = std::pair{display.id, width};
      best_area = area;
    }
  }
  if (!best) return std::nullopt;
  // Just the width on the chosen display is compared, and strictly: with a sliver of 5, an overlap
  // 5 wide is not visible and one 6 wide is.
  return std::pair{best->first, best->second > sliver_width};
}

bool has_floating_windows(const params::Windows& windows) {
  for (const world::Entity entity : windows.iter()) {
    const auto entry = windows.get_all(entity);
    if (entry && entry->unmanaged == Unmanaged::Floating) return true;
  }
  return false;
}

std::vector<std::int32_t> untracked_floating_in_space(const manager::WindowManager* window_manager,
                                                      std::uint64_t space, bool enabled) {
  if (!enabled || window_manager == nullptr) return {};
  auto ids = (*window_manager)->windows_in_workspace(space);
  // A failed query is treated as an empty list, so the documents are still built, without these
  // floating windows.
  if (!ids) {
    DROVIK_DEBUG(kQueryLog, "unable to query windows on workspace {}: {}", space, ids.error());
    return {};
  }
  return std::move(*ids);
}

QueryState QueryStateParams::extract() const {
  const Walk walk = begin_walk(*this);
  QueryState state;
  // The active display comes from the display's own mark, whereas the active space, row and focus
  // are filled in from the active strip further down.
  for (const auto& [entity, display, active] : displays) {
    if (active) {
      state.active.display_id = display->id;
      break;
    }
  }

  // Both maps are keyed by space and serve the gap filling after the loop: the highest row number
  // met, and the numbers that really have a strip.
  std::map<std::uint64_t, std::uint32_t> highest_row;
  std::map<std::uint64_t, std::set<std::uint32_t>> listed_rows;
  for (const auto& [entity, strip_ref, parent, active, selected] : strips) {
    const layout::LayoutStrip& strip = strip_ref.get();
    VirtualWorkspaceState row;
    row.number = row_number(strip.virtual_index);
    row.native_workspace_id = strip.id;
    row.active = active;
    // Used for visibility; whether floating windows are listed at all goes by the looser shown_row
    // below.
    const bool shown = on_screen_row(walk, strip, display_of(parent), active, selected);
    std::uint64_t column_index = 0;
    for (const layout::Column& column : strip.columns) {
      const bool full_screen = std::holds_alternative<layout::Fullscren>(column);
      for (const world::Entity window : column.windows())
        if (auto facts = window_facts(*this, window, walk.focused, walk.sliver_width, shown, full_screen))
          row.windows.push_back(to_window_state(std::move(*facts), column_index));
      // Counts every column, including one whose windows gave no facts, so the index remains the
      // position in the strip: if column 0 yields nothing, the next window still reports column 1.
      ++column_index;
    }
    for (const world::Entity window : untracked_floating(*this, walk, strip, shown_row(walk, strip, active, selected)))
      if (auto facts = window_facts(*this, window, walk.focused, walk.sliver_width, shown, false))
        row.windows.push_back(to_window_state(std::move(*facts), std::nullopt));

    std::uint32_t& highest = highest_row[strip.id];
    highest = std::max(highest, row.number);
    listed_rows[strip.id].insert(row.number);
    if (active) {
      ActiveState& a = state.active;
      a.native_workspace_id = strip.id;
      a.virtual_workspace_number = row.number;
      // Clearing first means that a further active strip would replace the earlier focus entirely
      // instead of mixing with it.
      a.focused_window_id.reset();
      a.focused_bundle_id.reset();
      a.focused_app_name.reset();
      a.focused_window_title.reset();
      // The focus is looked for among this row's windows. If the focused window is in none of
      // them, the focus fields stay empty although the row is active.
      const auto focused = std::find_if(row.windows.begin(), row.windows.end(), [](const WindowState& w) { return w.focused; });
      if (focused != row.windows.end()) {
        a.focused_window_id = focused->window_id;
        a.focused_bundle_id = focused->bundle_id;
        a.focused_app_name = focused->app_name;
        a.focused_window_title = focused->title;
      }
    }
    state.virtual_workspaces.push_back(std::move(row));
  }

  for (const auto& [space, highest] : highest_row) {
    const std::set<std::uint32_t>& listed = listed_rows[space];
    std::size_t added = 0;
    // Adds an empty, inactive row for each number without a strip: rows 1 and 4 gain 2 and 3. The
    // cap counts added rows only, so a space whose single row is 1000 gains 1 to 64 and keeps
    // 1000.
    for (std::uint32_t number = 1; number <= highest && added < kMaxFillerRows; ++number) {
      if (listed.contains(number)) continue;
      state.virtual_workspaces.push_back(VirtualWorkspaceState{number, space, false, {}});
      ++added;
      if (number == std::numeric_limits<std::uint32_t>::max()) break;
    }
  }
  // The fillers were appended at the end and the strips came in query order; sorting by space and
  // then number puts each filler in its gap.
  std::stable_sort(state.virtual_workspaces.begin(), state.virtual_workspaces.end(),
                   [](const VirtualWorkspaceState& a, const VirtualWorkspaceState& b) {
                     return std::pair(a.native_workspace_id, a.number) < std::pair(b.native_workspace_id, b.number);
                   });
  state.timestamp = unix_seconds_now();
  return state;
}

std::optional<WindowRec> QueryStateParams::window_record(world::Entity entity, std::optional<world::Entity> focused,
                                                         std::int32_t sliver_width, bool on_screen_row,
                                                         bool full_screen) const {
  auto facts = window_facts(*this, entity, focused, sliver_width, on_screen_row, full_screen);
  if (!facts) return std::nullopt;
  return to_window_rec(std::move(*facts));
}

WindowSet QueryStateParams::extract_window_set() const {
  const Walk walk = begin_walk(*this);
  // Rows are gathered by display entity first, because the strips are walked before the displays
  // that will hold them.
  std::map<world::Entity, std::vector<WorkspaceSet>> by_display;
  for (const auto& [entity, strip_ref, parent, active, selected] : strips) {
    const layout::LayoutStrip& strip = strip_ref.get();
    WorkspaceSet workspace;
    workspace.number = row_number(strip.virtual_index);
    workspace.native_id = strip.id;
    workspace.active = active;
    const bool shown = on_screen_row(walk, strip, display_of(parent), active, selected);
    std::vector<ColumnSet> columns;
    std::vector<WindowRec> floating;
    for (const layout::Column& column : strip.columns) {
      std::vector<WindowRec> kept;
      std::vector<world::Entity> kept_entities;
      std::optional<double> width_ratio;
      for (const world::Entity window : column.windows()) {
        // The first window with a layout decides the ratio for the column. This is asked before
        // the record is built, so a window that is then left out or floats can still supply it.
        if (!width_ratio)
          if (const auto placed = windows.layout(window)) width_ratio = placed->width_ratio.value;
        auto record = window_record(window, walk.focused, walk.sliver_width, shown,
                                    std::holds_alternative<layout::Fullscren>(column));
        if (!record) continue;
        // A floating window that still stands in a column is moved to the row's floating list.
        if (record->floating) {
          floating.push_back(std::move(*record));
        } else {
          kept.push_back(std::move(*record));
          kept_entities.push_back(window);
        }
      }
      // A column left without windows is dropped, so positions in this list can be lower than the
      // column numbers of the state document.
      if (kept.empty()) continue;
      ColumnSet set;
      set.kind = column_kind(column);
      // 1.0 stands in when none of the column's windows has a layout.
      set.width_ratio = width_ratio.value_or(1.0);
      if (const std::optional<world::Entity> top = column.top(); top && windows.get_all(*top)) {
        const auto at = std::find(kept_entities.begin(), kept_entities.end(), *top);
        // The index counts the kept windows, not the column's own: for A, B, C with A floating and
        // C on top, B and C are kept and the selection is 1. If the top window was not kept, the
        // default stays.
        if (at != kept_entities.end()) set.selected = static_cast<std::size_t>(at - kept_entities.begin());
      }
      set.windows = std::move(kept);
      columns.push_back(std::move(set));
    }
    for (const world::Entity window : untracked_floating(*this, walk, strip, shown_row(walk, strip, active, selected)))
      if (auto record = window_record(window, walk.focused, walk.sliver_width, shown))
        floating.push_back(std::move(*record));
    workspace.columns = std::move(columns);
    workspace.floating = std::move(floating);
    // A row without a parent display has no place in the tree and is left out here, though the
    // state document lists it.
    if (parent) by_display[parent->get().get()].push_back(std::move(workspace));
  }

  WindowSet set;
  std::vector<DisplaySet> displays_out;
  for (const auto& [entity, display_ref, active] : displays) {
    const manager::display::Display& display = display_ref.get();
    DisplaySet out;
    out.id = display.id;
    // The frame begins below the inset and loses that height: bounds from y 0 to 1080 with an
    // inset of 25 give y 25 and height 1055.
    const std::int64_t top = display.bounds.min.y + top_inset(display);
    out.frame = Frame{display.bounds.min.x, layout::saturate(top),
                      layout::saturate(std::int64_t{display.bounds.max.x} - display.bounds.min.x),
                      layout::saturate(display.bounds.max.y - top)};
    out.active = active;
    // A display without rows is still listed, with no workspaces.
    if (const auto found = by_display.find(entity); found != by_display.end()) {
      std::vector<WorkspaceSet>& rows = found->second;
      // Sorted by row number alone, so rows of different spaces on one display interleave: row 1
      // of each space precedes row 2 of any. Equal numbers keep the order of the strips.
      std::stable_sort(rows.begin(), rows.end(),
                       [](const WorkspaceSet& a, const WorkspaceSet& b) { return a.number < b.number; });
      out.workspaces = std::move(rows);
    }
    displays_out.push_back(std::move(out));
  }
  set.displays = std::move(displays_out);
  // Taken from the focus itself rather than from the rows, so it is set even if the focused window
  // was listed in none of them.
  if (walk.focused)
    if (const auto entry = windows.get_all(*walk.focused)) set.focused = entry->window->id();
  return set;
}

}  // namespace drovik::ecs::state
