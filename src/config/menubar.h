#pragma once
// What the menu-bar status item shows, as the configuration decides it: whether it is shown, the
// order of its two parts, the descriptor, the colours that paint it and the labels of the
// workspace indicators. The menu bar renders this; nothing here touches the platform.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/document.h"

namespace drovik::config::menubar {

// decorations.menu.enabled; true when unset.
bool enabled(const InnerConfig& config);

// Whether the status item is wanted: the user's saved show/hide choice when there is one, else
// decorations.menu.enabled.
bool wanted_visible(std::optional<bool> saved_choice, const InnerConfig& config);

// One colour per entry of decorations.menu.colors, in order; an empty entry reads as white.
// Empty when nothing is configured: the content stays a monochrome template.
std::vector<Color> gradient(const InnerConfig& config);

// One workspace label.
struct IndicatorLabel {
  std::string text;
  // The label of the row in view.
  bool active = false;
  // Drawn in the bold system font: active labels, except in the unicode format.
  bool bold = false;

  friend bool operator==(const IndicatorLabel&, const IndicatorLabel&) = default;
};

// The workspace indicators: labels left to right, 5 points apart, in one font size.
struct Indicators {
  std::vector<IndicatorLabel> labels;
  double font_size = 13.0;

  friend bool operator==(const Indicators&, const Indicators&) = default;
};

// The labels for `rows` rows of the active space, row `active` (counted from 0) in view. No
// labels while decorations.workspace_menu_status is off.
Indicators indicators(const InnerConfig& config, std::size_t rows, std::size_t active);

// `n` in Roman numerals (XC for 90, C for 100, M for 1000); empty for 0.
std::string roman_numeral(std::uint64_t n);

// decorations.menu.indicator.font_size in [1, 24]; 13 when unset or not finite.
double indicator_font_size(std::optional<double> configured);

// The descriptor part: the symbol image and the text, each when its style shows it.
struct Descriptor {
  // The name of the system symbol image.
  std::optional<std::string> symbol;
  std::optional<std::string> text;
  // The symbol is tinted white when some configured colour entry is not empty.
  bool tint_symbol_white = false;

  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

struct Content {
  // None for the hidden style.
  std::optional<Descriptor> descriptor;
  Indicators indicators;
  // Flipped orientation: the indicators come before the descriptor.
  bool indicators_first = false;
  // Painting colours (see gradient); with two or more, a linear gradient at `angle` degrees,
  // counter-clockwise from left-to-right.
  std::vector<Color> colors;
  double angle = 90.0;

  friend bool operator==(const Content&, const Content&) = default;
};

Content content(const InnerConfig& config, std::size_t rows, std::size_t active);

}  // namespace drovik::config::menubar
