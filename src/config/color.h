#pragma once
// Colours of the configuration: six hexadecimal digits, optionally after one "#". A colour text
// is never an error; what cannot be read is painted white.

#include <string_view>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::config {

// Red, green and blue in [0, 1].
struct Color {
  double red = 1.0;
  double green = 1.0;
  double blue = 1.0;

  static constexpr Color white() { return {1.0, 1.0, 1.0}; }
  static constexpr Color black() { return {0.0, 0.0, 0.0}; }

  friend bool operator==(const Color&, const Color&) = default;
};

// Strips one leading "#"; a text that is then not six bytes long gives white. Each pair of
// bytes is a base-16 number (either case, or "+" and one digit) divided by 255; a pair that
// does not read gives 1.0 for its component alone.
Color parse_hex_color(std::string_view text);

// (1.0, 0.5019607843137255, 0.0)
void debug_fmt(util::DebugWriter& w, const Color& color);

}  // namespace drovik::config
