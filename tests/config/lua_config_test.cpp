// Configuration from a script's table: the same records and messages as the TOML file.

#include "config/lua_config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/toml_document.h"
#include "golden.h"
#include "log/setup.h"
#include "lua_runtime/call.h"
#include "lua_runtime/state.h"
#include "lua_runtime/value.h"
#include "macos/sim/desktop.h"
#include "util/debug.h"

namespace drovik::config::lua_config_test {
namespace {

namespace rt = lua::runtime;
using platform::Modifiers;

// drovik.setup as scripts will call it: the reader's error is raised in the script.
int setup(lua_State* L) {
  // The wrapper turns a returned error into one raised in the script. Returning 0 on success means
  // that the call leaves no results for the script.
  return rt::cpp_function(L, [](lua_State* state) -> rt::LuaResult<int> {
    auto config = config_from_lua(state, 1);
    if (!config) return std::unexpected(std::move(config.error()));
    return 0;
  });
}

// Gives each test a fresh Lua state with three extra globals: `null`, `pointer` and `setup`. `L`
// is borrowed from `state_` and is valid only as long as that member holds the state.
class LuaConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process-wide key map may be built for the first time by one of these tests, so a layout
    // has to be present before any configuration is read.
    desktop->set_keyboard_layout(macos::sim::KeyboardLayout::us_ansi());
    auto opened = rt::State::open();
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    state_.emplace(std::move(*opened));
    // Taken after the state has moved into its member, so that `L` comes from the object that the
    // fixture keeps.
    L = state_->get();
    rt::push_null(L);
    lua_setglobal(L, "null");
    // A light userdata that points at a real member. It is not null, so the reader must refuse it
    // where it would take the null value as unset.
    lua_pushlightuserdata(L, &pointee_);
    lua_setglobal(L, "pointer");
    lua_pushcfunction(L, setup);
    lua_setglobal(L, "setup");
  }

  // Runs `code`, a chunk that returns one value, and leaves the value on the stack.
  void push(const std::string& code) {
    // The load and the call share one result variable, so a syntax error skips the call and both
    // kinds of failure are reported by the same check.
    auto ran = rt::load(L, code, "=test");
    if (ran) ran = rt::call(L, 0, 1);
    // A failed assertion leaves only this function. The calling test carries on, and its own
    // checks then see a stack without the expected value.
    ASSERT_TRUE(ran.has_value()) << ran.error().display();
  }

  rt::LuaResult<Config> read(const std::string& expression) {
    push("return " + expression);
    // Index -1 is the value just pushed. It is popped only after the reading, so the stack is as
    // deep afterwards as it was before.
    auto config = config_from_lua(L, -1);
    lua_pop(L, 1);
    return config;
  }

  InnerConfig read_ok(const std::string& expression) {
    auto config = read(expression);
    // A fatal assertion cannot be used in a function that returns a value. A failure is therefore
    // recorded here, and the caller goes on with a default configuration instead of reading
    // through an error.
    EXPECT_TRUE(config.has_value()) << expression << ": " << (config ? "" : config.error().display());
    return config ? *config->inner() : InnerConfig{};
  }

  // What a script sees when the reading fails.
  std::string refusal(const std::string& expression) {
    auto config = read(expression);
    // The word "accepted" stands for a reading that went through, so a missing refusal shows up as
    // an ordinary text mismatch.
    return config ? "accepted" : config.error().display();
  }

  macos::sim::DesktopScope desktop;
  std::optional<rt::State> state_;
  lua_State* L = nullptr;
  int pointee_ = 0;
};

// Reads one configuration written in both languages and compares the results. The TOML side is
// only parsed, not passed through the loader, so the test must first apply by hand the two
// differences of the Lua path.
TEST_F(LuaConfig, TheSameConfigurationInLuaAndInTomlGivesTheSameRecords) {
  push(golden("every_key.lua"));
  auto from_lua = config_from_lua(L, -1);
  ASSERT_TRUE(from_lua.has_value()) << from_lua.error().display();
  auto from_toml = read_toml_document(golden("every_key.toml"));
  ASSERT_TRUE(from_toml.has_value()) << from_toml.error().display();

  // A script's configuration binds no keys, and has its pass-through chords resolved against
  // the process-wide key map, whichever layout that was built from.
  InnerConfig expected = std::move(*from_toml);
  // Makes sure that the TOML text really had bindings, since clearing an empty map would prove
  // nothing about the Lua reader dropping them.
  EXPECT_FALSE(expected.bindings.empty());
  expected.bindings.clear();
  // The code of "q" depends on the layout that the process map was built from: 0x0C on the US
  // layout, 0x00 on the French one. It is looked up here for that reason, while 0x30 for tab is a
  // constant.
  const std::optional<std::uint8_t> q = keycode_for_key_name("q", process_keymap());
  ASSERT_TRUE(q.has_value());
  expected.windows->at("browser").parsed_passthrough = {{*q, Modifiers::CMD}, {0x30, Modifiers::CTRL}};
  const InnerConfig& got = *from_lua->inner();
  // Section by section first, so that a difference names its section.
  EXPECT_EQ(util::debug_string(got.options, true), util::debug_string(expected.options, true));
  EXPECT_EQ(util::debug_string(got.windows, true), util::debug_string(expected.windows, true));
  EXPECT_EQ(util::debug_string(got.decorations, true), util::debug_string(expected.decorations, true));
  EXPECT_EQ(util::debug_string(got.swipe, true), util::debug_string(expected.swipe, true));
  // The comparison of the whole records also covers the parts that were not printed above, such as
  // the restore settings and the number of default workspaces.
  EXPECT_EQ(got, expected);
}

// The defaults apply in full, so an empty table gives the same record as a default-constructed
// one.
TEST_F(LuaConfig, AnEmptyTableIsAnEmptyDocument) { EXPECT_EQ(read_ok("{}"), InnerConfig{}); }

TEST_F(LuaConfig, OnlyATableIsAConfiguration) {
  // The null value leaves an optional key unset inside a table, but as the whole argument it is
  // refused like any other value that is no table.
  for (const char* value : {"'options'", "42", "nil", "print", "null"}) {
    SCOPED_TRACE(value);
    auto config = read(value);
    ASSERT_FALSE(config.has_value());
    // This is a runtime error, unlike problems inside the table, which are reported as deserialize
    // errors with a path.
    EXPECT_EQ(config.error().kind(), rt::LuaError::Kind::Runtime);
    EXPECT_EQ(config.error().display(), "runtime error: drovik.setup: expected a table");
  }
}

// A table expression and a check on the records read from it. The check is a function because each
// row looks at a different field.
struct Accepted {
  const char* table;
  std::function<bool(const InnerConfig&)> holds;
};

// A Lua number that is whole counts as an integer even when it was computed as a float: 2^53
// arrives as exactly 9007199254740992. Lists are read from index 1 to the first nil, so in {0.5,
// 1, x = 'no', [4] = ...} the gap at 3 ends the reading after two numbers, and neither the text at
// 4 nor the one under `x` can cause a type error.
TEST_F(LuaConfig, ValuesThatAreAccepted) {
  // The return type is spelled out so that the lambda gives a reference into the record and not a
  // copy of all options.
  const auto options = [](const InnerConfig& c) -> const MainOptions& { return c.options; };
  const Accepted cases[] = {
      // A whole number is an integer however it is written.
      {"{options = {sliver_width = 2.0}}", [&](auto& c) { return options(c).sliver_width == 2; }},
      {"{options = {swipe_gesture_fingers = 3.0}}", [&](auto& c) { return options(c).swipe_gesture_fingers == 3u; }},
      {"{options = {horizontal_mouse_warp = -32768}}",
       [&](auto& c) { return options(c).horizontal_mouse_warp == -32768; }},
      {"{windows = {w = {title = 'x', index = 2^53}}}",
       [](auto& c) { return c.windows->at("w").index == 9007199254740992u; }},
      // An integer is taken where a float is wanted.
      {"{options = {dim_inactive_windows = 1}}", [&](auto& c) { return options(c).dim_inactive_windows == 1.0f; }},
      {"{options = {animation_speed = 2}}", [&](auto& c) { return options(c).animation_speed == 2.0; }},
      {"{options = {animation_speed = 0/0}}", [&](auto& c) { return std::isnan(*options(c).animation_speed); }},
      // The null value leaves an optional key unset.
      {"{options = {sliver_width = null}, decorations = null}",
       [&](auto& c) { return !options(c).sliver_width && !c.decorations; }},
      // Lists: an empty table is an empty list; reading stops at the first nil; other keys do not count.
      {"{options = {preset_column_widths = {}}}", [&](auto& c) { return options(c).preset_column_widths.empty(); }},
      {"{options = {preset_column_widths = {0.5, nil, 0.75}}}",
       [&](auto& c) { return options(c).preset_column_widths == std::vector<double>{0.5}; }},
      {"{options = {preset_column_widths = {0.5, 1, x = 'no', [4] = 'after the gap'}}}",
       [&](auto& c) { return options(c).preset_column_widths == std::vector<double>{0.5, 1.0}; }},
      // Keys that name no field are skipped with their values: letter case counts, byte strings
      // name nothing.
      {"{options = {Sliver_Width = 'x', ['\\255'] = 1}, Options = {sliver_width = 'x'}}",
       [&](auto& c) {
         // Both fields still have their unset or default values, which shows that the misspelt
         // keys did not reach them and that their wrongly typed values raised no error.
         return !options(c).sliver_width && options(c).preset_column_widths == default_preset_column_widths();
       }},
      {"{default_workspaces = 3}", [](auto& c) { return c.default_workspaces == 3u; }},
      {"{restore = {missing_windows = 'ignore'}}",
       [](auto& c) { return c.restore->missing_windows == MissingWindowBehavior::Ignore; }},
      {"{swipe = {gesture = {direction = 'Reversed'}}}",
       [](auto& c) { return c.swipe->gesture->direction == swipe::SwipeGestureDirection::Reversed; }},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.table);
    // The record is a temporary that lives until the end of this expression, which is long enough
    // for the check to look into it by reference.
    EXPECT_TRUE(c.holds(read_ok(c.table)));
  }
}

// `message` leaves out the "deserialize error: " prefix, which the loop puts in front of each row.
struct Refused {
  const char* table;
  const char* message;
};

// A message is the dotted path of the key, a colon and the reason. At the top level there is no
// path, keys that name no field do not add to it, and an element of a list is reported under the
// list's own key without an index. A kind that cannot carry configuration, such as a function, is
// refused even under a key that is otherwise skipped.
TEST_F(LuaConfig, ValuesThatAreRefusedAndTheirMessages) {
  // Numbers pass two checks in order. 2.5 is not whole and fails by type, while -1 and 65536 are
  // integers and fail by value against the range of u16. Negative zero and NaN stay floating point
  // and fail by type. 2^63 is one more than the largest signed 64-bit integer, so it also stays
  // floating point and prints with the shortest digits that identify it, 9223372036854776000.0.
  const Refused cases[] = {
      // Numbers: the integer rule, then the field's range.
      {"{options = {sliver_width = 2.5}}", "options.sliver_width: invalid type: floating point `2.5`, expected u16"},
      {"{options = {padding_top = -1}}", "options.padding_top: invalid value: integer `-1`, expected u16"},
      {"{options = {padding_top = 65536}}", "options.padding_top: invalid value: integer `65536`, expected u16"},
      {"{options = {padding_top = -0.0}}", "options.padding_top: invalid type: floating point `-0.0`, expected u16"},
      {"{options = {sliver_width = 0/0}}", "options.sliver_width: invalid type: floating point `NaN`, expected u16"},
      {"{options = {sliver_width = -math.huge}}", "options.sliver_width: invalid type: floating point `-inf`, expected u16"},
      {"{options = {horizontal_mouse_warp = 40000}}", "options.horizontal_mouse_warp: invalid value: integer `40000`, expected i16"},
      // Counts and sizes name "usize", the older key of the finger count included.
      {"{windows = {w = {title = 'x', index = -1}}}", "windows.w.index: invalid value: integer `-1`, expected usize"},
      {"{windows = {w = {title = 'x', index = 2.5}}}", "windows.w.index: invalid type: floating point `2.5`, expected usize"},
      {"{options = {swipe_gesture_fingers = -3}}", "options.swipe_gesture_fingers: invalid value: integer `-3`, expected usize"},
      {"{options = {swipe_gesture_fingers = 2.5}}", "options.swipe_gesture_fingers: invalid type: floating point `2.5`, expected usize"},
      {"{swipe = {gesture = {fingers_count = -3}}}", "swipe.gesture.fingers_count: invalid value: integer `-3`, expected usize"},
      {"{swipe = {gesture = {fingers_count = 2.5}}}", "swipe.gesture.fingers_count: invalid type: floating point `2.5`, expected usize"},
      {"{restore = {startup_grace_ms = 2^63}}",
       "restore.startup_grace_ms: invalid type: floating point `9223372036854776000.0`, expected u64"},
      {"{default_workspaces = -3}", "default_workspaces: invalid value: integer `-3`, expected u32"},
      // No kind turns into another.
      {"{options = {animation_speed = '2'}}", "options.animation_speed: invalid type: string \"2\", expected f64"},
      {"{options = {focus_follows_mouse = 1}}", "options.focus_follows_mouse: invalid type: integer `1`, expected a boolean"},
      {"{options = {border_color = 5}}", "options.border_color: invalid type: integer `5`, expected a string"},
      {"{options = {border_color = '\\255'}}", "options.border_color: invalid value: byte array, expected a string"},
      {"{options = {border_color = {}}}", "options.border_color: invalid type: map, expected a string"},
      {"{options = {border_color = {'a'}}}", "options.border_color: invalid type: sequence, expected a string"},
      {"{windows = {w = {title = null}}}", "windows.w.title: invalid type: Option value, expected a string"},
      {"{windows = {w = {title = 'x', border_radius = 'auto'}}}", "windows.w.border_radius: invalid type: string \"auto\", expected f64"},
      {"{windows = {w = {title = 'x', width = true}}}",
       "windows.w.width: data did not match any variant of untagged enum InitialWindowWidth"},
      {"{options = {mouse_resize_modifier = 'super'}}",
       "options.mouse_resize_modifier: Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: super"},
      // Records, lists and maps take tables only, and name anything else by its bare kind.
      {"{options = 'fast'}", "options: invalid type: string, expected table"},
      {"{options = print}", "options: invalid type: function, expected table"},
      {"{options = null}", "options: invalid type: lightuserdata, expected table"},
      {"{decorations = 5}", "decorations: invalid type: integer, expected table"},
      {"{decorations = {active = 5.5}}", "decorations.active: invalid type: number, expected table"},
      {"{options = {preset_column_widths = 0.5}}", "options.preset_column_widths: invalid type: number, expected table"},
      {"{options = {preset_column_widths = {0.5, 'x'}}}", "options.preset_column_widths: invalid type: string \"x\", expected f64"},
      // Widths and heights as fractions of the display: finite and above 0.
      {"{options = {preset_column_widths = {math.huge, 0.5}}}",
       "options.preset_column_widths: invalid value: floating point `inf`, expected a finite ratio above 0"},
      {"{options = {preset_stack_heights = {0/0}}}",
       "options.preset_stack_heights: invalid value: floating point `NaN`, expected a finite ratio above 0"},
      {"{options = {preset_column_widths = {0}}}",
       "options.preset_column_widths: invalid value: integer `0`, expected a finite ratio above 0"},
      {"{windows = {w = {title = 'x', width = -0.5}}}",
       "windows.w.width: invalid value: floating point `-0.5`, expected a finite ratio above 0"},
      {"{windows = true}", "windows: invalid type: boolean, expected table"},
      // Records are read by key: a list part fails at its first key.
      {"{{}}", "invalid type: integer `1`, expected field identifier"},
      {"{decorations = {true}}", "decorations: invalid type: integer `1`, expected field identifier"},
      {"{options = {[2.5] = 1}}", "options: invalid type: floating point `2.5`, expected field identifier"},
      {"{options = {[{}] = 1}}", "options: invalid type: map, expected field identifier"},
      {"{windows = {w = {}}}", "windows.w: missing field `title`"},
      // Names of rules and bindings are texts.
      {"{windows = {{title = 'x'}}}", "windows: invalid type: integer `1`, expected a string"},
      {"{bindings = {[true] = 'a'}}", "bindings: invalid type: boolean `true`, expected a string"},
      {"{windows = {['\\255'] = {title = 'x'}}}", "windows: invalid value: byte array, expected a string"},
      // Kinds that carry no configuration are refused wherever they stand.
      {"{unknown = print}", "unsupported value type `function`"},
      {"{unknown = {deep = {coroutine.create(print)}}}", "unsupported value type `thread`"},
      {"{options = {Sliver_Width = function() end}}", "options: unsupported value type `function`"},
      {"{options = {sliver_width = newproxy()}}", "options.sliver_width: unsupported value type `userdata`"},
      {"{options = {focus_follows_mouse = pointer}}", "options.focus_follows_mouse: unsupported value type `lightuserdata`"},
      {"{unknown = {ffi.new('int')}}", "unsupported value type `other`"},
      {"{options = {preset_column_widths = {print}}}", "options.preset_column_widths: unsupported value type `function`"},
      {"{options = {[print] = 1}}", "options: unsupported value type `function`"},
      {"{[coroutine.create(print)] = 1}", "unsupported value type `thread`"},
      // Enumerations: a word, exactly.
      {"{restore = {missing_windows = 'Ignore'}}", "restore.missing_windows: unknown variant `Ignore`, expected `ignore`"},
      {"{restore = {missing_windows = {ignore = true}}}", "restore.missing_windows: invalid type: newtype variant, expected unit variant"},
      {"{restore = {missing_windows = {Ignore = true}}}", "restore.missing_windows: unknown variant `Ignore`, expected `ignore`"},
      {"{restore = {missing_windows = {}}}", "restore.missing_windows: invalid value: map, expected map with a single key"},
      {"{restore = {missing_windows = {'ignore', 'ignore'}}}", "restore.missing_windows: invalid value: map, expected map with a single key"},
      {"{restore = {missing_windows = 0}}", "restore.missing_windows: bad enum value"},
      {"{restore = {missing_windows = print}}", "restore.missing_windows: bad enum value"},
      {"{restore = {missing_windows = {ignore = print}}}", "restore.missing_windows: unsupported value type `function`"},
      {"{swipe = {gesture = {direction = 'natural'}}}", "swipe.gesture.direction: unknown variant `natural`, expected `Natural` or `Reversed`"},
      {"{decorations = {menu = {indicator = {style = 'dots'}}}}",
       "decorations.menu.indicator.style: unknown variant `dots`, expected one of `mono`, `multi`, `paged`"},
      // A binding is one chord text or a list of them.
      {"{bindings = {quit = {}}}", "bindings.quit: data did not match any variant of untagged enum OneOrMore"},
      {"{bindings = {quit = {a = 'alt - q'}}}", "bindings.quit: data did not match any variant of untagged enum OneOrMore"},
      {"{bindings = {quit = 'alt - q - x'}}", "bindings.quit: data did not match any variant of untagged enum OneOrMore"},
      {"{bindings = {quit = 5}}", "bindings.quit: data did not match any variant of untagged enum OneOrMore"},
  };
  // The checks in this loop are not fatal, so one run reports every row whose message differs.
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(refusal(c.table), std::string("deserialize error: ") + c.message);
  }
}

// A script's infinities are clamped like any other value; its NaN counts as not set.
TEST_F(LuaConfig, InfinitiesAreClampedAndNaNCountsAsUnset) {
  // `read` asks the finished Config and not the raw record, because clamping and fallbacks show in
  // its getters.
  struct Case {
    const char* table;
    std::function<std::string(const Config&)> read;
    const char* expected;
  };
  // Turning each result into its debug text lets getters of different types share one table. It
  // also keeps apart a plain "0.0" and an optional "Some(0.0)".
  const auto show = [](const auto& value) { return util::debug_string(value); };
  // A clamped infinity still counts as set: a border width of minus infinity gives 0.0, not the 3
  // from the older option. NaN is passed over, so the swipe sensitivity falls back to the 1.5
  // under `options`, and a border opacity with no other source gives 1.0. Positive infinity for
  // the animation speed comes back as "inf", since no upper limit is applied to it.
  const Case cases[] = {
      {"{swipe = {sensitivity = math.huge}}", [&](const Config& c) { return show(c.swipe_sensitivity()); }, "2.0"},
      {"{options = {swipe_sensitivity = -math.huge}}", [&](const Config& c) { return show(c.swipe_sensitivity()); },
       "0.1"},
      {"{swipe = {deceleration = -math.huge}}", [&](const Config& c) { return show(c.swipe_deceleration()); }, "1.0"},
      {"{options = {sliver_height = math.huge}}", [&](const Config& c) { return show(c.sliver_height()); }, "1.0"},
      {"{decorations = {active = {border = {opacity = -math.huge}}}}",
       [&](const Config& c) { return show(c.border_opacity()); }, "0.0"},
      {"{decorations = {active = {border = {width = -math.huge}}}, options = {border_width = 3}}",
       [&](const Config& c) { return show(c.border_width()); }, "0.0"},
      {"{options = {animation_speed = math.huge}}", [&](const Config& c) { return show(c.animation_speed()); }, "inf"},
      {"{options = {window_hidden_ratio = math.huge}}", [&](const Config& c) { return show(c.window_hidden_ratio()); },
       "1.0"},
      {"{options = {border_radius = -math.huge}}", [&](const Config& c) { return show(c.border_radius(15)); },
       "Some(0.0)"},
      {"{options = {dim_inactive_windows = math.huge}}", [&](const Config& c) { return show(c.window_dim_ratio(false)); },
       "Some(1.0)"},
      {"{options = {dim_inactive_windows = -math.huge, dim_inactive_color = '#000000'}}",
       [&](const Config& c) { return show(c.dim_inactive_opacity()); }, "0.0"},
      {"{swipe = {sensitivity = 0/0}, options = {swipe_sensitivity = 1.5}}",
       [&](const Config& c) { return show(c.swipe_sensitivity()); }, "1.5"},
      {"{options = {border_opacity = 0/0}}", [&](const Config& c) { return show(c.border_opacity()); }, "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto config = read(c.table);
    // Reading itself accepts infinities and NaN in these fields, so a refusal here would be a
    // failure and not one of the tested outcomes.
    ASSERT_TRUE(config.has_value()) << config.error().display();
    EXPECT_EQ(c.read(*config), c.expected);
  }
}

// A table is refused when it contains itself, directly or through others. Meeting the same table
// again beside the first place is allowed, and it is then read once for each place.
TEST_F(LuaConfig, CyclesAreRefusedButSharedTablesAreReadTwice) {
  // Each text is a function called on the spot, because a table that refers to itself cannot be
  // written as a single constructor.
  const char* cycles[] = {
      "(function() local t = {} t.options = t return t end)()",
      // Under a key that names nothing, at any depth.
      "(function() local t = {unknown = {b = {}}} t.unknown.b.c = t return t end)()",
      // As a key.
      "(function() local t = {} t.unknown = {[t] = 1} return t end)()",
  };
  for (const char* table : cycles) {
    SCOPED_TRACE(table);
    // The second and third cycles lie under a key that names no field. They are found all the
    // same, because skipped values are walked through too.
    EXPECT_EQ(refusal(table), "deserialize error: recursive table detected");
  }
  // Under a key that is read, the message names it.
  EXPECT_EQ(refusal("(function() local l = {} l[1] = l return {options = {preset_column_widths = l}} end)()"),
            "deserialize error: options.preset_column_widths: recursive table detected");
  // The same holds for an enumeration given as a table: the cycle is reported and not the wrong
  // kind of value.
  EXPECT_EQ(refusal("(function() local w = {} w.ignore = w return {restore = {missing_windows = w}} end)()"),
            "deserialize error: restore.missing_windows: recursive table detected");

  // `look` is reached through both `active` and `inactive`, and `rule` through two names. Neither
  // contains itself, so neither is a cycle.
  const InnerConfig shared = read_ok(
      "(function() local look = {border = {width = 2}} local rule = {title = 'x'}"
      " return {decorations = {active = look, inactive = look}, windows = {a = rule, b = rule}} end)()");
  ASSERT_TRUE(shared.decorations);
  EXPECT_EQ(shared.decorations->active->border->width, 2.0);
  // Both places get the full content. A reader that skipped tables it had seen before would leave
  // the second one empty.
  EXPECT_EQ(shared.decorations->active, shared.decorations->inactive);
  ASSERT_TRUE(shared.windows);
  EXPECT_EQ(shared.windows->size(), 2u);

  // Deep nesting is refused before it exhausts any stack.
  EXPECT_EQ(refusal("(function() local t = {} for _ = 1, 1000 do t = {t} end return {unknown = t} end)()"),
            "deserialize error: tables nested deeper than 128");
  // The loop wraps the innermost table 100 times and the returned table adds one more level, which
  // makes 102 nested tables and stays below the limit of 128.
  EXPECT_TRUE(read("(function() local t = {} for _ = 1, 100 do t = {t} end return {unknown = t} end)()"));
}

// Follows one table through the whole reading: bindings are dropped, pass-through chords get their
// codes, an unknown key name is logged and not refused, and the script's table stays as it was.
TEST_F(LuaConfig, BindingsAreReadThenDroppedAndPassThroughChordsResolved) {
  // Set up before the reading, because the message about the unknown key is logged while the
  // chords are resolved.
  log::Capture capture(*log::Filter::parse("error"));
  // The script also supplies `parsed_passthrough` with numbers in it. The values expected below
  // come from the chord texts alone, so this key is not taken from the table.
  push(R"(return {
    bindings = {window_balance = 'alt - b'},
    windows = {w = {
      title = 'x',
      bindings_passthrough = {'cmd - return', 'cmd - nosuchkey', 'ctrl - tab'},
      parsed_passthrough = {1, 2},
    }},
  })");
  auto config = config_from_lua(L, -1);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  const InnerConfig& document = *config->inner();
  EXPECT_TRUE(document.bindings.empty());
  const WindowParams& rule = document.windows->at("w");
  // The texts are kept as written, including the chord that did not resolve. Only the parsed list
  // leaves that chord out, so the two lists can differ in length and must not be matched by index.
  EXPECT_EQ(rule.bindings_passthrough, (std::vector<std::string>{"cmd - return", "cmd - nosuchkey", "ctrl - tab"}));
  // 0x24 is return and 0x30 is tab, in the order of their chords.
  EXPECT_EQ(rule.parsed_passthrough,
            (std::vector<std::pair<std::uint8_t, Modifiers>>{{0x24, Modifiers::CMD}, {0x30, Modifiers::CTRL}}));
  const std::string logged = capture.text();
  EXPECT_NE(logged.find("drovik::config"), std::string::npos) << logged;
  EXPECT_NE(logged.find("drovik.setup passthrough: Invalid configuration: Unknown key 'nosuchkey' in keybinding: "
                        "\"cmd - nosuchkey\""),
            std::string::npos)
      << logged;
  // Exactly one line end means exactly one message, so dropping the bindings is not reported as an
  // error.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;

  // The table is only read.
  lua_getfield(L, -1, "bindings");
  // The bindings were dropped from the record but are still in the script's table, which may be
  // passed in again.
  EXPECT_TRUE(lua_istable(L, -1));
  // Brings the configuration table back to the top, where the next reading expects it at index -1.
  lua_pop(L, 1);

  // Each call makes a handle of its own.
  auto second = config_from_lua(L, -1);
  ASSERT_TRUE(second.has_value());
  // Replaces the content behind the second handle. If the two shared their content, the windows of
  // the first would be gone in the check that follows.
  second->replace_inner_from(Config());
  EXPECT_TRUE(config->inner()->windows);
}

// Tables from a script may carry metatables that run code of their own. The reader has to look at
// the raw content, or that code could raise errors in the middle of a reading.
TEST_F(LuaConfig, MetamethodsAreNeverConsultedAndTheirErrorsNeverCrash) {
  // Every handler raises an error, so a single ordinary access that falls back to one would fail
  // the reading. The list shows this best: looking for its second element finds nil, which is
  // exactly when a normal lookup would call `__index`. The metatables are attached after the
  // tables are filled, so building them triggers no handler.
  push(R"(
    local hostile = {}
    for _, event in ipairs({"__index", "__newindex", "__pairs", "__ipairs", "__len", "__eq", "__lt", "__le",
                            "__call", "__tostring", "__concat"}) do
      hostile[event] = function() error(event .. " was called") end
    end
    local function guarded(t) return setmetatable(t, hostile) end
    return guarded({
      options = guarded({sliver_width = 3, preset_column_widths = guarded({0.5})}),
      windows = guarded({w = guarded({title = "x"})}),
      restore = guarded({missing_windows = "ignore"}),
    }))");
  auto config = config_from_lua(L, -1);
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->inner()->options.sliver_width, 3);
  // The one element was read and the end of the list was found without calling `__index` or
  // `__len`.
  EXPECT_EQ(config->inner()->options.preset_column_widths, std::vector<double>{0.5});
  EXPECT_TRUE(config->inner()->windows->contains("w"));
  // Removes the first table, so that the next script's result is the only value these checks left
  // on the stack.
  lua_pop(L, 1);

  // Called from a script, the reader's errors are raised in the script as their display texts.
  push(R"(
    local results = {}
    for _, cfg in ipairs({"options", {options = {sliver_width = 2.5}}, {options = {sliver_width = 2}}}) do
      local ok, err = pcall(setup, cfg)
      results[#results + 1] = ok and "ok" or err
    end
    return table.concat(results, "|"))");
  // The three outcomes are joined in call order: a wrong argument, a wrong value, then success,
  // for which the script writes "ok". Joining works only on strings and numbers, so a raised error
  // object would have failed inside the script. The texts also carry no position in front, and so
  // match the display form exactly.
  EXPECT_STREQ(lua_tostring(L, -1),
               "runtime error: drovik.setup: expected a table|"
               "deserialize error: options.sliver_width: invalid type: floating point `2.5`, expected u16|ok");
}

}  // namespace
}  // namespace drovik::config::lua_config_test
