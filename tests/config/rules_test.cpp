#include <gtest/gtest.h>

#include "config/config.h"
#include "config/loader.h"

namespace drovik::config::rules_test {
namespace {

// Each rule carries its own index, so a match list reads as the list of indexes.
constexpr std::string_view kRules =
    "[windows.all]\ntitle = \".*\"\nindex = 1\n"
    "[windows.finder]\ntitle = \"^Finder\"\nbundle_id = \"com.apple.finder\"\nindex = 2\n"
    "[windows.dialog]\ntitle = \"\"\nrole = \"AXWindow\"\nsubrole = \"AXDialog\"\nindex = 3\n"
    "[windows.caseless]\ntitle = \"(?i)notes\"\nindex = 4\n"
    "[windows.cased]\ntitle = \"notes\"\nindex = 5\n"
    "[windows.no_bundle]\ntitle = \".*\"\nbundle_id = \"\"\nindex = 6\n"
    "[windows.tool]\ntitle = \"never seen\"\nbundle_id = \"com.example.tool\"\nmanage = true\nindex = 7\n"
    "[windows.tool_too]\ntitle = \".*\"\nbundle_id = \"com.example.tool\"\nmanage = false\nindex = 8\n";

Config rules() {
  auto inner = load_inner_config(kRules);
  EXPECT_TRUE(inner.has_value()) << inner.error().display();
  return Config(std::move(*inner));
}

TEST(WindowRules, MatchInRuleNameOrder) {
  struct Case {
    const char* title;
    const char* bundle_id;
    std::optional<std::string_view> role;
    std::optional<std::string_view> subrole;
    std::vector<std::uint64_t> matching;
  };
  const Case cases[] = {
      {"Finder - Documents", "com.apple.finder", "AXWindow", "AXStandardWindow", {1, 2}},
      // The title pattern is searched anywhere, anchors restrict it.
      {"My Finder", "com.apple.finder", "AXWindow", "AXStandardWindow", {1}},
      {"My Notes", "com.example.app", "AXWindow", "AXDialog", {1, 4, 3}},
      {"release notes v2", "com.example.app", "AXWindow", "AXStandardWindow", {1, 5, 4}},
      // No bundle identifier: only rules without one, or with an empty one.
      {"Notes", "", std::nullopt, std::nullopt, {1, 4, 6}},
      // A role the window does not have, or cannot tell, fails the rule.
      {"Dialog", "com.example.app", std::nullopt, "AXDialog", {1}},
      {"Dialog", "com.example.app", "AXWindow", std::nullopt, {1}},
      // An unreadable title is searched as the empty text.
      {"", "com.example.tool", "AXWindow", "AXStandardWindow", {1, 8}},
  };
  const Config config = rules();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::uint64_t> matched;
    for (const WindowParams& rule : config.find_window_properties(c.title, c.bundle_id, c.role, c.subrole))
      matched.push_back(rule.index.value_or(0));
    EXPECT_EQ(matched, c.matching);
  }
  EXPECT_TRUE(Config().find_window_properties("x", "y", std::nullopt, std::nullopt).empty());
}

TEST(WindowRules, ForcedManagement) {
  const Config config = rules();
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      // manage = true on a rule for the bundle, whatever its title; a rule saying false does
      // not cancel it.
      {"com.example.tool", true},
      {"com.apple.finder", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [bundle_id, expected] : cases)
    EXPECT_EQ(config.should_force_manage_process(bundle_id), expected) << bundle_id.value_or("(none)");

  // A rule without bundle_id never forces a process.
  auto unnamed = load_inner_config("[windows.any]\ntitle = \".*\"\nmanage = true\n");
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_FALSE(Config(std::move(*unnamed)).should_force_manage_process("com.example.tool"));
  EXPECT_FALSE(Config().should_force_manage_process("com.example.tool"));
}

}  // namespace
}  // namespace drovik::config::rules_test
