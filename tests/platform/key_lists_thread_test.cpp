// The script's key list is replaced from the Lua worker while the tap reads it on the main
// thread: a reader sees a whole list, old or new, never a mixture, and never waits.

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "platform/input/key_lists.h"

namespace drovik::platform::input::key_lists_thread_test {
namespace {

LuaKeybindList uniform(std::uint32_t id, std::size_t size) {
  LuaKeybindList list;
  for (std::size_t i = 0; i < size; ++i) list.push_back({static_cast<std::uint8_t>(i), Modifiers::ALT, id});
  return list;
}

TEST(KeyListsThreads, ReadersSeeWholeListsWhileAWriterReplacesThem) {
  constexpr int kWrites = 2000;
  std::thread writer([] {
    for (int i = 0; i < kWrites; ++i) {
      const auto id = static_cast<std::uint32_t>(i);
      set_lua_keybinds(uniform(id, 1 + static_cast<std::size_t>(i % 7)));
      set_focused_passthrough(PassthroughList(static_cast<std::size_t>(i % 5), PassthroughKey{1, Modifiers::CMD}));
    }
  });
  for (int i = 0; i < kWrites; ++i) {
    const auto list = lua_keybinds();
    if (list->empty()) continue;
    const std::uint32_t id = list->front().bind_id;
    EXPECT_EQ(list->size(), 1 + id % 7);
    for (const LuaKeybind& key : *list) ASSERT_EQ(key.bind_id, id);
    const auto passthrough = focused_passthrough();
    for (const PassthroughKey& key : *passthrough) ASSERT_EQ(key.modifiers, Modifiers::CMD);
  }
  writer.join();
  EXPECT_EQ(lua_keybinds()->front().bind_id, static_cast<std::uint32_t>(kWrites - 1));
  set_lua_keybinds({});
  set_focused_passthrough({});
  EXPECT_TRUE(lua_keybinds()->empty());
}

}  // namespace
}  // namespace drovik::platform::input::key_lists_thread_test
