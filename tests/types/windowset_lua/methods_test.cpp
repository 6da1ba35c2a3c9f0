// The window set as scripts use it: the queries over the sample arrangement and its variants, the
// window and display tables, the argument rules, and the edits with what they record.
#include "types/windowset_lua/windowset_lua.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../windowset/sample.h"
#include "lua_runtime/call.h"
#include "lua_runtime/state.h"
#include "util/debug.h"

namespace drovik::types::windowset_lua::methods_test {
namespace {

using windowset::DisplaySet;
using windowset::Frame;
using windowset::LayoutOp;
using windowset::WindowRec;
using windowset::WindowSet;
using windowset::testing::sample;
using windowset::testing::shape;

// Answers in one line: a window table as "w" and its id, a display table as "D" and its fields, a
// sequence in braces.
constexpr const char* kShow = R"(
  function show(v)
    if type(v) ~= 'table' then return tostring(v) end
    if v.app_name ~= nil then return 'w' .. v.id end
    if v.active ~= nil then
      return string.format('D%d%s %d,%d %dx%d', v.id, v.active and '*' or '', v.x, v.y, v.width, v.height)
    end
    local parts = {}
    for i = 1, #v do parts[#parts + 1] = show(v[i]) end
    return '{' .. table.concat(parts, ' ') .. '}'
  end
)";

// A Lua expression or chunk, and what it gives.
struct Row {
  // Queries pass an expression here and chunk tests pass statements with their own return, so each
  // table of rows must go to the matching helper. An expression given to run would not parse as a
  // statement, and a chunk given to eval would get a second return.
  const char* lua;
  // The text to match exactly: what show prints, or "error: " and the message when the call fails.
  // The tables of edits put the diagnostic form of the recorded operations here instead.
  const char* answer;
};

// Each test gets its own Lua state with show defined and the sample bound to the global ws, so a
// set that one test finalises or rebinds cannot reach another. Tests add variants through put,
// then read them back either as text from Lua (run, eval) or as C++ values (set_of, ops_of).
class WindowSetLua : public ::testing::Test {
 protected:
  // The order matters: the state must exist before L is taken, and show must be defined before run
  // is used, because run wraps each chunk in a call to it. A fatal failure here makes GoogleTest
  // skip the test body, so no test runs on a null L.
  void SetUp() override {
    auto opened = lua::runtime::State::open();
    ASSERT_TRUE(opened);
    // The state moves into the fixture first and L is read from it there, so the pointer belongs
    // to the object that lives as long as the test and not to the local result.
    state_.emplace(std::move(*opened));
    L = state_->get();
    ASSERT_TRUE(lua::runtime::load(L, kShow, "=show"));
    ASSERT_TRUE(lua::runtime::call(L, 0, 0));
    put("ws", sample());
  }

  // Creating the object leaves it on top of the stack, and lua_setglobal pops it while binding the
  // name, so the stack ends as it began. Binding a name again replaces the earlier set. A failed
  // assertion returns from this helper only; the calling test carries on.
  void put(const char* name, WindowSet set) {
    ASSERT_TRUE(create(L, std::move(set)));
    lua_setglobal(L, name);
  }

  // What the chunk returns, through show; or "error: " and the error's text.
  std::string run(const std::string& chunk) {
    // The chunk becomes the body of an inner function, so it can declare locals and return from
    // the middle, and its first result is handed to show. A chunk that returns nothing gives
    // "nil". A chunk must not end in a Lua line comment, which would swallow the closing words.
    if (auto loaded = lua::runtime::load(L, "return show((function() " + chunk + " end)())", "=test"); !loaded)
      return "syntax: " + loaded.error().message();
    if (auto ran = lua::runtime::call(L, 0, 1); !ran) return "error: " + ran.error().message();
    // Each path through show returns a string, so lua_tostring has text to give here. The text is
    // copied before the pop, because Lua may collect the string once nothing on the stack refers
    // to it.
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
  }
  std::string eval(const std::string& expr) { return run("return " + expr); }

  // The set the expression gives.
  WindowSet set_of(const std::string& expr) {
    // EXPECT is used and not ASSERT because a fatal assertion can only return from a void
    // function, and this one returns a set.
    EXPECT_TRUE(lua::runtime::load(L, "return " + expr, "=test"));
    EXPECT_TRUE(lua::runtime::call(L, 0, 1));
    // The pointer refers to the object owned by Lua, and the stack slot may be all that keeps a
    // temporary result alive, so the copy is made before the pop. Copying a set copies handles
    // only, which lets the sharing checks further down compare storage through these copies. A
    // value that is not a set is reported and stands in as an empty set.
    const WindowSet* set = borrow(L, -1);
    EXPECT_NE(set, nullptr) << expr;
    WindowSet copy = set != nullptr ? *set : WindowSet{};
    lua_pop(L, 1);
    return copy;
  }
  // The operations the expression's set recorded beyond those of `ws`, in their diagnostic form.
  std::string ops_of(const std::string& expr) { return util::debug_string(set_of(expr).ops()); }

  // Taking the array by reference lets the compiler deduce its length, so rows can be added
  // without keeping a count. The Lua text is streamed into the failure message, since the line
  // reported is the same for all rows.
  template <std::size_t N>
  void expect_evals(const Row (&rows)[N]) {
    for (const Row& row : rows) EXPECT_EQ(eval(row.lua), row.answer) << row.lua;
  }
  template <std::size_t N>
  void expect_runs(const Row (&rows)[N]) {
    for (const Row& row : rows) EXPECT_EQ(run(row.lua), row.answer) << row.lua;
  }

  std::optional<lua::runtime::State> state_;
  // Borrowed from state_ and valid only while state_ holds the state.
  lua_State* L = nullptr;
};

// Declared ahead of its definition because the finaliser test needs it before the frame tests do.
WindowSet on_display(Frame frame);

// The sample with no display marked active.
WindowSet no_active_display() {
  // Display 2 is inactive in the sample already, so clearing display 1 leaves none active.
  // sample() builds its lists anew on each call, so this write reaches no other set.
  WindowSet set = sample();
  set.displays.make_mut()[0].active = false;
  return set;
}

// The sample whose first display shows no row.
WindowSet no_active_workspace() {
  // Row 2 of display 1 is inactive already, so that display is left showing nothing, while display
  // 2 still shows its own row 2. The nil expected from current() therefore also proves that the
  // query does not fall back to another display's row.
  WindowSet set = sample();
  set.displays.make_mut()[0].workspaces.make_mut()[0].active = false;
  return set;
}

// The walk goes display by display and row by row, through the columns first and the floating
// windows last, which puts 15 after 14 and before 20. next and prev stay inside one row and wrap:
// after 15 comes 10, and before 20 comes 22. east and west step between columns and land on the
// selected window, so a floating window has no neighbour. Column numbers start at 1, as Lua
// sequences do.
TEST_F(WindowSetLua, QueriesReadTheArrangementInItsWalkOrders) {
  put("empty", WindowSet{});
  put("idle", no_active_display());
  put("rowless", no_active_workspace());
  const Row rows[] = {
      {"ws:focused()", "10"},
      {"ws:windows()", "{w10 w11 w12 w13 w14 w15 w20 w21 w22 w30 w31 w40}"},
      {"ws:windows('extra')", "{w10 w11 w12 w13 w14 w15 w20 w21 w22 w30 w31 w40}"},
      {"ws:window(31)", "w31"},
      {"ws:window('31')", "w31"},
      {"ws:window(12.9)", "w12"},
      {"ws:window(99)", "nil"},
      {"ws:current()", "1"},
      {"ws:workspaces()", "{1 2 2 3}"},
      {"ws:workspace_windows(1)", "{w10 w11 w12 w13 w14 w15}"},
      // The first row numbered 2 is on the first display.
      {"ws:workspace_windows(2)", "{w20 w21 w22}"},
      {"ws:workspace_windows(7)", "{}"},
      {"ws:columns()", "{{10} {11 12 13} {14}}"},
      {"ws:columns(nil)", "{{10} {11 12 13} {14}}"},
      {"ws:columns(2)", "{{20} {21 22}}"},
      {"ws:columns(9)", "{}"},
      {"ws:column_of(10)", "1"},
      {"ws:column_of(12)", "2"},
      {"ws:column_of(15)", "nil"},
      {"ws:column_of(99)", "nil"},
      {"ws:workspace_of(15)", "1"},
      {"ws:workspace_of(31)", "2"},
      {"ws:workspace_of(99)", "nil"},
      {"ws:display_of(31)", "D2 0,0 1440x900"},
      {"ws:display_of(10)", "D1* 0,0 1440x900"},
      {"ws:display_of(99)", "nil"},
      // The stack shows its third window; the tabs' selection lies past the end, so the first.
      {"ws:east(10)", "13"},
      {"ws:west(14)", "13"},
      {"ws:east(20)", "21"},
      {"ws:east(14)", "nil"},
      {"ws:west(10)", "nil"},
      {"ws:east(15)", "nil"},
      {"ws:west(15)", "nil"},
      {"ws:next(14)", "15"},
      {"ws:next(15)", "10"},
      {"ws:prev(10)", "15"},
      {"ws:prev(20)", "22"},
      {"ws:next(40)", "40"},
      {"ws:prev(40)", "40"},
      {"ws:next(99)", "nil"},
      // No displays.
      {"empty:windows()", "{}"},
      {"empty:workspaces()", "{}"},
      {"empty:columns()", "{}"},
      {"empty:current()", "nil"},
      {"empty:window(10)", "nil"},
      {"empty:display_of(10)", "nil"},
      {"empty:focused()", "nil"},
      // No display marked active: the first one counts.
      {"idle:current()", "1"},
      {"idle:columns()", "{{10} {11 12 13} {14}}"},
      // The current display shows no row.
      {"rowless:current()", "nil"},
      {"rowless:columns()", "{}"},
  };
  expect_evals(rows);
}

// In Lua only nil and false are untrue, so a function returning 0 or an empty string stops find at
// the first window, 10. The counters show how far each walk goes: find stops at 12 after three
// calls, while a find without a match and a filter both visit all 12 windows.
TEST_F(WindowSetLua, FindAndFilterCallTheFunctionByLuaTruth) {
  put("empty", WindowSet{});
  const Row rows[] = {
      {"return ws:find(function(w) return w.id == 21 end)", "w21"},
      {"return ws:find(function(w) return 0 end)", "w10"},
      {"return ws:find(function(w) return '' end)", "w10"},
      {"local n = 0; local got = ws:find(function() n = n + 1 end); return tostring(got) .. ' ' .. n", "nil 12"},
      {"local n = 0; ws:find(function(w) n = n + 1; return w.id == 12 end); return n", "3"},
      // The answer is the very table the function was given.
      {"local seen; local got = ws:find(function(w) seen = w; return true end); return got == seen", "true"},
      {"return ws:filter(function(w) return w.floating end)", "{w15 w31}"},
      {"return ws:filter(function(w) return nil end)", "{}"},
      {"local n = 0; ws:filter(function() n = n + 1 end); empty:find(function() n = n + 1 end); "
       "empty:filter(function() n = n + 1 end); return n",
       "12"},
      {"return empty:filter(function() return true end)", "{}"},
      // The function may edit the walked set; the walk goes on over the set as it was.
      {"return ws:filter(function(w) ws:unstack(w.id); return w.id >= 30 end)", "{w30 w31 w40}"},
  };
  expect_runs(rows);
}

// The error value must pass through the C++ call untouched: the same table by identity, and a
// number still of type number and not turned into text. Level 0 keeps Lua from adding a position
// to the message. The count of 3 shows that the walk ends at the call that raised.
TEST_F(WindowSetLua, AnErrorOfTheFunctionIsRaisedAsItsOwnValue) {
  const Row rows[] = {
      {"local e = {}; local n = 0; "
       "local ok, got = pcall(ws.filter, ws, function() n = n + 1; if n == 3 then error(e) end return true end); "
       "return tostring(ok) .. ' ' .. tostring(got == e) .. ' ' .. n",
       "false true 3"},
      {"local ok, got = pcall(ws.find, ws, function() error(42, 0) end); return type(got) .. ' ' .. got", "number 42"},
      {"local ok, got = pcall(ws.find, ws, function() error('plain', 0) end); return got", "plain"},
  };
  expect_runs(rows);
}

// A script can reach the finaliser through the metatable and run it in the middle of a call;
// the call goes on over the set as it was, and the object is unusable afterwards.
TEST_F(WindowSetLua, AFinaliserRunByHandInTheMiddleOfACallLeavesTheCallSound) {
  // These two sets have globals of their own because the rows destroy them, which leaves ws
  // usable.
  put("walked", sample());
  put("floated", on_display(Frame{0, 25, 1440, 875}));
  // The order of the rows matters: the second expects the object that the first has finalised. In
  // the first, the function runs the finaliser again for each window visited, so repeated runs
  // must be harmless too. In the third, the finaliser runs while the frame table's fields are
  // being looked up; the lookups yield nil, so the window gets the whole display and a height of
  // 875.
  const Row rows[] = {
      {"return walked:filter(function(w) getmetatable(walked).__gc(walked); return w.id > 20 end)",
       "{w21 w22 w30 w31 w40}"},
      {"return select(2, pcall(walked.windows, walked))",
       "runtime error: WindowSet.windows: argument #1 (self) must be a WindowSet (call the method with a colon), got "
       "userdata"},
      {"local doomed = setmetatable({}, {__index = function(_, k) getmetatable(floated).__gc(floated) end}); "
       "return floated:float(10, doomed):window(10).frame.height",
       "875"},
  };
  expect_runs(rows);
}

// Positions count the receiver as argument 1, so the first argument written after a colon is
// number 2. Numbers and numeric strings convert, but the value must fit the type: a window id of
// 2^31 is one past the largest and fails, as do NaN and infinity, and a workspace number can be
// neither -1 nor 2^32. The first "error: " in each answer is added by run, the rest is the message
// itself.
TEST_F(WindowSetLua, ArgumentsThatDoNotConvertAreErrorsNamingMethodAndPosition) {
  const Row rows[] = {
      {"ws.windows()", "error: runtime error: WindowSet.windows: argument #1 (self) must be a WindowSet (call the method with a colon), got no value"},
      {"ws.focus(5)", "error: runtime error: WindowSet.focus: argument #1 (self) must be a WindowSet (call the method with a colon), got number"},
      {"ws.unstack({}, 'x')", "error: runtime error: WindowSet.unstack: argument #1 (self) must be a WindowSet (call the method with a colon), got table"},
      {"ws:window()", "error: runtime error: WindowSet.window: argument #2 must be a window id (a 32-bit integer), got no value"},
      {"ws:window(nil)", "error: runtime error: WindowSet.window: argument #2 must be a window id (a 32-bit integer), got nil"},
      {"ws:window('ten')", "error: runtime error: WindowSet.window: argument #2 must be a window id (a 32-bit integer), got string"},
      {"ws:window(true)", "error: runtime error: WindowSet.window: argument #2 must be a window id (a 32-bit integer), got boolean"},
      {"ws:window(2^31)", "error: runtime error: WindowSet.window: argument #2 must be a window id (a 32-bit integer), got 2147483648"},
      {"ws:window(-2^31 - 1)", "error: runtime error: WindowSet.window: argument #2 must be a window id (a 32-bit integer), got -2147483649"},
      {"ws:window(0/0)", "error: runtime error: WindowSet.window: argument #2 must be a window id (a 32-bit integer), got nan"},
      {"ws:east(math.huge)", "error: runtime error: WindowSet.east: argument #2 must be a window id (a 32-bit integer), got inf"},
      {"ws:workspace_windows(-1)",
       "error: runtime error: WindowSet.workspace_windows: argument #2 must be a workspace number (an unsigned 32-bit integer), got -1"},
      {"ws:columns(2^32)",
       "error: runtime error: WindowSet.columns: argument #2 must be a workspace number (an unsigned 32-bit integer), got 4294967296"},
      {"ws:find()", "error: runtime error: WindowSet.find: argument #2 must be a function, got no value"},
      {"ws:filter(setmetatable({}, {__call = function() return true end}))",
       "error: runtime error: WindowSet.filter: argument #2 must be a function, got table"},
      {"ws:swap(1)", "error: runtime error: WindowSet.swap: argument #3 must be a window id (a 32-bit integer), got no value"},
      {"ws:shift(1, -1)",
       "error: runtime error: WindowSet.shift: argument #3 must be a workspace number (an unsigned 32-bit integer), got -1"},
      {"ws:width(1)", "error: runtime error: WindowSet.width: argument #3 must be a number, got no value"},
      {"ws:width(1, 'wide')", "error: runtime error: WindowSet.width: argument #3 must be a number, got string"},
      {"ws:float(1, 'big')", "error: runtime error: WindowSet.float: argument #3 must be a frame table or nil, got string"},
      {"ws:float(1, {x = true})", "error: runtime error: WindowSet.float: argument #3: field 'x' must be a number or nil, got boolean"},
      {"ws:float(1, {height = {}})", "error: runtime error: WindowSet.float: argument #3: field 'height' must be a number or nil, got table"},
      {"ws:view(-1)", "error: runtime error: WindowSet.view: argument #2 must be a workspace number (an unsigned 32-bit integer), got -1"},
      // A wrong receiver is reported before a wrong argument.
      {"ws.view(nil, -1)", "error: runtime error: WindowSet.view: argument #1 (self) must be a WindowSet (call the method with a colon), got nil"},
      // An error of the frame table's own lookup ends the call.
      {"ws:float(1, setmetatable({}, {__index = function() error('no lookups', 0) end}))", "error: runtime error: no lookups"},
  };
  expect_evals(rows);
  // No call above left a set behind or changed the receiver.
  EXPECT_EQ(shape(set_of("ws")), windowset::testing::kSampleShape);
  EXPECT_EQ(ops_of("ws"), "[]");
}

// Calling each method with a dot and a number as receiver makes it fail its own receiver check,
// and that message carries the method's name. A name that is missing would give Lua's own error
// for calling nil, and one bound to a different method would report that method's name. The loop
// knows only the names listed, so a new method has to be added here.
TEST_F(WindowSetLua, EveryMethodIsReachedByItsName) {
  const char* const names[] = {"focused", "windows",   "window",   "current", "workspaces", "workspace_windows",
                               "columns", "column_of", "workspace_of", "display_of", "east", "west",
                               "next",    "prev",      "find",     "filter",  "focus",      "swap",
                               "shift",   "view",      "float",    "sink",    "manage",     "unmanage",
                               "width",   "stack",     "tab",      "unstack"};
  for (const char* name : names) {
    EXPECT_EQ(eval(std::string("ws.") + name + "(1)"),
              std::string("error: runtime error: WindowSet.") + name +
                  ": argument #1 (self) must be a WindowSet (call the method with a colon), got number");
  }
  // The object shows nothing else: no fields, and not its finaliser.
  EXPECT_EQ(eval("ws.__gc"), "nil");
  // Reading an unknown name gives nil and raises no error.
  EXPECT_EQ(eval("ws.displays"), "nil");
}

// Two records cover both cases of the optional fields: window 7 leaves role, subrole and frame
// unset, window 8 fills them in. The key counts, 11 for a window, 4 for a frame and 6 for a
// display, make the test fail when a field is added or dropped without a change here.
TEST_F(WindowSetLua, AWindowTableHoldsEveryFieldOfTheRecord) {
  WindowRec plain = windowset::testing::win(7, true);
  plain.title = "";
  plain.managed = false;
  plain.visible = false;
  WindowRec full = windowset::testing::win(8);
  full.role = "AXWindow";
  full.subrole = "AXStandardWindow";
  // The negative x checks that the sign survives the way into Lua.
  full.frame = Frame{-8, 25, 1280, 800};
  full.focused = true;
  WindowSet set = sample();
  // Each level is a shared list of its own, so make_mut is needed at each one on the way down to
  // the floating windows.
  set.displays.make_mut()[0].workspaces.make_mut()[0].floating.make_mut().push_back(plain);
  set.displays.make_mut()[0].workspaces.make_mut()[0].floating.make_mut().push_back(full);
  put("rich", set);
  // An absent optional field is present in the table as one userdata value, the same for all three
  // fields, and not as nil. That keeps the key count at 11, but the value is true in a condition,
  // so a script cannot test for absence with a plain if.
  const Row rows[] = {
      {"local w = rich:window(7); return w.role == nil", "false"},
      {"local w = rich:window(7); return type(w.role) .. type(w.subrole) .. type(w.frame)", "userdatauserdatauserdata"},
      {"local w = rich:window(7); return w.role == w.frame and (w.role and true)", "true"},
      {"local w = rich:window(7); return '[' .. w.title .. ']' .. w.app_name .. ' ' .. w.bundle_id",
       "[]App7 com.example.app7"},
      {"local w = rich:window(7); return tostring(w.floating) .. tostring(w.managed) .. tostring(w.visible) .. "
       "tostring(w.focused)",
       "truefalsefalsefalse"},
      {"local w = rich:window(8); return w.role .. ' ' .. w.subrole .. ' ' .. tostring(w.focused)",
       "AXWindow AXStandardWindow true"},
      {"local f = rich:window(8).frame; return f.x .. ' ' .. f.y .. ' ' .. f.width .. ' ' .. f.height", "-8 25 1280 800"},
      {"local n = 0; for _ in pairs(rich:window(7)) do n = n + 1 end; return n", "11"},
      {"local n = 0; for _ in pairs(rich:window(8).frame) do n = n + 1 end; return n", "4"},
      {"return getmetatable(rich:window(8)) == nil and getmetatable(rich:window(8).frame) == nil", "true"},
      // Every call builds new tables; changing one changes nothing in the set.
      {"local a = rich:window(8); a.title = 'changed'; a.frame.x = 0; local b = rich:window(8); "
       "return tostring(a ~= b) .. ' ' .. b.title .. ' ' .. b.frame.x",
       "true w8 -8"},
      {"local d = rich:display_of(8); local n = 0; for _ in pairs(d) do n = n + 1 end; return n .. ' ' .. "
       "tostring(getmetatable(d))",
       "6 nil"},
  };
  expect_runs(rows);
}

TEST_F(WindowSetLua, EditsRecordTheirOperationsOnANewSetAndLeaveTheReceiver) {
  // Starting from a set that already has one operation shows that edits append to the record,
  // oldest first, and do not replace it.
  put("base", sample().recording(LayoutOp::View{1}));
  EXPECT_EQ(ops_of("base:focus(3):swap(3, 4):unstack(4)"), "[View { workspace: 1 }, Focus(3), Swap(3, 4), Unstack(4)]");
  const Row rows[] = {
      {"ws:focus(12)", "[Focus(12)]"},
      {"ws:focus('12.7')", "[Focus(12)]"},
      {"ws:swap(10, 30)", "[Swap(10, 30)]"},
      {"ws:view(0)", "[View { workspace: 0 }]"},
      {"ws:view(4294967295)", "[View { workspace: 4294967295 }]"},
      {"ws:float(7)", "[SetFloating { window: 7, floating: true }]"},
      {"ws:float(7, nil)", "[SetFloating { window: 7, floating: true }]"},
      {"ws:sink(15)", "[SetFloating { window: 15, floating: false }]"},
      {"ws:manage(99)", "[SetManaged { window: 99, managed: true }]"},
      {"ws:unmanage(10)", "[SetManaged { window: 10, managed: false }]"},
      {"ws:width(10, 2.0)", "[SetWidth { window: 10, ratio: 2.0 }]"},
      {"ws:width(10, '0.25')", "[SetWidth { window: 10, ratio: 0.25 }]"},
      {"ws:stack(14, 10)", "[Stack { window: 14, onto: 10, tabs: false }]"},
      {"ws:tab(14, 10)", "[Stack { window: 14, onto: 10, tabs: true }]"},
      {"ws:unstack(12)", "[Unstack(12)]"},
  };
  // An edit is recorded even when the sample holds no such window or row, as with window 99 or row
  // 0. Because ws starts with an empty record, each list holds just what the one edit added.
  for (const Row& row : rows) EXPECT_EQ(ops_of(row.lua), row.answer) << row.lua;

  // The edits change the new set as the set's own edits do.
  EXPECT_EQ(set_of("ws:focus(12)"), sample().focus(12));
  // The script's shift corresponds to shift_following with the third argument's truth as its last
  // parameter, and stack below to stack_as with tabs false.
  EXPECT_EQ(set_of("ws:shift(10, 3, true)"), sample().shift_following(10, 3, true));
  EXPECT_EQ(set_of("ws:view(2)"), sample().view(2));
  EXPECT_EQ(set_of("ws:stack(14, 10)"), sample().stack_as(14, 10, false));
  EXPECT_EQ(eval("ws:focus(12):focused()") + " " + eval("ws:focused()"), "12 10");

  // The receiver is as it was, and a new set shares what its edit left alone.
  const WindowSet receiver = set_of("ws");
  EXPECT_EQ(shape(receiver), windowset::testing::kSampleShape);
  EXPECT_EQ(receiver.ops().size(), 0u);
  // The sample has no window 99, so the edit is recorded but rewrites no list, and even the
  // outermost list of displays is still shared.
  const WindowSet managed = set_of("ws:manage(99)");
  EXPECT_TRUE(managed.displays.shares_storage(receiver.displays));
  // Row 3 belongs to display 2, so only that display's list of rows is rewritten; the rows of
  // display 1 keep their storage.
  const WindowSet viewed = set_of("ws:view(3)");
  EXPECT_TRUE(viewed.displays[0].workspaces.shares_storage(receiver.displays[0].workspaces));
  EXPECT_FALSE(viewed.displays[1].workspaces.shares_storage(receiver.displays[1].workspaces));
}

// A missing argument, nil and false mean not to follow; anything else means to follow, including
// 0, an empty string and an empty table, which C++ habits might take for false. The sample has no
// window 7, so these rows look at the recorded operation alone.
TEST_F(WindowSetLua, ShiftFollowsByLuaTruth) {
  const Row rows[] = {
      {"ws:shift(7, 2)", "[MoveToWorkspace { window: 7, workspace: 2, follow: false }]"},
      {"ws:shift(7, 2, nil)", "[MoveToWorkspace { window: 7, workspace: 2, follow: false }]"},
      {"ws:shift(7, 2, false)", "[MoveToWorkspace { window: 7, workspace: 2, follow: false }]"},
      {"ws:shift(7, 2, true)", "[MoveToWorkspace { window: 7, workspace: 2, follow: true }]"},
      {"ws:shift(7, 2, 0)", "[MoveToWorkspace { window: 7, workspace: 2, follow: true }]"},
      {"ws:shift(7, 2, '')", "[MoveToWorkspace { window: 7, workspace: 2, follow: true }]"},
      {"ws:shift('7', '2.9', {})", "[MoveToWorkspace { window: 7, workspace: 2, follow: true }]"},
  };
  for (const Row& row : rows) EXPECT_EQ(ops_of(row.lua), row.answer) << row.lua;
}

// A set whose one display has the frame given, showing row 1 with window 10 and floating 15.
WindowSet on_display(Frame frame) {
  using namespace windowset::testing;
  WindowSet set;
  DisplaySet d = display(5, true, {ws(1, true, {col(windowset::ColumnKind::Single, {10})}, {15})});
  // display() gives its fixed frame of 1440 by 900 at the origin, which is replaced here by the
  // one under test.
  d.frame = frame;
  set.displays.make_mut().push_back(std::move(d));
  return set;
}

// The table holds fractions of the display: x and y scale its size and are added to its origin,
// width and height scale its size. On the frame at y 25 with height 875, y = 0.1 gives 25 + 87.5,
// recorded as 113, and width 0.8 gives 1152. Missing fields mean offset 0 and full size.
TEST_F(WindowSetLua, FloatWithAFrameTablePlacesTheWindowOnItsDisplay) {
  // The origin at y 25 tells an offset from the display's corner apart from one measured from
  // zero.
  put("screen", on_display(Frame{0, 25, 1440, 875}));
  // An origin close to both 32-bit limits shows that clamping happens twice. For x = -1e12 the
  // offset is first held to -2147483648 and then added to 2147483000, which gives -648; clamping
  // the sum alone would give -2147483648. For x = 1 the sum 2147484440 is held to 2147483647.
  put("far", on_display(Frame{2147483000, -2147483000, 1440, 900}));
  put("empty", WindowSet{});
  struct Case {
    const char* expr;
    const char* frame;  // the frame recorded, and written into the moved record
  };
  // Sizes are at least 1, so 0, a negative and an infinite width all end as 1, while a huge finite
  // one is held to 2147483647. An offset that is NaN or infinite counts as 0.
  const Case cases[] = {
      {"screen:float(10, {x = 0.1, y = 0.1, width = 0.8, height = 0.8})", "Frame { x: 144, y: 113, width: 1152, height: 700 }"},
      {"screen:float(10, {})", "Frame { x: 0, y: 25, width: 1440, height: 875 }"},
      {"screen:float(10, {x = '0.5', width = '0.5'})", "Frame { x: 720, y: 25, width: 720, height: 875 }"},
      {"screen:float(10, {width = 0, height = -1})", "Frame { x: 0, y: 25, width: 1, height: 1 }"},
      {"screen:float(10, {x = 0/0, y = -math.huge})", "Frame { x: 0, y: 25, width: 1440, height: 875 }"},
      {"screen:float(10, {width = math.huge})", "Frame { x: 0, y: 25, width: 1, height: 875 }"},
      {"screen:float(10, {width = 1e300})", "Frame { x: 0, y: 25, width: 2147483647, height: 875 }"},
      {"screen:float(10, setmetatable({}, {__index = function(_, k) return k == 'x' and 0.5 or nil end}))",
       "Frame { x: 720, y: 25, width: 1440, height: 875 }"},
      // The sum of origin and offset is held to the 32-bit range.
      {"far:float(10, {x = 1, y = -1})", "Frame { x: 2147483647, y: -2147483648, width: 1440, height: 900 }"},
      {"far:float(10, {x = -1e12})", "Frame { x: -648, y: -2147483000, width: 1440, height: 900 }"},
      // A window the set does not hold: the active display.
      {"screen:float(99, {x = 0.5})", "Frame { x: 720, y: 25, width: 1440, height: 875 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    // The window id is read out of the expression's text, so a case for another window needs this
    // line extended.
    const std::string id = std::string(c.expr).find("float(99") != std::string::npos ? "99" : "10";
    EXPECT_EQ(ops_of(c.expr),
              "[SetFloating { window: " + id + ", floating: true }, SetFrame { window: " + id + ", frame: " + c.frame + " }]");
    // The set is kept in a named variable because window() returns a pointer to a record inside
    // it. For window 99 there is no record to look at, so that case checks the operations alone.
    const WindowSet result = set_of(c.expr);
    if (const WindowRec* moved = result.window(10); moved != nullptr && id == "10") {
      EXPECT_TRUE(moved->floating);
      EXPECT_EQ(util::debug_string(moved->frame), std::string("Some(") + c.frame + ")");
    }
  }
  // The display is the one holding the window before it moves (display 2 holds 31), although
  // floating takes it to the active row of display 1. Without displays the table is ignored.
  put("tall", [] {
    WindowSet set = sample();
    // Display 2 gets a frame unlike display 1's, so the result tells which one was used: half of
    // 2000 gives y 1000 at x 1440, where display 1 would give y 450 at x 0.
    set.displays.make_mut()[1].frame = Frame{1440, 0, 1000, 2000};
    return set;
  }());
  EXPECT_EQ(ops_of("tall:float(31, {y = 0.5})"), "[SetFloating { window: 31, floating: true }, SetFrame { window: 31, "
                                                 "frame: Frame { x: 1440, y: 1000, width: 1000, height: 2000 } }]");
  // Window 31 joins the floating list of row 1 after 15, and row 2 of display 2, left with no
  // floating window, loses its "~" part.
  EXPECT_EQ(shape(set_of("tall:float(31, {y = 0.5})")),
            "D1* 1*: S[10] K[11 12 13]@2 S[14] ~[15 31] | 2: S[20] T[21 22]@7 / D2 2*: S[30] | 3: F[40]");
  // With no display there is nothing to scale the fractions by, so no SetFrame is recorded, but
  // the window is still asked to float.
  EXPECT_EQ(ops_of("empty:float(10, {x = 0.5})"), "[SetFloating { window: 10, floating: true }]");
  // The receiver's record keeps its frame.
  EXPECT_EQ(util::debug_string(set_of("screen").window(10)->frame), "None");
}

}  // namespace
}  // namespace drovik::types::windowset_lua::methods_test
