#pragma once
// The strip of one workspace row: its windows as columns, left to right, each column a single
// window, a vertical stack of rows, a tab group or the window of a native full-screen space.
// Pure data, by entity; sizes and positions follow from it (ecs/layout/column_geometry.cpp).
//
// Invariants every edit keeps (and every direct edit of `columns` must keep too): a window
// occurs at most once; no column, stack row or tab group is empty; a stack has two or more rows
// (one that would be left with one row becomes a plain column). A tab group normally holds two
// or more windows, but a one-window group may remain where a stack collapsed onto one. The
// queries do not rely on any of this: an empty stack, row or group simply has no visible window.
//
// Order everywhere: columns left to right, rows top to bottom, tabs in tab order with the
// visible tab first. The windows of a column are its single window, or every tab of its group,
// or, row by row from the top, each row's window or every tab of the row.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ecs/geometry.h"
#include "errors/errors.h"
#include "manager/types.h"
#include "util/function_ref.h"
#include "world/entity.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::ecs::layout {

using manager::IRect;

// A column, or a stack row, holding one window.
struct Single {
  world::Entity window;
  friend bool operator==(const Single&, const Single&) = default;
};

// A tab group, the visible tab first.
struct Tabs {
  std::vector<world::Entity> windows;
  friend bool operator==(const Tabs&, const Tabs&) = default;
};

// The one window of a native full-screen space. The spelling is the system's own and shows in
// the log.
struct Fullscren {
  world::Entity window;
  friend bool operator==(const Fullscren&, const Fullscren&) = default;
};

// The windows of one stack row, in order: the single window, or the tabs.
using StackItemIter = std::span<const world::Entity>;

// One row of a stack.
struct StackItem : std::variant<Single, Tabs> {
  using variant::variant;
  using Single = layout::Single;
  using Tabs = layout::Tabs;

  StackItemIter window_iter() const;
  // The row's window, or its first tab; nothing for an empty tab group.
  std::optional<world::Entity> first() const;
  bool contains(world::Entity window) const;

  friend bool operator==(const StackItem&, const StackItem&) = default;
};

// A vertical stack, the top row first.
struct Stack {
  std::vector<StackItem> rows;
  friend bool operator==(const Stack&, const Stack&) = default;
};

// The windows of a column in column order (see the header comment).
class ColumnWindowIter {
 public:
  class iterator {
   public:
    using value_type = world::Entity;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    world::Entity operator*() const { return current_[at_]; }
    iterator& operator++() {
      ++at_;
      settle();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(std::default_sentinel_t) const { return at_ == current_.size(); }

   private:
    friend class ColumnWindowIter;
    iterator(std::span<const world::Entity> head, std::span<const StackItem> rows);
    // Moves past rows that have no (more) windows.
    void settle();

    std::span<const world::Entity> current_;
    std::span<const StackItem> rest_;
    std::size_t at_ = 0;
  };

  iterator begin() const { return iterator(head_, rows_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend struct Column;
  ColumnWindowIter(std::span<const world::Entity> head, std::span<const StackItem> rows) : head_(head), rows_(rows) {}
  std::span<const world::Entity> head_;
  std::span<const StackItem> rows_;
};

struct Column : std::variant<Single, Stack, Tabs, Fullscren> {
  using variant::variant;
  using Single = layout::Single;
  using Stack = layout::Stack;
  using Tabs = layout::Tabs;
  using Fullscren = layout::Fullscren;

  // The visible window: the single or full-screen window, the first tab, or the top row's
  // window or first tab. Nothing for an empty group or stack, or a stack whose top row is an
  // empty group (lower rows are not consulted).
  std::optional<world::Entity> top() const;
  ColumnWindowIter windows() const;
  bool contains(world::Entity window) const;

  friend bool operator==(const Column&, const Column&) = default;
};

// The windows of a run of stack rows, row by row.
std::vector<world::Entity> collect_stack_windows(std::span<const StackItem> rows);

// The windows with every repeat dropped, first occurrences kept, in the order given.
std::vector<world::Entity> dedup_entities(std::vector<world::Entity> windows);

class LayoutStrip {
 public:
  // The native space the row belongs to.
  std::uint64_t id = 0;
  // The row within its space, from 0 (users see it from 1).
  std::uint32_t virtual_index = 0;
  std::deque<Column> columns{};
  // A stack holding any of these windows is shown tabbed: its rows lie on top of each other.
  std::unordered_set<world::Entity> tabbed_stacks{};

  // An empty row of a space is LayoutStrip{space_id, row}.
  // The strip of a native full-screen space: row 0 with one full-screen column.
  static LayoutStrip fullscreen(std::uint64_t space_id, world::Entity window);

  // ---- Queries

  bool contains(world::Entity window) const;
  // The index of the column holding the window; NotFound when none does.
  Result<std::size_t> index_of(world::Entity window) const;
  // A copy of a column; InvalidInput for an index past the last column.
  Result<Column> get(std::size_t index) const;
  // Copies of the first and last column; NotFound for an empty strip.
  Result<Column> first() const;
  Result<Column> last() const;
  // The visible window of every column that has one, left to right.
  std::vector<world::Entity> all_columns() const;
  // Every window, column by column, each column in column order.
  std::vector<world::Entity> all_windows() const;
  // The window is in a tab group: a tab column or a tab row of a stack, even of one window.
  bool tabbed(world::Entity window) const;
  // A copy of the tab group holding the window, when it has two or more windows.
  std::optional<std::vector<world::Entity>> tab_group(world::Entity window) const;
  // The window to move to sideways: in the neighbouring column, the row at the window's own
  // row index (or that column's last row), its window or first tab.
  std::optional<world::Entity> left_neighbour(world::Entity window) const;
  std::optional<world::Entity> right_neighbour(world::Entity window) const;
  // A stack shows tabbed when any of its windows is in tabbed_stacks.
  bool is_tabbed_stack(const Stack& stack) const;

  // ---- Geometry (ecs/layout/column_geometry.cpp)

  // The current size of a window (its sign does not count), or nothing when the window is not
  // live: such a window takes no room and gets no place.
  // Called once per window: a reference, so that a walk allocates nothing.
  using SizeOf = util::FunctionRef<std::optional<IVec2>(world::Entity)>;
  // Each column with a live window and its x offset from the strip's left edge, left to right.
  // Columns are packed edge to edge; a column is as wide as its widest live window.
  void column_positions(SizeOf size_of, util::FunctionRef<void(const Column&, std::int32_t)> visit) const;
  // The place, relative to the strip origin, of every window that gets one, column by column
  // and row by row: every window of a column as wide as its top window, the rows of a stack
  // sharing `layout_strip_height` (or each taking all of it when the stack is tabbed). A column
  // whose rows do not fit gets none and keeps its previous places.
  void relative_positions(SizeOf size_of, std::int32_t layout_strip_height,
                          util::FunctionRef<void(world::Entity, const IRect&)> visit) const;

  // ---- Edits; a failed one leaves the strip as it was.

  // A new column at the right end, unless the strip holds the window already.
  void append(world::Entity window);
  // Takes the window out; a group or stack left with one member collapses, an empty column
  // goes. Nothing when the strip does not hold the window.
  void remove(world::Entity window);
  // Merges the window's whole column into the column on its left as one stack. Nothing to do
  // for the first column or when either column is full-screen.
  Result<void> stack(world::Entity window);
  // Takes the window's row (a whole tab row) out of its stack into a column right of it.
  // Nothing to do when the window's column is not a stack.
  Result<void> unstack(world::Entity window);
  // Makes the window the visible tab of the leader's group: a single leader becomes a group,
  // and in a stack only the leader's row changes. The window leaves wherever it was first.
  // NotFound, with the strip unchanged, when the leader is not in the strip.
  Result<void> convert_to_tabs(world::Entity leader, world::Entity window);
  // The windows (repeats dropped) as one group where the leftmost of them already is, else at
  // the right end.
  void append_tab_group(const std::vector<world::Entity>& windows);
  // The windows (repeats dropped) taken out of the strip, then put back as one group at
  // `index` (or at the end when fewer columns are left); one window becomes a single column.
  void insert_tab_group_at(std::size_t index, const std::vector<world::Entity>& windows);
  // Moves every column and tabbed window of `other` to this strip's right end; ids stay.
  void append_strip(LayoutStrip& other);

 private:
  std::optional<world::Entity> neighbour(world::Entity window, bool left) const;
};

// Whether any window of the strip is in `changed`.
bool strip_has_changed_window(const LayoutStrip& strip, const std::unordered_set<world::Entity>& changed);

// Record forms: Single(5v1), Stack([Single(5v1), Tabs([6v1, 7v1])]), Tabs([..]), Fullscren(..),
// and LayoutStrip { id: 1, virtual_index: 0, columns: [..], tabbed_stacks: {..} }.
void debug_fmt(util::DebugWriter& w, const Single& single);
void debug_fmt(util::DebugWriter& w, const Tabs& tabs);
void debug_fmt(util::DebugWriter& w, const Fullscren& fullscreen);
void debug_fmt(util::DebugWriter& w, const Stack& stack);
void debug_fmt(util::DebugWriter& w, const StackItem& item);
void debug_fmt(util::DebugWriter& w, const Column& column);
void debug_fmt(util::DebugWriter& w, const LayoutStrip& strip);

// The user text of a strip: its columns' record forms in brackets, [Single(4v1), Tabs([8v1, 9v1])].
std::string display_text(const LayoutStrip& strip);

}  // namespace drovik::ecs::layout

template <>
struct fmt::formatter<drovik::ecs::layout::LayoutStrip> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const drovik::ecs::layout::LayoutStrip& strip, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(drovik::ecs::layout::display_text(strip), ctx);
  }
};
