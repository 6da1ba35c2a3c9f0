/*
 * Lets a test load a script, send it messages and wait for what comes back. `start` writes the
 * script into a directory of the test's own and spawns the worker; `send` and `send_event` feed
 * it. The worker's requests are answered only while `serve` runs, so the waiting helpers call it
 * on each turn. `serve` also appends the script's messages to `received_`, from which `flashes`,
 * `commands` and `said_until_end` pick theirs. `run` joins these steps for a piece of Lua that has
 * to run inside a bind.
 */
#pragma once
// The Lua worker on its own thread, with the test as the world: it answers requests through the
// serving functions and keeps what the script sends back.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/setup.h"
#include "lua/bridge/serve.h"
#include "lua/worker.h"
#include "platform/input/key_lists.h"
#include "support/bounded_wait.h"

namespace drovik::lua::worker {

namespace fs = std::filesystem;

// SetUp starts no worker, so a test can fill the store or choose spawn options before it calls
// `start`.
class LuaWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side apart; removing the
    // directory first clears what an earlier process with the same id may have left.
    dir_ = fs::path(::testing::TempDir()) / ("lua_worker_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    script_ = dir_ / "init.lua";
  }
  void TearDown() override {
    // The worker goes first, while the files its script may be polling still exist.
    worker_.reset();
    fs::remove_all(dir_);
  }

  // The temporary stream is closed at the end of the statement, so the whole text is on disk
  // before a worker is told to load it.
  void write_script(const std::string& text) { std::ofstream(script_) << text; }
  fs::path file(const char* name) const { return dir_ / name; }
  // Several tests hold a script in a loop until a file appears; this is how they let it go on.
  void touch(const char* name) { std::ofstream(file(name)).put('x'); }

  void start(const std::string& text, SpawnOptions options = {}) {
    write_script(text);
    auto spawned = LuaWorker::spawn(script_, revision_, options);
    ASSERT_TRUE(spawned);
    // An old worker would be destroyed only here, after the new one has been spawned, so tests
    // that start a second one reset `worker_` first.
    worker_.emplace(std::move(*spawned));
  }

  // One serving point of the world.
  void serve() {
    auto requests = worker_->pending_world_queries();
    // Counted before the requests are moved away below; each match adds 1.
    for (const auto& request : requests) window_set_requests_ += std::holds_alternative<world::WorldRequest::WindowSet>(request.value);
    serve::answer_world_requests(
        std::move(requests),
        [this] {
          ++state_extractions_;
          return Result<types::state::QueryState>(state_);
        },
        [this]() -> Result<types::windowset::WindowSet> {
          if (window_set_error_) return fail(Error::generic("no windows"));
          return window_set_;
        });
    // The serving function gets pointers to the test's own store and flag, so a test sees a served
    // write directly in these members.
    serve::serve_store_requests(worker_->store_requests, {&store_, revision_.get(), &dirty_});
    for (auto& message : serve::drain_from_lua(worker_->from_lua)) received_.push_back(std::move(message));
  }

  ::testing::AssertionResult serve_until(const std::function<bool()>& done) {
    // `serve` comes before `done`, so the condition sees the messages of the same turn.
    return test_support::wait_until([&] {
      serve();
      return done();
    });
  }
  ::testing::AssertionResult log_shows(const std::string& text) {
    // Searches the whole captured log, so a text logged before the call also ends the wait.
    return serve_until([&] { return capture_.text().find(text) != std::string::npos; });
  }

  void send(ToLua message) { ASSERT_TRUE(worker_->to_lua.send(std::move(message))); }
  // The conversion's result is used unchecked: pass only events that have a Lua form.
  void send_event(const events::Event& event) { send(ToLua{ToLua::Events{{*convert::from_event(event)}}}); }

  // Text and seconds joined by a blank: a flash of 'hello' without a duration gives "hello 2".
  std::vector<std::string> flashes() const {
    std::vector<std::string> out;
    for (const auto& m : received_)
      if (const auto* f = std::get_if<FromLua::Flash>(&m.value)) out.push_back(fmt::format("{} {}", f->text, f->seconds));
    return out;
  }
  std::vector<types::commands::Command> commands() const {
    std::vector<types::commands::Command> out;
    for (const auto& m : received_)
      if (const auto* c = std::get_if<FromLua::Command>(&m.value)) out.push_back(c->command);
    return out;
  }
  std::uint64_t mask() const { return worker_->event_mask->load(); }

  // Runs `body` as the function of bind 1 (on a new worker), with say(...) flashing its arguments
  // joined by blanks, and gives what it said. An error of the body is said as "error: {}".
  std::vector<std::string> run(const std::string& body) {
    // What an earlier run said must not count for this one, while the store and its revision carry
    // over.
    worker_.reset();
    received_.clear();
    // `select('#', ...)` counts nil arguments too, so `say(nil)` gives "nil". The `pcall` catches
    // an error of the body, so 'end' is still said and the wait below can finish.
    start(R"(
      local function say(...)
        local t = {}
        for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end
        drovik.flash(table.concat(t, ' '))
      end
      drovik.bind('alt - a', function()
        local ok, e = pcall(function()
)" + body + R"(
        end)
        if not ok then say('error: ' .. tostring(e)) end
        say('end')
      end))");
    send(ToLua{ToLua::Binds{{1}}});
    return said_until_end();
  }
  // What the script said, up to its "end", once it said that.
  std::vector<std::string> said_until_end() {
    std::vector<std::string> said;
    EXPECT_TRUE(serve_until([&] {
      // `received_` keeps growing, so the list is rebuilt from its start on each turn.
      said.clear();
      for (const auto& m : received_)
        if (const auto* f = std::get_if<FromLua::Flash>(&m.value)) said.push_back(f->text);
      return !said.empty() && said.back() == "end";
    })) << capture_.text();
    if (!said.empty()) said.pop_back();
    return said;
  }

  log::Capture capture_{*log::Filter::parse("info")};
  fs::path dir_;
  fs::path script_;
  std::shared_ptr<std::atomic<std::uint64_t>> revision_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  world::ScriptState store_;
  bool dirty_ = false;
  bool window_set_error_ = false;
  // What the world answers; each state extraction is counted.
  types::state::QueryState state_;
  int state_extractions_ = 0;
  types::windowset::WindowSet window_set_;
  int window_set_requests_ = 0;
  std::vector<FromLua> received_;
  // As the last member it is destroyed first, while the log capture and the store still exist.
  std::optional<LuaWorker> worker_;
};

}  // namespace drovik::lua::worker
