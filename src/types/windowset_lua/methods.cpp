// Every method checks its receiver and converts its arguments before it reads anything; the values
// it answers with are built where a Lua error is caught, so a failed allocation leaves nothing
// half made on the script's side.

#include "types/windowset_lua/methods.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lua_runtime/call.h"
#include "types/windowset_lua/tables.h"
#include "types/windowset_lua/windowset_lua.h"
#include "util/numbers.h"

namespace drovik::types::windowset_lua {
namespace {

using lua::runtime::LuaError;
using lua::runtime::LuaResult;
using windowset::ColumnSet;
using windowset::DisplaySet;
using windowset::Frame;
using windowset::LayoutOp;
using windowset::WindowRec;
using windowset::WindowSet;
using windowset::WorkspaceSet;

// One method call: the state, the qualified name its errors carry, and the receiver.
struct Call {
  lua_State* L;
  std::string_view method;
  const WindowSet& set;
  // Set by a method that leaves an error value of the script's own on top, to be raised as it is.
  bool& raise_value;
};

// --- Arguments. Positions count the receiver as 1.

std::string describe(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNONE ? "no value" : luaL_typename(L, index);
}

LuaError argument_error(const Call& c, int position, std::string_view expected, std::string_view got) {
  return LuaError::runtime(fmt::format("{}: argument #{} must be {}, got {}", c.method, position, expected, got));
}

// A number, or a string that reads as one.
std::optional<double> number_at(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, index) != 0)) return lua_tonumber(L, index);
  return std::nullopt;
}

// A whole number of type I, the fraction cut toward zero. The range is checked on the double, so
// that NaN, the infinities and values outside I never reach a conversion.
template <class I>
LuaResult<I> integer_arg(const Call& c, int position, std::string_view expected) {
  const std::optional<double> number = number_at(c.L, position);
  if (!number) return std::unexpected(argument_error(c, position, expected, describe(c.L, position)));
  const double whole = std::trunc(*number);
  constexpr auto min = static_cast<double>(std::numeric_limits<I>::min());
  constexpr auto max = static_cast<double>(std::numeric_limits<I>::max());
  if (!(whole >= min && whole <= max))
    return std::unexpected(argument_error(c, position, expected, std::isnan(*number) ? "nan" : fmt::format("{}", *number)));
  return static_cast<I>(whole);
}

LuaResult<std::int32_t> window_arg(const Call& c, int position) {
  return integer_arg<std::int32_t>(c, position, "a window id (a 32-bit integer)");
}

LuaResult<std::uint32_t> workspace_arg(const Call& c, int position) {
  return integer_arg<std::uint32_t>(c, position, "a workspace number (an unsigned 32-bit integer)");
}

LuaResult<double> number_arg(const Call& c, int position) {
  if (const std::optional<double> number = number_at(c.L, position)) return *number;
  return std::unexpected(argument_error(c, position, "a number", describe(c.L, position)));
}

bool absent(lua_State* L, int index) { return lua_type(L, index) <= LUA_TNIL; }

// --- Walks.

// Calls visit on the workspace's windows in its window order (columns left to right, each top to
// bottom, then the floating ones) while it returns true; false when a call stopped the walk.
template <class Visit>
bool each_window_of(const WorkspaceSet& workspace, Visit&& visit) {
  for (const ColumnSet& column : workspace.columns)
    for (const WindowRec& window : column.windows)
      if (!visit(window)) return false;
  for (const WindowRec& window : workspace.floating)
    if (!visit(window)) return false;
  return true;
}

// The same over every window of the set, displays and their workspaces in list order.
template <class Visit>
void each_window(const WindowSet& set, Visit&& visit) {
  for (const DisplaySet& display : set.displays)
    for (const WorkspaceSet& workspace : display.workspaces)
      if (!each_window_of(workspace, visit)) return;
}

bool holds(const WorkspaceSet& workspace, std::int32_t id) {
  return !each_window_of(workspace, [id](const WindowRec& w) { return w.id != id; });
}

// The first display marked active, else the first display.
const DisplaySet* current_display(const WindowSet& set) {
  const auto active = std::ranges::find_if(set.displays, &DisplaySet::active);
  if (active != set.displays.end()) return active;
  return set.displays.empty() ? nullptr : set.displays.begin();
}

const WorkspaceSet* current_workspace(const WindowSet& set) {
  const DisplaySet* display = current_display(set);
  if (display == nullptr) return nullptr;
  const auto active = std::ranges::find_if(display->workspaces, &WorkspaceSet::active);
  return active != display->workspaces.end() ? active : nullptr;
}

const WorkspaceSet* workspace_numbered(const WindowSet& set, std::uint32_t number) {
  for (const DisplaySet& display : set.displays)
    for (const WorkspaceSet& workspace : display.workspaces)
      if (workspace.number == number) return &workspace;
  return nullptr;
}

// The first display with a workspace that holds the window, in a column or floating.
const DisplaySet* display_holding(const WindowSet& set, std::int32_t id) {
  for (const DisplaySet& display : set.displays)
    if (std::ranges::any_of(display.workspaces, [id](const WorkspaceSet& w) { return holds(w, id); })) return &display;
  return nullptr;
}

// --- Answers.

template <class T>
int push_optional(lua_State* L, const std::optional<T>& value) {
  if (value) lua_pushnumber(L, static_cast<lua_Number>(*value));
  else lua_pushnil(L);
  return 1;
}

// Pushes the one value that build(S) leaves, built where a Lua error is caught.
template <class Build>
LuaResult<int> answer(lua_State* L, Build&& build) {
  if (auto made = lua::runtime::push_protected(L, build); !made) return std::unexpected(made.error());
  return 1;
}

LuaResult<int> answer_windows(lua_State* L, const WorkspaceSet* workspace) {
  return answer(L, [&](lua_State* S) {
    lua_newtable(S);
    int n = 0;
    if (workspace != nullptr) each_window_of(*workspace, [&](const WindowRec& w) {
      push_window_table(S, w);
      lua_rawseti(S, -2, ++n);
      return true;
    });
  });
}

LuaResult<int> answer_set(lua_State* L, WindowSet set) {
  if (auto made = create(L, std::move(set)); !made) return std::unexpected(made.error());
  return 1;
}

// --- Queries.

LuaResult<int> focused(const Call& c) { return push_optional(c.L, c.set.focused); }

LuaResult<int> windows(const Call& c) {
  return answer(c.L, [&](lua_State* S) {
    lua_newtable(S);
    int n = 0;
    each_window(c.set, [&](const WindowRec& w) {
      push_window_table(S, w);
      lua_rawseti(S, -2, ++n);
      return true;
    });
  });
}

LuaResult<int> window(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  const WindowRec* found = c.set.window(*id);
  if (found == nullptr) {
    lua_pushnil(c.L);
    return 1;
  }
  return answer(c.L, [&](lua_State* S) { push_window_table(S, *found); });
}

LuaResult<int> current(const Call& c) {
  const WorkspaceSet* workspace = current_workspace(c.set);
  return push_optional(c.L, workspace != nullptr ? std::optional(workspace->number) : std::nullopt);
}

LuaResult<int> workspaces(const Call& c) {
  return answer(c.L, [&](lua_State* S) {
    lua_newtable(S);
    int n = 0;
    for (const DisplaySet& display : c.set.displays)
      for (const WorkspaceSet& workspace : display.workspaces) {
        lua_pushnumber(S, static_cast<lua_Number>(workspace.number));
        lua_rawseti(S, -2, ++n);
      }
  });
}

LuaResult<int> workspace_windows(const Call& c) {
  auto number = workspace_arg(c, 2);
  if (!number) return std::unexpected(number.error());
  return answer_windows(c.L, workspace_numbered(c.set, *number));
}

LuaResult<int> columns(const Call& c) {
  const WorkspaceSet* workspace = nullptr;
  if (absent(c.L, 2)) {
    workspace = current_workspace(c.set);
  } else {
    auto number = workspace_arg(c, 2);
    if (!number) return std::unexpected(number.error());
    workspace = workspace_numbered(c.set, *number);
  }
  return answer(c.L, [&](lua_State* S) {
    lua_newtable(S);
    if (workspace == nullptr) return;
    int n = 0;
    for (const ColumnSet& column : workspace->columns) {
      lua_createtable(S, static_cast<int>(column.windows.size()), 0);
      int i = 0;
      for (const WindowRec& w : column.windows) {
        lua_pushnumber(S, static_cast<lua_Number>(w.id));
        lua_rawseti(S, -2, ++i);
      }
      lua_rawseti(S, -2, ++n);
    }
  });
}

LuaResult<int> column_of(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  const std::optional<std::size_t> index = c.set.column_of(*id);
  return push_optional(c.L, index ? std::optional(*index + 1) : std::nullopt);
}

LuaResult<int> workspace_of(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  const WorkspaceSet* workspace = c.set.workspace_of(*id);
  return push_optional(c.L, workspace != nullptr ? std::optional(workspace->number) : std::nullopt);
}

LuaResult<int> display_of(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  const DisplaySet* display = display_holding(c.set, *id);
  if (display == nullptr) {
    lua_pushnil(c.L);
    return 1;
  }
  return answer(c.L, [&](lua_State* S) { push_display_table(S, *display); });
}

template <std::ptrdiff_t Step>
LuaResult<int> neighbour(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  return push_optional(c.L, c.set.neighbour(*id, Step));
}

template <std::ptrdiff_t Step>
LuaResult<int> cycle(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  return push_optional(c.L, c.set.cycle(*id, Step));
}

// Walks the windows in order, handing each one's table to the function at 2, while keep(truth)
// allows: keep gets the function's answer by Lua truth, with the table still on top, and pops the
// table itself. Returns the error of a table that could not be built; when the function raised,
// its error value is left on top and the call is marked to raise it as it is.
template <class Keep>
LuaResult<void> walk_with_function(const Call& c, Keep&& keep) {
  lua_State* L = c.L;
  // The function could run the receiver's finaliser by hand; the walk keeps its own handles.
  const WindowSet walked = c.set;
  std::optional<LuaError> failed;
  each_window(walked, [&](const WindowRec& w) {
    if (auto made = lua::runtime::push_protected(L, [&](lua_State* S) { push_window_table(S, w); }); !made) {
      failed = made.error();
      return false;
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -2);
    if (!lua::runtime::call_keeping_error(L, 1, 1)) {
      lua_remove(L, -2);
      c.raise_value = true;
      return false;
    }
    const bool truth = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return keep(truth, failed);
  });
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

LuaResult<int> find(const Call& c) {
  lua_State* L = c.L;
  if (lua_type(L, 2) != LUA_TFUNCTION) return std::unexpected(argument_error(c, 2, "a function", describe(L, 2)));
  lua_settop(L, 2);
  bool found = false;
  auto walked = walk_with_function(c, [&](bool truth, std::optional<LuaError>&) {
    if (truth) {
      found = true;
      return false;
    }
    lua_pop(L, 1);
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  if (!found && !c.raise_value) lua_pushnil(L);
  return 1;
}

LuaResult<int> filter(const Call& c) {
  lua_State* L = c.L;
  if (lua_type(L, 2) != LUA_TFUNCTION) return std::unexpected(argument_error(c, 2, "a function", describe(L, 2)));
  lua_settop(L, 2);
  if (auto made = lua::runtime::push_protected(L, [](lua_State* S) { lua_newtable(S); }); !made)
    return std::unexpected(made.error());
  int n = 0;
  auto walked = walk_with_function(c, [&](bool truth, std::optional<LuaError>& failed) {
    if (!truth) {
      lua_pop(L, 1);
      return true;
    }
    // The gathered tables and this one go to the protected frame, which appends the one to the
    // others; the gathered tables stay at 3 here.
    lua_pushvalue(L, 3);
    lua_insert(L, -2);
    const int at = ++n;
    if (auto added = lua::runtime::protect(L, 2, [at](lua_State* S) { lua_rawseti(S, 1, at); }); !added) {
      failed = added.error();
      return false;
    }
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return 1;
}

// --- Edits.

template <auto Edit, auto... Constants>
LuaResult<int> edit_window(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  return answer_set(c.L, (c.set.*Edit)(*id, Constants...));
}

template <auto Edit, auto... Constants>
LuaResult<int> edit_pair(const Call& c) {
  auto a = window_arg(c, 2);
  if (!a) return std::unexpected(a.error());
  auto b = window_arg(c, 3);
  if (!b) return std::unexpected(b.error());
  return answer_set(c.L, (c.set.*Edit)(*a, *b, Constants...));
}

LuaResult<int> shift(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  auto workspace = workspace_arg(c, 3);
  if (!workspace) return std::unexpected(workspace.error());
  return answer_set(c.L, c.set.shift_following(*id, *workspace, lua_toboolean(c.L, 4) != 0));
}

LuaResult<int> view(const Call& c) {
  auto workspace = workspace_arg(c, 2);
  if (!workspace) return std::unexpected(workspace.error());
  return answer_set(c.L, c.set.view(*workspace));
}

LuaResult<int> width(const Call& c) {
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  auto ratio = number_arg(c, 3);
  if (!ratio) return std::unexpected(ratio.error());
  return answer_set(c.L, c.set.width(*id, *ratio));
}

// A fraction of a display extent in whole pixels. A product that is not finite gives 0 rather
// than the bound it would saturate to.
std::int32_t pixels(double fraction, std::int32_t extent) {
  const double product = fraction * extent;
  if (!std::isfinite(product)) return 0;
  return util::saturating_round<std::int32_t>(product);
}

// Origin plus offset, held to the 32-bit range instead of wrapping.
std::int32_t shifted(std::int32_t origin, std::int32_t offset) {
  const std::int64_t sum = std::int64_t{origin} + offset;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

LuaResult<int> float_window(const Call& c) {
  lua_State* L = c.L;
  auto id = window_arg(c, 2);
  if (!id) return std::unexpected(id.error());
  if (absent(L, 3)) return answer_set(L, c.set.set_floating(*id, true));
  if (lua_type(L, 3) != LUA_TTABLE) return std::unexpected(argument_error(c, 3, "a frame table or nil", describe(L, 3)));
  // The table's index metamethod could run the receiver's finaliser by hand: keep its handles.
  const WindowSet receiver = c.set;

  // Read as ordinary lookups, which may run the table's index metamethod.
  static constexpr std::array<const char*, 4> keys = {"x", "y", "width", "height"};
  std::array<double, 4> fractions = {0.0, 0.0, 1.0, 1.0};
  int bad_key = -1;
  int bad_type = LUA_TNIL;
  lua_pushvalue(L, 3);
  auto read = lua::runtime::protect(L, 1, [&](lua_State* S) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      lua_getfield(S, 1, keys[k]);
      if (const std::optional<double> number = number_at(S, -1)) {
        fractions[k] = *number;
      } else if (lua_type(S, -1) != LUA_TNIL) {
        bad_key = static_cast<int>(k);
        bad_type = lua_type(S, -1);
        return;
      }
      lua_pop(S, 1);
    }
  });
  if (!read) return std::unexpected(read.error());
  if (bad_key >= 0)
    return std::unexpected(LuaError::runtime(fmt::format("{}: argument #3: field '{}' must be a number or nil, got {}",
                                                         c.method, keys[static_cast<std::size_t>(bad_key)],
                                                         lua_typename(L, bad_type))));

  // The display is chosen before the window moves.
  const DisplaySet* display = display_holding(receiver, *id);
  if (display == nullptr) display = current_display(receiver);
  if (display == nullptr) return answer_set(L, receiver.set_floating(*id, true));
  const Frame& screen = display->frame;
  const Frame frame{shifted(screen.x, pixels(fractions[0], screen.width)),
                    shifted(screen.y, pixels(fractions[1], screen.height)),
                    std::max(pixels(fractions[2], screen.width), 1), std::max(pixels(fractions[3], screen.height), 1)};
  WindowSet result = receiver.set_floating(*id, true).recording(LayoutOp::SetFrame{*id, frame});
  windowset::set_frame(result.displays, *id, frame);
  return answer_set(L, std::move(result));
}

// --- The method table.

using Body = LuaResult<int> (*)(const Call&);

struct Method {
  std::string_view name;
  std::string_view qualified;
  Body body;
};

constexpr std::array kMethods = {
    Method{"focused", "WindowSet.focused", focused},
    Method{"windows", "WindowSet.windows", windows},
    Method{"window", "WindowSet.window", window},
    Method{"current", "WindowSet.current", current},
    Method{"workspaces", "WindowSet.workspaces", workspaces},
    Method{"workspace_windows", "WindowSet.workspace_windows", workspace_windows},
    Method{"columns", "WindowSet.columns", columns},
    Method{"column_of", "WindowSet.column_of", column_of},
    Method{"workspace_of", "WindowSet.workspace_of", workspace_of},
    Method{"display_of", "WindowSet.display_of", display_of},
    Method{"east", "WindowSet.east", neighbour<1>},
    Method{"west", "WindowSet.west", neighbour<-1>},
    Method{"next", "WindowSet.next", cycle<1>},
    Method{"prev", "WindowSet.prev", cycle<-1>},
    Method{"find", "WindowSet.find", find},
    Method{"filter", "WindowSet.filter", filter},
    Method{"focus", "WindowSet.focus", edit_window<&WindowSet::focus>},
    Method{"swap", "WindowSet.swap", edit_pair<&WindowSet::swap>},
    Method{"shift", "WindowSet.shift", shift},
    Method{"view", "WindowSet.view", view},
    Method{"float", "WindowSet.float", float_window},
    Method{"sink", "WindowSet.sink", edit_window<&WindowSet::set_floating, false>},
    Method{"manage", "WindowSet.manage", edit_window<&WindowSet::set_managed, true>},
    Method{"unmanage", "WindowSet.unmanage", edit_window<&WindowSet::set_managed, false>},
    Method{"width", "WindowSet.width", width},
    Method{"stack", "WindowSet.stack", edit_pair<&WindowSet::stack_as, false>},
    Method{"tab", "WindowSet.tab", edit_pair<&WindowSet::stack_as, true>},
    Method{"unstack", "WindowSet.unstack", edit_window<&WindowSet::unstack>},
};

template <std::size_t I>
int invoke(lua_State* L) {
  bool raise_value = false;
  const int results = lua::runtime::cpp_function(L, [&](lua_State* S) -> LuaResult<int> {
    const WindowSet* set = borrow(S, 1);
    if (set == nullptr)
      return std::unexpected(LuaError::runtime(fmt::format(
          "{}: argument #1 (self) must be a WindowSet (call the method with a colon), got {}", kMethods[I].qualified,
          describe(S, 1))));
    return kMethods[I].body(Call{S, kMethods[I].qualified, *set, raise_value});
  });
  // Raised here, with nothing of the body left on this frame.
  if (raise_value) return lua_error(L);
  return results;
}

template <std::size_t... I>
constexpr std::array<lua_CFunction, sizeof...(I)> callbacks(std::index_sequence<I...>) {
  return {&invoke<I>...};
}

constexpr auto kCallbacks = callbacks(std::make_index_sequence<kMethods.size()>());

}  // namespace

void push_methods(lua_State* L) {
  lua_createtable(L, 0, static_cast<int>(kMethods.size()));
  for (std::size_t i = 0; i < kMethods.size(); ++i) {
    lua_pushlstring(L, kMethods[i].name.data(), kMethods[i].name.size());
    lua_pushcfunction(L, kCallbacks[i]);
    lua_rawset(L, -3);
  }
}

}  // namespace drovik::types::windowset_lua
