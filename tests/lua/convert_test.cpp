/*
 * Checks how world events turn into Lua tables. An event goes through from_event, to_lua pushes
 * the outcome into a new Lua state, and a short chunk reports on the table as a string that the
 * test compares. The tests cover the keys with their Lua types, then single values, then the name
 * table and the events that from_event has no answer for.
 */
#include "lua/convert.h"

#include <string>

#include <gtest/gtest.h>

#include "lua_runtime/call.h"
#include "lua_runtime/state.h"

namespace drovik::lua::convert::convert_test {
namespace {

using events::Event;

// Runs `probe` (a chunk receiving the event table as `...`) and gives back the string it returns.
std::string probe(const Event& event, const char* code) {
  auto state = runtime::State::open();
  EXPECT_TRUE(state);
  lua_State* L = state->get();
  auto lua_event = from_event(event);
  EXPECT_TRUE(lua_event);
  // EXPECT_TRUE only records a failure and carries on, so this return keeps an empty result from
  // being dereferenced below.
  if (!lua_event) return "";
  // The order matters to the Lua stack: load leaves the chunk there, to_lua puts the table above
  // it, and the call takes that one argument and leaves one result on top.
  EXPECT_TRUE(runtime::load(L, code, "=probe"));
  EXPECT_TRUE(to_lua(L, *lua_event));
  EXPECT_TRUE(runtime::call(L, 1, 1));
  // lua_tostring points into memory owned by the Lua state, so the text is copied while `state` is
  // still alive.
  std::string out = lua_tostring(L, -1);
  return out;
}

// Lists the keys of the table in sorted order with their Lua types.
constexpr const char* kShape = R"(
  local t = ...
  local keys = {}
  for k, v in pairs(t) do keys[#keys + 1] = k .. ":" .. type(v) end
  table.sort(keys)
  return table.concat(keys, " ")
)";

TEST(LuaEventPayload, TablesHoldExactlyTheirKeys) {
  struct Case {
    const char* label;
    Event event;
    const char* shape;
  };
  // The subrole stays unset, and its key still has to show up in the table, as a userdata null.
  Event::WindowSpawned spawned;
  spawned.window_id = 7;
  spawned.pid = 42;
  spawned.app_name = "Term";
  spawned.role = "AXWindow";
  const Case cases[] = {
      {"mouse_moved", Event::MouseMoved{{1.5, 2.5}, platform::Modifiers{}},
       "modifiers:number type:string x:number y:number"},
      {"swipe drops the distance", Event::Swipe{0.25, 3, 9.0}, "delta:number fingers:number type:string"},
      {"window_destroyed drops the source", Event::WindowDestroyed{5, events::DestroySource::SpaceNotification},
       "type:string window_id:number"},
      {"no payload", Event::SpaceChanged{}, "type:string"},
      {"window_spawned without subrole", spawned,
       "app_name:string bundle_id:string floating:boolean frame:table managed:boolean pid:number role:string "
       "subrole:userdata title:string type:string window_id:number"},
      {"message", Event::SystemWoke{"woke"}, "message:string type:string"},
  };
  for (const Case& c : cases) EXPECT_EQ(probe(c.event, kShape), c.shape) << c.label;
}

TEST(LuaEventPayload, ValuesAndNames) {
  // Role and subrole are both left unset here. They arrive as a null userdata, which is not equal
  // to nil: hence "false" for the subrole and "userdata: NULL" for the role.
  Event::WindowSpawned spawned;
  spawned.frame = {1, 2, 30, 40};
  EXPECT_EQ(probe(spawned, R"(local t = ...
    return string.format("%s %s %s %d,%d,%d,%d", t.type, tostring(t.subrole == nil), tostring(t.role),
                         t.frame.x, t.frame.y, t.frame.width, t.frame.height))"),
            "window_spawned false userdata: NULL 1,2,30,40");
  // A space id past 2^63 - 1 arrives as the nearest double; a small one exactly.
  EXPECT_EQ(probe(Event::SpaceCreated{(std::uint64_t{1} << 63) + 1}, "return string.format('%.0f', (...).space_id)"),
            "9223372036854775808");
  EXPECT_EQ(probe(Event::SpaceDestroyed{12345}, "return tostring((...).space_id)"), "12345");
  // Menu events sit before the Dock ones in the name table, though not in the world's order.
  EXPECT_EQ(probe(Event::MenuOpened{3}, "return (...).type"), "menu_opened");
  EXPECT_EQ(probe(Event::DockDidRestart{"x"}, "return (...).type"), "dock_did_restart");
}

TEST(LuaEventPayload, NameTableAndUnlistedEvents) {
  EXPECT_EQ(kEventNames.front(), "exit");
  EXPECT_EQ(kEventNames.back(), "theme_changed");
  // The fixed indexes pin the order of the names: a name inserted ahead of this one would move 41
  // and the 43 of theme_changed.
  EXPECT_EQ(event_index("menu_bar_hidden_changed"), 41u);
  // An event outside the name table has no index, and from_event gives nothing for it either.
  EXPECT_EQ(event_index("window_created"), std::nullopt);
  EXPECT_FALSE(from_event(Event::WindowCreated{}));
  EXPECT_FALSE(from_event(Event::Command{}));
  EXPECT_FALSE(from_event(Event::ApplicationTerminated{}));
  EXPECT_EQ(from_event(Event::ApplicationHidden{1})->index, 5u);
  EXPECT_EQ(from_event(Event::ThemeChanged{})->index, 43u);
}

}  // namespace
}  // namespace drovik::lua::convert::convert_test
