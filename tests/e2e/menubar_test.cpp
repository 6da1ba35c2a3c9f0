// The status item driven from the command line: hiding it is seen on the desktop and saved in
// the state folder, a restart on that folder starts hidden, and showing it again takes effect.

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::menubar_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Whether the one status item is visible; none while there is no item or no answer.
std::optional<bool> item_visible(const Daemon& d) {
  const auto [text, status] = d.sim({"status_items"});
  if (status != 0) return std::nullopt;
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok") || answer["ok"].size() != 1) return std::nullopt;
  return answer["ok"][0]["visible"].get<bool>();
}

bool becomes(const Daemon& d, bool visible) {
  return eventually([&] { return item_visible(d) == visible; }, 20s);
}

fs::path preference(const Daemon& d) { return d.root() / "state/drovik/menu-bar.json"; }

void stop(Daemon& d) {
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  EXPECT_THAT(d.stderr_text(), Not(HasSubstr("unable to save menu bar preference")));
}

TEST(MenuBarTest, HiddenFromTheCommandLineStaysHiddenAcrossARestartUntilShown) {
  Daemon d;
  if (!d.start_ready()) {
    ASSERT_TRUE(d.wait());
    FAIL() << d.stderr_text();
  }
  ASSERT_TRUE(becomes(d, true)) << d.stderr_text();
  EXPECT_FALSE(fs::exists(preference(d))) << "nothing chosen, nothing saved";

  const auto hidden = d.run({"send-cmd", "hidemenu"});
  ASSERT_EQ(hidden.status, 0) << hidden.err;
  EXPECT_TRUE(becomes(d, false)) << d.stderr_text();
  EXPECT_TRUE(eventually([&] { return read_file(preference(d)) == "{\n  \"enabled\": false\n}"; }))
      << read_file(preference(d));
  stop(d);

  // A new daemon on the same state folder.
  d.start();
  ASSERT_TRUE(eventually([&] { return !d.running() || item_visible(d).has_value(); }, 20s) && d.running())
      << d.stderr_text();
  EXPECT_EQ(item_visible(d), false) << "the saved choice holds from the start";

  const auto shown = d.run({"showmenu"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(becomes(d, true)) << d.stderr_text();
  EXPECT_TRUE(eventually([&] { return read_file(preference(d)) == "{\n  \"enabled\": true\n}"; }))
      << read_file(preference(d));
  stop(d);
}

}  // namespace
}  // namespace drovik::e2e::menubar_test
