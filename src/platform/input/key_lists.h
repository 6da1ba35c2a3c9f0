#pragma once
// The two process-wide key lists the event tap consults on every key press before the
// configured bindings: the chords the focused window passes through to its application, and
// the chords bound by the Lua script. Each writer replaces its whole list at once (the focus
// handling on the main thread, the Lua worker on its own); the tap takes the current list for
// one key press without locking or allocating, and sees the whole old list or the whole new one.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/modifiers.h"

namespace drovik::platform::input {

// A chord the focused window lets through to its application.
struct PassthroughKey {
  std::uint8_t key_code = 0;
  Modifiers modifiers;
  friend bool operator==(const PassthroughKey&, const PassthroughKey&) = default;
};

// A chord the Lua script bound; `bind_id` names the script's handler.
struct LuaKeybind {
  std::uint8_t key_code = 0;
  Modifiers modifiers;
  std::uint32_t bind_id = 0;
  friend bool operator==(const LuaKeybind&, const LuaKeybind&) = default;
};

using PassthroughList = std::vector<PassthroughKey>;
using LuaKeybindList = std::vector<LuaKeybind>;

// Replaces FOCUSED_PASSTHROUGH; an empty list removes every pass-through chord.
void set_focused_passthrough(PassthroughList keys);
// Replaces LUA_KEYBINDS; the earlier of two entries with one chord wins, an empty list removes
// every script chord.
void set_lua_keybinds(LuaKeybindList keys);

// The current lists (empty until first written), kept alive while the caller holds them.
std::shared_ptr<const PassthroughList> focused_passthrough();
std::shared_ptr<const LuaKeybindList> lua_keybinds();

}  // namespace drovik::platform::input
