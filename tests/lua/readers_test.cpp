// Commands, their arguments, layout operations and frames read from Lua values: what each reader
// builds, and the exact message of each refusal.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lua/readers.h"
#include "lua_runtime/call.h"
#include "lua_runtime/state.h"
#include "util/debug.h"

namespace drovik::lua::readers::readers_test {
namespace {

// One row of a reader's table. The expression is evaluated, one reader runs on the result, and the
// text it gives is compared whole with `expected`. Values and refusals share that column, so a
// reader that wrongly accepts a value fails its row just as a changed message does.
struct Case {
  // Placed after `return `, so it has to be a single expression. Rows that need statements, such
  // as those building a table that holds itself, wrap them in a function called on the spot.
  const char* value;     // a Lua expression
  const char* expected;  // the diagnostic form of what is read, or the error's display text
};

// The tail of the unknown-variant messages for layout operations, in the order the reader lists
// the names. Messages are compared whole, so adding, renaming or reordering an operation means
// changing this text and also the `bogus` row, which spells the list out again.
constexpr const char* kTenNames =
    "one of `focus`, `swap`, `move_to_workspace`, `view`, `set_floating`, `set_managed`, `set_width`, `set_frame`, "
    "`stack`, `unstack`";

// gtest builds a new fixture for each test, so each test has its own Lua state, while the rows of
// one test share it. `read` restores the stack height after a reader has run, but a global set by
// one row would still be visible to the next.
class ScriptReaders : public ::testing::Test {
 protected:
  // Opening a state can fail, and a fatal assertion needs a function that returns void, which a
  // constructor is not. When it fails here, gtest skips the test body, which would otherwise
  // dereference an empty `state_`.
  void SetUp() override {
    auto opened = runtime::State::open();
    ASSERT_TRUE(opened) << opened.error().display();
    state_.emplace(std::move(*opened));
  }

  // Reads the value of `expression` with `read`.
  template <class T>
  std::string read(const std::string& expression, ReadResult<T> (*reader)(const SourceValue&)) {
    lua_State* L = state_->get();
    // The height before this row pushes its value. Both the balance check and the cleanup below
    // are measured from it.
    const int top = lua_gettop(L);
    // The `return ` in front makes the chunk hand back the value: `{focus = 12}` is loaded as
    // `return {focus = 12}`.
    auto loaded = runtime::load(L, "return " + expression, "=case");
    // Lua that does not compile or that raises gives a text starting with `bad case: `. No row
    // expects that, so a mistake in a row shows up as a failure and cannot pass for a refusal by
    // the reader.
    if (!loaded) return "bad case: " + loaded.error().display();
    if (auto called = runtime::call(L, 0, 1); !called) return "bad case: " + called.error().display();
    auto got = from_lua(L, -1, reader);
    // Only the chunk's one result may stand above `top` here, whether the reader accepted or
    // refused it. A value left behind on an error path therefore fails the row even when the
    // message is right. The check is not fatal, so the cleanup below still runs.
    EXPECT_EQ(lua_gettop(L), top + 1) << expression;
    // Drops the value and anything a reader left over, so one row cannot shift the starting height
    // of the next. The text is built after this, so what was read must not depend on the Lua value
    // still being on the stack.
    lua_settop(L, top);
    return got ? util::debug_string(*got) : got.error().display();
  }

  // `T` is deduced from the reader and `N` from the array, so a test passes just those two and a
  // table can grow without a count to keep in step. A mismatch does not stop the loop, and the
  // expression is printed with it to show which row failed.
  template <class T, std::size_t N>
  void check(const Case (&cases)[N], ReadResult<T> (*reader)(const SourceValue&)) {
    for (const Case& c : cases) EXPECT_EQ(read(c.value, reader), c.expected) << c.value;
  }

 private:
  // Empty until `SetUp` has opened a state, since the fixture is constructed before there is one
  // to hold.
  std::optional<runtime::State> state_;
};

// An operation is a table with a single key, its name. The value under it is one integer for
// `focus` and `unstack`, a list of two for `swap`, and a table of named fields for the other
// seven. Integers are checked against their width: 2147483648 is one past the largest i32. A float
// passes as an integer when it is whole, so 12.0 reads as 12, but 12.5 and -0.0 are refused.
TEST_F(ScriptReaders, LayoutOperation) {
  // The rows keep only the `c_str()` pointers of these three messages, so the strings need names
  // that live until `check` has run; a temporary would be gone by then.
  const std::string unknown_focus = std::string("deserialize error: unknown variant `Focus`, expected ") + kTenNames;
  // `{'focus'}` stores its string under the key 1, so the variant name that gets looked up is `1`
  // and not `focus`.
  const std::string unknown_one = std::string("deserialize error: unknown variant `1`, expected ") + kTenNames;
  const std::string unknown_one_and_a_half =
      std::string("deserialize error: unknown variant `1.5`, expected ") + kTenNames;
  // Unknown named fields are skipped, yet their contents are still walked, so a function or
  // userdata inside `note` is refused at any depth shown here. For `swap` only the list part
  // counts: `{3, 4, x = 9}` has length 2, `{a = 3, b = 4}` has length 0. An empty table is
  // reported as a map and `{12}` as a sequence. A `ratio` is checked for its type and not its
  // range, so -2 and NaN are read.
  const Case cases[] = {
      {"{focus = 12}", "Focus(12)"},
      {"{focus = 12.0}", "Focus(12)"},
      {"{unstack = -3}", "Unstack(-3)"},
      {"{focus = 12.5}", "deserialize error: invalid type: floating point `12.5`, expected i32"},
      {"{focus = -0.0}", "deserialize error: invalid type: floating point `-0.0`, expected i32"},
      {"{focus = 2147483648}", "deserialize error: invalid value: integer `2147483648`, expected i32"},
      {"{focus = '12'}", "deserialize error: invalid type: string \"12\", expected i32"},
      {"{focus = {12}}", "deserialize error: invalid type: sequence, expected i32"},
      {"{focus = {}}", "deserialize error: invalid type: map, expected i32"},
      {"{focus = print}", "deserialize error: unsupported value type `function`"},
      // A bare name is never an operation: every one carries data.
      {"'focus'", "deserialize error: invalid type: unit variant, expected newtype variant"},
      {"'swap'", "deserialize error: invalid type: unit variant, expected tuple variant"},
      {"'view'", "deserialize error: invalid type: unit variant, expected struct variant"},
      {"'Focus'", unknown_focus.c_str()},
      {"{}", "deserialize error: invalid value: map, expected map with a single key"},
      {"{focus = 1, unstack = 2}", "deserialize error: invalid value: map, expected map with a single key"},
      {"{'focus', 12}", "deserialize error: invalid value: map, expected map with a single key"},
      {"{'focus'}", unknown_one.c_str()},
      {"{[1.5] = 1}", unknown_one_and_a_half.c_str()},
      {"{[true] = 1}", "deserialize error: a variant name must be a string or a number, not boolean"},
      {"{['\\255'] = 1}", "deserialize error: a variant name is not valid UTF-8"},
      // The name is looked up before the data is read.
      {"{bogus = print}", "deserialize error: unknown variant `bogus`, expected one of `focus`, `swap`, "
                          "`move_to_workspace`, `view`, `set_floating`, `set_managed`, `set_width`, `set_frame`, "
                          "`stack`, `unstack`"},
      {"5", "deserialize error: bad enum value"},
      {"true", "deserialize error: bad enum value"},
      {"io.stdout", "deserialize error: bad enum value"},
      {"{swap = {3, 4}}", "Swap(3, 4)"},
      {"{swap = {3, 4, x = 9}}", "Swap(3, 4)"},
      {"{swap = {3}}", "deserialize error: invalid length 1, expected tuple variant LayoutOp::Swap with 2 elements"},
      {"{swap = {a = 3, b = 4}}",
       "deserialize error: invalid length 0, expected tuple variant LayoutOp::Swap with 2 elements"},
      {"{swap = {3, 4, 5}}", "deserialize error: invalid length 3, expected fewer elements in the table"},
      {"{swap = 3}", "deserialize error: invalid type: integer, expected table"},
      {"{view = {workspace = 2}}", "View { workspace: 2 }"},
      {"{view = {workspace = 0}}", "View { workspace: 0 }"},
      {"{view = {workspace = 2, window = 7}}", "View { workspace: 2 }"},
      {"{view = 2}", "deserialize error: invalid type: integer, expected table"},
      {"{view = {workspace = -1}}", "deserialize error: invalid value: integer `-1`, expected u32"},
      {"{view = {workspace = 4294967296}}", "deserialize error: invalid value: integer `4294967296`, expected u32"},
      {"{view = {workspace = 2, note = print}}", "deserialize error: unsupported value type `function`"},
      {"{view = {workspace = 2, note = {{io.stdout}}}}", "deserialize error: unsupported value type `userdata`"},
      {"{view = {2}}", "deserialize error: invalid type: integer `1`, expected field identifier"},
      {"{move_to_workspace = {window = 5, workspace = 2, follow = true}}",
       "MoveToWorkspace { window: 5, workspace: 2, follow: true }"},
      {"{move_to_workspace = {window = 5, workspace = 2}}", "deserialize error: missing field `follow`"},
      {"{move_to_workspace = {}}", "deserialize error: missing field `window`"},
      {"{stack = {window = 1, onto = 2}}", "deserialize error: missing field `tabs`"},
      {"{stack = {window = 1, onto = 2, tabs = false}}", "Stack { window: 1, onto: 2, tabs: false }"},
      {"{set_floating = {window = 5, floating = 1}}", "deserialize error: invalid type: integer `1`, expected a boolean"},
      {"{set_managed = {window = 5, managed = false}}", "SetManaged { window: 5, managed: false }"},
      {"{set_width = {window = 5, ratio = 1}}", "SetWidth { window: 5, ratio: 1.0 }"},
      {"{set_width = {window = 5, ratio = -2}}", "SetWidth { window: 5, ratio: -2.0 }"},
      {"{set_width = {window = 5, ratio = 0/0}}", "SetWidth { window: 5, ratio: NaN }"},
      {"{set_width = {window = 5, ratio = 'half'}}", "deserialize error: invalid type: string \"half\", expected f64"},
      {"{set_frame = {window = 5, frame = {x = 0, y = 25, width = 800, height = 600}}}",
       "SetFrame { window: 5, frame: Frame { x: 0, y: 25, width: 800, height: 600 } }"},
      {"{set_frame = {window = 5, frame = {x = 0, y = 25, width = 800}}}", "deserialize error: missing field `height`"},
      {"{set_frame = {window = 5, frame = 5}}", "deserialize error: invalid type: integer, expected table"},
      // Tables that hold themselves, at the payload and deeper.
      {"(function() local e = {}; e.focus = e; return e end)()", "deserialize error: recursive table detected"},
      {"(function() local p = {workspace = 1}; p.again = p; return {view = p} end)()",
       "deserialize error: recursive table detected"},
  };
  check(cases, read_layout_op);
}

// The four fields are required i32 values and may come in any order. The first one absent,
// counting from `x`, is named: `{}` reports `x`, and a table lacking only `y` reports `y`. Zero
// and negative sizes are read as they are, so code that uses a frame cannot rely on the reader for
// a positive size. Extra fields are skipped, but a key must still be a name and its value of a
// supported type.
TEST_F(ScriptReaders, Frame) {
  const Case cases[] = {
      {"{x = -10, y = 25, width = 800, height = 600}", "Frame { x: -10, y: 25, width: 800, height: 600 }"},
      {"{height = 4, width = 3, y = 2, x = 1, title = 'ignored'}", "Frame { x: 1, y: 2, width: 3, height: 4 }"},
      {"{x = 0, y = 0, width = 0, height = -5}", "Frame { x: 0, y: 0, width: 0, height: -5 }"},
      {"{}", "deserialize error: missing field `x`"},
      {"{x = 0, width = 1, height = 1}", "deserialize error: missing field `y`"},
      {"{x = 2147483648, y = 0, width = 1, height = 1}",
       "deserialize error: invalid value: integer `2147483648`, expected i32"},
      {"{x = 0.5, y = 0, width = 1, height = 1}", "deserialize error: invalid type: floating point `0.5`, expected i32"},
      {"{x = 0, y = 0, width = 1, height = 1, [true] = 1}",
       "deserialize error: invalid type: boolean `true`, expected field identifier"},
      {"{x = 0, y = 0, width = 1, height = 1, note = print}", "deserialize error: unsupported value type `function`"},
      {"5", "deserialize error: invalid type: integer, expected table"},
      {"'frame'", "deserialize error: invalid type: string, expected table"},
  };
  check(cases, read_frame);
}

// The single-key rule applies again at each level: `{window = {focus = 3}}` is taken apart at
// `window`, then at `focus`, and the 3 is read as a direction counted from 1, giving `Nth(2)`. A
// variant without data is written as a bare string at its level, as in `'quit'` or `{window =
// 'center'}`.
TEST_F(ScriptReaders, Command) {
  // `lua` takes a u32, so 4294967295 is the last value accepted. `layout` reads only the list part
  // of its table, so `{note = 1}` gives an empty list. Cycle detection has to follow the tables
  // being read at that moment, not those seen before: the frame `f` is finished when its second
  // use comes and is read again, while `c` is still open when `view` leads back to it.
  const Case cases[] = {
      {"{window = 'center'}", "Window(Center)"},
      {"{window = {focus = 'east'}}", "Window(Focus(East))"},
      {"{window = {focus = 3}}", "Window(Focus(Nth(2)))"},
      {"{window = {set_width = 0.5}}", "Window(SetWidth(0.5))"},
      {"{window = {set_width = 1}}", "Window(SetWidth(1.0))"},
      {"{window = {set_width = -0.5}}", "Window(SetWidth(-0.5))"},
      {"{window = {virtual_number = 0}}", "Window(VirtualNumber(0))"},
      {"{window = {virtual_move = {'east', 'stay'}}}", "Window(VirtualMove(East, Stay))"},
      {"{window = {virtual_move_number = {2, 'follow'}}}", "Window(VirtualMoveNumber(2, Follow))"},
      {"{window = {virtual_move = {'east'}}}",
       "deserialize error: invalid length 1, expected tuple variant Operation::VirtualMove with 2 elements"},
      {"{window = {virtual_move_number = {}}}",
       "deserialize error: invalid length 0, expected tuple variant Operation::VirtualMoveNumber with 2 elements"},
      {"{window = {virtual_move = {'east', 'stay', 'stay'}}}",
       "deserialize error: invalid length 3, expected fewer elements in the table"},
      {"{window = {stack = 1}}", "deserialize error: invalid type: integer `1`, expected a boolean"},
      {"{window = {to_next_display = 'stay'}}", "Window(ToNextDisplay(Stay))"},
      {"{window = {resize = 'shrink'}}", "Window(Resize(Shrink))"},
      {"{window = 'focus'}", "deserialize error: invalid type: unit variant, expected newtype variant"},
      {"{window = {center = true}}", "deserialize error: invalid type: newtype variant, expected unit variant"},
      {"{window = 5}", "deserialize error: bad enum value"},
      {"{mouse = 'to_next_display'}", "Mouse(ToNextDisplay)"},
      {"{mouse = io.stdout}", "deserialize error: bad enum value"},
      {"{menu_bar = false}", "MenuBar(false)"},
      {"{menu_bar = 1}", "deserialize error: invalid type: integer `1`, expected a boolean"},
      {"{lua = 3}", "Lua(3)"},
      {"{lua = 4294967295}", "Lua(4294967295)"},
      {"{lua = -1}", "deserialize error: invalid value: integer `-1`, expected u32"},
      {"{lua = 4294967296}", "deserialize error: invalid value: integer `4294967296`, expected u32"},
      {"{lua = 1.5}", "deserialize error: invalid type: floating point `1.5`, expected u32"},
      // Variants without data have no table form.
      {"{quit = true}", "deserialize error: invalid type: newtype variant, expected unit variant"},
      {"'quit'", "Quit"},
      {"{}", "deserialize error: invalid value: map, expected map with a single key"},
      {"{window = 'center', mouse = 'to_next_display'}",
       "deserialize error: invalid value: map, expected map with a single key"},
      {"{Window = 'center'}",
       "deserialize error: unknown variant `Window`, expected one of `window`, `mouse`, `quit`, `restart`, "
       "`print_state`, `lua`, `layout`, `menu_bar`"},
      {"{layout = {}}", "Layout([])"},
      {"{layout = {note = 1}}", "Layout([])"},
      {"{layout = {{focus = 12}, {set_width = {window = 12, ratio = 0.5}}}}",
       "Layout([Focus(12), SetWidth { window: 12, ratio: 0.5 }])"},
      // The first failing element fails the whole command.
      {"{layout = {{focus = 1}, {focus = 'x'}, {focus = 3}}}",
       "deserialize error: invalid type: string \"x\", expected i32"},
      {"{layout = 'focus'}", "deserialize error: invalid type: string, expected table"},
      // One frame in two elements is read twice; a list inside itself is a cycle.
      {"(function() local f = {x = 0, y = 0, width = 1, height = 1}\n"
       "  return {layout = {{set_frame = {window = 1, frame = f}}, {set_frame = {window = 2, frame = f}}}} end)()",
       "Layout([SetFrame { window: 1, frame: Frame { x: 0, y: 0, width: 1, height: 1 } }, "
       "SetFrame { window: 2, frame: Frame { x: 0, y: 0, width: 1, height: 1 } }])"},
      {"(function() local l = {}; l[1] = {focus = l}; return {layout = l} end)()",
       "deserialize error: recursive table detected"},
      {"(function() local c = {}; c.layout = {{view = c}}; return c end)()",
       "deserialize error: recursive table detected"},
  };
  check(cases, read_command);
}

// Lua counts windows from 1 and `Nth` holds the position from 0, so 1 gives `Nth(0)` and 3.0 gives
// `Nth(2)`. Whole numbers below 1 have no position and get a message of their own, while 2.5,
// booleans and tables match neither form. A string is looked up as a name and is not converted, so
// `'3'` is refused, and so is `'nth'`, although results print as `Nth`.
TEST_F(ScriptReaders, DirectionIsANameOrAWindowNumber) {
  const Case cases[] = {
      {"'west'", "West"},
      {"'last'", "Last"},
      {"1", "Nth(0)"},
      {"3", "Nth(2)"},
      {"3.0", "Nth(2)"},
      {"0", "deserialize error: window numbers start at 1"},
      {"-2", "deserialize error: window numbers start at 1"},
      {"2.5", "deserialize error: data did not match any variant of untagged enum Repr"},
      {"true", "deserialize error: data did not match any variant of untagged enum Repr"},
      {"{nth = 2}", "deserialize error: data did not match any variant of untagged enum Repr"},
      {"'nth'", "deserialize error: unhandled direction 'nth'"},
      {"'East'", "deserialize error: unhandled direction 'East'"},
      {"'3'", "deserialize error: unhandled direction '3'"},
      {"print", "deserialize error: unsupported value type `function`"},
  };
  check(cases, read_direction);
}

// These words are accepted only as strings. A number is not taken as a variant's position, and a
// table with a known name as its key is refused for carrying data.
TEST_F(ScriptReaders, WordsWithoutData) {
  // Each word type has its own array because `check` runs one reader over a whole table.
  const Case resize[] = {
      {"'grow'", "Grow"},
      {"'shrink'", "Shrink"},
      {"'Grow'", "deserialize error: unknown variant `Grow`, expected `grow` or `shrink`"},
      {"0", "deserialize error: bad enum value"},
      {"{grow = 1}", "deserialize error: invalid type: newtype variant, expected unit variant"},
  };
  check(resize, read_resize_direction);
  const Case focus[] = {
      {"'follow'", "Follow"},
      {"'stay'", "Stay"},
      {"1", "deserialize error: bad enum value"},
  };
  check(focus, read_move_focus);
  // With a single accepted word the message names it alone. Two are joined with `or`, as for
  // `grow` and `shrink` above, and the longer lists in the other tests start with `one of`.
  const Case mouse[] = {
      {"'to_next_display'", "ToNextDisplay"},
      {"'next_display'", "deserialize error: unknown variant `next_display`, expected `to_next_display`"},
  };
  check(mouse, read_mouse_move);
}

}  // namespace
}  // namespace drovik::lua::readers::readers_test
