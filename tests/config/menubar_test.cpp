/*
 * Checks what the menu bar item shows for a configuration: workspace labels, font size,
 * descriptor, colours, angle and visibility. Most cases are TOML snippets that pass through load()
 * and then indicators(), content() or wanted_visible(), while the numeral and size helpers are
 * also called directly. labels() flattens the indicators into one string, so text, boldness and
 * active state are compared together. The content test takes indicators() as its reference, so the
 * label cases here stand behind both.
 */
#include "config/menubar.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "config/loader.h"

namespace drovik::config::menubar::menubar_test {
namespace {

InnerConfig load(std::string_view toml) {
  auto inner = load_inner_config(toml);
  // The streamed error() is evaluated only when the expectation fails, so it is not called on a
  // successful result. A failure is recorded but does not stop the test, hence the default config
  // returned below.
  EXPECT_TRUE(inner.has_value()) << inner.error().display();
  return inner ? std::move(*inner) : InnerConfig{};
}

// Labels left to right, space-separated: an active label in brackets when bold, in braces when
// not.
std::string labels(const Indicators& indicators) {
  std::string text;
  for (const IndicatorLabel& label : indicators.labels) {
    if (!text.empty()) text += ' ';
    // Inactive bold labels get a "bold " prefix, so unexpected boldness on either kind of label
    // changes the string and fails the comparison.
    if (label.active) text += label.bold ? "[" + label.text + "]" : "{" + label.text + "}";
    else text += label.bold ? "bold " + label.text : label.text;
  }
  return text;
}

TEST(MenubarIndicators, LabelsByStyleAndFormat) {
  struct Case {
    const char* indicator;  // the [decorations.menu.indicator] table
    std::size_t rows;
    std::size_t active;
    const char* expected;
  };
  // The active row counts from zero while labels count from one: active 2 in roman gives "III",
  // and active 89 of 100 gives "XC" and "C". Mono expects a label that is neither active nor bold,
  // even with format "marked".
  const Case cases[] = {
      {"", 3, 1, "2"},
      {"style = \"mono\"\nformat = \"unicode\"", 3, 1, "2"},
      {"style = \"mono\"\nformat = \"marked\"", 3, 1, "2"},
      {"style = \"mono\"\nformat = \"roman\"", 3, 2, "III"},
      {"style = \"multi\"", 3, 0, "[1] 2 3"},
      {"style = \"multi\"\nformat = \"unicode\"", 3, 1, "\u25CB {\u2609} \u25CB"},
      {"style = \"multi\"\nformat = \"marked\"", 3, 1, "\u25CB [2] \u25CB"},
      {"style = \"multi\"\nformat = \"unicode\"\nactive_character = \"\u2605\"\ninactive_character = \"-\"", 2, 1,
       "- {\u2605}"},
      {"style = \"paged\"\nformat = \"roman\"", 5, 3, "[IV] / V"},
      {"style = \"paged\"\nformat = \"marked\"", 5, 1, "[2] / 5"},
      {"style = \"paged\"\nformat = \"roman\"", 100, 89, "[XC] / C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.indicator);
    const InnerConfig config = load(std::string("[decorations.menu.indicator]\n") + c.indicator);
    EXPECT_EQ(labels(indicators(config, c.rows, c.active)), c.expected);
  }
  // With the workspace switch off there is nothing to show.
  const InnerConfig off = load("[decorations]\nworkspace_menu_status = false\n[decorations.menu.indicator]\nstyle = \"multi\"");
  EXPECT_TRUE(indicators(off, 3, 1).labels.empty());
  EXPECT_EQ(labels(indicators(InnerConfig{}, 1, 0)), "1");
}

TEST(MenubarIndicators, RomanNumerals) {
  // Covers the subtractive pairs and their combinations: 944 is 900 + 40 + 4, so CM, XL, IV. Zero
  // has no numeral and gives empty text.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, ""},      {1, "I"},      {4, "IV"},  {9, "IX"},      {14, "XIV"},        {40, "XL"},
      {49, "XLIX"}, {89, "LXXXIX"}, {90, "XC"}, {99, "XCIX"}, {100, "C"},         {400, "CD"},
      {944, "CMXLIV"}, {1994, "MCMXCIV"}, {3888, "MMMDCCCLXXXVIII"},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(roman_numeral(n), expected) << n;
}

TEST(MenubarIndicators, FontSize) {
  const double inf = std::numeric_limits<double>::infinity();
  // Finite sizes are clamped to 1 to 24, so -3 gives 1 and 30 gives 24. Unset, NaN and both
  // infinities give 13; clamping alone would turn the infinities into 24 and 1.
  const std::pair<std::optional<double>, double> cases[] = {
      {std::nullopt, 13.0}, {14.0, 14.0}, {0.0, 1.0},  {-3.0, 1.0}, {30.0, 24.0},
      {std::nan(""), 13.0}, {inf, 13.0},  {-inf, 13.0}, {1.0, 1.0},  {24.0, 24.0},
  };
  for (const auto& [configured, expected] : cases)
    EXPECT_EQ(indicator_font_size(configured), expected) << configured.value_or(-1);
  // TOML can spell nan, so such a size loads without error and becomes 13 only when the indicators
  // are built.
  EXPECT_EQ(indicators(load("[decorations.menu.indicator]\nfont_size = nan"), 1, 0).font_size, 13.0);
  EXPECT_EQ(indicators(load("[decorations.menu.indicator]\nfont_size = 30"), 1, 0).font_size, 24.0);
}

TEST(MenubarContent, DescriptorOrderAndColours) {
  const Color red{1.0, 0.0, 0.0};
  struct Case {
    const char* toml;
    std::optional<Descriptor> descriptor;
    bool indicators_first;
    std::vector<Color> colors;
    double angle;
  };
  // Colour entries keep their places: "#ff0000", "" and "zz" give red, white, white. An empty
  // descriptor text stays empty instead of becoming "VW", and angles 0 and -45 pass through
  // unchanged.
  const Case cases[] = {
      {"", Descriptor{"fish.fill", std::nullopt, false}, false, {}, 90.0},
      {"[decorations.menu]\norientation = \"flipped\"\nangle = 0\ncolors = [\"#ff0000\", \"\", \"zz\"]\n"
       "[decorations.menu.descriptor]\nstyle = \"both\"\ntext = \"\"\nsymbol = \"star\"",
       Descriptor{"star", "", true}, true, {red, Color::white(), Color::white()}, 0.0},
      {"[decorations.menu.descriptor]\nstyle = \"text\"", Descriptor{std::nullopt, "VW", false}, false, {}, 90.0},
      {"[decorations.menu]\nangle = -45\n[decorations.menu.descriptor]\nstyle = \"hidden\"", std::nullopt, false, {},
       -45.0},
      // An empty entry paints white in its place but does not tint the symbol.
      {"[decorations.menu]\ncolors = [\"\"]\nangle = nan", Descriptor{"fish.fill", std::nullopt, false}, false,
       {Color::white()}, 90.0},
      {"[decorations.menu]\ncolors = []", Descriptor{"fish.fill", std::nullopt, false}, false, {}, 90.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    const Content shown = content(load(c.toml), 2, 0);
    EXPECT_EQ(shown.descriptor, c.descriptor);
    EXPECT_EQ(shown.indicators_first, c.indicators_first);
    EXPECT_EQ(shown.colors, c.colors);
    // NaN never equals itself, so the row with a NaN angle can pass only because the result is the
    // finite 90.
    EXPECT_EQ(shown.angle, c.angle);
    EXPECT_EQ(shown.indicators, indicators(load(c.toml), 2, 0));
  }
}

TEST(MenubarContent, Visibility) {
  const InnerConfig shown = load("");
  const InnerConfig hidden = load("[decorations.menu]\nenabled = false");
  EXPECT_TRUE(wanted_visible(std::nullopt, shown));
  EXPECT_FALSE(wanted_visible(std::nullopt, hidden));
  // The user's saved choice goes before the option.
  EXPECT_TRUE(wanted_visible(true, hidden));
  EXPECT_FALSE(wanted_visible(false, shown));
}

}  // namespace
}  // namespace drovik::config::menubar::menubar_test
