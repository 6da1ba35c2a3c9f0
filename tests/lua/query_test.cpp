// The query functions and drovik.windows from a bind function on the real worker, with the test
// as the world that answers the state snapshot and the window set.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime_eval.h"
#include "types/json/json_text.h"
#include "util/debug.h"
#include "worker_fixture.h"

namespace drovik::lua::worker::query_test {
namespace {

using types::state::ActiveState;
using types::state::Frame;
using types::state::QueryState;
using types::state::VirtualWorkspaceState;
using types::state::WindowState;
using Said = std::vector<std::string>;

// The end of the error for a call made outside a dispatch; the tests put the name of the refused
// function in front.
constexpr const char* kOnlyInside = "is only available inside a drovik.on handler or a drovik.bind callback";
constexpr const char* kKinds = "expected one of state, virtual-workspaces, active, on-screen";

// Window 11 is the focused one, which matches the active state in sample_state. A window without a
// frame gets no display either.
WindowState window(std::int32_t id, bool visible, std::optional<Frame> frame) {
  WindowState w;
  w.window_id = id;
  w.bundle_id = "com.example.a";
  w.app_name = "A";
  w.title = "t" + std::to_string(id);
  w.role = "AXWindow";
  w.focused = id == 11;
  w.display_id = frame ? std::optional<std::uint32_t>(1) : std::nullopt;
  w.frame = frame;
  w.visible = visible;
  return w;
}

// One row of three windows: 11 in the strip, 12 off screen without a frame, 13 floating left of 11.
QueryState sample_state() {
  QueryState state;
  state.timestamp = 1700000000;
  // The focused title is left empty on purpose: the tests use it to see how a missing value looks
  // in text and in tables.
  state.active = ActiveState{1, 7, 1, 11, "com.example.a", "A", std::nullopt};
  VirtualWorkspaceState row{1, 7, true, {}};
  row.windows.push_back(window(11, true, Frame{0, 25, 960, 1055}));
  row.windows.back().column = 0;
  row.windows.push_back(window(12, false, std::nullopt));
  // The negative x puts this window before 11 when sorted by position, although it is added last.
  row.windows.push_back(window(13, true, Frame{-100, 40, 300, 200}));
  row.windows.back().floating = true;
  state.virtual_workspaces.push_back(std::move(row));
  return state;
}

// A call and what it gives (its first result, or its error) in a bind function.
struct Call {
  std::string call;
  std::string answer;
};

// Adds a table-like check to the worker fixture: many calls share one bind run, and their answers
// are compared in order.
class QueryTest : public LuaWorkerTest {
 protected:
  // Makes every call in one bind run.
  void expect_calls(const std::vector<Call>& calls) {
    std::string body;
    // pcall gives true and the result, or false and the error. Saying from the second value on
    // covers both, and a failing call does not stop the ones after it.
    for (const Call& c : calls) body += fmt::format("say(select(2, pcall(function() return {} end)))\n", c.call);
    const Said said = run(body);
    // Stops on a wrong count, since the loop below indexes both lists together.
    ASSERT_EQ(said.size(), calls.size()) << body;
    for (std::size_t i = 0; i < said.size(); ++i) EXPECT_EQ(said[i], calls[i].answer) << calls[i].call;
  }
};

TEST_F(QueryTest, TextFormsInFieldOrder) {
  state_ = sample_state();
  const Said said = run(R"(
    say(drovik.query())
    say(drovik.query('state'))
    say(drovik.query('active'))
    say(drovik.query('on-screen'))
    say(drovik.query('virtual-workspaces'))
  )");
  // Must hold before the entries are indexed.
  ASSERT_EQ(said.size(), 5u);
  EXPECT_EQ(said[0], types::json::compact_text(state_));
  // The line above compares with the same serializer, so the literal start is what pins the field
  // order itself.
  EXPECT_TRUE(said[0].starts_with(R"({"version":1,"timestamp":1700000000,"active":{"display_id":1,)")) << said[0];
  // A call without a kind means 'state'.
  EXPECT_EQ(said[1], said[0]);
  EXPECT_EQ(said[2],
            R"({"display_id":1,"native_workspace_id":7,"virtual_workspace_number":1,"focused_window_id":11,)"
            R"("focused_bundle_id":"com.example.a","focused_app_name":"A","focused_window_title":null})");
  // Display, then x: the floating window left of the strip comes first; 12 is not visible.
  EXPECT_EQ(said[3],
            R"([{"window_id":13,"bundle_id":"com.example.a","app_name":"A","title":"t13","role":"AXWindow",)"
            R"("subrole":null,"focused":false,"floating":true,"display_id":1,)"
            R"("frame":{"x":-100,"y":40,"width":300,"height":200},"visible":true,"column":null},)"
            R"({"window_id":11,"bundle_id":"com.example.a","app_name":"A","title":"t11","role":"AXWindow",)"
            R"("subrole":null,"focused":true,"floating":false,"display_id":1,)"
            R"("frame":{"x":0,"y":25,"width":960,"height":1055},"visible":true,"column":0}])");
  EXPECT_EQ(said[4], types::json::compact_text(state_.virtual_workspaces));
}

TEST_F(QueryTest, TableFormsKeepNullsAndMarkLists) {
  state_ = sample_state();
  // Nulls are kept as userdata, so the active table still has seven keys with the title missing;
  // nil would have removed the key. Lists carry one shared metatable and objects have none, which
  // lets a script tell them apart. The on-screen list holds 13 and 11 in that order.
  EXPECT_EQ(run(R"(
    local doc = drovik.query_json()
    say(type(doc.version), doc.version, doc.timestamp, getmetatable(doc) == nil)
    local title = doc.active.focused_window_title
    local keys = 0
    for _ in pairs(doc.active) do keys = keys + 1 end
    say(type(title), title ~= nil, keys)
    local rows = doc.virtual_workspaces
    local list = getmetatable(rows)
    say(#rows, list ~= nil, getmetatable(rows[1]) == nil, getmetatable(rows[1].windows) == list)
    local w12 = rows[1].windows[2]
    say(w12.window_id, type(w12.frame), w12.visible, type(w12.column))
    local on = drovik.query_on_screen()
    say(#on, on[1].window_id, on[1].frame.x, on[2].window_id, getmetatable(on) == list)
    say(drovik.query_active().focused_app_name, drovik.query_workspaces()[1].native_workspace_id)
    say(drovik.query_json('active').focused_window_id, drovik.query_json('on-screen')[2].title)
  )"),
            (Said{"number 1 1700000000 true", "userdata true 7", "1 true true true", "12 userdata false userdata",
                  "2 13 -100 11 true", "A 7", "11 t11"}));
}

TEST_F(QueryTest, EmptyListsStayLists) {
  // An empty Lua table could be a list or an object, so the shared metatable is what still marks
  // it as a list. The state here is the fixture's default, with no windows and nothing active.
  EXPECT_EQ(run(R"(
    say(drovik.query('on-screen'), drovik.query('virtual-workspaces'))
    say(drovik.query())
    local on = drovik.query_on_screen()
    say(#on, next(on) == nil, getmetatable(on) ~= nil, getmetatable(on) == getmetatable(drovik.query_workspaces()))
  )"),
            (Said{"[] []",
                  R"({"version":1,"timestamp":0,"active":{"display_id":null,"native_workspace_id":null,)"
                  R"("virtual_workspace_number":null,"focused_window_id":null,"focused_bundle_id":null,)"
                  R"("focused_app_name":null,"focused_window_title":null},"virtual_workspaces":[]})",
                  "0 true true true"}));
}

TEST_F(QueryTest, KindsInsideAHandler) {
  // The message names drovik.query even when the call came through query_json, as both cases below
  // expect.
  const auto refused = [](const char* kind) {
    return fmt::format("runtime error: drovik.query: unknown kind '{}'; {}", kind, kKinds);
  };
  state_ = sample_state();
  // A kind must match exactly: 'State' and 'on_screen' are refused. The number 5 is taken as the
  // string "5" and fails as an unknown kind, while a table or boolean fails earlier because it
  // does not convert. A nil counts as no argument.
  expect_calls({
      {"drovik.query('State')", refused("State")},
      {"drovik.query_json('on_screen')", refused("on_screen")},
      {"drovik.query('')", refused("")},
      {"drovik.query(5)", refused("5")},
      {"drovik.query({})", "runtime error: drovik.query: expected a string as kind, got table"},
      {"drovik.query_json(true)", "runtime error: drovik.query: expected a string as kind, got boolean"},
      // A fixed kind wins over the argument, which must still convert.
      {"drovik.query_state('active').version", "1"},
      {"drovik.query_active('no such kind').focused_window_id", "11"},
      {"drovik.query_on_screen(nil)[1].window_id", "13"},
      {"drovik.query_state({})", "runtime error: drovik.query: expected a string as kind, got table"},
      {"drovik.query(nil):sub(1, 10)", R"({"version")"},
  });
}

TEST(QueryOutsideHandlers, TheKindIsTestedFirstThenTheCallIsRefused) {
  // Nothing is dispatched here, so a well-formed call fails for its place. An unknown kind or a
  // non-function argument is reported first. The 'x' given to query_on_screen does not matter, as
  // that function's kind is fixed, so it gets the error about the place.
  const Call calls[] = {
      {"drovik.query('State')", "runtime error: drovik.query: unknown kind 'State'; " + std::string(kKinds)},
      {"drovik.query()", std::string("runtime error: drovik.query: drovik.query ") + kOnlyInside},
      {"drovik.query_active()", std::string("runtime error: drovik.query: drovik.query ") + kOnlyInside},
      {"drovik.query_on_screen('x')", std::string("runtime error: drovik.query: drovik.query ") + kOnlyInside},
      {"drovik.windows(function(ws) return ws end)", std::string("runtime error: the window set ") + kOnlyInside},
      {"drovik.windows('focus')", "runtime error: drovik.windows: expected a function, got string"},
  };
  for (const Call& c : calls)
    EXPECT_EQ(eval("", ("select(2, pcall(function() return " + c.call + " end))").c_str()), c.answer) << c.call;
}

TEST_F(QueryTest, OneSnapshotPerDispatch) {
  state_ = sample_state();
  // A store round trip between the queries lets the world serve again; it is not asked again.
  EXPECT_EQ(run(R"(
    local first = drovik.query_state().timestamp
    drovik.state.get('k')
    say(first, drovik.query_active() ~= nil, drovik.query_json().timestamp)
  )"),
            Said{"1700000000 true 1700000000"});
  // Three queries of different forms shared one snapshot.
  EXPECT_EQ(state_extractions_, 1);
  // Changes the world's answer, so that a snapshot kept from the first dispatch would show the old
  // time.
  state_.timestamp = 1700000060;
  // Drops what the first run said, leaving just the lines of the second.
  received_.clear();
  // Runs the same bind function again, which makes a second dispatch.
  send(ToLua{ToLua::Binds{{1}}});
  EXPECT_EQ(said_until_end(), Said{"1700000060 true 1700000060"}) << "a new dispatch asks the world again";
  EXPECT_EQ(state_extractions_, 2);
}

TEST_F(QueryTest, WindowsQueuesOnlyAnEditedSet) {
  const std::string back = "runtime error: drovik.windows: expected a window set back, got ";
  state_ = sample_state();
  // The call gives false when there is nothing to queue: an unedited set, no value or nil. Only
  // the first return value counts, so `nil, ws` is false too. Other values are refused by type: a
  // file handle is a foreign userdata, and a JSON null a light one. The raised table arrives
  // unwrapped, so its code 7 can be read.
  expect_calls({
      {"drovik.windows(function(ws) return ws end)", "false"},
      {"drovik.windows(function() end)", "false"},
      {"drovik.windows(function(ws) return nil, ws end)", "false"},
      {"drovik.windows(function() return 'ws' end)", back + "string"},
      {"drovik.windows(function() return 42 end)", back + "integer"},
      {"drovik.windows(function() return {} end)", back + "table"},
      {"drovik.windows(function() return io.stdout end)", back + "a userdata that is not a window set"},
      {"drovik.windows(function() return drovik.query_active().focused_window_title end)", back + "lightuserdata"},
      // The function may wait for the world itself.
      {"drovik.windows(function(ws) return drovik.query_state().version == 1 and ws or 0 end)", "false"},
      {"drovik.windows(5)", "runtime error: drovik.windows: expected a function, got integer"},
      // An error of the function reaches the caller as it was raised.
      {"select(2, pcall(drovik.windows, function() error({code = 7}) end)).code", "7"},
  });
  // None of the calls above may have queued a command, whether they gave false or an error.
  EXPECT_TRUE(commands().empty()) << util::debug_string(commands());
}

TEST_F(QueryTest, WindowsQueuesTheEditsOfTheSetItGetsBack) {
  // A snapshot that already carries edits: the copy handed out starts from them, oldest first.
  window_set_ = types::windowset::WindowSet{}.focus(3).swap(3, 4);
  // The function adds nothing, yet the answer is true, because the set it returns already carries
  // two edits. The same function gives false in the test above, where the set has none.
  EXPECT_EQ(run("say(drovik.windows(function(ws) return ws end))"), Said{"true"});
  // Both edits travel in one command, which keeps their order.
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(util::debug_string(commands()[0]), "Layout([Focus(3), Swap(3, 4)])");
}

}  // namespace
}  // namespace drovik::lua::worker::query_test
