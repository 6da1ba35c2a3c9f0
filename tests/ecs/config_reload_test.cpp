// Saving the configuration file: reload, errors that keep the old options, the script's files
// left alone, and a file replaced by an editor still reloading afterwards.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/loader.h"
#include "ecs/triggers/config_reload.h"
#include "log/setup.h"
#include "support/os_mocks.h"

namespace drovik::ecs {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Stands in for the OS watcher and notes the calls in order. It keeps the file name alone, so
// expectations do not depend on the temporary directory, and it reports success for each call.
struct Watches : manager::ConfigWatcher {
  Result<void> watch(const fs::path& path) override {
    calls.push_back("watch " + path.filename().string());
    return {};
  }
  Result<void> unwatch(const fs::path& path) override {
    calls.push_back("unwatch " + path.filename().string());
    return {};
  }
  std::vector<std::string> calls;
};

// The options in memory start at a menu bar height of 10 while the file on disk says 30, so the
// height after a change tells whether the file was loaded.
class ConfigReload : public ::testing::Test {
 protected:
  ConfigReload() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    dir = fs::temp_directory_path() / ("drovik-reload-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "drovik.toml";
    write("[options]\nmenubar_height = 30\n");
    auto box = std::make_unique<Watches>();
    // Taken before the box is moved into `watcher`, which then owns the object. The raw pointer is
    // good for as long as `watcher` keeps that box.
    watches = box.get();
    watcher = std::move(box);
  }
  ~ConfigReload() override { fs::remove_all(dir); }

  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // a handler reads it.
  void write(std::string_view text) { std::ofstream(file, std::ios::trunc) << text; }
  bool handle(manager::ChangeKind kind, std::vector<fs::path> paths, std::optional<fs::path> toml) {
    return triggers::handle_config_change(manager::ConfigChange{kind, std::move(paths)}, toml, wm, config, watcher);
  }

  log::Capture capture{*log::Filter::parse("info")};
  fs::path dir;
  fs::path file;
  ::testing::NiceMock<test_support::MockWindowManagerApi> wm;
  config::Config config{config::load_inner_config("[options]\nmenubar_height = 10\n").value()};
  triggers::ConfigWatcherBox watcher;
  Watches* watches = nullptr;
};

// The returned flag and the reload are separate results. A syntax error returns true yet leaves
// the height at 10, and so does a change to init.LUA, capitals included. An access, or a change to
// the TOML file while a script is in charge, returns false and reloads nothing.
TEST_F(ConfigReload, ReportsReloadTheTomlFileOrKeepTheOldOptions) {
  struct Case {
    const char* name;
    manager::ChangeKind kind;
    std::string contents;
    const char* path;
    bool lua_in_charge;
    bool side_effects;
    std::uint16_t height;
    const char* line;
  };
  const Case cases[] = {
      {"data written in place", manager::ChangeKind::ModifyData, "[options]\nmenubar_height = 30\n", "drovik.toml",
       false, true, 30, "Reloading configuration file; "},
      {"write time", manager::ChangeKind::ModifyWriteTime, "[options]\nmenubar_height = 31\n", "drovik.toml", false,
       true, 31, "Reloading configuration file; "},
      {"syntax error", manager::ChangeKind::ModifyData, "[options\n", "drovik.toml", false, true, 10,
       "loading config '"},
      {"script in capitals", manager::ChangeKind::ModifyData, "[options]\nmenubar_height = 30\n", "init.LUA", false,
       true, 10, ""},
      {"script in charge", manager::ChangeKind::ModifyData, "[options]\nmenubar_height = 30\n", "drovik.toml", true,
       false, 10, ""},
      {"access", manager::ChangeKind::Access, "[options]\nmenubar_height = 30\n", "drovik.toml", false, false, 10,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so a height of 30 or 31 from an earlier reload must be put back
    // to 10 first.
    config.replace_inner_from(config::Config(config::load_inner_config("[options]\nmenubar_height = 10\n").value()));
    write(c.contents);
    // A missing TOML path is how the handler is told that a script is in charge.
    const bool effects = handle(c.kind, {dir / c.path}, c.lua_in_charge ? std::nullopt : std::optional(file));
    EXPECT_EQ(effects, c.side_effects);
    EXPECT_EQ(config.menubar_height(), c.height);
    EXPECT_THAT(capture.text(), HasSubstr(c.line));
  }
}

// An editor that saves by replacing the file produces a Remove although a file of that name exists
// again. The old watch is dropped, a new one is set and the height of 40 is loaded in the same
// call.
TEST_F(ConfigReload, AFileReplacedByTheEditorIsWatchedAgainAndReloaded) {
  write("[options]\nmenubar_height = 40\n");
  EXPECT_TRUE(handle(manager::ChangeKind::Remove, {file}, file));
  EXPECT_EQ(watches->calls, (std::vector<std::string>{"unwatch drovik.toml", "watch drovik.toml"}));
  EXPECT_EQ(config.menubar_height(), 40);

  // Gone for good: unwatched, nothing reloaded.
  fs::remove(file);
  // With no file to return to, the last good options stay in force: the height is still 40.
  EXPECT_FALSE(handle(manager::ChangeKind::Remove, {file}, file));
  EXPECT_EQ(watches->calls.back(), "unwatch drovik.toml");
  EXPECT_EQ(config.menubar_height(), 40);
}

}  // namespace
}  // namespace drovik::ecs
