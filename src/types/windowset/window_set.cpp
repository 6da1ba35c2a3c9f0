/*
 * Answers lookups by window id over a set's nested lists and keeps its edit record, a linked chain
 * of operations. The lookups share one walk that picks the first matching workspace; column,
 * neighbour and cycle queries then stay inside that workspace. Recording puts a node in front of
 * the existing chain, so sets edited from one source share its tail, and teardown, listing and
 * equality all follow the links in loops.
 */
#include "types/windowset/window_set.h"

#include <algorithm>
#include <array>

#include "util/debug.h"

namespace drovik::types::windowset {

namespace {

// Calls `visit(workspace)` for every workspace in walk order until it returns true; gives that
// workspace, or null.
template <class Visit>
const WorkspaceSet* find_workspace(const SharedList<DisplaySet>& displays, Visit&& visit) {
  for (const DisplaySet& display : displays) {
    for (const WorkspaceSet& workspace : display.workspaces) {
      // Points into the list's own storage, so the result lasts only while some handle keeps that
      // list.
      if (visit(workspace)) return &workspace;
    }
  }
  return nullptr;
}

bool holds(const SharedList<WindowRec>& windows, std::int32_t id) {
  return std::ranges::any_of(windows, [id](const WindowRec& w) { return w.id == id; });
}

// The first column of the workspace holding the id.
std::optional<std::size_t> column_in(const WorkspaceSet& workspace, std::int32_t id) {
  for (std::size_t i = 0; i < workspace.columns.size(); ++i) {
    if (holds(workspace.columns[i].windows, id)) return i;
  }
  return std::nullopt;
}

}  // namespace

OpNode::~OpNode() {
  Shared<OpNode> older = std::move(next);
  // While this node was the only holder of the next one, unlink it before it goes, so that each
  // release frees one node.
  while (OpNode* node = older.get_mut()) {
    // With its link moved out, the node has nothing left to walk when the assignment below deletes
    // it. The loop ends at the chain's end or at a node someone else holds; that node only loses
    // one reference, and its last holder continues the walk.
    Shared<OpNode> after = std::move(node->next);
    older = std::move(after);
  }
}

ColumnSet ColumnSet::single(WindowRec window) {
  return ColumnSet{ColumnKind::Single, 0.5, 0, SharedList<WindowRec>{std::move(window)}};
}

WindowSet WindowSet::recording(LayoutOp op) const {
  WindowSet next;
  next.displays = displays;
  next.focused = focused;
  // Copying the handle adds a holder to the old record, so two edits of one set give two heads
  // over the same tail.
  next.edit_record = Shared<OpNode>::make(std::move(op), edit_record);
  return next;
}

std::vector<LayoutOp> WindowSet::ops() const {
  std::vector<LayoutOp> out;
  for (const OpNode* node = edit_record.get(); node != nullptr; node = node->next.get()) out.push_back(node->op);
  std::ranges::reverse(out);
  return out;
}

bool operator==(const WindowSet& a, const WindowSet& b) {
  if (a.displays != b.displays || a.focused != b.focused) return false;
  const OpNode* x = a.edit_record.get();
  const OpNode* y = b.edit_record.get();
  // A shared tail is equal as a whole.
  while (x != y) {
    // Only one side being null means the records differ in length; two chains ending together
    // leave the loop as equal nulls.
    if (x == nullptr || y == nullptr || !(x->op == y->op)) return false;
    x = x->next.get();
    y = y->next.get();
  }
  return true;
}

const WindowRec* WindowSet::window(std::int32_t id) const {
  const WindowRec* found = nullptr;
  const auto visit = [&](const SharedList<WindowRec>& windows) {
    for (const WindowRec& w : windows) {
      if (w.id == id) {
        found = &w;
        return true;
      }
    }
    return false;
  };
  // The walk's result is unused because `visit` leaves the record in `found`.
  find_workspace(displays, [&](const WorkspaceSet& workspace) {
    return std::ranges::any_of(workspace.columns, [&](const ColumnSet& c) { return visit(c.windows); }) ||
           visit(workspace.floating);
  });
  return found;
}

const WorkspaceSet* WindowSet::workspace_of(std::int32_t id) const {
  return find_workspace(displays, [id](const WorkspaceSet& workspace) {
    return column_in(workspace, id).has_value() || holds(workspace.floating, id);
  });
}

std::optional<std::size_t> WindowSet::column_of(std::int32_t id) const {
  const WorkspaceSet* workspace = workspace_of(id);
  if (workspace == nullptr) return std::nullopt;
  // An id floating in this workspace gives none, even if a later workspace has it in a column.
  return column_in(*workspace, id);
}

std::optional<std::int32_t> WindowSet::neighbour(std::int32_t id, std::ptrdiff_t delta) const {
  const WorkspaceSet* workspace = workspace_of(id);
  if (workspace == nullptr) return std::nullopt;
  const std::optional<std::size_t> index = column_in(*workspace, id);
  if (!index) return std::nullopt;
  // The target column, kept within size_t whatever the delta.
  std::size_t target = 0;
  if (delta < 0) {
    // Adding 1 before negating avoids overflow at the lowest delta: -3 becomes 2, then 3.
    const std::size_t back = static_cast<std::size_t>(-(delta + 1)) + 1;
    if (back > *index) return std::nullopt;
    target = *index - back;
  } else {
    target = *index + static_cast<std::size_t>(delta);
  }
  if (target >= workspace->columns.size()) return std::nullopt;
  const ColumnSet& column = workspace->columns[target];
  // A delta of 0 lands here too and gives the shown window of the id's own column, which may be
  // another window.
  if (column.selected < column.windows.size()) return column.windows[column.selected].id;
  if (!column.windows.empty()) return column.windows.front().id;
  return std::nullopt;
}

std::optional<std::int32_t> WindowSet::cycle(std::int32_t id, std::ptrdiff_t step) const {
  const WorkspaceSet* workspace = workspace_of(id);
  if (workspace == nullptr) return std::nullopt;
  std::vector<std::int32_t> order;
  for (const ColumnSet& column : workspace->columns) {
    for (const WindowRec& w : column.windows) order.push_back(w.id);
  }
  for (const WindowRec& w : workspace->floating) order.push_back(w.id);
  // The workspace was chosen for holding the id, so the order is not empty, the search succeeds
  // and the remainder below never divides by zero.
  const auto position = static_cast<std::size_t>(std::ranges::find(order, id) - order.begin());
  // Euclidean remainder: any step, however large or negative, lands inside the order.
  const auto n = static_cast<std::ptrdiff_t>(order.size());
  std::ptrdiff_t offset = step % n;
  // With three windows, step -7 leaves -1, which becomes 2: from position 0 that is the last
  // window.
  if (offset < 0) offset += n;
  return order[(position + static_cast<std::size_t>(offset)) % order.size()];
}

void debug_fmt(util::DebugWriter& w, ColumnKind kind) {
  // Labels follow the enumerator order, since the kind's number is the index; a new kind needs its
  // label at the same position.
  static constexpr std::array<std::string_view, 4> labels = {"Single", "Stack", "Tabs", "Fullscreen"};
  w.raw(labels[static_cast<std::size_t>(kind)]);
}

void debug_fmt(util::DebugWriter& w, const WindowRec& window) { debug_record(w, window); }
void debug_fmt(util::DebugWriter& w, const ColumnSet& column) { debug_record(w, column); }
void debug_fmt(util::DebugWriter& w, const WorkspaceSet& workspace) { debug_record(w, workspace); }
void debug_fmt(util::DebugWriter& w, const DisplaySet& display) { debug_record(w, display); }

void debug_fmt(util::DebugWriter& w, const OpNode& node) {
  w.debug_struct("OpNode").field("op", node.op).field("next", node.next).finish();
}

void debug_fmt(util::DebugWriter& w, const WindowSet& set) {
  // Fields are listed by hand because `record_fields` leaves out the edit record.
  w.debug_struct("WindowSet")
      .field("displays", set.displays)
      .field("focused", set.focused)
      .field("ops", set.edit_record)
      .finish();
}

}  // namespace drovik::types::windowset
