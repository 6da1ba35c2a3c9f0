/*
 * Keeps each list as an immutable snapshot in a cell of its own: a setter moves the caller's
 * vector into a new shared list and stores that, and a getter loads the current one.
 */
#include "platform/input/key_lists.h"

#include <utility>

#include "util/snapshot_cell.h"

namespace drovik::platform::input {

namespace {

// Made on first use, from whichever thread comes first.
util::SnapshotCell<PassthroughList>& FOCUSED_PASSTHROUGH() {
  // The cell starts with an empty list, not a null pointer, so a reader needs no first-write
  // check.
  static util::SnapshotCell<PassthroughList> cell(std::make_shared<const PassthroughList>());
  return cell;
}

util::SnapshotCell<LuaKeybindList>& LUA_KEYBINDS() {
  static util::SnapshotCell<LuaKeybindList> cell(std::make_shared<const LuaKeybindList>());
  return cell;
}

}  // namespace

void set_focused_passthrough(PassthroughList keys) {
  FOCUSED_PASSTHROUGH().store(std::make_shared<const PassthroughList>(std::move(keys)));
}

void set_lua_keybinds(LuaKeybindList keys) {
  LUA_KEYBINDS().store(std::make_shared<const LuaKeybindList>(std::move(keys)));
}

std::shared_ptr<const PassthroughList> focused_passthrough() { return FOCUSED_PASSTHROUGH().load(); }

std::shared_ptr<const LuaKeybindList> lua_keybinds() { return LUA_KEYBINDS().load(); }

}  // namespace drovik::platform::input
