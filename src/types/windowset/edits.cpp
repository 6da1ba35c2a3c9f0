// The edits of a window set and the step that lifts one window out of it.
//
// Each edit works on the new set that recording() made, whose lists all still belong to the source
// as well. A list is made writable (copied, since it is shared) only on the way to a record that
// actually changes, so everything an edit leaves alone stays shared with the source.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "types/windowset/window_set.h"

namespace drovik::types::windowset {

namespace {

// Edits, in place, each element that `hit` selects; the list is copied on the first one.
template <class T, class Hit, class Edit>
void edit_where(SharedList<T>& list, const Hit& hit, const Edit& edit) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (hit(list[i])) edit(list.make_mut()[i]);
  }
}

// Edits every column, in every workspace of every display, that `hit` selects.
template <class Hit, class Edit>
void edit_columns(SharedList<DisplaySet>& displays, const Hit& hit, const Edit& edit) {
  const auto workspace_hit = [&](const WorkspaceSet& w) { return std::ranges::any_of(w.columns, hit); };
  edit_where(
      displays, [&](const DisplaySet& d) { return std::ranges::any_of(d.workspaces, workspace_hit); },
      [&](DisplaySet& d) {
        edit_where(d.workspaces, workspace_hit, [&](WorkspaceSet& w) { edit_where(w.columns, hit, edit); });
      });
}

// Edits every window record, in columns and floating lists alike, that `hit` selects.
template <class Hit, class Edit>
void edit_windows(SharedList<DisplaySet>& displays, const Hit& hit, const Edit& edit) {
  const auto column_hit = [&](const ColumnSet& c) { return std::ranges::any_of(c.windows, hit); };
  const auto workspace_hit = [&](const WorkspaceSet& w) {
    return std::ranges::any_of(w.columns, column_hit) || std::ranges::any_of(w.floating, hit);
  };
  edit_where(
      displays, [&](const DisplaySet& d) { return std::ranges::any_of(d.workspaces, workspace_hit); },
      [&](DisplaySet& d) {
        edit_where(d.workspaces, workspace_hit, [&](WorkspaceSet& w) {
          edit_where(w.columns, column_hit, [&](ColumnSet& c) { edit_where(c.windows, hit, edit); });
          edit_where(w.floating, hit, edit);
        });
      });
}

// A workspace by its place: display index, then workspace index.
struct Place {
  std::size_t display = 0;
  std::size_t workspace = 0;
};

// The first display with a workspace that `is` selects, and in it the first such workspace.
template <class Is>
std::optional<Place> first_workspace(const SharedList<DisplaySet>& displays, const Is& is) {
  for (std::size_t d = 0; d < displays.size(); ++d) {
    const SharedList<WorkspaceSet>& workspaces = displays[d].workspaces;
    for (std::size_t w = 0; w < workspaces.size(); ++w) {
      if (is(workspaces[w])) return Place{d, w};
    }
  }
  return std::nullopt;
}

WorkspaceSet& workspace_mut(SharedList<DisplaySet>& displays, Place place) {
  return displays.make_mut()[place.display].workspaces.make_mut()[place.workspace];
}

bool is_active(const WorkspaceSet& w) { return w.active; }

bool column_holds(const ColumnSet& column, std::int32_t id) {
  return std::ranges::any_of(column.windows, [id](const WindowRec& w) { return w.id == id; });
}

// Where the first record with an id stands.
struct Found {
  Place place;
  std::optional<std::size_t> column;  // none: in the floating list
  std::size_t index = 0;
};

std::optional<Found> locate(const SharedList<DisplaySet>& displays, std::int32_t id) {
  const auto index_in = [id](const SharedList<WindowRec>& windows) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (windows[i].id == id) return i;
    }
    return std::nullopt;
  };
  for (std::size_t d = 0; d < displays.size(); ++d) {
    const SharedList<WorkspaceSet>& workspaces = displays[d].workspaces;
    for (std::size_t w = 0; w < workspaces.size(); ++w) {
      const WorkspaceSet& workspace = workspaces[w];
      for (std::size_t c = 0; c < workspace.columns.size(); ++c) {
        if (auto i = index_in(workspace.columns[c].windows)) return Found{{d, w}, c, *i};
      }
      if (auto i = index_in(workspace.floating)) return Found{{d, w}, std::nullopt, *i};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<WindowRec> take_window(SharedList<DisplaySet>& displays, std::int32_t id) {
  const std::optional<Found> found = locate(displays, id);
  if (!found) return std::nullopt;
  WorkspaceSet& workspace = workspace_mut(displays, found->place);
  if (!found->column) {
    std::vector<WindowRec>& floating = workspace.floating.make_mut();
    WindowRec taken = std::move(floating[found->index]);
    floating.erase(floating.begin() + static_cast<std::ptrdiff_t>(found->index));
    return taken;
  }
  std::vector<ColumnSet>& columns = workspace.columns.make_mut();
  ColumnSet& column = columns[*found->column];
  std::vector<WindowRec>& windows = column.windows.make_mut();
  WindowRec taken = std::move(windows[found->index]);
  windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(found->index));
  if (windows.empty()) {
    columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(*found->column));
  } else {
    column.selected = std::min(column.selected, windows.size() - 1);
    if (windows.size() == 1) column.kind = ColumnKind::Single;
  }
  return taken;
}

void set_frame(SharedList<DisplaySet>& displays, std::int32_t id, const Frame& frame) {
  edit_windows(
      displays, [&](const WindowRec& w) { return w.id == id && w.frame != frame; },
      [&](WindowRec& w) { w.frame = frame; });
}

WindowSet WindowSet::focus(std::int32_t id) const {
  WindowSet next = recording(LayoutOp::Focus{id});
  edit_windows(
      next.displays, [id](const WindowRec& w) { return w.focused != (w.id == id); },
      [id](WindowRec& w) { w.focused = w.id == id; });
  next.focused = id;
  return next;
}

WindowSet WindowSet::swap(std::int32_t a, std::int32_t b) const {
  WindowSet next = recording(LayoutOp::Swap{a, b});
  const WindowRec* first = window(a);
  const WindowRec* second = window(b);
  if (first == nullptr || second == nullptr || a == b) return next;
  const WindowRec a_rec = *first;
  const WindowRec b_rec = *second;
  edit_windows(
      next.displays, [&](const WindowRec& w) { return w.id == a || w.id == b; },
      [&](WindowRec& w) {
        // The focused flag belongs to the place; everything else moves with the window.
        const bool focused_here = w.focused;
        w = w.id == a ? b_rec : a_rec;
        w.focused = focused_here;
      });
  return next;
}

WindowSet WindowSet::shift_following(std::int32_t id, std::uint32_t workspace, bool follow) const {
  WindowSet next = recording(LayoutOp::MoveToWorkspace{id, workspace, follow});
  const auto target = first_workspace(next.displays, [workspace](const WorkspaceSet& w) { return w.number == workspace; });
  if (!target) return next;
  // Taking never removes a display or a workspace, so the target keeps its place.
  std::optional<WindowRec> taken = take_window(next.displays, id);
  if (!taken) return next;
  workspace_mut(next.displays, *target).columns.make_mut().push_back(ColumnSet::single(std::move(*taken)));
  return next;
}

WindowSet WindowSet::view(std::uint32_t workspace) const {
  WindowSet next = recording(LayoutOp::View{workspace});
  const auto target = first_workspace(next.displays, [workspace](const WorkspaceSet& w) { return w.number == workspace; });
  if (!target) return next;
  const auto wrong = [workspace](const WorkspaceSet& w) { return w.active != (w.number == workspace); };
  if (!std::ranges::any_of(next.displays[target->display].workspaces, wrong)) return next;
  edit_where(next.displays.make_mut()[target->display].workspaces, wrong,
             [workspace](WorkspaceSet& w) { w.active = w.number == workspace; });
  return next;
}

WindowSet WindowSet::set_floating(std::int32_t id, bool floating) const {
  WindowSet next = recording(LayoutOp::SetFloating{id, floating});
  // Without an active workspace the window has nowhere to go, so it stays where it is.
  const auto target = first_workspace(next.displays, is_active);
  if (!target) return next;
  std::optional<WindowRec> taken = take_window(next.displays, id);
  if (!taken) return next;
  taken->floating = floating;
  WorkspaceSet& destination = workspace_mut(next.displays, *target);
  if (floating) destination.floating.make_mut().push_back(std::move(*taken));
  else destination.columns.make_mut().push_back(ColumnSet::single(std::move(*taken)));
  return next;
}

WindowSet WindowSet::set_managed(std::int32_t id, bool managed) const {
  WindowSet next = recording(LayoutOp::SetManaged{id, managed});
  edit_windows(
      next.displays, [&](const WindowRec& w) { return w.id == id && w.managed != managed; },
      [&](WindowRec& w) { w.managed = managed; });
  return next;
}

WindowSet WindowSet::width(std::int32_t id, double ratio) const {
  WindowSet next = recording(LayoutOp::SetWidth{id, ratio});
  // Compared bit for bit, so that -0.0 and NaN are stored as given.
  const auto bits = std::bit_cast<std::uint64_t>(ratio);
  edit_columns(
      next.displays,
      [&](const ColumnSet& c) { return column_holds(c, id) && std::bit_cast<std::uint64_t>(c.width_ratio) != bits; },
      [&](ColumnSet& c) { c.width_ratio = ratio; });
  return next;
}

WindowSet WindowSet::stack_as(std::int32_t id, std::int32_t onto, bool tabs) const {
  WindowSet next = recording(LayoutOp::Stack{id, onto, tabs});
  // A window stacked onto itself, or onto one that no column holds, would be taken with nowhere to
  // go: it stays where it is.
  const auto holds_onto = [onto](const ColumnSet& c) { return column_holds(c, onto); };
  const bool onto_in_column = first_workspace(next.displays, [&](const WorkspaceSet& w) {
                                return std::ranges::any_of(w.columns, holds_onto);
                              }).has_value();
  if (id == onto || !onto_in_column) return next;
  std::optional<WindowRec> taken = take_window(next.displays, id);
  if (!taken) return next;
  // Searched after the take, which may have removed a column before onto's.
  const auto target = first_workspace(next.displays, [&](const WorkspaceSet& w) {
    return std::ranges::any_of(w.columns, holds_onto);
  });
  std::vector<ColumnSet>& columns = workspace_mut(next.displays, *target).columns.make_mut();
  ColumnSet& column = *std::ranges::find_if(columns, holds_onto);
  column.kind = tabs ? ColumnKind::Tabs : ColumnKind::Stack;
  column.windows.make_mut().push_back(std::move(*taken));
  return next;
}

WindowSet WindowSet::unstack(std::int32_t id) const {
  WindowSet next = recording(LayoutOp::Unstack{id});
  // Without an active workspace the window has nowhere to go, so it stays where it is.
  const auto target = first_workspace(next.displays, is_active);
  if (!target) return next;
  std::optional<WindowRec> taken = take_window(next.displays, id);
  if (!taken) return next;
  workspace_mut(next.displays, *target).columns.make_mut().push_back(ColumnSet::single(std::move(*taken)));
  return next;
}

}  // namespace drovik::types::windowset
