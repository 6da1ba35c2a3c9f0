#pragma once
// The home of a daemon set up inside a test process: its own HOME, configuration and state
// folders, none of the caller's configuration or script variables, and the folder removed with
// everything in it. Tests run one per process, so the changed environment touches no other test.

#include <stdlib.h>

#include <filesystem>

#include "support/scratch.h"

namespace drovik::test_support {

class DaemonHome {
 public:
  DaemonHome() {
    for (const char* name : {"DROVIK_CONFIG", "DROVIK_LUA", "XDG_CONFIG_DIRS"}) ::unsetenv(name);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(config_folder());
  }

  // Where the daemon looks for its configuration file and its script.
  std::filesystem::path config_folder() const { return root_ / "config/drovik"; }

 private:
  TempFolder root_;
};

}  // namespace drovik::test_support
