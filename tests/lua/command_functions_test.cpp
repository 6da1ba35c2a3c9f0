// The command functions of the drovik table: the command each call queues, or the error it
// raises with nothing queued.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lua_runtime/call.h"
#include "runtime_eval.h"
#include "types/commands.h"
#include "util/debug.h"

namespace drovik::lua::command_functions_test {
namespace {

using types::commands::Command;
using types::commands::Direction;
using types::commands::MoveFocus;
using types::commands::Operation;
using types::commands::ResizeDirection;
using Window = Command::Window;

// Holding both parts lets a case catch a call that raises an error and still queues a command.
struct Outcome {
  // A copy of the outbox, so it stays valid after run() has let go of its runtime.
  std::vector<Command> queued;
  // The error's text, empty when the call succeeded; "returned <v>" when it returned something
  // other than true.
  std::string error;
};

// Runs the Lua statement `call` in a fresh runtime.
Outcome run(const std::string& call) {
  // A new runtime for each call means the outbox holds only what this call queued.
  auto rt = LuaRuntime::from_source("", no_world());
  EXPECT_TRUE(rt) << (rt ? "" : rt.error().display());
  // EXPECT_TRUE records a failure but carries on, so this return keeps a missing runtime from
  // being dereferenced.
  if (!rt) return {};
  lua_State* L = (*rt)->state();
  // The text lands after `return`, so it has to be an expression; calls can be chained with `and`.
  // pcall turns a raised error into a value, and each path of the chunk returns a string, so
  // success is the empty string and a call that returns nil gives 'returned nil'.
  const std::string chunk = "local ok, e = pcall(function() return " + call +
                            " end)\n"
                            "if not ok then return tostring(e) end\n"
                            "if e ~= true then return 'returned ' .. tostring(e) end\n"
                            "return ''";
  // Loading leaves the chunk on the stack, and the call below runs it with no arguments and one
  // result, the string that is read at index -1.
  EXPECT_TRUE(runtime::load(L, chunk, "=case"));
  EXPECT_TRUE(runtime::call(L, 0, 1));
  // The text is copied into a std::string before the pop, because Lua may free its own string once
  // the value has left the stack.
  Outcome out{(*rt)->outbox()->commands, lua_tostring(L, -1)};
  lua_pop(L, 1);
  return out;
}

struct Case {
  const char* call;
  std::vector<Command> queued;
  // A case that gives no error text expects the call to succeed and return true.
  const char* error = "";
};

// Cases share no state, so their order doesn't matter, and a failed one doesn't stop the rest. The
// Lua text in each message tells which case it was.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Outcome got = run(c.call);
    EXPECT_EQ(got.error, c.error) << c.call;
    // Compared inside EXPECT_TRUE so that the message can show both lists through debug_string.
    EXPECT_TRUE(got.queued == c.queued) << c.call << " queued " << util::debug_string(got.queued) << ", not "
                                        << util::debug_string(c.queued);
  }
}

Command window(Operation op) { return Window{std::move(op)}; }

// A command comes in three shapes. A string is split at white space; a list gives one word per
// item, so 'focus east' as a single item is refused; a table without list items must have exactly
// one key, which is why `{}` fails as a map and not as an empty command. Numbers in a list count
// from 1 and are stored from 0: 2 and 2.0 both give VirtualNumber{1}, while 2.5 is passed on as
// text and refused.
TEST(DrovikRun, WordsListsAndCommandTables) {
  // Shared by the cases that spell the same command in different ways and so must queue equal
  // values.
  const Command east = window(Operation::Focus{Direction::East});
  const Command center = window(Operation::Center{});
  // Backslashes are doubled so that Lua, not C++, reads the escapes: '\\255' reaches Lua as \255
  // and becomes one byte that is not valid UTF-8. Errors that begin with `runtime error` come from
  // reading words and arguments, those with `deserialize error` from command tables. The type
  // named for a wrong argument tells integers from other numbers: 42 is an integer, 4.5 a number.
  check({
      {"drovik.run('window focus east')", {east}},
      {"drovik.run({ 'window', 'focus', 'east' })", {east}},
      {"drovik.run({ window = { focus = 'east' } })", {east}},
      {"drovik.command('window focus east')", {east}},
      {"drovik.cmd('window focus east')", {east}},
      {"drovik.run('  window   center ')", {center}},
      // Unicode white space separates words too.
      {"drovik.run('window\\u{3000}center\\u{a0}')", {center}},
      {"drovik.run('\\twindow\\ncenter')", {center}},
      {"drovik.run('   ')", {}, "runtime error: empty command"},
      {"drovik.run('window jump')", {}, "runtime error: invalid command '[\"jump\"]'"},
      {"drovik.run()", {}, "runtime error: command must be a string, argv table or command table, got nil"},
      {"drovik.run(nil)", {}, "runtime error: command must be a string, argv table or command table, got nil"},
      {"drovik.run(42)", {}, "runtime error: command must be a string, argv table or command table, got integer"},
      {"drovik.run(4.5)", {}, "runtime error: command must be a string, argv table or command table, got number"},
      {"drovik.run(true)", {}, "runtime error: command must be a string, argv table or command table, got boolean"},
      {"drovik.run(io.stdout)", {}, "runtime error: command must be a string, argv table or command table, got userdata"},
      {"drovik.run({ 'window', 'virtualnum', 2 })", {window(Operation::VirtualNumber{1})}},
      {"drovik.run({ 'window', 'virtualnum', 2.0 })", {window(Operation::VirtualNumber{1})}},
      // Other numbers in plain decimal, never in exponent form.
      {"drovik.run({ 'window', 'virtualnum', 2.5 })", {}, "runtime error: unhandled virtual workspace '2.5'"},
      {"drovik.run({ 'window', 'virtualnum', 1e-7 })", {}, "runtime error: unhandled virtual workspace '0.0000001'"},
      {"drovik.run({ 'window', 'virtualnum', -1/0 })", {}, "runtime error: unhandled virtual workspace '-inf'"},
      {"drovik.run('window \\255')", {}, "runtime error: a command is not valid UTF-8"},
      {"drovik.run({ 'window', '\\255' })", {}, "runtime error: a command argument is not valid UTF-8"},
      {"drovik.run({ 'window', true })", {}, "runtime error: command arguments must be strings or numbers, got boolean"},
      {"drovik.run({ 'window', {} })", {}, "runtime error: command arguments must be strings or numbers, got table"},
      // A list is words up to its first nil; other keys are not looked at.
      {"drovik.run({ 'quit', extra = true })", {Command::Quit{}}},
      {"drovik.run({ 'window', 'focus east' })", {}, "runtime error: invalid command '[\"focus east\"]'"},
      {"drovik.run({})", {}, "deserialize error: invalid value: map, expected map with a single key"},
      {"drovik.run({ window = 'center', quit = 1 })", {},
       "deserialize error: invalid value: map, expected map with a single key"},
      {"drovik.run({ window = 'center' })", {center}},
      {"drovik.run({ window = { set_width = 0.5 } })", {window(Operation::SetWidth{0.5})}},
      {"drovik.run({ mouse = 'to_next_display' })", {Command::Mouse{}}},
      {"drovik.run({ menu_bar = false })", {Command::MenuBar{false}}},
      {"drovik.run({ lua = 3 })", {Command::Lua{3}}},
      {"drovik.run({ layout = { { focus = 12 }, { swap = { 3, 4 } } } })",
       {Command::Layout{{types::windowset::LayoutOp::Focus{12}, types::windowset::LayoutOp::Swap{3, 4}}}}},
      {"drovik.run({ layout = { { focus = 12 }, { swap = { 3 } } } })", {},
       "deserialize error: invalid length 1, expected tuple variant LayoutOp::Swap with 2 elements"},
  });
}

TEST(DrovikRun, OneFunctionUnderThreeNamesAndCallsQueueInOrder) {
  // rawequal compares the function values themselves, so three separate wrappers with the same
  // behaviour would fail here.
  EXPECT_EQ(eval("", "rawequal(drovik.run, drovik.cmd) and rawequal(drovik.run, drovik.command)"), "true");
  // `and` goes on to the next call only if the one before returned a true value, so a function
  // that returned nothing would cut the chain short and leave commands out of the list.
  const Outcome got = run("drovik.window.focus('west') and drovik.window.center() and drovik.quit()");
  EXPECT_EQ(got.error, "");
  // The debug text shows the order as well as the content: the commands stand as they were called.
  EXPECT_EQ(util::debug_string(got.queued), "[Window(Focus(West)), Window(Center), Quit]");
}

// A bare value is short for a table: a string stands for `direction` and an integer for `number`.
// Window numbers start at 1 in Lua and at 0 in Direction::nth, so focus(2) gives nth(1), and 0 or
// -1 is refused. When both keys are given the direction wins, so 'first' with number 3 gives
// First.
TEST(WindowFunctions, TargetsAndOptions) {
  // Left-out options have defaults: next_display follows the window unless `follow = false`, and
  // resize grows when no direction is given, with or without an empty table. A missing target is
  // an error for focus and swap, whose message names the function called. Unknown keys are
  // refused, so a misspelt `dir` raises an error that lists the accepted names; lists given to
  // drovik.run differ, as their extra keys are ignored.
  check({
      {"drovik.window.focus('west')", {window(Operation::Focus{Direction::West})}},
      {"drovik.window.focus(2)", {window(Operation::Focus{Direction::nth(1)})}},
      {"drovik.window.focus({ number = 3 })", {window(Operation::Focus{Direction::nth(2)})}},
      {"drovik.window.focus({ direction = 'first', number = 3 })", {window(Operation::Focus{Direction::First})}},
      {"drovik.window.swap({ direction = 'east' })", {window(Operation::Swap{Direction::East})}},
      {"drovik.window.focus()", {}, "runtime error: window.focus expects { direction = ... } or { number = ... }"},
      {"drovik.window.swap({})", {}, "runtime error: window.swap expects { direction = ... } or { number = ... }"},
      {"drovik.window.focus(0)", {}, "deserialize error: window numbers start at 1"},
      {"drovik.window.focus({ number = -1 })", {}, "deserialize error: window numbers start at 1"},
      {"drovik.window.focus('up')", {}, "deserialize error: unhandled direction 'up'"},
      {"drovik.window.focus(1.5)", {}, "deserialize error: data did not match any variant of untagged enum Repr"},
      {"drovik.window.focus({ direction = true })", {},
       "deserialize error: data did not match any variant of untagged enum Repr"},
      {"drovik.window.focus({ dir = 'east' })", {},
       "deserialize error: unknown field `dir`, expected one of `direction`, `number`, `follow`"},
      // A number is read and checked even where the direction wins.
      {"drovik.window.focus({ direction = 'east', number = 0 })", {}, "deserialize error: window numbers start at 1"},
      {"drovik.window.focus({ direction = 'east', follow = 'no' })", {},
       "deserialize error: invalid type: string \"no\", expected a boolean"},
      {"drovik.window.next_display()", {window(Operation::ToNextDisplay{MoveFocus::Follow})}},
      {"drovik.window.next_display({ follow = true })", {window(Operation::ToNextDisplay{MoveFocus::Follow})}},
      {"drovik.window.next_display({ follow = false })", {window(Operation::ToNextDisplay{MoveFocus::Stay})}},
      {"drovik.window.next_display('sideways')", {}, "deserialize error: unhandled direction 'sideways'"},
      {"drovik.window.resize()", {window(Operation::Resize{ResizeDirection::Grow})}},
      {"drovik.window.resize({})", {window(Operation::Resize{ResizeDirection::Grow})}},
      {"drovik.window.resize('shrink')", {window(Operation::Resize{ResizeDirection::Shrink})}},
      {"drovik.window.resize({ direction = 'shrink' })", {window(Operation::Resize{ResizeDirection::Shrink})}},
      {"drovik.window.vertical_resize('shrink')", {window(Operation::ResizeVertical{ResizeDirection::Shrink})}},
      {"drovik.window.resize('big')", {}, "deserialize error: unknown variant `big`, expected `grow` or `shrink`"},
      {"drovik.window.resize(1)", {}, "deserialize error: bad enum value"},
      {"drovik.window.resize(false)", {}, "deserialize error: bad enum value"},
      {"drovik.window.resize({ size = 'big' })", {}, "deserialize error: unknown field `size`, expected `direction`"},
      {"drovik.window.resize({ direction = { shrink = 1 } })", {},
       "deserialize error: invalid type: newtype variant, expected unit variant"},
  });
}

// The limit applies to the stored number, which is one less than the one given: 4294967296 becomes
// 4294967295, the largest 32-bit value, and 4294967297 is the first to be refused. Both select and
// move_window keep to it.
TEST(WorkspaceFunctions, RowsByDirectionOrNumber) {
  // A number and a direction queue different operations, VirtualNumber or Virtual for select and
  // VirtualMoveNumber or VirtualMove for move_window. Only the moves carry a MoveFocus, which is
  // Follow unless `follow = false` is given. Row 0 fails with the same message as window number 0,
  // wording included.
  check({
      {"drovik.workspace.select(1)", {window(Operation::VirtualNumber{0})}},
      {"drovik.workspace.select('north')", {window(Operation::Virtual{Direction::North})}},
      {"drovik.workspace.select(4294967296)", {window(Operation::VirtualNumber{4294967295})}},
      {"drovik.workspace.select(4294967297)", {}, "runtime error: workspace number is too large"},
      {"drovik.workspace.select(0)", {}, "deserialize error: window numbers start at 1"},
      {"drovik.workspace.select()", {},
       "runtime error: workspace.select expects { direction = ... } or { number = ... }"},
      {"drovik.workspace.move_window({ number = 2 })", {window(Operation::VirtualMoveNumber{1, MoveFocus::Follow})}},
      {"drovik.workspace.move_window({ number = 2, follow = false })",
       {window(Operation::VirtualMoveNumber{1, MoveFocus::Stay})}},
      {"drovik.workspace.move_window({ number = 2, follow = 'no' })", {},
       "deserialize error: invalid type: string \"no\", expected a boolean"},
      {"drovik.workspace.move_window('south')", {window(Operation::VirtualMove{Direction::South, MoveFocus::Follow})}},
      {"drovik.workspace.move_window({ number = 4294967297 })", {}, "runtime error: workspace number is too large"},
      {"drovik.workspace.move_window()", {},
       "runtime error: workspace.move_window expects { direction = ... } or { number = ... }"},
      {"drovik.workspace.add()", {window(Operation::VirtualAdd{})}},
  });
}

// These functions take no options: center('ignored', 5) queues a plain Center and raises no error,
// unlike focus or resize, which check what they are given.
TEST(VerbFunctions, SendTheirFixedCommandWhateverTheArguments) {
  using R = ResizeDirection;
  // Several names share one operation and differ only in its fixed value: stack and unstack send
  // Stack with true and false, showmenu and hidemenu do the same with MenuBar, and grow and shrink
  // send the Resize that resize('grow') and resize('shrink') would. Swapping two such values still
  // compiles, so each name has its own case.
  check({
      {"drovik.window.center('ignored', 5)", {window(Operation::Center{})}},
      {"drovik.window.focus_managed()", {window(Operation::FocusManaged{})}},
      {"drovik.window.focus_unmanaged()", {window(Operation::FocusUnmanaged{})}},
      {"drovik.window.snap()", {window(Operation::Snap{})}},
      {"drovik.window.manage()", {window(Operation::Manage{})}},
      {"drovik.window.equalize()", {window(Operation::Equalize{})}},
      {"drovik.window.balance()", {window(Operation::Balance{})}},
      {"drovik.window.stack()", {window(Operation::Stack{true})}},
      {"drovik.window.unstack()", {window(Operation::Stack{false})}},
      {"drovik.window.full_width()", {window(Operation::FullWidth{})}},
      {"drovik.window.grow()", {window(Operation::Resize{R::Grow})}},
      {"drovik.window.shrink()", {window(Operation::Resize{R::Shrink})}},
      {"drovik.window.vertical_grow()", {window(Operation::ResizeVertical{R::Grow})}},
      {"drovik.window.vertical_shrink()", {window(Operation::ResizeVertical{R::Shrink})}},
      {"drovik.window.raise_floating()", {window(Operation::RaiseFloating{})}},
      {"drovik.window.toggle_float_layer()", {window(Operation::ToggleFloatingLayer{})}},
      {"drovik.mouse.next_display({})", {Command::Mouse{}}},
      {"drovik.showmenu()", {Command::MenuBar{true}}},
      {"drovik.hidemenu()", {Command::MenuBar{false}}},
      {"drovik.quit()", {Command::Quit{}}},
      {"drovik.restart()", {Command::Restart{}}},
      {"drovik.print_state()", {Command::PrintState{}}},
  });
}

}  // namespace
}  // namespace drovik::lua::command_functions_test
