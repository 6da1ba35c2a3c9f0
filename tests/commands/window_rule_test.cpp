// The window-rule snippet: its key, title pattern and lines in both languages, reading it back
// through the configuration readers, and copying it for the focused window.

#include "commands/window_rule.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fixture.h"
#include "config/config.h"
#include "config/loader.h"
#include "config/lua_config.h"
#include "log/setup.h"
#include "lua_runtime/call.h"
#include "lua_runtime/state.h"
#include "macos/sim/desktop.h"

namespace drovik::commands::testing::window_rule_test {
namespace {

using config::snippet::SnippetDialect;
namespace sim = macos::sim;

// Splits at each line feed and keeps whatever follows the last one, so the result has one more
// entry than the text has line feeds: "a\nb\n" gives "a", "b" and an empty string, and empty text
// gives one empty string. The line counts below include that last empty entry.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// A run of unusable characters collapses to one underscore, separators at both ends are trimmed,
// and letters are lowered. A digit at the very start is spelled out, so 3D becomes threed, while
// the 2 later in the same name stays a digit. A name that leaves nothing usable, whether empty or
// wholly non-ASCII, falls back to window.
TEST(WindowRule, KeyFromTheApplicationName) {
  // In the last row the byte FF is not valid UTF-8 and acts as a separator. Its literal is split
  // in two because a hex escape takes every hex digit that follows and would swallow the c.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Text Edit", "text_edit"},
      {"3D Studio 2", "threed_studio_2"},
      {"  --Foo  Bar!!", "foo_bar"},
      {"Café Notes", "caf_notes"},
      {"日本語", "window"},
      {"", "window"},
      // The first alphanumeric character ends the leading part even when it is dropped.
      {"é3D", "3d"},
      // A combining mark of the Alphabetic property, and a letter number, count as well.
      {"\u0345x", "x"},
      {"\u216B9", "9"},
      {"Ab\xFF" "c", "ab_c"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(rule_key(name), key) << name;
}

// Only bundle_id and title are live lines here; the role, subrole and option lines are comments in
// the syntax of each language, so pasting the snippet restricts the rule by application and title
// alone.
TEST(WindowRule, TomlAndLuaLines) {
  const RuleFacts facts{"Mail", "com.example.mail", "Inbox (3)", "AXWindow", "AXStandardWindow"};
  // The title is escaped twice. As a pattern, Inbox (3) becomes ^Inbox \(3\)$, and quoting it for
  // the configuration doubles each backslash. The C++ literal doubles them once more, which is why
  // four stand before each parenthesis.
  EXPECT_EQ(window_rule_snippet(facts, SnippetDialect::Toml),
            "[windows.mail]\n"
            "bundle_id = \"com.example.mail\"\n"
            "title = \"^Inbox \\\\(3\\\\)$\"\n"
            "# title = \".*\"   # all windows of this app\n"
            "# role = \"AXWindow\"\n"
            "# subrole = \"AXStandardWindow\"\n"
            "# app: Mail  role: AXWindow  subrole: AXStandardWindow\n"
            "# floating = true\n"
            "# manage = true\n"
            "# width = 0.5\n");
  // The dialect is cast from 7 instead of being named, and the full Lua text is expected for it.
  EXPECT_EQ(window_rule_snippet(facts, static_cast<SnippetDialect>(7)),
            "windows = {\n"
            "  mail = {\n"
            "    bundle_id = \"com.example.mail\",\n"
            "    title = \"^Inbox \\\\(3\\\\)$\",\n"
            "    -- title = \".*\",   -- all windows of this app\n"
            "    -- role = \"AXWindow\",\n"
            "    -- subrole = \"AXStandardWindow\",\n"
            "    -- app: Mail  role: AXWindow  subrole: AXStandardWindow\n"
            "    -- floating = true,\n"
            "    -- manage = true,\n"
            "    -- width = 0.5,\n"
            "  },\n"
            "}\n");
}

// An empty bundle identifier turns its line into a comment, an empty title makes the catch-all
// pattern the live line, and empty role and subrole lines are left out. In the summary comment
// each empty value shows as a question mark. The closing empty entry stands for the line feed that
// ends the snippet.
TEST(WindowRule, MissingValuesSelectTheLines) {
  const RuleFacts bare{"", "", "", "", ""};
  EXPECT_EQ(window_rule_lines(bare, SnippetDialect::Toml),
            (std::vector<std::string>{"[windows.window]", "# bundle_id = \"\"   # unknown; rule matches every app",
                                      "title = \".*\"", "# app: ?  role: ?  subrole: ?", "# floating = true",
                                      "# manage = true", "# width = 0.5", ""}));
  EXPECT_EQ(window_rule_lines(bare, SnippetDialect::Lua),
            (std::vector<std::string>{"windows = {", "  window = {",
                                      "    -- bundle_id = \"\",   -- unknown; rule matches every app",
                                      "    title = \".*\",", "    -- app: ?  role: ?  subrole: ?",
                                      "    -- floating = true,", "    -- manage = true,", "    -- width = 0.5,",
                                      "  },", "}", ""}));
  // Only a subrole: the role line goes, the subrole line stays.
  const auto lines = window_rule_lines({"App", "", "Notes", "", "AXDialog"}, SnippetDialect::Toml);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "# subrole = \"AXDialog\""), 1);
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("# role"); }));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "# app: App  role: ?  subrole: AXDialog"), 1);
}

// Each control character becomes one space, so the name stays on the summary comment's line. The
// pair \r\n therefore gives two spaces, and the trailing 7F adds one to the two that separate the
// fields, making three before role.
TEST(WindowRule, ControlCharactersCannotLeaveTheComment) {
  const RuleFacts facts{"Evil\n[options]\r\nfocus_follows_mouse = true\x7F", "", "", "AX\tWindow", "AX\x01Sub"};
  for (const SnippetDialect dialect : {SnippetDialect::Toml, SnippetDialect::Lua}) {
    const std::string text = window_rule_snippet(facts, dialect);
    // Any line feed that got through would raise the count. The TOML form has nine lines and the
    // empty entry after the last line feed; Lua adds the opening line of the outer table and two
    // closing braces, hence 13.
    EXPECT_EQ(split_lines(text).size(), dialect == SnippetDialect::Toml ? 10u : 13u) << text;
    EXPECT_NE(text.find("app: Evil [options]  focus_follows_mouse = true   role: AX Window  subrole: AX Sub"),
              std::string::npos)
        << text;
  }
}

// The titles and application names the round trip covers: every character the pattern or the
// quoting escapes, and a line feed in the name.
const std::vector<RuleFacts> kRoundTrips = {
    {"Mail", "com.example.mail", "Inbox (3)", "AXWindow", "AXStandardWindow"},
    {"Tools", "com.example.tools", "#$&()*+-.?[\\]^{|}~ \"quoted\"\ttab\rreturn\nfeed", "AXWindow", ""},
    {"  spaced  ", "com.example.spaced", "  padded  ", "", ""},
    {"Evil\n[options]\nfocus_follows_mouse = false", "com.example.evil", "Main", "AXWindow", "AXStandardWindow"},
    {"Evil\nwindows = nil", "com.example.evil", "Main", "AXWindow", "AXStandardWindow"},
};

// Expects a configuration built from a single snippet. Appending x to the title checks that the
// pattern is anchored at its end; an unanchored one would still find the title inside the longer
// text. The names in kRoundTrips try to set focus_follows_mouse to false, which differs from the
// default compared here.
void expect_one_matching_rule(const config::Config& config, const RuleFacts& facts) {
  const auto rules = config.find_window_properties(facts.title, facts.bundle_id, facts.role, facts.subrole);
  EXPECT_EQ(rules.size(), 1u);
  // Another title of the same application does not match.
  EXPECT_TRUE(config.find_window_properties(facts.title + "x", facts.bundle_id, facts.role, facts.subrole).empty());
  // Nothing of an application name became live configuration.
  EXPECT_EQ(config.focus_follows_mouse(), config::Config().focus_follows_mouse());
}

TEST(WindowRule, TomlFormReadsBackAsOneMatchingRule) {
  for (const RuleFacts& facts : kRoundTrips) {
    SCOPED_TRACE(facts.title);
    const std::string text = window_rule_snippet(facts, SnippetDialect::Toml);
    auto inner = config::load_inner_config(text);
    ASSERT_TRUE(inner.has_value()) << inner.error().display() << "\n" << text;
    ASSERT_TRUE(inner->windows.has_value());
    EXPECT_EQ(inner->windows->size(), 1u);
    // The parsed value is moved into the handle, so the checks on inner have to come first.
    expect_one_matching_rule(config::Config(std::move(*inner)), facts);
  }
}

// Takes the same facts through a real interpreter. Each entry opens its own state, so a global
// windows table left by one snippet cannot satisfy the checks of the next.
TEST(WindowRule, LuaFormReadsBackAsOneMatchingRule) {
  namespace rt = lua::runtime;
  for (const RuleFacts& facts : kRoundTrips) {
    SCOPED_TRACE(facts.title);
    auto opened = rt::State::open();
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    lua_State* L = opened->get();
    const std::string text = window_rule_snippet(facts, SnippetDialect::Lua);
    // The snippet assigns a global and returns nothing. The appended return wraps that global in a
    // table shaped like a whole configuration, which the reader then takes from the stack.
    auto ran = rt::load(L, text + "return {windows = windows}\n", "=snippet");
    if (ran) ran = rt::call(L, 0, 1);
    ASSERT_TRUE(ran.has_value()) << ran.error().display() << "\n" << text;
    auto config = config::config_from_lua(L, -1);
    // The pop comes after the read, which needs the table at index -1, and before the assertion,
    // so the stack is balanced even when the read failed.
    lua_pop(L, 1);
    ASSERT_TRUE(config.has_value()) << config.error().display() << "\n" << text;
    expect_one_matching_rule(*config, facts);
  }
}

// A command world whose first window has a title with pattern characters. The title is written
// under the state's mutex, and the lock ends with the constructor, before a frame runs.
struct RuleWorld : CommandWorld {
  RuleWorld() {
    std::lock_guard lock(window_states[0]->mutex);
    window_states[0]->title = "Inbox (3)";
  }
  std::vector<std::string> flashes() {
    std::vector<std::string> texts;
    for (const auto& [message] : w.query<world::Ref<ecs::FlashMessage>>()) texts.push_back(message->text);
    return texts;
  }
};

TEST(WindowRule, CopiesTheFocusedWindowsRule) {
  sim::DesktopScope desktop;
  RuleWorld world;
  world.send(CommandWorld::window(Operation::CopyRule{}));
  world.frame();
  EXPECT_EQ(desktop->pasteboard_string(),
            window_rule_snippet({"App", "com.example.app", "Inbox (3)", "AXWindow", "AXStandardWindow"},
                                SnippetDialect::Toml));
  // Comparing the whole list also rejects a second flash for the same copy.
  EXPECT_EQ(world.flashes(), std::vector<std::string>{"Window rule copied"});

  world.w.insert_resource(SnippetDialect::Lua);
  world.send(CommandWorld::window(Operation::CopyRule{}));
  world.frame();
  // The opening lines are enough to prove the switch of dialect, as the full Lua text is compared
  // in TomlAndLuaLines.
  EXPECT_TRUE(desktop->pasteboard_string()->starts_with("windows = {\n  app = {\n"));
}

TEST(WindowRule, ARefusedPasteboardShowsNoFlash) {
  sim::DesktopScope desktop;
  // The fault and the log capture must both be in place before the frame, since that is when the
  // sent command runs.
  desktop->inject_fault(sim::Call::PasteboardSetString, sim::Fault::null().once());
  RuleWorld world;
  log::Capture capture(*log::Filter::parse("drovik::pasteboard=warn,drovik::commands=warn"));
  world.send(CommandWorld::window(Operation::CopyRule{}));
  world.frame();
  const std::string text = capture.text();
  const auto warn = text.find("WARN drovik::pasteboard");
  const auto error = text.find("ERROR drovik::commands");
  // Both positions are asserted before they are compared: npos is the largest value, so a missing
  // error line would otherwise pass the order check.
  ASSERT_NE(warn, std::string::npos) << text;
  ASSERT_NE(error, std::string::npos) << text;
  EXPECT_LT(warn, error);
  EXPECT_NE(text.find("unable to write to the general pasteboard"), std::string::npos) << text;
  EXPECT_NE(text.find("unable to copy the window rule to the clipboard"), std::string::npos) << text;
  EXPECT_TRUE(world.flashes().empty());
}

TEST(WindowRule, NothingToCopyWithoutAFocusedWindow) {
  sim::DesktopScope desktop;
  RuleWorld world;
  world.w.remove<ecs::FocusedMarker>(world.win(1));
  world.send(CommandWorld::window(Operation::CopyRule{}));
  world.frame();
  // An empty optional, not an empty string: nothing at all was written to the pasteboard.
  EXPECT_EQ(desktop->pasteboard_string(), std::nullopt);
  EXPECT_TRUE(world.flashes().empty());
}

}  // namespace
}  // namespace drovik::commands::testing::window_rule_test
