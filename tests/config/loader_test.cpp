/*
 * Loads whole configurations from TOML text and checks what the loader adds to the parsed records:
 * the command for each binding name and key codes for chords. The fixture's load() captures the
 * log of a single load, so tests can count messages as well as inspect the result. Tests set the
 * simulated layout before loading, because key codes follow the layout in use at that time. A key
 * that does not resolve is only logged, while a binding name that is no command makes the whole
 * load fail.
 */
#include "config/loader.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/files.h"
#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "util/debug.h"

namespace drovik::config::loader_test {
namespace {

using platform::Modifiers;

// Each call of load() replaces `logged`, so counts refer to the latest load only and do not add up
// over a test.
class LoaderTest : public ::testing::Test {
 protected:
  // Every line the load logged, from info up.
  Result<InnerConfig> load(std::string_view toml) {
    // The capture has to be alive while the configuration loads, and its text is copied out before
    // it is destroyed on return.
    log::Capture capture(*log::Filter::parse("info"));
    auto loaded = load_inner_config(toml);
    logged = capture.text();
    return loaded;
  }

  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    // The next search starts one character after the last hit, so overlapping matches would count
    // separately.
    for (std::size_t at = logged.find(needle); at != std::string::npos; at = logged.find(needle, at + 1)) ++n;
    return n;
  }

  macos::sim::DesktopScope desktop;
  std::string logged;
};

// The codes of a binding's chords, none for a chord whose key did not resolve.
std::string codes(const InnerConfig& config, const std::string& binding) {
  // The codes print in decimal, so key 0x0C shows as Some(12).
  std::vector<std::optional<std::uint8_t>> list;
  for (const Keybinding& chord : config.bindings.at(binding).chords()) list.push_back(chord.code);
  return util::debug_string(list);
}

TEST_F(LoaderTest, BindingsGetTheirCommandsAndTheCodesOfTheLayoutInUse) {
  constexpr std::string_view kToml =
      "[bindings]\n"
      "window_focus_west = [\"alt - a\", \"alt - leftarrow\"]\n"
      "window_balance = \"cmd - &\"\n"
      "window_center = \"alt - foo\"\n";

  desktop->set_keyboard_layout(macos::sim::KeyboardLayout::french());
  auto french = load(kToml);
  ASSERT_TRUE(french.has_value()) << french.error().display();
  // On the French layout the key 0x0C types "a", hence 12. "leftarrow" is a key name from the
  // fixed tables and stays 123 on either layout.
  EXPECT_EQ(codes(*french, "window_focus_west"), "[Some(12), Some(123)]");
  EXPECT_EQ(codes(*french, "window_balance"), "[Some(18)]");
  EXPECT_EQ(codes(*french, "window_center"), "[None]");
  for (const Keybinding& chord : french->bindings.at("window_focus_west").chords())
    EXPECT_EQ(util::debug_string(chord.command), "Window(Focus(West))");
  EXPECT_EQ(util::debug_string(french->bindings.at("window_center").chords()[0].command), "Window(Center)");
  // Three of the four chords resolve and log one "bind:" line each. "alt - foo" is kept without a
  // code and logs the single error instead.
  EXPECT_EQ(count("INFO drovik::config: "), 3u) << logged;
  EXPECT_EQ(count("bind: Keybinding { key: \"a\", code: Some(12), modifiers: Modifiers(LALT | RALT), command: "
                  "Window(Focus(West)) }"),
            1u)
      << logged;
  EXPECT_EQ(count("ERROR drovik::config: "), 1u) << logged;
  EXPECT_EQ(count("drovik::config::InnerConfig::parse_config_with_virtual_keys: invalid key 'foo'"), 1u) << logged;

  // Every load reads the layout afresh.
  desktop->set_keyboard_layout(macos::sim::KeyboardLayout::us_ansi());
  auto us = load(kToml);
  ASSERT_TRUE(us.has_value()) << us.error().display();
  EXPECT_EQ(codes(*us, "window_focus_west"), "[Some(0), Some(123)]");
  // "&" needs Shift on the US layout, so it is not among the plain texts of the key map and the
  // chord gets no code.
  EXPECT_EQ(codes(*us, "window_balance"), "[None]");

  // A chord whose key did not resolve never runs, whatever the key pressed.
  const Config config(std::move(*french));
  // The binding asks for alt on either side, so holding only the left one is enough. `french` has
  // been moved from and is not read again.
  EXPECT_EQ(util::debug_string(config.find_keybind(0x0C, Modifiers::LALT)), "Some(Window(Focus(West)))");
  // Holding left alt also fits the modifiers of "alt - foo", so trying every code from 0 to 127
  // would reveal its Center command if a missing code matched some key.
  for (int code = 0; code < 128; ++code) {
    const auto found = config.find_keybind(static_cast<std::uint8_t>(code), Modifiers::LALT);
    if (found) {
      EXPECT_EQ(util::debug_string(*found), "Window(Focus(West))") << code;
    }
  }
}

// The valid first binding does not save the load, because the result holds the error and no
// partial configuration.
TEST_F(LoaderTest, OneBindingThatIsNoCommandFailsTheWholeLoad) {
  const auto loaded = load(
      "[bindings]\n"
      "window_focus_west = \"alt - h\"\n"
      "window_fly_away = \"alt - f\"\n"
      "window_zoom = []\n");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), Error::Kind::InvalidConfig);
  EXPECT_TRUE(loaded.error().display().starts_with(
      "Invalid configuration: drovik::config::parse_command::{{closure}}: "))
      << loaded.error().display();
  const std::string words[] = {"window", "fly", "away"};
  // The binding name is split at its underscores, and the load returns the same error as parsing
  // those words directly.
  EXPECT_EQ(loaded.error(), parse_command(words).error());
}

TEST_F(LoaderTest, ParseCommandNamesItsClosure) {
  const std::vector<std::string> balance{"window", "balance"};
  EXPECT_EQ(util::debug_string(*parse_command(balance)), "Window(Balance)");
  // An empty word is an error. It is not skipped, which would have turned this into "window
  // balance".
  const std::vector<std::string> empty_word{"window", "", "balance"};
  const auto failed = parse_command(empty_word);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Error::Kind::InvalidConfig);
  EXPECT_TRUE(failed.error().text().starts_with("drovik::config::parse_command::{{closure}}: ")) << failed.error().text();
}

TEST_F(LoaderTest, PassThroughChordsThatResolveAreKept) {
  desktop->set_keyboard_layout(macos::sim::KeyboardLayout::us_ansi());
  const auto loaded = load(
      "[windows.terminal]\n"
      "title = \".*\"\n"
      "bindings_passthrough = [\"cmd - q\", \"cmd - foo\", \"lctrl - c\"]\n");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  const WindowParams& rule = loaded->windows->at("terminal");
  // The unresolved middle chord is dropped and logged, and the other two keep their order. Unlike
  // a binding, it leaves no entry without a code.
  EXPECT_EQ(rule.parsed_passthrough,
            (std::vector<std::pair<std::uint8_t, Modifiers>>{{0x0C, Modifiers::CMD}, {0x08, Modifiers::LCTRL}}));
  EXPECT_EQ(count("ERROR drovik::config: "), 1u) << logged;
  EXPECT_EQ(count("passthrough: Invalid configuration: Unknown key 'foo' in keybinding: \"cmd - foo\""), 1u) << logged;
}

// With no layout set, each attempt to read it logs an error. That message shows whether a load
// touched the layout at all.
TEST_F(LoaderTest, TheLayoutIsReadOnlyWhenSomethingNeedsKeyCodes) {
  desktop->set_keyboard_layout(std::nullopt);
  constexpr std::string_view kNoLayout = "problem fetching current virtual keyboard layout.";

  const auto plain = load("[options]\nsliver_width = 3\n[windows.all]\ntitle = \".*\"\n");
  ASSERT_TRUE(plain.has_value()) << plain.error().display();
  EXPECT_EQ(logged, "");

  const auto defaults = load(DEFAULT_CONFIGURATION);
  ASSERT_TRUE(defaults.has_value()) << defaults.error().display();
  EXPECT_EQ(logged, "");
  EXPECT_EQ(defaults->options.preset_column_widths.size(), 8u);

  // Without a layout the fixed tables still resolve.
  const auto bound = load("[bindings]\nwindow_balance = \"alt - b\"\n");
  ASSERT_TRUE(bound.has_value()) << bound.error().display();
  EXPECT_EQ(count(kNoLayout), 1u) << logged;
  EXPECT_EQ(codes(*bound, "window_balance"), "[Some(11)]");

  // Pass-through chords alone are enough to need the layout. The count is 1 and not 2 because this
  // load replaced the earlier log.
  load("[windows.all]\ntitle = \".*\"\nbindings_passthrough = [\"cmd - q\"]\n");
  EXPECT_EQ(count(kNoLayout), 1u) << logged;
}

// Text that cannot be read as the records is a Generic error, not InvalidConfig. The reported
// position is that of the value: "sliver_width = " takes 15 characters, so -1 starts at column 16.
TEST_F(LoaderTest, TextThatDoesNotReadFailsAsGeneric) {
  const std::pair<const char*, const char*> cases[] = {
      {"[options", "Generic error: TOML parse error at line 1"},
      {"[options]\nsliver_width = -1\n", "Generic error: TOML parse error at line 2, column 16"},
  };
  for (const auto& [toml, prefix] : cases) {
    const auto loaded = load(toml);
    ASSERT_FALSE(loaded.has_value()) << toml;
    EXPECT_EQ(loaded.error().kind(), Error::Kind::Generic);
    EXPECT_TRUE(loaded.error().display().starts_with(prefix)) << loaded.error().display();
  }
}

}  // namespace
}  // namespace drovik::config::loader_test
