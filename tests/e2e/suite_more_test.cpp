// The daemon doing its main job as its user meets it, part two: rows switched by command and by a
// vertical swipe, the script state kept across a restart, the configuration edited while running,
// applications that fight the layout, the layout restored after a restart, and the pointer. Each
// scenario runs its own daemon in its own corner, and stops it with SIGTERM, which must end it
// with status 0.

#include <signal.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "fixture.h"

namespace drovik::e2e {
namespace {

using nlohmann::json;

// A daemon on a described desktop with a TOML configuration in its home; the log is printed when
// the scenario failed.
class Suite : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << "---- daemon log\n" << d.stderr_text() << "----\n";
  }

  fs::path config_file() const { return d.root() / "home/.drovik.toml"; }

  // Writes the configuration as a whole, at once: the daemon never reads half a file.
  void write_config(const std::string& toml) const {
    const fs::path part = d.root() / "home/.drovik.toml.part";
    std::ofstream(part) << toml;
    fs::rename(part, config_file());
  }

  // Starts the daemon and waits until start-up has ended: `windows` windows in the shown row and
  // one of them focused.
  bool start(const std::string& toml, const fs::path& desktop, std::size_t windows) {
    write_config(toml);
    d.start({}, desktop);
    return settled(windows);
  }

  bool settled(std::size_t windows) {
    return eventually([&] {
      const auto row = active_row(d);
      return (row && row->ids.size() == windows && row->focused != 0) || !d.running();
    }, 20s) && d.running();
  }

  // The layout has come to rest: the desktop's frames unchanged over 200 ms.
  std::vector<Frame> at_rest() {
    std::vector<Frame> before = shown_windows(d);
    eventually([&] {
      std::this_thread::sleep_for(200ms);
      std::vector<Frame> now = shown_windows(d);
      const bool same = std::equal(before.begin(), before.end(), now.begin(), now.end(), [](const Frame& a, const Frame& b) {
        return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
      });
      before = std::move(now);
      return same;
    }, 10s);
    return before;
  }

  Daemon::Run client(std::vector<std::string> args) const { return d.run(std::move(args)); }

  void send(std::vector<std::string> words) const {
    words.insert(words.begin(), "send-cmd");
    const auto sent = d.run(words);
    ASSERT_EQ(sent.status, 0) << sent.err;
  }

  void stop() {
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
  }

  Daemon d;
};

// ---- the script state

TEST_F(Suite, TheScriptStateAnswersEachWriteAndOutlivesARestart) {
  ASSERT_TRUE(d.start_ready());
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Step> steps = {
      {{"get", "k"}, 0, R"({"value":null})"},
      {{"set", "k", R"({"a":1})"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"get", "k"}, 0, R"({"value":{"a":1}})"},
      {{"set", "k", R"({"a":1})"}, 0, R"({"changed":false,"outcome":"applied"})"},
      {{"cas", "k", R"({"a":1})", "2"}, 0, R"({"changed":true,"outcome":"applied"})"},
      // Read as {"a":1}, it has changed since: nothing is written, and the value now is told.
      {{"cas", "k", R"({"a":1})", "3"}, 0, R"({"current":{"Int":2},"outcome":"conflict"})"},
      {{"get", "k"}, 0, R"({"value":2})"},
      // "-" is no value: create only when absent, and remove.
      {{"cas", "gone", "-", R"("x")"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"cas", "gone", "-", R"("y")"}, 0, R"({"current":{"Str":"x"},"outcome":"conflict"})"},
      {{"cas", "gone", R"("x")", "-"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"set", "other", "true"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"remove", "other"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"remove", "other"}, 0, R"({"changed":false,"outcome":"applied"})"},
      {{"get", "other"}, 0, R"({"value":null})"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = step.args;
    args.insert(args.begin(), "state");
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = client(args);
    EXPECT_EQ(run.status, step.status) << run.err;
    EXPECT_EQ(run.out, step.out + "\n");
  }
  stop();

  ASSERT_TRUE(d.start_ready());
  EXPECT_EQ(client({"state", "get", "k"}).out, "{\"value\":2}\n");
  EXPECT_EQ(client({"state", "get", "gone"}).out, "{\"value\":null}\n");
  stop();
}

}  // namespace
}  // namespace drovik::e2e
