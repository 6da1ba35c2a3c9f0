#pragma once
// The home of a daemon set up inside a test process: its own HOME, configuration and state
// folders (home/, config/, state/ under one root), none of the caller's configuration or script
// variables, and the folder removed with everything in it. The variables come back when it goes,
// so that the next test of the same process starts from the environment it was given.

#include <filesystem>
#include <string>

#include "support/scratch.h"
#include "support/temp_folder.h"

namespace drovik::test_support {

class DaemonHome {
 public:
  DaemonHome() {
    for (const char* name : {"DROVIK_CONFIG", "DROVIK_LUA", "XDG_CONFIG_DIRS"}) env_.set(name, std::nullopt);
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
    env_.set("XDG_STATE_HOME", (root_ / "state").string());
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(config_folder());
  }

  // Where the daemon looks for its configuration file and its script.
  std::filesystem::path config_folder() const { return root_ / "config/drovik"; }
  // A path under the root ("state/drovik", "home/link.lua").
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }
  // More variables for the daemon, put back with the others.
  void set_env(const std::string& name, const std::string& value) { env_.set(name, value); }

 private:
  TempFolder root_;
  // After the folder, so that the variables are back before it goes.
  ScopedEnv env_;
};

}  // namespace drovik::test_support
