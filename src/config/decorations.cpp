/*
 * Turns the [decorations] section into its option records and writes the same records out in their
 * diagnostic form. A constexpr table per record pairs each document key with a member and a
 * reader, and reading and printing both run from that table. The tables nest: a small reader wraps
 * an inner table and serves as a field reader in the table above it, up to kDecorations, so inner
 * tables have to be defined first. Only the border radius is read by hand, because it accepts
 * either a number or a word. The sole shared state is these constant tables.
 */
#include "config/decorations.h"

#include "config/reading.h"
#include "util/debug.h"
#include "util/float_text.h"

namespace drovik::config {
namespace reading {

// Position i in both arrays belongs to the enumerator of value i: "flipped" and "Flipped" stand at
// 1, the value of MenubarOrientation::Flipped. Reordering or extending an enum means changing both
// arrays alike. The language also requires each specialisation to be declared before anything
// instantiates Words for that enum.
template <>
struct Words<decorations::MenubarOrientation> {
  static constexpr std::array<std::string_view, 2> list{"default", "flipped"};
  static constexpr std::array<std::string_view, 2> names{"Default", "Flipped"};
};
template <>
struct Words<decorations::DescriptorStyle> {
  static constexpr std::array<std::string_view, 4> list{"symbol", "text", "both", "hidden"};
  static constexpr std::array<std::string_view, 4> names{"Symbol", "Text", "Both", "Hidden"};
};
template <>
struct Words<decorations::IndicatorStyle> {
  static constexpr std::array<std::string_view, 3> list{"mono", "multi", "paged"};
  static constexpr std::array<std::string_view, 3> names{"Mono", "Multi", "Paged"};
};
// Default is an enumerator in its own right, distinct from an absent format, which leaves the
// optional empty.
template <>
struct Words<decorations::IndicatorFormat> {
  static constexpr std::array<std::string_view, 4> list{"default", "roman", "unicode", "marked"};
  static constexpr std::array<std::string_view, 4> names{"Default", "Roman", "Unicode", "Marked"};
};

}  // namespace reading

namespace decorations {
namespace {

using namespace reading;

// The string beside a member is the key in the document, so renaming the member does not change
// what users write. The radius reader is defined further down; its declaration in the header lets
// this table name it here.
constexpr auto kBorder = record<GeneralBorderOptions>(
    "GeneralBorderOptions",
    field<&GeneralBorderOptions::enabled, read_flag>("enabled"),
    field<&GeneralBorderOptions::color, read_text>("color"),
    field<&GeneralBorderOptions::color_night, read_text>("color_night"),
    field<&GeneralBorderOptions::opacity, read_f64>("opacity"),
    field<&GeneralBorderOptions::width, read_f64>("width"),
    field<&GeneralBorderOptions::radius, deserialize_border_radius_option>("radius"));

constexpr auto kDim = record<GeneralDimOptions>(
    "GeneralDimOptions",
    field<&GeneralDimOptions::opacity, read_f32>("opacity"),
    field<&GeneralDimOptions::opacity_night, read_f32>("opacity_night"),
    field<&GeneralDimOptions::color, read_text>("color"));

// A field takes its reader as a template argument that receives just the value, so these wrappers
// bind a nested record's table to a plain function.
ReadResult<GeneralBorderOptions> read_border(const SourceValue& v) { return read_record(v, kBorder); }
ReadResult<GeneralDimOptions> read_dim(const SourceValue& v) { return read_record(v, kDim); }

// Active and inactive windows share this table, so a dim under active is read and kept even though
// it has no effect there.
constexpr auto kGeneral = record<GeneralDecorationsOptions>(
    "GeneralDecorationsOptions",
    field<&GeneralDecorationsOptions::border, read_border>("border"),
    field<&GeneralDecorationsOptions::dim, read_dim>("dim"));

constexpr auto kDescriptor = record<MenubarDescriptorOptions>(
    "MenubarDescriptorOptions",
    field<&MenubarDescriptorOptions::style, read_enum<DescriptorStyle>>("style"),
    field<&MenubarDescriptorOptions::text, read_text>("text"),
    field<&MenubarDescriptorOptions::symbol, read_text>("symbol"));

constexpr auto kIndicator = record<MenubarIndicatorOptions>(
    "MenubarIndicatorOptions",
    field<&MenubarIndicatorOptions::style, read_enum<IndicatorStyle>>("style"),
    field<&MenubarIndicatorOptions::format, read_enum<IndicatorFormat>>("format"),
    field<&MenubarIndicatorOptions::font_size, read_f64>("font_size"),
    field<&MenubarIndicatorOptions::active_character, read_character>("active_character"),
    field<&MenubarIndicatorOptions::inactive_character, read_character>("inactive_character"));

ReadResult<GeneralDecorationsOptions> read_general(const SourceValue& v) { return read_record(v, kGeneral); }
ReadResult<MenubarDescriptorOptions> read_descriptor(const SourceValue& v) { return read_record(v, kDescriptor); }
ReadResult<MenubarIndicatorOptions> read_indicator(const SourceValue& v) { return read_record(v, kIndicator); }

constexpr auto kMenubar = record<MenubarOptions>(
    "MenubarOptions",
    field<&MenubarOptions::enabled, read_flag>("enabled"),
    field<&MenubarOptions::orientation, read_enum<MenubarOrientation>>("orientation"),
    field<&MenubarOptions::colors, read_text_list>("colors"),
    field<&MenubarOptions::angle, read_f64>("angle"),
    field<&MenubarOptions::descriptor, read_descriptor>("descriptor"),
    field<&MenubarOptions::indicator, read_indicator>("indicator"));

ReadResult<MenubarOptions> read_menubar(const SourceValue& v) { return read_record(v, kMenubar); }

constexpr auto kDecorations = record<DecorationsOptions>(
    "DecorationsOptions",
    field<&DecorationsOptions::active, read_general>("active"),
    field<&DecorationsOptions::inactive, read_general>("inactive"),
    field<&DecorationsOptions::workspace_menu_status, read_flag>("workspace_menu_status"),
    field<&DecorationsOptions::menu, read_menubar>("menu"),
    field<&DecorationsOptions::workspace_popup_status, read_flag>("workspace_popup_status"));

// Folds A to Z in `text` only, so `lower` must already be lower case: "AUTO" matches "auto", but
// not the other way round. Bytes outside A to Z are compared unchanged.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  // Equal lengths keep lower[i] in range below, and make "auto " with a trailing space a mismatch.
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (folded != lower[i]) return false;
  }
  return true;
}

}  // namespace

ReadResult<DecorationsOptions> deserialize_decorations_options(const SourceValue& value) {
  return read_record(value, kDecorations);
}

ReadResult<std::optional<BorderRadiusOption>> deserialize_border_radius_option(const SourceValue& value) {
  using Result = std::optional<BorderRadiusOption>;
  switch (value.kind()) {
    // An absent radius is a success holding an empty optional, which lets Config::border_radius go
    // on to the older key.
    case Kind::Unset:
      return Result();
    // A written 10 and 10.0 give the same Value(10.0). Negative numbers pass through here too,
    // since the lower bound of 0 belongs to the accessor.
    case Kind::Integer:
      return Result(BorderRadiusOption::points(static_cast<double>(value.integer())));
    case Kind::Float:
      return Result(BorderRadiusOption::points(value.floating()));
    case Kind::String:
      // Text is never converted to a number, so a quoted "10" ends in the error below.
      if (equals_ignoring_ascii_case(value.text(), "auto")) return Result(BorderRadiusOption::automatic());
      return std::unexpected(
          value.error(fmt::format("invalid border_radius value: {}. Expected a number or \"auto\"", value.text())));
    default:
      // Walking the value first lets an error found inside it be reported in place of the general
      // type mismatch.
      if (auto walked = value.walk(); !walked) return std::unexpected(std::move(walked.error()));
      return std::unexpected(untagged_error(value, "BorderRadiusValue"));
  }
}

void debug_fmt(util::DebugWriter& w, const BorderRadiusOption& v) {
  // With Auto handled here, the variant can only hold Value, so the std::get below finds its
  // alternative.
  if (v.is_auto()) {
    w.raw("Auto");
    return;
  }
  w.debug_tuple("Value").field(std::get<BorderRadiusOption::Value>(v.value).radius).finish();
}

// Printing goes through the reading tables, so a member left out of its table is neither read nor
// shown.
void debug_fmt(util::DebugWriter& w, const GeneralBorderOptions& v) { print_record(w, v, kBorder); }
void debug_fmt(util::DebugWriter& w, const GeneralDimOptions& v) { print_record(w, v, kDim); }
void debug_fmt(util::DebugWriter& w, const GeneralDecorationsOptions& v) { print_record(w, v, kGeneral); }
void debug_fmt(util::DebugWriter& w, MenubarOrientation v) { w.raw(word_name(v)); }
void debug_fmt(util::DebugWriter& w, DescriptorStyle v) { w.raw(word_name(v)); }
void debug_fmt(util::DebugWriter& w, IndicatorStyle v) { w.raw(word_name(v)); }
void debug_fmt(util::DebugWriter& w, IndicatorFormat v) { w.raw(word_name(v)); }
void debug_fmt(util::DebugWriter& w, const MenubarDescriptorOptions& v) { print_record(w, v, kDescriptor); }
void debug_fmt(util::DebugWriter& w, const MenubarIndicatorOptions& v) { print_record(w, v, kIndicator); }
void debug_fmt(util::DebugWriter& w, const MenubarOptions& v) { print_record(w, v, kMenubar); }
void debug_fmt(util::DebugWriter& w, const DecorationsOptions& v) { print_record(w, v, kDecorations); }

}  // namespace decorations
}  // namespace drovik::config
