#pragma once
// The window set: a snapshot of the whole arrangement (displays, their workspaces, each
// workspace's strip of columns and its floating windows, the focused window) that scripts and
// clients read and edit.
//
// A set is a value. Every list in it is an immutable SharedList, so copying a set or a record copies
// handles, never lists, and a set never changes once it has been handed out. An edit returns a new
// set that shares every list it did not change and carries one more LayoutOp in its edit record;
// the world applies only the recorded operations, never the edited contents. Sets are built on the
// world's thread and read, edited and dropped on others: any number of threads may read one set,
// and edits copy a list before writing it whenever another holder can see it.
//
// Walk order, for every search: displays in list order; in each, its workspaces in list order; in
// each workspace, its columns left to right with each column's windows in list order, then its
// floating windows. A search for one window id stops at the first record with that id.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"
#include "types/window_state.h"
#include "types/windowset/layout_op.h"
#include "types/windowset/shared.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::windowset {

enum class ColumnKind : std::uint8_t {
  Single,      // one window
  Stack,       // windows stacked vertically
  Tabs,        // windows as tabs, one shown at a time
  Fullscreen,  // a window in native full screen
};

struct WindowRec {
  std::int32_t id = 0;
  std::string app_name;
  std::string bundle_id;
  std::string title;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<Frame> frame;
  bool floating = false;  // outside the strip
  bool managed = false;
  bool visible = false;  // on screen
  bool focused = false;

  static constexpr std::string_view record_name = "WindowRec";
  static constexpr auto record_fields = std::tuple{
      field("id", &WindowRec::id),           field("app_name", &WindowRec::app_name),
      field("bundle_id", &WindowRec::bundle_id), field("title", &WindowRec::title),
      field("role", &WindowRec::role),       field("subrole", &WindowRec::subrole),
      field("frame", &WindowRec::frame),     field("floating", &WindowRec::floating),
      field("managed", &WindowRec::managed), field("visible", &WindowRec::visible),
      field("focused", &WindowRec::focused)};

  friend bool operator==(const WindowRec&, const WindowRec&) = default;
};

struct ColumnSet {
  ColumnKind kind = ColumnKind::Single;
  double width_ratio = 0;  // a fraction of the display width
  // Index into `windows` of the window the column shows; may lie past the end in a set read from
  // outside.
  std::size_t selected = 0;
  SharedList<WindowRec> windows;  // top to bottom, or in tab order

  // A column of its own for one window: Single, half the display wide, showing it.
  static ColumnSet single(WindowRec window);

  static constexpr std::string_view record_name = "ColumnSet";
  static constexpr auto record_fields =
      std::tuple{field("kind", &ColumnSet::kind), field("width_ratio", &ColumnSet::width_ratio),
                 field("selected", &ColumnSet::selected), field("windows", &ColumnSet::windows)};

  friend bool operator==(const ColumnSet&, const ColumnSet&) = default;
};

// One row of a native space.
struct WorkspaceSet {
  std::uint32_t number = 0;     // the row's index in its native space plus 1
  std::uint64_t native_id = 0;  // the native space it belongs to
  bool active = false;          // the row currently shown
  SharedList<ColumnSet> columns;     // left to right
  SharedList<WindowRec> floating;    // this row's windows outside the strip

  static constexpr std::string_view record_name = "WorkspaceSet";
  static constexpr auto record_fields =
      std::tuple{field("number", &WorkspaceSet::number), field("native_id", &WorkspaceSet::native_id),
                 field("active", &WorkspaceSet::active), field("columns", &WorkspaceSet::columns),
                 field("floating", &WorkspaceSet::floating)};

  friend bool operator==(const WorkspaceSet&, const WorkspaceSet&) = default;
};

struct DisplaySet {
  std::uint32_t id = 0;
  Frame frame;
  bool active = false;
  SharedList<WorkspaceSet> workspaces;  // by ascending number, as the world lists them

  static constexpr std::string_view record_name = "DisplaySet";
  static constexpr auto record_fields =
      std::tuple{field("id", &DisplaySet::id), field("frame", &DisplaySet::frame),
                 field("active", &DisplaySet::active), field("workspaces", &DisplaySet::workspaces)};

  friend bool operator==(const DisplaySet&, const DisplaySet&) = default;
};

// One entry of an edit record. Nodes never change, so one record can be the tail of many.
struct OpNode {
  OpNode(LayoutOp op_, Shared<OpNode> next_) : op(std::move(op_)), next(std::move(next_)) {}
  OpNode(const OpNode&) = default;
  OpNode& operator=(const OpNode&) = default;
  // Releases the older nodes one by one, so that dropping a long record does not recurse.
  ~OpNode();

  LayoutOp op;
  Shared<OpNode> next;  // the next older entry
};

struct WindowSet {
  SharedList<DisplaySet> displays;
  std::optional<std::int32_t> focused;
  // The edit record, newest entry first; empty in a set fresh from the world or read from a
  // message, and never written into one. Printed as the field `ops`.
  Shared<OpNode> edit_record;

  // --- The edit record.

  // A set with the same displays (the same list, not a copy) and focus, and `op` in front of the
  // edit record. The source is unchanged.
  WindowSet recording(LayoutOp op) const;
  // The recorded operations, oldest first.
  std::vector<LayoutOp> ops() const;

  // --- Lookups; none records anything.

  // The first record with the id, or null. Valid while this set lives.
  const WindowRec* window(std::int32_t id) const;
  // The first workspace whose columns or floating list hold the id, or null.
  const WorkspaceSet* workspace_of(std::int32_t id) const;
  // The index within workspace_of(id)'s columns of the first column holding the id; none for a
  // floating or absent window.
  std::optional<std::size_t> column_of(std::int32_t id) const;
  // The window shown (the selected one, else the first) in the column `delta` places right
  // (negative: left) of the window's column in its workspace; none past either end, for a floating
  // window or an absent one.
  std::optional<std::int32_t> neighbour(std::int32_t id, std::ptrdiff_t delta) const;
  // The window `step` places after the id in its workspace's cycle order (every window of every
  // column left to right, then the floating ones), wrapping around either end by any step; none
  // for an absent window.
  std::optional<std::int32_t> cycle(std::int32_t id, std::ptrdiff_t step) const;

  // --- Edits. Each records its operation first, so the operation is on the record whatever the
  // contents turn out to be; a missing window, a missing destination or a workspace number that no
  // display has leaves the contents unchanged. Nothing is validated or reported.

  // Sets every record's focused flag to whether it is this window, and `focused` to the id.
  WindowSet focus(std::int32_t id) const;
  // Exchanges the records of a and b wherever they stand; focused flags stay with the places.
  WindowSet swap(std::int32_t a, std::int32_t b) const;
  // Moves the window into a single column at the right-hand end of the first workspace with that
  // number (first display first). `follow` is only recorded.
  WindowSet shift_following(std::int32_t id, std::uint32_t workspace, bool follow) const;
  // On the first display with a workspace of that number, makes exactly those workspaces active.
  WindowSet view(std::uint32_t workspace) const;
  // Moves the window, its floating flag set as given, to the active workspace of the first display
  // with one: to the end of its floating list (true) or into a new single column at its right-hand
  // end (false).
  WindowSet set_floating(std::int32_t id, bool floating) const;
  // Sets the managed flag of every record with the id; nothing moves.
  WindowSet set_managed(std::int32_t id, bool managed) const;
  // Sets the width ratio of every column holding the window, unchecked.
  WindowSet width(std::int32_t id, double ratio) const;
  // Moves the window to the end of the first column holding `onto`, which becomes a Stack (or Tabs).
  WindowSet stack_as(std::int32_t id, std::int32_t onto, bool tabs) const;
  // Moves the window into a new single column at the right-hand end of the active workspace of the
  // first display with one; its flags stay as they are.
  WindowSet unstack(std::int32_t id) const;

  static constexpr std::string_view record_name = "WindowSet";
  // The fields that travel; the edit record never does.
  static constexpr auto record_fields =
      std::tuple{field("displays", &WindowSet::displays), field("focused", &WindowSet::focused)};

  // Equal displays, focus and recorded operations.
  friend bool operator==(const WindowSet& a, const WindowSet& b);
};

// Removes the first record with the id, in walk order, and returns it; none, and nothing removed,
// when no record has it. A column left without windows is removed; otherwise its selected index is
// clamped to its last window (not shifted), and a column left with one window becomes Single.
std::optional<WindowRec> take_window(SharedList<DisplaySet>& displays, std::int32_t id);

// Sets the frame of every record with the id, in columns and floating lists alike; lists that hold
// no such record stay shared.
void set_frame(SharedList<DisplaySet>& displays, std::int32_t id, const Frame& frame);

// Diagnostic forms: the records by type name with their fields in order, lists in brackets,
// ColumnKind by name (Single, Stack, Tabs, Fullscreen), and a set's edit record as its field `ops`:
// None, or Some around the newest OpNode, whose `next` nests the older ones the same way.
void debug_fmt(util::DebugWriter& w, ColumnKind kind);
void debug_fmt(util::DebugWriter& w, const WindowRec& window);
void debug_fmt(util::DebugWriter& w, const ColumnSet& column);
void debug_fmt(util::DebugWriter& w, const WorkspaceSet& workspace);
void debug_fmt(util::DebugWriter& w, const DisplaySet& display);
void debug_fmt(util::DebugWriter& w, const OpNode& node);
void debug_fmt(util::DebugWriter& w, const WindowSet& set);

}  // namespace drovik::types::windowset
