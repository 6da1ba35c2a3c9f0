/*
 * Fills the gaps of an optional, nested configuration with defaults and hands back plain values
 * ready to draw. content() does the whole assembly: it takes the labels from indicators() and the
 * paint from gradient(), then settles order, angle and descriptor. Inside indicators(), one
 * LabelStyle holds the chosen format and markers and writes the labels, with roman_numeral() and
 * utf8() supplying text. Whether the item is shown is answered apart, by enabled() and
 * wanted_visible(), which content() does not consult. The functions keep no state, so they can be
 * called in any order.
 */
#include "config/menubar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace drovik::config::menubar {
namespace {

using decorations::DescriptorStyle;
using decorations::IndicatorFormat;
using decorations::IndicatorStyle;
using decorations::MenubarIndicatorOptions;
using decorations::MenubarOptions;

constexpr char32_t kActiveCharacter = U'\u2609';    // ☉
constexpr char32_t kInactiveCharacter = U'\u25CB';  // ○

// Null when either level, decorations or its menu, is missing, so callers test one pointer. The
// result points into the given config and must not outlive it.
const MenubarOptions* menu_of(const InnerConfig& config) {
  if (!config.decorations || !config.decorations->menu) return nullptr;
  return &*config.decorations->menu;
}

// Writes the lead byte with its length mark, then six bits per following byte, high bits first:
// U+2609 takes the three-byte branch and gives E2 98 89.
std::string utf8(char32_t c) {
  // Only scalar values are read as characters; anything else shows as the replacement character.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
  std::string s;
  if (c < 0x80) {
    s += byte(c);
  } else if (c < 0x800) {
    s += byte(0xC0 | (c >> 6));
    s += byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += byte(0xE0 | (c >> 12));
    s += byte(0x80 | ((c >> 6) & 0x3F));
    s += byte(0x80 | (c & 0x3F));
  } else {
    s += byte(0xF0 | (c >> 18));
    s += byte(0x80 | ((c >> 12) & 0x3F));
    s += byte(0x80 | ((c >> 6) & 0x3F));
    s += byte(0x80 | (c & 0x3F));
  }
  return s;
}

// How the labels of one rebuild are written.
struct LabelStyle {
  IndicatorFormat format;
  char32_t active_character;
  char32_t inactive_character;

  // The text of row number `n` (counted from 1).
  std::string text(std::uint64_t n, bool in_view) const {
    // With three rows and the second in view, Unicode gives ○ ☉ ○ under the default markers, while
    // Marked gives ○ 2 ○.
    switch (format) {
      case IndicatorFormat::Roman: return roman_numeral(n);
      case IndicatorFormat::Unicode: return utf8(in_view ? active_character : inactive_character);
      case IndicatorFormat::Marked: return in_view ? fmt::format("{}", n) : utf8(inactive_character);
      case IndicatorFormat::Default: break;
    }
    return fmt::format("{}", n);
  }

  IndicatorLabel label(std::uint64_t n, bool in_view) const {
    return {text(n, in_view), in_view, in_view && format != IndicatorFormat::Unicode};
  }
};

}  // namespace

bool enabled(const InnerConfig& config) {
  const MenubarOptions* menu = menu_of(config);
  return menu == nullptr || menu->enabled.value_or(true);
}

bool wanted_visible(std::optional<bool> saved_choice, const InnerConfig& config) {
  return saved_choice.value_or(enabled(config));
}

std::vector<Color> gradient(const InnerConfig& config) {
  std::vector<Color> colors;
  const MenubarOptions* menu = menu_of(config);
  if (menu == nullptr || !menu->colors) return colors;
  // An empty entry keeps its place and paints white, like any other text that is not a colour.
  std::ranges::transform(*menu->colors, std::back_inserter(colors),
                         [](const std::string& text) { return parse_hex_color(text); });
  return colors;
}

std::string roman_numeral(std::uint64_t n) {
  // Largest first, with the subtractive pairs between the plain letters, so taking the biggest
  // value that still fits is correct: 94 takes XC, leaving 4, which takes IV. Another order would
  // break this.
  static constexpr std::array<std::pair<std::uint64_t, std::string_view>, 13> kNumerals{{
      {1000, "M"},
      {900, "CM"},
      {500, "D"},
      {400, "CD"},
      {100, "C"},
      {90, "XC"},
      {50, "L"},
      {40, "XL"},
      {10, "X"},
      {9, "IX"},
      {5, "V"},
      {4, "IV"},
      {1, "I"},
  }};
  std::string text;
  for (const auto& [value, letters] : kNumerals) {
    // Values from 1000 up repeat M, so the text grows with n: 4000 gives MMMM.
    for (; n >= value; n -= value) text += letters;
  }
  return text;
}

double indicator_font_size(std::optional<double> configured) {
  // NaN has to be caught here, as clamp would pass it through; infinity also falls back to 13
  // rather than to the upper bound.
  if (!configured || !std::isfinite(*configured)) return 13.0;
  return std::clamp(*configured, 1.0, 24.0);
}

Indicators indicators(const InnerConfig& config, std::size_t rows, std::size_t active) {
  const MenubarIndicatorOptions none;
  const MenubarOptions* menu = menu_of(config);
  const MenubarIndicatorOptions& options = menu != nullptr && menu->indicator ? *menu->indicator : none;

  Indicators result;
  // Set before the early return, so the size is filled in even when there are no labels.
  result.font_size = indicator_font_size(options.font_size);
  if (config.decorations && config.decorations->workspace_menu_status == false) return result;

  const IndicatorStyle style = options.style.value_or(IndicatorStyle::Mono);
  IndicatorFormat format = options.format.value_or(IndicatorFormat::Default);
  // Markers stand for rows only where every row has a label.
  if (style != IndicatorStyle::Multi && (format == IndicatorFormat::Unicode || format == IndicatorFormat::Marked))
    format = IndicatorFormat::Default;
  const LabelStyle labels{format, options.active_character.value_or(kActiveCharacter),
                          options.inactive_character.value_or(kInactiveCharacter)};

  const std::uint64_t in_view = std::uint64_t{active} + 1;
  switch (style) {
    case IndicatorStyle::Mono:
      // Neither active nor bold, although its text is that of the row in view.
      result.labels.push_back({labels.text(in_view, true), false, false});
      break;
    case IndicatorStyle::Multi:
      for (std::size_t row = 0; row < rows; ++row) result.labels.push_back(labels.label(row + 1, row == active));
      break;
    case IndicatorStyle::Paged:
      result.labels.push_back(labels.label(in_view, true));
      result.labels.push_back({"/", false, false});
      // The format is Default or Roman here, so the false flag changes the active and bold marks
      // but not the text: row index 2 of 5 reads 3 / 5 with only the 3 bold.
      result.labels.push_back(labels.label(rows, false));
      break;
  }
  return result;
}

Content content(const InnerConfig& config, std::size_t rows, std::size_t active) {
  const MenubarOptions no_menu;
  const MenubarOptions* configured = menu_of(config);
  const MenubarOptions& menu = configured != nullptr ? *configured : no_menu;

  Content result;
  result.indicators = indicators(config, rows, active);
  result.indicators_first = menu.orientation == decorations::MenubarOrientation::Flipped;
  result.colors = gradient(config);
  // A NaN or infinite angle is dropped, which leaves the default of Content, 90.
  if (menu.angle && std::isfinite(*menu.angle)) result.angle = *menu.angle;

  const decorations::MenubarDescriptorOptions no_descriptor;
  const auto& descriptor = menu.descriptor ? *menu.descriptor : no_descriptor;
  const DescriptorStyle style = descriptor.style.value_or(DescriptorStyle::Symbol);
  // Returns only after the other parts are filled: hiding the descriptor leaves the indicators and
  // colours in place.
  if (style == DescriptorStyle::Hidden) return result;
  Descriptor shown;
  if (style == DescriptorStyle::Symbol || style == DescriptorStyle::Both)
    shown.symbol = descriptor.symbol.value_or("fish.fill");
  if (style == DescriptorStyle::Text || style == DescriptorStyle::Both) shown.text = descriptor.text.value_or("VW");
  // Only entries that name a colour count: an empty one paints white but does not tint.
  shown.tint_symbol_white =
      menu.colors && std::ranges::any_of(*menu.colors, [](const std::string& entry) { return !entry.empty(); });
  result.descriptor = std::move(shown);
  return result;
}

}  // namespace drovik::config::menubar
