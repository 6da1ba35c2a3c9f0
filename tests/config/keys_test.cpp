/*
 * Checks how chord texts turn into key codes and modifier masks, how such masks print, and how a
 * held key is matched against a list of bindings. Most tests walk a table of cases. The layout
 * fixture first sets the simulated desktop's keyboard layout and then generates a key map, because
 * the map reflects the layout in use at that moment. That map goes to the chord resolver, which
 * looks in it before the fixed tables. The process-wide map outlives a single test, so its test
 * compares with a copy taken at run time and assumes no particular layout.
 */
#include "config/keys.h"

#include <gtest/gtest.h>

#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "util/debug.h"

namespace drovik::config::keys_test {
namespace {

using platform::Modifiers;
using M = Modifiers;

// One chord with its expected outcome. Rows that expect an error leave `code` and `mask` at 0, and
// those zeros are never compared.
struct ChordCase {
  const char* chord;
  std::uint8_t code;
  std::uint16_t mask;
  const char* error;  // the display of the error, or null when the chord resolves
};

// The masks hold one bit per side: alt is 0x003, shift 0x00C, cmd 0x030, ctrl 0x0C0 and fn 0x100.
// So "cmd + shift" gives 0x030 | 0x00C = 0x03C, while "lcmd" alone gives 0x010. Blanks around the
// parts do not count, tabs and no-break spaces included, but letter case does.
TEST(Chords, ResolveAgainstTheFixedTables) {
  const ChordCase cases[] = {
      {"alt-h", 0x04, 0x003, nullptr},
      {"alt -h", 0x04, 0x003, nullptr},
      {"  alt - h  ", 0x04, 0x003, nullptr},
      {"alt\u00A0-\th", 0x04, 0x003, nullptr},
      {"cmd + shift - return", 0x24, 0x03C, nullptr},
      {"ctrl+shift-return", 0x24, 0x0CC, nullptr},
      {"lcmd-1", 0x12, 0x010, nullptr},
      {"lalt + ralt - keypad9", 0x5C, 0x003, nullptr},
      {"fn - f1", 0x7A, 0x100, nullptr},
      {"rctrl - uparrow", 0x7E, 0x080, nullptr},
      {"cmd - minus", 0x1B, 0x030, nullptr},
      {"h", 0x04, 0x000, nullptr},
      {"section", 0x0A, 0x000, nullptr},
      {"Alt - h", 0, 0, "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: Alt"},
      {"alt + - h", 0, 0, "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: "},
      {"- h", 0, 0, "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: "},
      // The modifier part is parsed before the dashes are counted.
      {"cmd - -", 0, 0, "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: "},
      {"alt - foo - h", 0, 0, "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: foo"},
      {"alt - cmd - h", 0, 0, "Invalid configuration: Too many dashes in keybinding: \"alt - cmd - h\""},
      {"alt - foo", 0, 0, "Invalid configuration: Unknown key 'foo' in keybinding: \"alt - foo\""},
      {"alt - H", 0, 0, "Invalid configuration: Unknown key 'H' in keybinding: \"alt - H\""},
      {"alt - \"", 0, 0, "Invalid configuration: Unknown key '\"' in keybinding: \"alt - \\\"\""},
      // A chord that names no key binds nothing.
      {"alt - ", 0, 0, "Invalid configuration: Unknown key '' in keybinding: \"alt - \""},
      {"", 0, 0, "Invalid configuration: Unknown key '' in keybinding: \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    // The empty key map leaves only the fixed tables to answer, so the result does not depend on a
    // keyboard layout.
    const auto resolved = resolve_keybinding_str(c.chord, KeyMap{});
    if (c.error == nullptr) {
      // The check has to be fatal, because the next lines read through `resolved`. It also ends
      // the whole test, so the rows after a failing one are not tried.
      ASSERT_TRUE(resolved.has_value()) << resolved.error().display();
      EXPECT_EQ(resolved->first, c.code);
      EXPECT_EQ(resolved->second, M(c.mask));
    } else {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().kind(), Error::Kind::InvalidConfig);
      EXPECT_EQ(resolved.error().display(), c.error);
    }
  }
}

// Names are combined by OR, so repeating a side changes nothing: shift | lshift is 0x00C | 0x004 =
// 0x00C. An empty text is refused here, although the chord "h" resolves with mask 0: having no
// modifiers is expressed by leaving out the dash, not by an empty modifier part.
TEST(Chords, ParseModifiers) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> mask;  // none: refused, naming `word`
    const char* word;
  };
  const Case cases[] = {
      {"alt", 0x003, ""},
      {" lcmd + rctrl ", 0x090, ""},
      {"shift+lshift", 0x00C, ""},
      {"lalt+ralt+lshift+rshift+lcmd+rcmd+lctrl+rctrl+fn", 0x1FF, ""},
      {"ctrl + fn", 0x1C0, ""},
      {"", std::nullopt, ""},
      {"alt+", std::nullopt, ""},
      {"alt++cmd", std::nullopt, ""},
      {"ALT", std::nullopt, "ALT"},
      {"option", std::nullopt, "option"},
      {"alt + command", std::nullopt, "command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_modifiers(c.text);
    // Tests whether a mask is expected at all, not whether it is nonzero.
    if (c.mask) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
      EXPECT_EQ(*parsed, M(*c.mask));
    } else {
      ASSERT_FALSE(parsed.has_value());
      // `word` is the first part that is no modifier name. For "alt+" and "alt++cmd" that part is
      // empty, so the message ends right after the colon and space.
      EXPECT_EQ(parsed.error(),
                Error::invalid_config(std::string("drovik::config::parse_modifiers: Invalid modifier: ") + c.word));
    }
  }
}

// A pair of side bits prints as the general name and a single bit as the name of its side: 0x013
// is 0x003 | 0x010, hence "alt + lcmd". The parts come out in the order alt, shift, cmd, ctrl, fn,
// and bits above 0x1FF print nothing.
TEST(Chords, FormatModifiers) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x000, ""},
      {0x013, "alt + lcmd"},
      {0x03C, "shift + cmd"},
      {0x0A5, "lalt + lshift + rcmd + rctrl"},
      {0x1FF, "alt + shift + cmd + ctrl + fn"},
      {0x142, "ralt + lctrl + fn"},
      {0xFE00, ""},
  };
  for (const auto& [bits, text] : cases) EXPECT_EQ(format_modifiers(M(bits)), text) << bits;
}

// Every mask that a chord can name prints as a modifier part that reads back as itself.
TEST(Chords, FormattedMasksParseBack) {
  // Starts at 1 because mask 0 prints as an empty text, which parse_modifiers refuses. 0x1FF is
  // all nine modifier bits together.
  for (std::uint16_t bits = 1; bits <= 0x1FF; ++bits) {
    const auto parsed = parse_modifiers(format_modifiers(M(bits)));
    ASSERT_TRUE(parsed.has_value()) << bits;
    EXPECT_EQ(*parsed, M(bits));
  }
}

// A key map is a list of pairs searched from the front, so it may hold the same text twice: "z"
// gives 0x10 and the later 0x06 is never reached. "return" is 0x24 in the fixed tables, so getting
// 0x4C shows that the map was asked first.
TEST(Chords, KeyMapComesBeforeBothTables) {
  const KeyMap keymap{{"z", 0x10}, {"return", 0x4C}, {"z", 0x06}, {"", 0x0A}, {"é", 0x13}};
  const std::pair<const char*, std::optional<std::uint8_t>> cases[] = {
      {"z", 0x10},       // the first pair with the text wins
      {"return", 0x4C},  // over the literal table
      {"é", 0x13},
      {"y", 0x10},       // only the fixed tables know it
      {"escape", 0x35},
      {"Z", std::nullopt},
      {"", std::nullopt},  // never a key, even when the map has an empty text
  };
  // Comparing optionals also catches a name that resolves when it should not, such as "Z", which
  // differs from "z" only in case.
  for (const auto& [name, code] : cases) EXPECT_EQ(keycode_for_key_name(name, keymap), code) << name;
}

// The test framework builds a new fixture for each test, so every layout test works with a
// DesktopScope of its own.
class LayoutTest : public ::testing::Test {
 protected:
  macos::sim::DesktopScope desktop;
};

TEST_F(LayoutTest, RemappedLayoutTakesPrecedenceOverTheTables) {
  // The layout has to be in place before the map is generated, because generation reads the one
  // that is current.
  desktop->set_keyboard_layout(macos::sim::KeyboardLayout::french());
  const KeyMap keymap = generate_virtual_keymap();
  ASSERT_EQ(keymap.size(), 66u);
  // Key 0x00 types "q" on this layout, which is why "alt - q" resolves to 0x00 below.
  EXPECT_EQ(keymap[0], (std::pair<std::string, std::uint8_t>{"q", 0x00}));

  const std::pair<const char*, std::uint8_t> cases[] = {
      {"alt - &", 0x12},  // the French digit row
      {"alt - é", 0x13},
      {"alt - à", 0x1D},
      {"alt - a", 0x0C},  // AZERTY moves letters too
      {"alt - q", 0x00},
      {"alt - minus", 0x1B},
  };
  // "minus" is a key name and not a typed text. It falls through to the fixed tables and gives
  // 0x1B, the same as with an empty map.
  for (const auto& [chord, code] : cases) {
    const auto resolved = resolve_keybinding_str(chord, keymap);
    ASSERT_TRUE(resolved.has_value()) << chord << ": " << resolved.error().display();
    EXPECT_EQ(resolved->first, code) << chord;
  }
}

// Of four keys only two reach the map. 0x01 types nothing without Shift, and translating 0x02
// fails. Key 0x03 comes after the failing one and is still present, so one failure does not end
// the walk over the keys.
TEST_F(LayoutTest, KeysThatTypeNothingOrFailAreLeftOut) {
  macos::sim::KeyboardLayout layout("sparse");
  layout.set_key(0x00, {"q", "Q", "", ""});
  layout.set_key(0x01, {"", "S", "", ""});  // types something only with Shift
  layout.set_key(0x02, {"d", "D", "", ""});
  layout.set_key(0x03, {"f", "F", "", ""});
  desktop->set_keyboard_layout(layout);
  // The fault is tied to key 0x02, so the translation of the other keys goes on as usual.
  desktop->inject_fault(macos::sim::Call::KeyTranslate, macos::sim::Fault::error(-50).about(0x02));

  EXPECT_EQ(generate_virtual_keymap(), (KeyMap{{"q", 0x00}, {"f", 0x03}}));
}

TEST_F(LayoutTest, WithoutALayoutOnlyTheTablesResolve) {
  desktop->set_keyboard_layout(std::nullopt);
  // The capture must exist before the map is generated, since the error is logged during that
  // call.
  log::Capture capture(*log::Filter::parse("trace"));
  const KeyMap keymap = generate_virtual_keymap();
  EXPECT_TRUE(keymap.empty());
  EXPECT_NE(capture.text().find("ERROR drovik::config: "), std::string::npos) << capture.text();
  EXPECT_NE(capture.text().find("drovik::config::generate_virtual_keymap: problem fetching current virtual "
                                "keyboard layout."),
            std::string::npos)
      << capture.text();
  // With an empty map, both a letter and a named key still resolve from the fixed tables.
  EXPECT_EQ(resolve_keybinding_str("cmd - y", keymap)->first, 0x10);
  EXPECT_EQ(resolve_keybinding_str("cmd - pagedown", keymap)->first, 0x79);
}

TEST_F(LayoutTest, LayoutDataMissingFromTheSourceCountsAsNoLayout) {
  desktop->set_keyboard_layout(macos::sim::KeyboardLayout::us_ansi());
  // Here a layout is set, but asking the input source for its property gives null. The outcome is
  // the same as with no layout: an empty map and the same message.
  desktop->inject_fault(macos::sim::Call::GetInputSourceProperty, macos::sim::Fault::null());
  log::Capture capture(*log::Filter::parse("error"));
  EXPECT_TRUE(generate_virtual_keymap().empty());
  EXPECT_NE(capture.text().find("problem fetching current virtual keyboard layout."), std::string::npos);
}

// Another test of the binary may have built the map first, from either layout: the layout is
// switched both ways, so at least one switch moves away from the one it was built from.
TEST_F(LayoutTest, ProcessKeyMapIsBuiltOnceAndKept) {
  desktop->set_keyboard_layout(macos::sim::KeyboardLayout::french());
  const KeyMap& first = process_keymap();
  // A copy is needed because `first` and `again` refer to the same object. Comparing those two
  // would hold even if the map had been rebuilt in place.
  const KeyMap built = first;
  ASSERT_FALSE(built.empty());
  for (const auto& layout : {macos::sim::KeyboardLayout::us_ansi(), macos::sim::KeyboardLayout::french()}) {
    desktop->set_keyboard_layout(layout);
    const KeyMap& again = process_keymap();
    // The address shows that no second map was made, and the content check after it shows that the
    // first one was not refilled.
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(again, built);
  }
}

TEST(Chords, DeserializeModifier) {
  const auto absent = deserialize_modifier(std::nullopt);
  ASSERT_TRUE(absent.has_value());
  // Leaving the modifier out is a success that holds no value, which differs from a refusal.
  EXPECT_EQ(*absent, std::nullopt);
  const auto given = deserialize_modifier("lalt + cmd");
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(*given, M::LALT | M::CMD);
  const auto refused = deserialize_modifier("super");
  ASSERT_FALSE(refused.has_value());
  // The "Invalid configuration: " prefix is already part of the text, so the modifier error is
  // carried by its display form.
  EXPECT_EQ(refused.error().text(),
            "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: super");
}

using types::commands::Command;
using types::commands::Direction;
using types::commands::Operation;

// The reader splits a chord and parses its modifiers but looks up no key, so "alt - foo" is
// accepted here while resolve_keybinding_str refuses it.
TEST(Keybindings, ReaderKeepsTheNameAndLeavesTheRestToTheLoader) {
  struct Case {
    const char* chord;
    const char* key;
    std::uint16_t mask;
    const char* error;  // the reader's message, or null
  };
  const Case cases[] = {
      {"alt - h", "h", 0x003, nullptr},
      {" cmd + shift-return ", "return", 0x03C, nullptr},
      {"H", "H", 0x000, nullptr},      // names are looked up later, by the loader
      {"alt - foo", "foo", 0x003, nullptr},
      {"a-b-c", nullptr, 0, "Too many dashes: \"a-b-c\""},
      // Dashes are counted before the modifier part is parsed.
      {"Alt - x - h", nullptr, 0, "Too many dashes: \"Alt - x - h\""},
      {"Alt - h", nullptr, 0, "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: Alt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    const auto read = read_keybinding(c.chord);
    if (c.error != nullptr) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().display();
    // A chord that has been read has no code yet, and Quit stands in as its command until the
    // loader assigns the real ones.
    EXPECT_EQ(*read, (Keybinding{c.key, std::nullopt, M(c.mask), Command::Quit{}}));
  }
  // The debug form prints the code in decimal and spells a two-sided mask as both sides. The
  // loader's "bind:" log lines use this form.
  EXPECT_EQ(fmt::format("{}", util::debug(Keybinding{"h", 0x04, M::ALT, Command::Quit{}})),
            "Keybinding { key: \"h\", code: Some(4), modifiers: Modifiers(LALT | RALT), command: Quit }");
}

// A binding that names both sides of a modifier accepts either side or both, while one that names
// a single side needs exactly that side. For held LALT | RSHIFT, the east binding wants left alt,
// which is held, and shift on any side, which the right one meets. RALT | LSHIFT fails on the alt
// side. Extra modifiers, fn included, prevent a match.
TEST(Keybindings, MatcherAppliesSideAndFnRules) {
  const Command west = Command::Window{Operation::Focus{Direction::West}};
  const Command east = Command::Window{Operation::Focus{Direction::East}};
  const Command balance = Command::Window{Operation::Balance{}};
  // The order matters, because the first match wins: two entries share 0x04 with ALT, and the
  // earlier one must be found.
  const std::vector<Keybinding> chords{
      {"j", std::nullopt, M(), Command::Restart{}},  // never resolved: must not bind key 0x00 or any other
      {"h", 0x04, M::ALT, west},
      {"h", 0x04, M::LALT | M::SHIFT, east},
      {"h", 0x04, M(), balance},
      {"f1", 0x7A, M::FN, Command::PrintState{}},
      {"h", 0x04, M::ALT, Command::Quit{}},  // a later duplicate never wins over the first
  };
  struct Case {
    std::uint8_t code;
    M held;
    std::optional<Command> command;
  };
  const Case cases[] = {
      {0x04, M::LALT, west},
      {0x04, M::RALT, west},
      {0x04, M::ALT, west},
      {0x04, M::LALT | M::LSHIFT, east},
      {0x04, M::LALT | M::RSHIFT, east},
      {0x04, M::RALT | M::LSHIFT, std::nullopt},
      {0x04, M::ALT | M::SHIFT, std::nullopt},
      {0x04, M::LALT | M::LCMD, std::nullopt},
      {0x04, M::LALT | M::FN, std::nullopt},
      {0x04, M(), balance},
      {0x04, M::FN, std::nullopt},
      {0x05, M::LALT, std::nullopt},
      {0x7A, M::FN, Command::PrintState{}},
      {0x7A, M(), std::nullopt},
      {0x00, M(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("code {:#x} held {}", c.code, util::debug(c.held)));
    const Keybinding* found = find_keybinding(chords, c.code, c.held);
    // No expected command means that the matcher has to return null, even where an entry has the
    // same key code but other modifiers.
    if (!c.command) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->command, *c.command);
    }
  }
}

}  // namespace
}  // namespace drovik::config::keys_test
