// The worker on its own thread, with the test as the world: it answers requests through the
// serving functions and reads what the script sends back.
#include "lua/worker.h"
#include "worker_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/setup.h"
#include "lua/bridge/serve.h"
#include "platform/input/key_lists.h"
#include "support/bounded_wait.h"


namespace drovik::lua::worker::worker_test {
namespace {

namespace fs = std::filesystem;
using convert::LuaEvent;
using test_support::wait_until;

// The worker's mask has one bit for each event type that has a handler, at the event's index. The
// name must be a known event, because the index is used unchecked.
std::uint64_t bit(const char* name) { return std::uint64_t{1} << *convert::event_index(name); }

// The spawn itself succeeds, since `start` asserts it; only the script is missing, so no event and
// no key is claimed.
TEST_F(LuaWorkerTest, ASyntaxErrorLeavesAnEmptyRuntime) {
  start("drovik.on('exit', function() end");
  EXPECT_NE(capture_.text().find("Loading Lua script '" + script_.string() + "': syntax error"), std::string::npos)
      << capture_.text();
  EXPECT_EQ(mask(), 0u);
  EXPECT_TRUE(platform::input::lua_keybinds()->empty());
}

TEST_F(LuaWorkerTest, TopLevelFlashesAreSentRightAfterTheLoad) {
  // The flash arguments are converted: the number 42 becomes text, the text '3' becomes seconds,
  // and without a second argument the duration is 2.
  start(R"(
    drovik.on('window_focused', function() end)
    drovik.on('space_changed', function() end)
    drovik.flash('hello')
    drovik.flash(42, '3')
  )");
  // The top level has finished loading when `start` returns, so the mask can be read without
  // waiting.
  EXPECT_EQ(mask(), bit("window_focused") | bit("space_changed"));
  ASSERT_TRUE(serve_until([&] { return flashes().size() == 2; }));
  EXPECT_EQ(flashes(), (std::vector<std::string>{"hello 2", "42 3"}));
}

// The script loops until the file exists, and the test creates it only after `start` has returned.
// Without the 50 ms limit on the wait for loading, neither would get further.
TEST_F(LuaWorkerTest, AHeldTopLevelDoesNotHoldStartUp) {
  const std::string release = file("release").string();
  start("while not io.open('" + release + "') do end drovik.flash('late')", SpawnOptions{std::chrono::milliseconds(50)});
  EXPECT_NE(capture_.text().find("still loading after 0.05 s; starting without it"), std::string::npos);
  touch("release");
  // The load went on in the background, so its flash still arrives after the release.
  ASSERT_TRUE(serve_until([&] { return !flashes().empty(); }));
  EXPECT_EQ(flashes(), std::vector<std::string>{"late 2"});
}

// A filter passes on any value that Lua counts as true, so 1 passes like `true`. Nil, false and an
// error do not; the error is logged and the other handlers still run.
TEST_F(LuaWorkerTest, FiltersRunBeforeHandlersAndBothShareOneWindowSetRequest) {
  start(R"(
    local function h(name)
      return function(ev, set)
        drovik.log(name .. ' ' .. ev.type .. ' ' .. type(set) .. ' ' .. tostring(ev.mark))
        ev.mark = name
      end
    end
    drovik.on('window_focused', function(ev) drovik.log('filter 1') return true end, h('handler 1'))
    drovik.on('window_focused', function(ev) drovik.log('filter 2') return 1 end, h('handler 2'))
    drovik.on('window_focused', function(ev) drovik.log('filter 3') end, h('skipped nil'))
    drovik.on('window_focused', function(ev) return false end, h('skipped false'))
    drovik.on('window_focused', function(ev) error('bad filter') end, h('skipped error'))
  )");
  send_event(events::Event::WindowFocused{7});
  // One table for the event: the second handler sees what the first wrote into it.
  ASSERT_TRUE(log_shows("handler 2 window_focused userdata handler 1")) << capture_.text();
  const std::string text = capture_.text();
  // Gives the position of the first occurrence, so comparing two positions compares the order of
  // the log lines.
  const auto at = [&](const char* s) { return text.find(s); };
  // Filter 3 is registered after handler 1 and still runs before it: the filters are all done
  // before the first handler starts.
  EXPECT_LT(at("filter 3"), at("handler 1"));
  EXPECT_LT(at("handler 1"), at("handler 2"));
  EXPECT_EQ(text.find("skipped"), std::string::npos);
  EXPECT_NE(text.find("lua event filter for 'window_focused': "), std::string::npos);
  EXPECT_NE(text.find("bad filter"), std::string::npos);
  // Two handlers received a set, but it was asked for once.
  EXPECT_EQ(window_set_requests_, 1);
}

TEST_F(LuaWorkerTest, WhatAHandlerReturns) {
  // Four kinds of result: a plain value, a userdata that is no window set, the set itself without
  // an edit, and nothing.
  const std::string script = R"(
    drovik.on('window_focused', function() return 42 end)
    drovik.on('window_moved', function() return io.stdout end)
    drovik.on('window_resized', function(ev, set) return set end)
    drovik.on('window_minimized', function() drovik.log('ran') end)
  )";
  start(script);
  // The three events travel in one message, and the bad results of the first two are each reported
  // under their own event.
  send(ToLua{ToLua::Events{{*convert::from_event(events::Event::WindowFocused{1}),
                            *convert::from_event(events::Event::WindowMoved{1}),
                            *convert::from_event(events::Event::WindowResized{1})}}});
  ASSERT_TRUE(log_shows("lua event handler 'window_focused' returned integer; a handler returns a window set, or nothing"));
  ASSERT_TRUE(log_shows("lua event handler 'window_moved' returned userdata that is not a window set"));
  // A fresh worker: a handler still running above would keep its period, and its window set,
  // for the next event's handlers.
  worker_.reset();
  start(script);
  // Read by `serve` on this same thread, so it takes effect for the next request.
  window_set_error_ = true;
  send_event(events::Event::WindowMinimized{1});
  ASSERT_TRUE(log_shows("lua event handler 'window_minimized': Generic error: no windows"));
  // The window set is requested before the handler is called, even for one that takes no
  // arguments, so the failure keeps it from running.
  EXPECT_EQ(capture_.text().find(" ran"), std::string::npos);
  EXPECT_TRUE(commands().empty());  // the unedited set queued nothing
}

// Binds are numbered from 1 in the order of the calls, and a repeated chord gets an entry of its
// own. The empty command is accepted by `bind` and reported only when bind 2 is triggered.
TEST_F(LuaWorkerTest, Binds) {
  start(R"(
    drovik.bind('alt - h', 'window focus east')
    drovik.bind('alt - h', '')
    drovik.bind('cmd - j', function(set) drovik.log('bound ' .. type(set)) drovik.flash('from bind') end)
  )");
  const auto keys = platform::input::lua_keybinds();
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_EQ((*keys)[0].bind_id, 1u);
  EXPECT_EQ((*keys)[1].bind_id, 2u);
  EXPECT_EQ((*keys)[0].key_code, (*keys)[1].key_code);  // the same chord twice, in order
  // 0 and 4 lie just outside the range 1 to 3; each is logged, and the ids after them still run.
  send(ToLua{ToLua::Binds{{0, 4, 1, 2, 3}}});
  ASSERT_TRUE(log_shows("bound userdata"));
  // Bind 3 is the last id sent, so the test waits for its flash before it reads what the earlier
  // ones left.
  ASSERT_TRUE(serve_until([&] { return !flashes().empty(); }));
  const std::string text = capture_.text();
  EXPECT_NE(text.find("lua keybind 0 has no handler"), std::string::npos);
  EXPECT_NE(text.find("lua keybind 4 has no handler"), std::string::npos);
  EXPECT_NE(text.find("lua keybind 2 command '': "), std::string::npos);
  // Only bind 1 sends a command: the empty text of bind 2 fails, and the function of bind 3
  // returns nothing.
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].name(), "window");
}

// A reload that loads replaces handlers, binds and mask together; one that fails leaves the
// running script as it was.
TEST_F(LuaWorkerTest, ReloadReplacesOrKeeps) {
  start("drovik.on('window_focused', function() drovik.log('old') end) drovik.bind('alt - a', 'window balance')");
  write_script("drovik.on('space_changed', function() drovik.log('new') end) drovik.flash('top')");
  send(ToLua{ToLua::Reload{script_}});
  ASSERT_TRUE(serve_until([&] { return flashes().size() == 2; })) << capture_.text();
  // The notice of the reload comes before the flash of the new script's own top level.
  EXPECT_EQ(flashes(), (std::vector<std::string>{"Lua reloaded 1.5", "top 2"}));
  EXPECT_EQ(mask(), bit("space_changed"));
  EXPECT_TRUE(platform::input::lua_keybinds()->empty());

  write_script("this is not lua");
  send(ToLua{ToLua::Reload{script_}});
  // `flashes` counts from the start of the test, so the third entry belongs to this reload.
  ASSERT_TRUE(serve_until([&] { return flashes().size() == 3; }));
  EXPECT_EQ(flashes()[2].rfind("Lua error: syntax error: ", 0), 0u) << flashes()[2];
  EXPECT_NE(capture_.text().find("Reloading Lua script '" + script_.string() + "': syntax error"), std::string::npos);
  // Sent after the failed reload: the handler of the earlier script must still answer.
  send_event(events::Event::SpaceChanged{});
  ASSERT_TRUE(log_shows(" new"));
  EXPECT_EQ(mask(), bit("space_changed"));
}

// The handler waits in `exec` for a shell that loops until the release file exists, so its task
// outlives the script that started it. When it ends, the mask must remain that of the new script
// and not regain the window_focused bit.
TEST_F(LuaWorkerTest, AnOldTaskEndingAfterAReloadKeepsTheNewMask) {
  const std::string release = file("release").string();
  start("drovik.on('window_focused', function() drovik.exec('/bin/sh', {'-c', 'while [ ! -e " + release +
        " ]; do sleep 0.01; done'}) drovik.log('old done') end)");
  send_event(events::Event::WindowFocused{1});
  // The request for a window set shows that the old script has taken up the event before the
  // reload is sent.
  ASSERT_TRUE(serve_until([&] { return window_set_requests_ == 1; }));
  write_script("drovik.on('theme_changed', function() end)");
  send(ToLua{ToLua::Reload{script_}});
  // The reload's own flash is the sign that the new script is in place; only then is the old task
  // let go.
  ASSERT_TRUE(serve_until([&] { return !flashes().empty(); }));
  touch("release");
  ASSERT_TRUE(log_shows("old done"));
  serve();
  EXPECT_EQ(mask(), bit("theme_changed"));
}

// An exit code other than 0 is an ordinary result with its output, while a program that can't be
// started raises an error. `exec` waits by yielding, which is impossible in the comparison
// function because `table.sort` calls it from C.
TEST_F(LuaWorkerTest, ExecFromAHandler) {
  start(R"(
    drovik.on('window_focused', function()
      local r = drovik.exec('/bin/sh', {'-c', 'printf out; printf err >&2; exit 3'})
      drovik.log(string.format('exec %s %s %s', r.code, r.stdout, r.stderr))
      local ok, e = pcall(drovik.exec, 'drovik-no-such-program')
      drovik.log('missing ' .. e)
      table.sort({3, 2, 1}, function(a, b)
        local ok2, e2 = pcall(drovik.exec, '/bin/echo')
        if not ok2 then drovik.log('sort ' .. e2) end
        return a < b
      end)
    end)
  )");
  send_event(events::Event::WindowFocused{1});
  ASSERT_TRUE(log_shows("exec 3 out err"));
  ASSERT_TRUE(log_shows("missing runtime error: exec: No such file or directory (os error 2)"));
  ASSERT_TRUE(log_shows("sort attempt to yield across C-call boundary"));
}

// The top level can't yield either, so `exec` has to refuse before it starts the process;
// otherwise the command would create the file although the script got an error.
TEST_F(LuaWorkerTest, CallsThatCannotWaitStartNothing) {
  const std::string made = file("made").string();
  start("local ok, e = pcall(drovik.exec, '/bin/sh', {'-c', 'touch " + made + "'}) drovik.flash(e)");
  ASSERT_TRUE(serve_until([&] { return !flashes().empty(); }));
  // The 2 at the end is the flash's default duration, not part of the error.
  EXPECT_EQ(flashes()[0], "attempt to yield across C-call boundary 2");
  EXPECT_FALSE(fs::exists(made));
}

// The handler loops without yielding, so it can't take notice of a stop. Destroying the worker
// waits for a limited time, logs that and detaches the thread.
TEST_F(LuaWorkerTest, AStuckHandlerIsDetachedAndAnIdleWorkerJoined) {
  const std::string release = file("release").string();
  start("drovik.on('exit', function() drovik.log('spinning') while not io.open('" + release + "') do end end)");
  send_event(events::Event::Exit{});
  ASSERT_TRUE(log_shows("spinning"));
  // Copied out first, since the flag must still be readable when the worker object is gone.
  std::shared_ptr<std::atomic<bool>> ended = worker_->ended;
  worker_.reset();
  EXPECT_NE(capture_.text().find("Lua worker did not stop in time; detaching it"), std::string::npos);
  // The detached thread is let go and waited for before TearDown removes the directory; after that
  // the file it polls for could no longer appear.
  touch("release");
  EXPECT_TRUE(wait_until([&] { return ended->load(); }));

  start("");
  ended = worker_->ended;
  worker_.reset();
  // No wait is needed here: an idle worker's thread has been joined when `reset` returns.
  EXPECT_TRUE(ended->load());
  // The second search starts one character after the first hit, so it finds only a further
  // detachment, which the idle worker must not cause.
  EXPECT_EQ(capture_.text().find("detaching it", capture_.text().find("detaching it") + 1), std::string::npos);
}

TEST_F(LuaWorkerTest, AFilterTableIsMatchedAgainstTheEventsPayload) {
  // The window_focused payload has no app_name or app: a filter on the application never passes,
  // while floating = false passes every event whose payload lacks floating.
  start(R"(
    drovik.on('window_focused', {app = 'Browser'}, function() drovik.flash('app') end)
    drovik.on('window_focused', {floating = false}, function(e) drovik.flash('floating ' .. e.window_id) end)
  )");
  send_event(events::Event::WindowFocused{7});
  send_event(events::Event::WindowFocused{8});
  ASSERT_TRUE(serve_until([&] { return flashes().size() >= 2; }));
  // The exact list also rules out a flash from the `app` handler, and the ids show that each event
  // passed the other filter once.
  EXPECT_EQ(flashes(), (std::vector<std::string>{"floating 7 2", "floating 8 2"}));
}

}  // namespace
}  // namespace drovik::lua::worker::worker_test
