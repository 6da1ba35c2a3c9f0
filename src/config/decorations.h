#pragma once
// The [decorations] section: the border and dimming of focused and unfocused windows and the
// menu-bar status item with its descriptor and workspace indicators. The records hold exactly
// what was written; defaults, legacy keys and clamps belong to the accessors.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/source.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::config::decorations {

// A border's corner radius: the platform's own (Auto) or a number of points.
struct BorderRadiusOption {
  struct Auto {
    friend bool operator==(Auto, Auto) = default;
  };
  struct Value {
    double radius = 0.0;
    friend bool operator==(Value, Value) = default;
  };

  std::variant<Auto, Value> value;

  static BorderRadiusOption automatic() { return {Auto{}}; }
  static BorderRadiusOption points(double radius) { return {Value{radius}}; }
  bool is_auto() const { return std::holds_alternative<Auto>(value); }

  friend bool operator==(const BorderRadiusOption&, const BorderRadiusOption&) = default;
};

struct GeneralBorderOptions {
  std::optional<bool> enabled;
  std::optional<std::string> color;
  std::optional<std::string> color_night;
  std::optional<double> opacity;
  std::optional<double> width;
  std::optional<BorderRadiusOption> radius;

  friend bool operator==(const GeneralBorderOptions&, const GeneralBorderOptions&) = default;
};

struct GeneralDimOptions {
  std::optional<float> opacity;
  std::optional<float> opacity_night;
  std::optional<std::string> color;

  friend bool operator==(const GeneralDimOptions&, const GeneralDimOptions&) = default;
};

// The decorations of one window state: of the focused window only the border takes effect, of
// the other windows only the dimming.
struct GeneralDecorationsOptions {
  std::optional<GeneralBorderOptions> border;
  std::optional<GeneralDimOptions> dim;

  friend bool operator==(const GeneralDecorationsOptions&, const GeneralDecorationsOptions&) = default;
};

enum class MenubarOrientation : std::uint8_t { Default, Flipped };
enum class DescriptorStyle : std::uint8_t { Symbol, Text, Both, Hidden };
enum class IndicatorStyle : std::uint8_t { Mono, Multi, Paged };
enum class IndicatorFormat : std::uint8_t { Default, Roman, Unicode, Marked };

struct MenubarDescriptorOptions {
  std::optional<DescriptorStyle> style;
  std::optional<std::string> text;
  std::optional<std::string> symbol;

  friend bool operator==(const MenubarDescriptorOptions&, const MenubarDescriptorOptions&) = default;
};

struct MenubarIndicatorOptions {
  std::optional<IndicatorStyle> style;
  std::optional<IndicatorFormat> format;
  std::optional<double> font_size;
  // One Unicode scalar value each.
  std::optional<char32_t> active_character;
  std::optional<char32_t> inactive_character;

  friend bool operator==(const MenubarIndicatorOptions&, const MenubarIndicatorOptions&) = default;
};

struct MenubarOptions {
  std::optional<bool> enabled;
  std::optional<MenubarOrientation> orientation;
  // Colour texts exactly as written; parsed only where they are used.
  std::optional<std::vector<std::string>> colors;
  std::optional<double> angle;
  std::optional<MenubarDescriptorOptions> descriptor;
  std::optional<MenubarIndicatorOptions> indicator;

  friend bool operator==(const MenubarOptions&, const MenubarOptions&) = default;
};

struct DecorationsOptions {
  std::optional<GeneralDecorationsOptions> active;
  std::optional<GeneralDecorationsOptions> inactive;
  std::optional<bool> workspace_menu_status;
  std::optional<MenubarOptions> menu;
  std::optional<bool> workspace_popup_status;

  friend bool operator==(const DecorationsOptions&, const DecorationsOptions&) = default;
};

// Reads the [decorations] section.
ReadResult<DecorationsOptions> deserialize_decorations_options(const SourceValue& value);

// Reads a radius (decorations.active.border.radius and the legacy [options] key border_radius):
// no value leaves it absent; a number gives Value; the text "auto" in any ASCII letter case
// gives Auto; any other text fails with "invalid border_radius value: {text}. Expected a number
// or \"auto\""; anything else with the untagged-enum message of BorderRadiusValue.
ReadResult<std::optional<BorderRadiusOption>> deserialize_border_radius_option(const SourceValue& value);

// Diagnostic forms: Auto, Value(10.0), GeneralDimOptions { opacity: Some(0.3), ... }, Multi, ...
void debug_fmt(util::DebugWriter& w, const BorderRadiusOption& v);
void debug_fmt(util::DebugWriter& w, const GeneralBorderOptions& v);
void debug_fmt(util::DebugWriter& w, const GeneralDimOptions& v);
void debug_fmt(util::DebugWriter& w, const GeneralDecorationsOptions& v);
void debug_fmt(util::DebugWriter& w, MenubarOrientation v);
void debug_fmt(util::DebugWriter& w, DescriptorStyle v);
void debug_fmt(util::DebugWriter& w, IndicatorStyle v);
void debug_fmt(util::DebugWriter& w, IndicatorFormat v);
void debug_fmt(util::DebugWriter& w, const MenubarDescriptorOptions& v);
void debug_fmt(util::DebugWriter& w, const MenubarIndicatorOptions& v);
void debug_fmt(util::DebugWriter& w, const MenubarOptions& v);
void debug_fmt(util::DebugWriter& w, const DecorationsOptions& v);

}  // namespace drovik::config::decorations
