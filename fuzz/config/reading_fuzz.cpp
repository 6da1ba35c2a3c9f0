// The configuration is the program's main untrusted text. Each input goes through both readers:
// - as a TOML document through the whole load (document, options, decorations and gestures,
//   window rules with their patterns, key chords and the commands of binding names);
// - as a Lua chunk, run in a small sandbox, whose first result is read as the table a script
//   hands drovik.setup.
// Neither may crash or trip a sanitizer; a failure must be a clean error. A TOML failure names
// where it lies (a line and column, or the keys that lead to the value). Whatever reads is then
// asked every option, binding and rule lookup that the program asks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <lua.hpp>
#include <spdlog/sinks/null_sink.h>

#include "config/config.h"
#include "config/loader.h"
#include "config/lua_config.h"
#include "errors/errors.h"
#include "log/filter.h"
#include "log/setup.h"
#include "lua_runtime/call.h"
#include "lua_runtime/error.h"
#include "lua_runtime/value.h"
#include "macos/sim/desktop.h"
#include "util/debug.h"
#include "util/utf8.h"

namespace drovik::config {
namespace {

// What a run of the chunk may take: enough for any configuration, far below the fuzzer's limits.
constexpr std::size_t kLuaMemory = 64u << 20;
constexpr int kLuaInstructions = 1'000'000;
constexpr int kHookEvery = 1000;

void require(bool holds) {
  if (!holds) std::abort();
}

// A clean error: something to show, and showable.
void require_clean(std::string_view text) {
  require(!text.empty());
  require(util::is_valid_utf8(text));
}

// Every question the program asks of a configuration, so that each answer is computed once.
void ask_everything(const Config& config) {
  for (const bool dark : {false, true}) {
    (void)config.border_color(dark);
    (void)config.window_dim_ratio(dark);
    (void)config.dimming_mode(dark);
  }
  (void)config.options();
  (void)config.auto_center();
  (void)config.border_width();
  (void)config.edge_padding();
  (void)config.sliver_width();
  for (const std::int64_t version : {std::int64_t{15}, std::int64_t{26}}) (void)config.border_radius(version);
  (void)config.sliver_height();
  (void)config.border_opacity();
  (void)config.menubar_height();
  (void)config.swipe_vertical();
  (void)config.animation_speed();
  (void)config.menubar_enabled();
  (void)config.restore_enabled();
  (void)config.continuous_swipe();
  (void)config.menubar_gradient();
  (void)config.swipe_sensitivity();
  (void)config.dim_inactive_color();
  (void)config.swipe_deceleration();
  (void)config.focus_follows_mouse();
  (void)config.mouse_follows_focus();
  (void)config.native_tabs_enabled();
  (void)config.window_hidden_ratio();
  (void)config.window_resize_cycle();
  (void)config.border_active_window();
  (void)config.dim_inactive_opacity();
  (void)config.preset_column_widths();
  (void)config.preset_stack_heights();
  (void)config.swipe_gesture_paging();
  (void)config.horizontal_mouse_warp();
  (void)config.mouse_resize_modifier();
  (void)config.reap_empty_workspaces();
  (void)config.restore_startup_grace();
  (void)config.swipe_gesture_fingers();
  (void)config.swipe_gesture_haptics();
  (void)config.swipe_scroll_modifier();
  (void)config.workspace_menu_status();
  (void)config.workspace_popup_status();
  (void)config.swipe_gesture_direction();
  (void)config.insert_windows_mid_strip();
  (void)config.swipe_scroll_window_step();
  (void)config.horizontal_mouse_warp_offset();
  (void)config.virtual_workspace_animations();
  (void)config.create_workspace_automatically();
  (void)config.swipe_gesture_page_distance_cm();
  (void)config.swipe_scroll_vertical_modifier();
  (void)config.dim_color_configured();
  // A few keys with a few masks; the rules against a few windows.
  for (const std::uint8_t code : {std::uint8_t{0x00}, std::uint8_t{0x04}, std::uint8_t{0x7B}})
    for (const platform::Modifiers held : {platform::Modifiers{}, platform::Modifiers::ALT, platform::Modifiers::CMD})
      (void)config.find_keybind(code, held);
  (void)config.find_window_properties("", "", std::nullopt, std::nullopt);
  (void)config.find_window_properties("Mozilla Firefox", "org.mozilla.firefox", "AXWindow", "AXStandardWindow");
  (void)config.should_force_manage_process(std::nullopt);
  (void)config.should_force_manage_process("org.mozilla.firefox");
  (void)util::debug_string(*config.inner(), true);
}

void read_toml(std::string_view text) {
  auto document = load_inner_config(text);
  if (document) {
    ask_everything(Config(std::move(*document)));
    return;
  }
  const errors::Error& error = document.error();
  require_clean(error.display());
  if (error.kind() == errors::Error::Kind::Generic) {
    // "TOML parse error at line N, ..." under a line from 1, or the keys down to the value.
    const std::string& report = error.text();
    const bool at_line = report.starts_with("TOML parse error at line ") && !report.starts_with("TOML parse error at line 0");
    const std::size_t in = report.rfind("\nin `");
    require(at_line || (in != std::string::npos && report.size() > in + 6));
  } else {
    // Only a binding name that is not a command fails otherwise.
    require(error.kind() == errors::Error::Kind::InvalidConfig);
    require(error.text().starts_with("drovik::config::parse_command::{{closure}}: "));
  }
}

// The Lua allocator with a ceiling: a chunk that asks for more gets a memory error.
struct Budget {
  std::size_t used = 0;
  int instructions = 0;
};

void* limited_alloc(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
  auto* budget = static_cast<Budget*>(ud);
  if (new_size == 0) {
    std::free(block);
    budget->used -= std::min(budget->used, block == nullptr ? 0 : old_size);
    return nullptr;
  }
  const std::size_t held = block == nullptr ? 0 : old_size;
  if (new_size > held && budget->used + (new_size - held) > kLuaMemory) return nullptr;
  void* moved = std::realloc(block, new_size);
  if (moved != nullptr) budget->used = budget->used - held + new_size;
  return moved;
}

void count_instructions(lua_State* L, lua_Debug*) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  auto* budget = static_cast<Budget*>(ud);
  budget->instructions += kHookEvery;
  if (budget->instructions > kLuaInstructions) luaL_error(L, "instruction budget spent");
}

int lua_function(lua_State*) { return 0; }

// The sandbox's globals: no library, only values of every kind a configuration table may meet,
// so that the chunk can hand the reader what a script could.
void fill_sandbox(lua_State* L) {
  lua_newtable(L);
  lua::runtime::push_null(L);
  lua_setfield(L, -2, "null");
  static int pointee = 0;
  lua_pushlightuserdata(L, &pointee);
  lua_setfield(L, -2, "pointer");
  lua_pushcfunction(L, lua_function);
  lua_setfield(L, -2, "func");
  lua_newthread(L);
  lua_setfield(L, -2, "thread");
  lua_newuserdata(L, 8);
  lua_setfield(L, -2, "userdata");
  // FFI data, a kind that plain Lua does not have; the library itself stays out of reach. The
  // library is opened once per state: reading an imaginary number literal has opened it already.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_getfield(L, -1, "ffi");
  lua_remove(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushcfunction(L, luaopen_ffi);
    lua_call(L, 0, 1);
  }
  lua_getfield(L, -1, "new");
  lua_pushliteral(L, "int64_t");
  lua_pushinteger(L, 1);
  lua_call(L, 2, 1);
  lua_setfield(L, -3, "cdata");
  lua_pop(L, 1);
  // Metatables are never consulted: give the chunk a way to set them.
  lua_pushcfunction(L, luaopen_base);
  lua_call(L, 0, 0);
  lua_getglobal(L, "setmetatable");
  lua_setfield(L, -2, "setmetatable");
}

void read_lua(std::string_view text) {
  Budget budget;
  lua_State* L = lua_newstate(limited_alloc, &budget);
  if (L == nullptr) std::abort();
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);  // the count hook sees interpreted code only
  // Source text only: compiled chunks can do anything.
  if (luaL_loadbufferx(L, text.data(), text.size(), "=config", "t") == 0) {
    lua_pushcfunction(L, [](lua_State* S) {
      fill_sandbox(S);
      return 1;
    });
    if (lua_pcall(L, 0, 1, 0) == 0) {
      lua_setfenv(L, -2);
      lua_sethook(L, count_instructions, LUA_MASKCOUNT, kHookEvery);
      const int ran = lua_pcall(L, 0, 1, 0);
      lua_sethook(L, nullptr, 0, 0);
      if (ran == 0) {
        lua::runtime::LuaResult<Config> config = std::unexpected(lua::runtime::LuaError::runtime("not read"));
        auto read = lua::runtime::protect(L, 1, [&config](lua_State* S) { config = config_from_lua(S, 1); });
        if (read) {
          if (config) {
            ask_everything(*config);
          } else {
            using Kind = lua::runtime::LuaError::Kind;
            require_clean(config.error().display());
            require(config.error().kind() == Kind::Deserialize ||
                    config.error().display() == "runtime error: drovik.setup: expected a table");
          }
        }
      }
    }
  }
  lua_close(L);
}

}  // namespace
}  // namespace drovik::config

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One keyboard layout for every run, so that chords resolve alike. Every record is formatted,
  // as its text is part of the path, but none is written: failures come by the thousand.
  static const bool ready = [] {
    drovik::macos::sim::desktop().set_keyboard_layout(drovik::macos::sim::KeyboardLayout::us_ansi());
    drovik::log::set_filter(*drovik::log::Filter::parse("trace"));
    drovik::log::set_output(std::make_shared<spdlog::sinks::null_sink_mt>(), false);
    return true;
  }();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  drovik::config::read_toml(text);
  drovik::config::read_lua(text);
  return 0;
}
