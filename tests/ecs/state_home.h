#pragma once
// A temporary XDG state directory for one test process: set on construction, removed with its
// content and the variable restored afterwards. Tests run one per process, so changing the
// environment touches no other test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_folder.h"

namespace drovik::test_support {

class ScopedStateHome {
 public:
  ScopedStateHome() {
    if (const char* old = std::getenv("XDG_STATE_HOME")) saved_ = old;
    setenv("XDG_STATE_HOME", root().c_str(), 1);
  }
  // The folder goes after the variable is restored, whatever a test did to its permissions.
  ~ScopedStateHome() {
    if (saved_) setenv("XDG_STATE_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
  }
  ScopedStateHome(const ScopedStateHome&) = delete;
  ScopedStateHome& operator=(const ScopedStateHome&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path folder() const { return root_ / "drovik"; }
  std::filesystem::path file(const char* name) const { return folder() / name; }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  TempFolder root_;
  std::optional<std::string> saved_;
};

// No state directory at all: neither XDG_STATE_HOME nor HOME.
class ScopedNoStateHome {
 public:
  ScopedNoStateHome() {
    save("XDG_STATE_HOME", state_);
    save("HOME", home_);
  }
  ~ScopedNoStateHome() {
    restore("XDG_STATE_HOME", state_);
    restore("HOME", home_);
  }
  ScopedNoStateHome(const ScopedNoStateHome&) = delete;
  ScopedNoStateHome& operator=(const ScopedNoStateHome&) = delete;

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
    unsetenv(name);
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) setenv(name, slot->c_str(), 1);
  }
  std::optional<std::string> state_;
  std::optional<std::string> home_;
};

}  // namespace drovik::test_support
