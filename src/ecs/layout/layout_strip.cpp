/*
 * Keeps a strip's columns in order and reshapes them as windows join, leave, stack or become tabs.
 * Most edits find their column through index_of, take it apart into rows and build a new column
 * from what remains, so a stack left with one row stops being a stack and a column left without
 * windows is erased. Whether a stack is tabbed is not stored in the stack itself: tabbed_stacks
 * names windows, and one named window marks the whole stack. Edits that move rows therefore have
 * to keep that set in step with the columns.
 */
#include "ecs/layout/layout_strip.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "util/debug.h"

namespace drovik::ecs::layout {

namespace {

// Joins several lambdas into one visitor, where overload resolution picks the one for the
// alternative held. An alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The rows a column stands for: a single or full-screen column is one single row, a tab
// column one tab row, a stack its rows.
std::vector<StackItem> rows_of(Column column) {
  // The column is visited as an rvalue, so tab lists and rows are moved out instead of copied.
  // Full-screen state is lost here, which is why stack turns such columns away before calling
  // this.
  return std::visit(Overloaded{
                        [](Single&& s) { return std::vector<StackItem>{StackItem(s)}; },
                        [](Fullscren&& f) { return std::vector<StackItem>{StackItem(Single{f.window})}; },
                        [](Tabs&& t) { return std::vector<StackItem>{StackItem(std::move(t))}; },
                        [](Stack&& s) { return std::move(s.rows); },
                    },
                    std::move(column));
}

// The column a row becomes on its own: a tab row stays a group even with one window.
Column column_of(StackItem row) {
  // Works without a case for each kind because whatever a row can hold is also a kind of column.
  return std::visit([](auto&& part) { return Column(std::move(part)); }, std::move(row));
}

void erase_all(std::vector<world::Entity>& windows, world::Entity window) { std::erase(windows, window); }

bool holds_window(std::span<const world::Entity> windows, world::Entity window) {
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// The record forms of the strip's fields.
struct ColumnsForm {
  // Only a reference, so the form must not outlive the strip it prints.
  const std::deque<Column>& columns;
};
void debug_fmt(util::DebugWriter& w, const ColumnsForm& form) { w.debug_list().entries(form.columns).finish(); }

// A set as its elements in braces, in iteration order of the world so that logs compare.
struct EntitySetForm {
  const std::unordered_set<world::Entity>& set;
};
void debug_fmt(util::DebugWriter& w, const EntitySetForm& form) {
  std::vector<world::Entity> sorted(form.set.begin(), form.set.end());
  std::sort(sorted.begin(), sorted.end());
  w.raw("{");
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) w.raw(", ");
    w.raw(fmt::format("{}", sorted[i]));
  }
  w.raw("}");
}

}  // namespace

// ---- Rows and columns

StackItemIter StackItem::window_iter() const {
  // The view points into this row, so it holds only until the row is changed, moved or destroyed.
  // A single window is shown as a list of one.
  return std::visit(Overloaded{
                        [](const Single& s) { return StackItemIter(&s.window, 1); },
                        [](const Tabs& t) { return StackItemIter(t.windows); },
                    },
                    static_cast<const variant&>(*this));
}

std::optional<world::Entity> StackItem::first() const {
  const StackItemIter windows = window_iter();
  if (windows.empty()) return std::nullopt;
  return windows.front();
}

bool StackItem::contains(world::Entity window) const { return holds_window(window_iter(), window); }

ColumnWindowIter::iterator::iterator(std::span<const world::Entity> head, std::span<const StackItem> rows)
    : current_(head), rest_(rows) {
  // A stack arrives with an empty head, so the iterator has to step to the first window before it
  // can be read.
  settle();
}

void ColumnWindowIter::iterator::settle() {
  // Loops, rather than stepping once, to pass over empty rows. With no head and the rows {a}, {}
  // and {b, c}, the first call stops at a, and a call made once a is passed skips the empty row
  // and stops at b. When no rows are left, the position stays at the end of the last list.
  while (at_ == current_.size() && !rest_.empty()) {
    current_ = rest_.front().window_iter();
    rest_ = rest_.subspan(1);
    at_ = 0;
  }
}

std::optional<world::Entity> Column::top() const {
  return std::visit(Overloaded{
                        [](const Single& s) -> std::optional<world::Entity> { return s.window; },
                        [](const Fullscren& f) -> std::optional<world::Entity> { return f.window; },
                        [](const Tabs& t) -> std::optional<world::Entity> {
                          if (t.windows.empty()) return std::nullopt;
                          return t.windows.front();
                        },
                        [](const Stack& s) -> std::optional<world::Entity> {
                          if (s.rows.empty()) return std::nullopt;
                          // Only the first row is asked: if it is an empty tab group the answer is
                          // none, even when lower rows hold windows.
                          return s.rows.front().first();
                        },
                    },
                    static_cast<const variant&>(*this));
}

// Single, full-screen and tab columns are given as the head with no rows, a stack as rows with an
// empty head, so one iterator walks all four kinds. It refers to the column's own storage, so the
// column must not be edited during the walk.
ColumnWindowIter Column::windows() const {
  return std::visit(Overloaded{
                        [](const Single& s) {
                          return ColumnWindowIter({&s.window, 1}, {});
                        },
                        [](const Fullscren& f) {
                          return ColumnWindowIter({&f.window, 1}, {});
                        },
                        [](const Tabs& t) { return ColumnWindowIter(t.windows, {}); },
                        [](const Stack& s) { return ColumnWindowIter({}, s.rows); },
                    },
                    static_cast<const variant&>(*this));
}

bool Column::contains(world::Entity window) const {
  for (world::Entity e : windows()) {
    if (e == window) return true;
  }
  return false;
}

std::vector<world::Entity> collect_stack_windows(std::span<const StackItem> rows) {
  std::vector<world::Entity> out;
  for (const StackItem& row : rows) {
    const StackItemIter windows = row.window_iter();
    out.insert(out.end(), windows.begin(), windows.end());
  }
  return out;
}

std::vector<world::Entity> dedup_entities(std::vector<world::Entity> windows) {
  std::unordered_set<world::Entity> seen;
  // insert reports false for a window already seen, so the first of each is kept and the order
  // stays: {a, b, a} becomes {a, b}.
  std::erase_if(windows, [&](world::Entity e) { return !seen.insert(e).second; });
  return windows;
}

// ---- Construction and queries

LayoutStrip LayoutStrip::fullscreen(std::uint64_t space_id, world::Entity window) {
  LayoutStrip strip(space_id, 0);
  strip.columns.emplace_back(Fullscren{window});
  return strip;
}

bool LayoutStrip::contains(world::Entity window) const { return index_of(window).has_value(); }

// Searches from the left and gives the first column that holds the window. Absence is an ordinary
// result: contains and the queries below drop the error, while stack, unstack and convert_to_tabs
// pass it on.
Result<std::size_t> LayoutStrip::index_of(world::Entity window) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].contains(window)) return i;
  }
  return fail(Error::not_found(fmt::format("{}: can not find window {} in the current pane.",
                                           "drovik::ecs::layout::LayoutStrip::index_of", window)));
}

Result<Column> LayoutStrip::get(std::size_t index) const {
  if (index >= columns.size()) {
    return fail(
        Error::invalid_input(fmt::format("{}: {} out of bounds", "drovik::ecs::layout::LayoutStrip::get", index)));
  }
  // Hands out a copy, so changing it leaves the strip as it was.
  return columns[index];
}

Result<Column> LayoutStrip::first() const {
  if (columns.empty()) {
    return fail(
        Error::not_found(fmt::format("{}: can not find first element.", "drovik::ecs::layout::LayoutStrip::first")));
  }
  return columns.front();
}

Result<Column> LayoutStrip::last() const {
  if (columns.empty()) {
    return fail(
        Error::not_found(fmt::format("{}: can not find last element.", "drovik::ecs::layout::LayoutStrip::last")));
  }
  return columns.back();
}

std::vector<world::Entity> LayoutStrip::all_columns() const {
  std::vector<world::Entity> out;
  out.reserve(columns.size());
  for (const Column& column : columns) {
    // A column without a top window is left out, so a position in this list need not be the
    // column's index.
    if (auto top = column.top()) out.push_back(*top);
  }
  return out;
}

std::vector<world::Entity> LayoutStrip::all_windows() const {
  std::vector<world::Entity> out;
  // Only a lower estimate: stacks and tab groups hold more than one window per column, and the
  // list then grows.
  out.reserve(columns.size());
  for (const Column& column : columns) {
    for (world::Entity e : column.windows()) out.push_back(e);
  }
  return out;
}

// Asks what kind of group holds the window, not how large it is, so a tab group of one window
// counts here but not in tab_group. In a stack only the window's own row decides.
bool LayoutStrip::tabbed(world::Entity window) const {
  auto index = index_of(window);
  if (!index) return false;
  const Column& column = columns[*index];
  if (std::holds_alternative<Tabs>(column)) return true;
  if (const auto* stack = std::get_if<Stack>(&column)) {
    for (const StackItem& row : stack->rows) {
      if (row.contains(window)) return std::holds_alternative<Tabs>(row);
    }
  }
  return false;
}

std::optional<std::vector<world::Entity>> LayoutStrip::tab_group(world::Entity window) const {
  auto group_of = [&](const Tabs& tabs) -> const Tabs* {
    // A group needs at least two members to be reported. The pointer avoids copying until a group
    // is found; the caller then gets its own copy of the list.
    return tabs.windows.size() >= 2 && holds_window(tabs.windows, window) ? &tabs : nullptr;
  };
  for (const Column& column : columns) {
    if (const auto* tabs = std::get_if<Tabs>(&column)) {
      if (const Tabs* group = group_of(*tabs)) return group->windows;
    } else if (const auto* stack = std::get_if<Stack>(&column)) {
      for (const StackItem& row : stack->rows) {
        const auto* row_tabs = std::get_if<Tabs>(&row);
        if (const Tabs* group = row_tabs ? group_of(*row_tabs) : nullptr) return group->windows;
      }
    }
  }
  return std::nullopt;
}

std::optional<world::Entity> LayoutStrip::left_neighbour(world::Entity window) const { return neighbour(window, true); }

std::optional<world::Entity> LayoutStrip::right_neighbour(world::Entity window) const {
  return neighbour(window, false);
}

std::optional<world::Entity> LayoutStrip::neighbour(world::Entity window, bool left) const {
  auto index = index_of(window);
  if (!index) return std::nullopt;
  const std::size_t i = *index;
  // The strip does not wrap: the first column has no left neighbour and the last no right one.
  if (left ? i == 0 : i + 1 >= columns.size()) return std::nullopt;

  // Stays 0 for a window outside a stack, so stepping from such a column into a stack lands on its
  // top row.
  std::size_t row = 0;
  if (const auto* stack = std::get_if<Stack>(&columns[i])) {
    while (row < stack->rows.size() && !stack->rows[row].contains(window)) ++row;
  }
  const Column& next = columns[left ? i - 1 : i + 1];
  if (const auto* stack = std::get_if<Stack>(&next)) {
    if (stack->rows.empty()) return std::nullopt;
    // Keeps to the same row where it can, else takes the lowest: from row 2 into a stack of two
    // rows, min(2, 1) gives row 1. The check for empty rows above keeps the subtraction from
    // wrapping.
    return stack->rows[std::min(row, stack->rows.size() - 1)].first();
  }
  return next.top();
}

// One marked window is enough, whichever row it is in. A mark left on a window that has gone its
// own way would turn the next stack it joins into a tabbed one, so remove and unstack clear marks
// when a stack breaks up.
bool LayoutStrip::is_tabbed_stack(const Stack& stack) const {
  if (tabbed_stacks.empty()) return false;
  for (const StackItem& row : stack.rows) {
    for (world::Entity e : row.window_iter()) {
      if (tabbed_stacks.contains(e)) return true;
    }
  }
  return false;
}

// ---- Edits

void LayoutStrip::append(world::Entity window) {
  // Keeps a window from standing in two columns, since index_of would only ever find the first.
  if (contains(window)) return;
  columns.emplace_back(Single{window});
}

void LayoutStrip::remove(world::Entity window) {
  auto index = index_of(window);
  if (!index) return;
  const auto at = columns.begin() + static_cast<std::ptrdiff_t>(*index);

  // The visit works out what the column becomes without the window; none means that nothing is
  // left of it. The strip itself is changed only after the visit.
  std::optional<Column> rebuilt = std::visit(Overloaded{
                                                 [](Single&) -> std::optional<Column> { return std::nullopt; },
                                                 [](Fullscren&) -> std::optional<Column> { return std::nullopt; },
                                                 [&](Tabs& tabs) -> std::optional<Column> {
                                                   erase_all(tabs.windows, window);
                                                   if (tabs.windows.size() >= 2) return Column(std::move(tabs));
                                                   // A tab column of two that loses one becomes a
                                                   // single column, whereas a tab row inside a stack
                                                   // stays a tab row with one window.
                                                   if (tabs.windows.size() == 1)
                                                     return Column(Single{tabs.windows.front()});
                                                   return std::nullopt;
                                                 },
                                                 [&](Stack& stack) -> std::optional<Column> {
                                                   // Only this window's mark goes. The stack stays
                                                   // tabbed as long as another of its windows is
                                                   // marked.
                                                   tabbed_stacks.erase(window);
                                                   for (StackItem& row : stack.rows) {
                                                     if (auto* tabs = std::get_if<Tabs>(&row))
                                                       erase_all(tabs->windows, window);
                                                   }
                                                   // The loop above has already taken the window out of
                                                   // tab rows, so this drops the rows that emptied and
                                                   // the single row of the window itself.
                                                   std::erase_if(stack.rows, [&](const StackItem& row) {
                                                     if (const auto* single = std::get_if<Single>(&row))
                                                       return single->window == window;
                                                     return std::get<Tabs>(row).windows.empty();
                                                   });
                                                   // With two or more rows it is still a stack. A last
                                                   // row becomes a column of its own, and its marks are
                                                   // cleared first, while its windows can still be read
                                                   // from it.
                                                   if (stack.rows.size() >= 2) return Column(std::move(stack));
                                                   if (stack.rows.empty()) return std::nullopt;
                                                   for (world::Entity e : stack.rows.front().window_iter())
                                                     tabbed_stacks.erase(e);
                                                   return column_of(std::move(stack.rows.front()));
                                                 },
                                             },
                                             static_cast<Column::variant&>(*at));

  if (rebuilt)
    *at = std::move(*rebuilt);
  else
    columns.erase(at);
}

Result<void> LayoutStrip::stack(world::Entity window) {
  auto index = index_of(window);
  if (!index) return fail(index.error());
  const std::size_t i = *index;
  // The leftmost column has nothing to join, which counts as success and changes nothing.
  if (i == 0) return {};
  // A full-screen column takes no part in stacking.
  if (std::holds_alternative<Fullscren>(columns[i]) || std::holds_alternative<Fullscren>(columns[i - 1])) return {};

  std::vector<StackItem> moved = rows_of(std::move(columns[i]));
  // Has to be asked before the left column's rows are moved out below. The newcomers are marked
  // too, so that the stack stays tabbed if the windows marked earlier leave: when c and d join a
  // marked {a, b} and a and b then go, {c, d} is still tabbed.
  if (const auto* kept_stack = std::get_if<Stack>(&columns[i - 1]); kept_stack && is_tabbed_stack(*kept_stack)) {
    for (world::Entity e : collect_stack_windows(moved)) tabbed_stacks.insert(e);
  }
  std::vector<StackItem> rows = rows_of(std::move(columns[i - 1]));
  // The moved rows go below those already there: {a, b} joined by {c} becomes {a, b, c}. A tab
  // group moves as one row.
  rows.insert(rows.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
  // Both columns have been emptied by now. The left one is overwritten with the joined stack
  // before the right one is erased, so no hollow column remains.
  columns[i - 1] = Stack{std::move(rows)};
  columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(i));
  return {};
}

Result<void> LayoutStrip::unstack(world::Entity window) {
  auto index = index_of(window);
  if (!index) return fail(index.error());
  const std::size_t i = *index;
  auto* stack = std::get_if<Stack>(&columns[i]);
  // A window that is not in a stack is left alone, and the call succeeds.
  if (!stack) return {};
  auto row =
      std::find_if(stack->rows.begin(), stack->rows.end(), [&](const StackItem& r) { return r.contains(window); });
  // index_of has already found the window in this column, so this guards the dereference below.
  if (row == stack->rows.end()) return fail(Error::not_found(fmt::format("Entity {} not in stack", window)));

  // The whole row leaves, so windows tabbed together stay together. It is moved out first because
  // the erase destroys its place and shifts the rows below.
  StackItem taken = std::move(*row);
  stack->rows.erase(row);
  for (world::Entity e : taken.window_iter()) tabbed_stacks.erase(e);
  Column taken_column = column_of(std::move(taken));

  const auto at = columns.begin() + static_cast<std::ptrdiff_t>(i);
  // A stack of one row has nothing left to keep, so the row takes over the column's place.
  if (stack->rows.empty()) {
    *at = std::move(taken_column);
    return {};
  }
  // One remaining row is no longer a stack: it becomes a plain column and loses its marks.
  if (stack->rows.size() == 1) {
    for (world::Entity e : stack->rows.front().window_iter()) tabbed_stacks.erase(e);
    *at = column_of(std::move(stack->rows.front()));
  }
  // The freed row lands just right of its old column: taking b out of {a, b, c} gives the stack
  // {a, c}, then b. The insert may move the columns, so the stack pointer must not be used after
  // it.
  columns.insert(at + 1, std::move(taken_column));
  return {};
}

Result<void> LayoutStrip::convert_to_tabs(world::Entity leader, world::Entity window) {
  // The leader is looked for before the window leaves its place, so that a failed call never
  // takes a window out of every strip.
  if (auto found = index_of(leader); !found) return fail(found.error());
  // Going on would remove the leader itself. Since the leader was looked up first, one that is not
  // in the strip is still an error.
  if (leader == window) return {};

  // Does nothing for a window that is not in this strip, so a new window can join a group
  // directly.
  remove(window);
  // Removing another window never removes the leader, but its column may have moved left.
  auto index = index_of(leader);
  if (!index) return fail(index.error());
  Column& column = columns[*index];

  // The front place makes the new tab the one that top gives for a tab column.
  auto to_front = [&](std::vector<world::Entity>& tabs) {
    if (!holds_window(tabs, window)) tabs.insert(tabs.begin(), window);
  };
  std::visit(Overloaded{
                 [&](Tabs& tabs) { to_front(tabs.windows); },
                 [&](Stack& stack) {
                   // Only the leader's row turns into tabs or gains one; the rows around it keep
                   // their places.
                   for (StackItem& row : stack.rows) {
                     if (!row.contains(leader)) continue;
                     if (auto* tabs = std::get_if<Tabs>(&row))
                       to_front(tabs->windows);
                     else
                       row = Tabs{{window, leader}};
                     break;
                   }
                 },
                 [&](Single&) {
                   column = Tabs{{window, leader}};
                 },
                 [&](Fullscren&) {
                   // The column gives up its full-screen kind and becomes an ordinary tab column.
                   column = Tabs{{window, leader}};
                 },
             },
             static_cast<Column::variant&>(column));
  return {};
}

void LayoutStrip::append_tab_group(const std::vector<world::Entity>& windows) {
  const std::vector<world::Entity> members = dedup_entities(windows);
  if (members.empty()) return;
  std::size_t target = columns.size();
  for (world::Entity e : members) {
    // Aims for the leftmost column that holds a member, or the end when none does. No column left
    // of it holds a member, so the removals that follow erase nothing before it and the index
    // stays right.
    if (auto index = index_of(e)) target = std::min(target, *index);
  }
  insert_tab_group_at(target, members);
}

void LayoutStrip::insert_tab_group_at(std::size_t index, const std::vector<world::Entity>& windows) {
  // A copy, so the list stays intact even if the caller passed one that belongs to this strip and
  // the removals below change it.
  std::vector<world::Entity> members = dedup_entities(windows);
  if (members.empty()) return;
  for (world::Entity e : members) remove(e);
  // The index counts the columns that remain once the members are out, and is cut to the end. With
  // columns a, b and c, index 2 and the group {a, c}, only b remains, min(2, 1) gives 1, and the
  // result is b, then the tabs.
  const auto at = columns.begin() + static_cast<std::ptrdiff_t>(std::min(index, columns.size()));
  // A group of one goes in as a single column, not as a tab group.
  if (members.size() == 1)
    columns.insert(at, Single{members.front()});
  else
    columns.insert(at, Tabs{std::move(members)});
}

void LayoutStrip::append_strip(LayoutStrip& other) {
  // Joining a strip with itself would empty it.
  if (&other == this) return;
  // The other strip's columns follow this strip's own in their order. The two must share no
  // window, because duplicates are not looked for here.
  columns.insert(columns.end(), std::make_move_iterator(other.columns.begin()),
                 std::make_move_iterator(other.columns.end()));
  // Moving from the columns leaves hollow ones behind, so they have to be cleared.
  other.columns.clear();
  // The marks travel with the columns; without them the other strip's tabbed stacks would turn
  // into ordinary ones.
  tabbed_stacks.insert(other.tabbed_stacks.begin(), other.tabbed_stacks.end());
  other.tabbed_stacks.clear();
}

bool strip_has_changed_window(const LayoutStrip& strip, const std::unordered_set<world::Entity>& changed) {
  if (changed.empty()) return false;
  for (const Column& column : strip.columns) {
    for (world::Entity e : column.windows()) {
      if (changed.contains(e)) return true;
    }
  }
  return false;
}

// ---- Text forms

void debug_fmt(util::DebugWriter& w, const Single& single) { w.debug_tuple("Single").field(single.window).finish(); }

void debug_fmt(util::DebugWriter& w, const Tabs& tabs) { w.debug_tuple("Tabs").field(tabs.windows).finish(); }

void debug_fmt(util::DebugWriter& w, const Fullscren& fullscreen) {
  w.debug_tuple("Fullscren").field(fullscreen.window).finish();
}

void debug_fmt(util::DebugWriter& w, const Stack& stack) { w.debug_tuple("Stack").field(stack.rows).finish(); }

void debug_fmt(util::DebugWriter& w, const StackItem& item) {
  // A row prints as the part it holds, with no name of its own around it; a column below does the
  // same.
  std::visit([&](const auto& part) { debug_fmt(w, part); }, static_cast<const StackItem::variant&>(item));
}

void debug_fmt(util::DebugWriter& w, const Column& column) {
  std::visit([&](const auto& part) { debug_fmt(w, part); }, static_cast<const Column::variant&>(column));
}

void debug_fmt(util::DebugWriter& w, const LayoutStrip& strip) {
  w.debug_struct("LayoutStrip")
      .field("id", strip.id)
      .field("virtual_index", strip.virtual_index)
      .field("columns", ColumnsForm{strip.columns})
      .field("tabbed_stacks", EntitySetForm{strip.tabbed_stacks})
      .finish();
}

// Gives only the columns, in brackets and separated by commas, without the strip's id or marks. An
// empty strip gives [].
std::string display_text(const LayoutStrip& strip) {
  std::string out = "[";
  for (std::size_t i = 0; i < strip.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += util::debug_string(strip.columns[i]);
  }
  out += "]";
  return out;
}

}  // namespace drovik::ecs::layout
