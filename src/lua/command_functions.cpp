/*
 * Builds the Lua functions through which a script issues commands, and turns their arguments into
 * command values. Each function is a closure that carries the sink; a verb also carries a finished
 * command, while the others read their arguments on every call. All of them end in send(), which
 * is reached only once the command is complete, so a bad argument never leaves a partial command
 * in the sink. Errors travel as LuaResult values up to runtime::cpp_function. Text and argv tables
 * share one parser, while tables without array elements go to the command reader.
 */
#include "lua/command_functions.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/reading.h"
#include "lua/operation.h"
#include "lua/readers.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"
#include "types/argv/argv.h"
#include "util/float_text.h"
#include "util/unicode.h"

namespace drovik::lua::shared {
namespace {

namespace reading = config::reading;
namespace cmd = types::commands;
using runtime::LuaError;
using runtime::LuaResult;
using Window = cmd::Command::Window;
using Op = cmd::Operation;

// `direction` and `number` use the same reader, so either field may yield any kind of target that
// read_direction accepts. They differ only in precedence, which target() decides.
constexpr auto kOpts = reading::closed(reading::record<Opts>(
    "Opts", reading::field<&Opts::direction, readers::read_direction>("direction"),
    reading::field<&Opts::number, readers::read_direction>("number"),
    reading::field<&Opts::follow, reading::read_flag>("follow")));

constexpr auto kResizeOpts = reading::closed(
    reading::record<ResizeOpts>("ResizeOpts", reading::field<&ResizeOpts::direction, readers::read_resize_direction>("direction")));

// Binds the field list, which leaves the one-argument reader that readers::from_lua is given.
config::ReadResult<Opts> read_opts_table(const config::SourceValue& value) { return reading::read_record(value, kOpts); }

config::ReadResult<ResizeOpts> read_resize_opts_table(const config::SourceValue& value) {
  return reading::read_record(value, kResizeOpts);
}

// A missing argument and an explicit nil have different type codes; both count here, so f() and
// f(nil) behave alike.
bool is_absent(lua_State* L, int index) { return lua_type(L, index) == LUA_TNONE || lua_type(L, index) == LUA_TNIL; }

std::string_view type_name_at(lua_State* L, int index) { return runtime::type_name(runtime::type_of(L, index)); }

LuaResult<cmd::Command> parse_words(const std::vector<std::string>& words) {
  auto command = types::argv::parse_command(words);
  if (!command) return std::unexpected(LuaError::runtime(std::move(command.error().message)));
  return std::move(*command);
}

// The text of a string argument, which must be UTF-8.
LuaResult<std::string> utf8_text(lua_State* L, int index, std::string_view what) {
  // The bytes are copied out, so the caller may pop the value afterwards, as argv_words does.
  const runtime::LuaString text = runtime::string_at(L, index);
  if (!text.utf8) return std::unexpected(LuaError::runtime(fmt::format("{} is not valid UTF-8", what)));
  return std::string(text.bytes);
}

// The words of an argument vector: elements 1, 2, ... up to the first nil.
LuaResult<std::vector<std::string>> argv_words(lua_State* L, int table) {
  std::vector<std::string> words;
  // Raw access ignores metamethods, and a gap ends the list: { "a", "b", nil, "d" } gives two
  // words.
  for (int position = 1;; ++position) {
    lua_rawgeti(L, table, position);
    const int type = lua_type(L, -1);
    if (type == LUA_TNIL) {
      lua_pop(L, 1);
      return words;
    }
    LuaResult<std::string> word;
    // The type code is compared because lua_isstring would also accept numbers, which need their
    // own formatting below.
    if (type == LUA_TSTRING) {
      word = utf8_text(L, -1, "a command argument");
    } else if (type == LUA_TNUMBER) {
      const double number = lua_tonumber(L, -1);
      // A whole number is written as an integer, so 3 becomes the word "3"; other numbers go
      // through float_plain.
      const auto whole = runtime::integer_of(number);
      word = whole ? fmt::format("{}", *whole) : util::float_plain(number);
    } else {
      word = std::unexpected(
          LuaError::runtime(fmt::format("command arguments must be strings or numbers, got {}", type_name_at(L, -1))));
    }
    // Popping before the error check keeps the stack level on both paths. The word or error text
    // is already built, so nothing refers to the element any more.
    lua_pop(L, 1);
    if (!word) return std::unexpected(std::move(word.error()));
    words.push_back(std::move(*word));
  }
}

// --- The functions ----------------------------------------------------------------------------

// Upvalue 1 of every command function holds the sink.
LuaResult<int> send(lua_State* L, cmd::Command command) {
  // The upvalue index refers to the running closure, so this works only when called from a
  // function that was created with the sink as its first upvalue. A refused push is not a Lua
  // error: the script gets false.
  const CommandSink* sink = Holder<CommandSink>::get(L, lua_upvalueindex(1));
  lua_pushboolean(L, sink->push(std::move(command)) ? 1 : 0);
  return 1;
}

int run_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto command = to_command(S, 1);
    if (!command) return std::unexpected(std::move(command.error()));
    return send(S, std::move(*command));
  });
}

// Upvalue 2 of a verb holds its command.
int verb_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    // Dereferencing passes a copy to send(). The held command must stay intact, because the same
    // verb can be called many times.
    return send(S, *Holder<cmd::Command>::get(S, lua_upvalueindex(2)));
  });
}

// Only an explicit `follow = false` gives Stay; leaving the field out means Follow.
cmd::MoveFocus focus_choice(const Opts& opts) {
  return opts.follow.value_or(true) ? cmd::MoveFocus::Follow : cmd::MoveFocus::Stay;
}

// The target of the options: the direction when given, else the number.
LuaResult<cmd::Direction> target(const Opts& opts, std::string_view function) {
  // With both fields given, `number` is ignored without an error. With neither, as in
  // window.focus(), the call fails with the text below.
  if (opts.direction) return *opts.direction;
  if (opts.number) return *opts.number;
  return std::unexpected(
      LuaError::runtime(fmt::format("{} expects {{ direction = ... }} or {{ number = ... }}", function)));
}

// A numbered target as a row index.
LuaResult<std::uint32_t> row_index(const cmd::Direction& target) {
  // 4294967295 still fits, while 4294967296 is refused; without the check the cast would turn it
  // into 0. Call this only for an Nth target, as both callers do.
  if (target.position() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(LuaError::runtime("workspace number is too large"));
  return static_cast<std::uint32_t>(target.position());
}

// A function of the options and their target; `Name` names it in the error text.
template <const char* Name, LuaResult<cmd::Command> (*Build)(const Opts&, const cmd::Direction&)>
int target_fn(lua_State* L) {
  // The order is options, target, command, send, and each step returns its own error, so the sink
  // sees nothing unless all of them succeed.
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto opts = Opts::read(S, 1);
    if (!opts) return std::unexpected(std::move(opts.error()));
    auto to = target(*opts, Name);
    if (!to) return std::unexpected(std::move(to.error()));
    auto command = Build(*opts, *to);
    if (!command) return std::unexpected(std::move(command.error()));
    return send(S, std::move(*command));
  });
}

// These are named arrays because a string literal cannot be a template argument; target_fn needs
// an object with static storage.
constexpr char kFocusName[] = "window.focus";
constexpr char kSwapName[] = "window.swap";
constexpr char kSelectName[] = "workspace.select";
constexpr char kMoveWindowName[] = "workspace.move_window";

// The options are unnamed but must stay in the signature, which target_fn fixes for every builder.
// A `follow` given to window.focus is therefore read and then has no effect.
LuaResult<cmd::Command> focus_command(const Opts&, const cmd::Direction& to) { return Window{Op::Focus{to}}; }

LuaResult<cmd::Command> swap_command(const Opts&, const cmd::Direction& to) { return Window{Op::Swap{to}}; }

LuaResult<cmd::Command> select_command(const Opts&, const cmd::Direction& to) {
  // The kind of the target decides, not the field it came from: an Nth target becomes
  // VirtualNumber with a checked index, and any other kind becomes Virtual with the direction
  // itself.
  if (to.kind() != cmd::Direction::Nth) return Window{Op::Virtual{to}};
  auto index = row_index(to);
  if (!index) return std::unexpected(std::move(index.error()));
  return Window{Op::VirtualNumber{*index}};
}

LuaResult<cmd::Command> move_window_command(const Opts& opts, const cmd::Direction& to) {
  // Makes the same split as select_command, but both forms also carry the focus choice, so a
  // change to `follow` has to reach the two returns.
  if (to.kind() != cmd::Direction::Nth) return Window{Op::VirtualMove{to, focus_choice(opts)}};
  auto index = row_index(to);
  if (!index) return std::unexpected(std::move(index.error()));
  return Window{Op::VirtualMoveNumber{*index, focus_choice(opts)}};
}

// Only the focus choice of the options is used, but they are read whole.
int next_display_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto opts = Opts::read(S, 1);
    if (!opts) return std::unexpected(std::move(opts.error()));
    return send(S, Window{Op::ToNextDisplay{focus_choice(*opts)}});
  });
}

template <bool Vertical>
int resize_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto opts = ResizeOpts::read(S, 1);
    if (!opts) return std::unexpected(std::move(opts.error()));
    // window.resize() without arguments therefore sends the same operation as window.grow().
    const cmd::ResizeDirection direction = opts->direction.value_or(cmd::ResizeDirection::Grow);
    if constexpr (Vertical) return send(S, Window{Op::ResizeVertical{direction}});
    else return send(S, Window{Op::Resize{direction}});
  });
}

// Pushes a function whose upvalue is the sink.
void push_function(lua_State* L, const std::shared_ptr<CommandSink>& sink, lua_CFunction fn) {
  // The closure takes the pushed holder off the stack, so the net effect is one function on top.
  // Functions made from the same pointer share one sink object.
  Holder<CommandSink>::push(L, sink);
  lua_pushcclosure(L, fn, 1);
}

void set_function(lua_State* L, int table, const char* name, const std::shared_ptr<CommandSink>& sink,
                  lua_CFunction fn) {
  // `table` must be an absolute index, because pushing the function moves the top before the field
  // is set. Setting the field pops the function, which leaves the stack as it was.
  push_function(L, sink, fn);
  lua_setfield(L, table, name);
}

void set_verb(lua_State* L, int table, const char* name, const CommandSink& sink, cmd::Command command) {
  // verb() makes its own copy of the sink, unlike set_function, whose callers pass one shared copy
  // for the whole table.
  verb(L, sink, std::move(command));
  lua_setfield(L, table, name);
}

// Leaves the new table on top of the stack for the caller to store. The first five entries read
// arguments when called; the rest are verbs whose command is fixed here and whose arguments are
// ignored.
void window_table(lua_State* L, const CommandSink& sink) {
  const auto shared = std::make_shared<CommandSink>(sink);
  lua_newtable(L);
  const int table = lua_gettop(L);
  set_function(L, table, "focus", shared, target_fn<kFocusName, focus_command>);
  set_function(L, table, "swap", shared, target_fn<kSwapName, swap_command>);
  set_function(L, table, "resize", shared, resize_fn<false>);
  set_function(L, table, "vertical_resize", shared, resize_fn<true>);
  set_function(L, table, "next_display", shared, next_display_fn);
  set_verb(L, table, "focus_managed", sink, Window{Op::FocusManaged{}});
  set_verb(L, table, "focus_unmanaged", sink, Window{Op::FocusUnmanaged{}});
  set_verb(L, table, "center", sink, Window{Op::Center{}});
  set_verb(L, table, "snap", sink, Window{Op::Snap{}});
  set_verb(L, table, "manage", sink, Window{Op::Manage{}});
  set_verb(L, table, "equalize", sink, Window{Op::Equalize{}});
  set_verb(L, table, "balance", sink, Window{Op::Balance{}});
  // stack and unstack are one operation with opposite flags, as the grow and shrink entries are
  // one operation with opposite directions.
  set_verb(L, table, "stack", sink, Window{Op::Stack{true}});
  set_verb(L, table, "unstack", sink, Window{Op::Stack{false}});
  set_verb(L, table, "full_width", sink, Window{Op::FullWidth{}});
  set_verb(L, table, "grow", sink, Window{Op::Resize{cmd::ResizeDirection::Grow}});
  set_verb(L, table, "shrink", sink, Window{Op::Resize{cmd::ResizeDirection::Shrink}});
  set_verb(L, table, "vertical_grow", sink, Window{Op::ResizeVertical{cmd::ResizeDirection::Grow}});
  set_verb(L, table, "vertical_shrink", sink, Window{Op::ResizeVertical{cmd::ResizeDirection::Shrink}});
  set_verb(L, table, "raise_floating", sink, Window{Op::RaiseFloating{}});
  set_verb(L, table, "toggle_float_layer", sink, Window{Op::ToggleFloatingLayer{}});
}

}  // namespace

// Accepts three shapes: nothing, a table of fields, or a bare value x that is read like {
// direction = x }. Empty options are no error at this point: target() refuses them later, while
// next_display goes on with the default focus choice.
LuaResult<Opts> Opts::read(lua_State* L, int index) {
  if (is_absent(L, index)) return Opts{};
  if (lua_type(L, index) == LUA_TTABLE) return readers::from_lua(L, index, read_opts_table);
  auto direction = readers::from_lua(L, index, readers::read_direction);
  if (!direction) return std::unexpected(std::move(direction.error()));
  return Opts{*direction, std::nullopt, std::nullopt};
}

// Takes the same three shapes as Opts::read. An absent direction stays empty here, and resize_fn
// chooses the default.
LuaResult<ResizeOpts> ResizeOpts::read(lua_State* L, int index) {
  if (is_absent(L, index)) return ResizeOpts{};
  if (lua_type(L, index) == LUA_TTABLE) return readers::from_lua(L, index, read_resize_opts_table);
  auto direction = readers::from_lua(L, index, readers::read_resize_direction);
  if (!direction) return std::unexpected(std::move(direction.error()));
  return ResizeOpts{*direction};
}

LuaResult<cmd::Command> to_command(lua_State* L, int index) {
  // argv_words pushes elements while it reads the table, so a relative index such as -1 would come
  // to mean the element instead of the table.
  index = runtime::absolute_index(L, index);
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      auto text = utf8_text(L, index, "a command");
      if (!text) return std::unexpected(std::move(text.error()));
      const std::vector<std::string> words = util::split_white_space(*text);
      // Reached by "" and by text made of white space alone, so the parser is not called without
      // words from this path.
      if (words.empty()) return std::unexpected(LuaError::runtime("empty command"));
      return parse_words(words);
    }
    case LUA_TTABLE: {
      // Length 0 means there are no array elements, so the table is read by its keys; {} takes
      // this path too. A table with both elements and keys is treated as an argument vector, and
      // its keys are not looked at.
      if (lua_objlen(L, index) == 0) return readers::from_lua(L, index, readers::read_command);
      auto words = argv_words(L, index);
      if (!words) return std::unexpected(std::move(words.error()));
      return parse_words(*words);
    }
    default:
      return std::unexpected(LuaError::runtime(
          fmt::format("command must be a string, argv table or command table, got {}", type_name_at(L, index))));
  }
}

void verb(lua_State* L, const CommandSink& sink, cmd::Command command) {
  // The push order fixes the upvalue numbers: the sink must come first, where send() looks for it,
  // and the command second, where verb_fn does.
  Holder<CommandSink>::push(L, std::make_shared<CommandSink>(sink));
  Holder<cmd::Command>::push(L, std::make_shared<cmd::Command>(std::move(command)));
  lua_pushcclosure(L, verb_fn, 2);
}

// Like window_table, it leaves its table on top of the stack, and the caller must store or pop it.
void workspace_table(lua_State* L, const CommandSink& sink) {
  const auto shared = std::make_shared<CommandSink>(sink);
  lua_newtable(L);
  const int table = lua_gettop(L);
  set_function(L, table, "select", shared, target_fn<kSelectName, select_command>);
  set_function(L, table, "move_window", shared, target_fn<kMoveWindowName, move_window_command>);
  set_verb(L, table, "add", sink, Window{Op::VirtualAdd{}});
}

// `drovik` must be an absolute index, since the fields are set while other values lie on the
// stack. Every step pops what it pushed, so the stack ends at the height it had.
void install_commands(lua_State* L, int drovik, const CommandSink& sink) {
  const auto shared = std::make_shared<CommandSink>(sink);
  push_function(L, shared, run_fn);
  // The duplicate lets one closure serve both names: the first lua_setfield pops the copy and the
  // second pops the original.
  lua_pushvalue(L, -1);
  lua_setfield(L, drovik, "run");
  lua_setfield(L, drovik, "command");

  window_table(L, sink);
  lua_setfield(L, drovik, "window");
  workspace_table(L, sink);
  lua_setfield(L, drovik, "workspace");
  lua_newtable(L);
  // lua_gettop is evaluated before set_verb pushes anything, so it yields the index of the new
  // table, which then stays valid during the call.
  set_verb(L, lua_gettop(L), "next_display", sink, cmd::Command::Mouse{cmd::MouseMove::ToNextDisplay});
  lua_setfield(L, drovik, "mouse");

  set_verb(L, drovik, "showmenu", sink, cmd::Command::MenuBar{true});
  set_verb(L, drovik, "hidemenu", sink, cmd::Command::MenuBar{false});
  set_verb(L, drovik, "quit", sink, cmd::Command::Quit{});
  set_verb(L, drovik, "restart", sink, cmd::Command::Restart{});
  set_verb(L, drovik, "print_state", sink, cmd::Command::PrintState{});
}

}  // namespace drovik::lua::shared
