/*
 * Checks state_home and config_home by changing the process environment. Each row of cases runs
 * against both lookups: ScopedEnv sets the variables, the lookup reads them, and the old values
 * return when the iteration ends. An absolute XDG path wins, an empty or relative one falls back
 * to HOME, and without a usable HOME the lookup fails with an error that names the variable.
 */
#include "util/xdg.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace drovik::util::xdg_test {
namespace {

// Sets or unsets variables for one case and puts the old values back afterwards.
class ScopedEnv {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // Just the first call for a name records the old value. The loop below sets h.variable twice,
    // and saving again would make the destructor restore the test's own value.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // Copied because setenv may invalidate what getenv returned. An empty optional means the
      // variable was unset, which is restored differently from an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Xdg, BaseDirectoriesFollowTheXdgRules) {
  using Var = std::optional<std::string>;
  const struct {
    Var xdg;
    Var home;
    std::optional<std::string> expected;  // suffix of the home default, or the full path
  } cases[] = {
      {"/x/state", "/home/u", "/x/state"},
      {"", "/home/u", "/home/u/{}"},
      {"relative/dir", "/home/u", "/home/u/{}"},
      {std::nullopt, "/home/u", "/home/u/{}"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"relative", "also/relative", std::nullopt},
      {"/x/state", std::nullopt, "/x/state"},
  };
  const struct {
    const char* variable;
    const char* home_part;
    Result<std::filesystem::path> (*lookup)();
  } homes[] = {
      {"XDG_STATE_HOME", ".local/state", &state_home},
      {"XDG_CONFIG_HOME", ".config", &config_home},
  };
  for (const auto& h : homes) {
    for (const auto& c : cases) {
      ScopedEnv env;
      // Clears both variables so that values from the surrounding session cannot leak into a row.
      env.set("XDG_STATE_HOME", std::nullopt);
      env.set("XDG_CONFIG_HOME", std::nullopt);
      env.set(h.variable, c.xdg);
      env.set("HOME", c.home);
      const auto got = h.lookup();
      const std::string what = fmt::format("{}={} HOME={}", h.variable, c.xdg.value_or("(unset)"),
                                           c.home.value_or("(unset)"));
      if (!c.expected) {
        // A failed assertion returns from the test, and the destructor of env still restores the
        // variables.
        ASSERT_FALSE(got) << what;
        EXPECT_EQ(got.error().display(), fmt::format("Not found: neither {} nor HOME is set", h.variable));
        continue;
      }
      ASSERT_TRUE(got) << what << ": " << got.error().display();
      std::string expected = *c.expected;
      // Fills in the marker, so "/home/u/{}" becomes "/home/u/.local/state" for state_home. Rows
      // with a full path have no marker and stay as they are.
      if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, h.home_part);
      EXPECT_EQ(got->string(), expected) << what;
    }
  }
}

}  // namespace
}  // namespace drovik::util::xdg_test
