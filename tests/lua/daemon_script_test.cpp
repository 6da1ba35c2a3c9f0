// The user's script in the daemon: the world as set-up builds it on the simulated desktop, with
// a script named by DROVIK_LUA and the real worker thread. The frames run as the runner runs
// them; what the script sends back is seen in the world's messages, entities and resources.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/script_state/script_state.h"
#include "events/event.h"
#include "events/sender.h"
#include "log/setup.h"
#include "lua/bridge/plugin.h"
#include "macos/cg_event.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "platform/input/key_lists.h"
#include "platform/waker.h"
#include "setup/setup.h"
#include "support/bounded_wait.h"
#include "types/commands.h"
#include "types/json/json_text.h"
#include "types/wire.h"
#include "util/channel.h"
#include "util/debug.h"
#include "world/app.h"

#include "script_daemon.h"

namespace drovik::lua::daemon_script_test {
namespace {

using script_daemon::Command;
using script_daemon::ScriptDaemon;

TEST(ScriptDaemon, TheScriptsConfigurationAndBindsHoldFromTheFirstFrame) {
  ScriptDaemon daemon(R"(
    drovik.setup{
      options = {sliver_width = 9, focus_follows_mouse = true},
      bindings = {['window focus west'] = 'alt - h'},
    }
  )");
  ASSERT_TRUE(daemon.app);
  // Read before the first frame: the key list is filled while the daemon is being built, not by a
  // system that runs later.
  const auto keys = platform::input::lua_keybinds();
  ASSERT_EQ(keys->size(), 1u);
  // The bind on 'alt - h' is the list's single entry. The same key code is pressed below, and the
  // same id comes back in the command Lua(1).
  EXPECT_EQ((*keys)[0].key_code, 0x04);
  EXPECT_EQ((*keys)[0].bind_id, 1u);
  daemon.frame();
  // Start-up made the set-up's handle, which the input tap shares, the resource.
  const auto* config = daemon.app->world().get_resource<config::Config>();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->sliver_width(), 9);
  EXPECT_TRUE(config->focus_follows_mouse());

  daemon.desktop->press_key(0x04, macos::cg::event_flag_mask_alternate | 0x20);
  // The press yields a command for the bind, and the script's own command comes back from the
  // worker thread, so the number of frames in between is not fixed.
  EXPECT_TRUE(daemon.frames_until([&] {
    const auto& commands = daemon.seen().commands;
    return std::ranges::count(commands, "Window(Focus(West))") > 0;
  })) << util::debug_string(daemon.seen().commands);
  // The bind's command has to come first, as the window command is the script's answer to it.
  EXPECT_EQ(daemon.seen().commands.front(), "Lua(1)");
}

TEST(ScriptDaemon, HandlerWritesMoveTheRevisionOnlyWhenTheyChangeTheStore) {
  ScriptDaemon daemon(R"(
    local step = 0
    drovik.on('system_woke', function()
      step = step + 1
      if step == 1 then drovik.state.set('k', 1)
      elseif step == 2 then drovik.state.set('k', 1)
      elseif step == 3 then pcall(drovik.state.set, '', 1)
      else
        -- The function's own write makes the first attempt a conflict; the second stores the
        -- value the key already holds.
        local first = true
        drovik.state.mutate('k', function(v)
          if first then first = false drovik.state.set('k', 'other') return 'mine' end
          return v
        end)
      end
      drovik.flash('step ' .. step, 5)
    end)
  )");
  ASSERT_TRUE(daemon.app);
  // This pointer is for reading between the steps. Writes of the test go through get_resource_mut
  // below.
  auto* store = daemon.app->world().get_resource<ecs::script_state::ScriptStateStore>();
  ASSERT_NE(store, nullptr);
  // Frames in which the store's readers see it changed: only a changing write marks it, so the
  // frames that serve none (or an unchanging one) leave the readers idle.
  auto marked = std::make_shared<int>(0);
  daemon.app->add_systems(
      ::drovik::world::Schedule::Last,
      ::drovik::world::SystemConfigs([marked](::drovik::world::Res<ecs::script_state::ScriptStateStore> s) {
        if (s.is_changed()) ++*marked;
      }));
  // Whatever this frame adds to the count is wiped by the reset at the start of each step.
  daemon.frame();
  struct Step {
    std::uint64_t revision;
    bool dirty;
    bool marked;
  };
  // Step 1 stores 1 under k, which is revision 1. Step 2 stores the same value and step 3 is
  // refused for its empty key, so both leave the revision alone. In step 4 the inner write of
  // 'other' makes revision 2, 'mine' is turned down as a conflict, and the second attempt returns
  // 'other', which changes nothing more.
  const Step steps[] = {{1, true, true}, {1, false, false}, {1, false, false}, {2, true, true}};
  for (int i = 0; i < 4; ++i) {
    // The flag is cleared behind the change detection; a normal mutable access would itself mark
    // the store and spoil the count for steps that change nothing.
    daemon.app->world().get_resource_mut<ecs::script_state::ScriptStateStore>()->bypass_change_detection().dirty =
        false;
    *marked = 0;
    daemon.send(events::Event::SystemWoke{"now"});
    // The handler flashes after its store calls, so once the text is seen the writes of this step
    // have been served and the store can be checked.
    ASSERT_TRUE(daemon.flashed("step " + std::to_string(i + 1)));
    EXPECT_EQ(store->revision->load(), steps[i].revision) << "step " << i + 1;
    EXPECT_EQ(store->dirty, steps[i].dirty) << "step " << i + 1;
    EXPECT_EQ(*marked > 0, steps[i].marked) << "step " << i + 1;
  }
  // The inner write survives, as the conflicting 'mine' was never stored.
  EXPECT_EQ(util::debug_string(*store->state.find("k")), "Str(\"other\")");
}

// The script subscribes inside a bind function, so at start-up it has no handler for system_woke.
// An event from that time must not be kept and delivered once a handler exists.
TEST(ScriptDaemon, EventsBeforeTheFirstHandlerAreNeverSent) {
  ScriptDaemon daemon(R"(
    drovik.bind('alt - h', function()
      drovik.on('system_woke', function(e) drovik.flash('woke ' .. e.message) end)
      drovik.flash('subscribed')
    end)
  )");
  ASSERT_TRUE(daemon.app);
  daemon.send(events::Event::SystemWoke{"early"});
  // These frames give the world the chance to pass the early event on while nobody listens.
  for (int i = 0; i < 3; ++i) daemon.frame();
  // Sends the bind's command directly, with no key press; 1 is the id of the script's first bind.
  daemon.send_command(Command(Command::Lua{1}));
  ASSERT_TRUE(daemon.flashed("subscribed"));
  daemon.send(events::Event::SystemWoke{"late"});
  ASSERT_TRUE(daemon.flashed("woke late"));
  // Checked after the late flash, because an early event that had been queued would have been
  // handled before the late one.
  EXPECT_EQ(std::ranges::count(daemon.seen().flashes, "woke early"), 0);
}

// The store is taken away after the script has loaded. Both requests must then come back as errors
// that pcall can catch, instead of leaving the handler waiting for an answer.
TEST(ScriptDaemon, WithoutAStoreEveryRequestFails) {
  ScriptDaemon daemon(R"(
    drovik.on('system_woke', function()
      local ok, e = pcall(drovik.state.get, 'k')
      drovik.flash(e)
      ok, e = pcall(drovik.state.set, 'k', 1)
      drovik.flash(e)
    end)
  )");
  ASSERT_TRUE(daemon.app);
  (void)daemon.app->world().remove_resource<ecs::script_state::ScriptStateStore>();
  daemon.send(events::Event::SystemWoke{"now"});
  EXPECT_TRUE(daemon.flashed("runtime error: drovik.state.get: the script state store is not available"));
  EXPECT_TRUE(daemon.flashed("runtime error: drovik.state.set: the script state store is not available"));
}

// The world's own answer to a client's on-screen query, as compact JSON text; none when no answer
// came.
std::optional<std::string> world_on_screen(ScriptDaemon& daemon) {
  // One query gets one reply, so a channel with a single slot is enough.
  auto [sender, replies] = util::bounded_channel<types::wire::Response>(1);
  daemon.send(events::Event(events::Event::StateQuery{types::state::StateQueryKind::OnScreen, std::move(sender)}));
  std::optional<std::string> text;
  const auto answered = daemon.frames_until([&] {
    auto reply = replies.try_recv();
    // An empty channel means the world has not answered yet, and false asks for another frame.
    if (!reply) return false;
    const auto* query = std::get_if<types::wire::Response::Query>(&reply->value);
    const auto* on_screen =
        query != nullptr ? std::get_if<types::state::QueryPayload::OnScreen>(&query->payload.value) : nullptr;
    // A reply of another kind ends the wait as well, but leaves the text empty, so the caller sees
    // a missing answer.
    if (on_screen != nullptr) text = types::json::compact_text(on_screen->windows);
    return true;
  });
  EXPECT_TRUE(answered);
  return text;
}

TEST(ScriptDaemon, AHandlerQueryListsTheVisibleWindows) {
  ScriptDaemon daemon(R"(
    drovik.on('system_woke', function(e)
      drovik.flash(e.message .. ' ' .. drovik.query('on-screen'), 5)
    end)
  )");
  ASSERT_TRUE(daemon.app);
  // Once the windows of the shown space are laid out.
  std::optional<std::string> before;
  // Layout takes some frames. Without this wait the script and the client could be asked while the
  // list is still changing, and the comparison below would be unstable.
  ASSERT_TRUE(daemon.frames_until([&] {
    before = world_on_screen(daemon);
    return before && before->find("\"window_id\":101") != std::string::npos;
  }));
  daemon.send(events::Event::SystemWoke{"now"});
  std::string said;
  ASSERT_TRUE(daemon.frames_until([&] {
    // The prefix "now " is four characters long, so substr(4) leaves just the JSON text of the
    // query.
    for (const std::string& flash : daemon.seen().flashes)
      if (flash.starts_with("now ")) said = flash.substr(4);
    return !said.empty();
  }));
  EXPECT_EQ(said, world_on_screen(daemon)) << "the script sees what a client sees";
  const auto windows = nlohmann::json::parse(said);
  ASSERT_TRUE(windows.is_array());
  std::set<int> ids;
  for (const auto& w : windows) {
    EXPECT_TRUE(w["visible"].get<bool>()) << w.dump();
    ids.insert(w["window_id"].get<int>());
  }
  EXPECT_TRUE(ids.contains(101)) << said;
  // std::includes needs sorted ranges, which std::set provides. The ids seen may be a subset of
  // these five, since windows that are not visible are left out.
  EXPECT_TRUE(std::ranges::includes(std::set<int>{101, 102, 201, 202, 301}, ids)) << said;
}

}  // namespace
}  // namespace drovik::lua::daemon_script_test
