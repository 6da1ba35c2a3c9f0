/*
 * Turns a tree of SourceValue nodes into an InnerConfig and prints the same structures for
 * debugging. Constant record tables pair each member with its key and the function that reads it;
 * read_record reads by a table, and print_record or print_fields prints by it. Sections nest by
 * having one table name a reader that reads by another, so the innermost tables come first and
 * kInnerConfig last. Values with more than one accepted form, such as widths and chord lists, have
 * hand-written readers that choose by the kind of the value. Failures travel back as the
 * unexpected side of ReadResult.
 */
#include "config/document.h"

#include <re2/re2.h>

#include "config/reading.h"
#include "util/debug.h"

namespace drovik::config {
namespace reading {

// This specialization has to stand before the uses that need it: read_enum in kRestore and
// word_name in debug_fmt. Each array has one entry because the enum has one enumerator; a new
// enumerator needs an entry in both.
template <>
struct Words<MissingWindowBehavior> {
  static constexpr std::array<std::string_view, 1> list{"ignore"};
  static constexpr std::array<std::string_view, 1> names{"Ignore"};
};

}  // namespace reading

// The thirds are rounded to five decimals, so an exact comparison with 1.0 / 3 fails.
std::vector<double> default_preset_column_widths() { return {0.25, 0.33333, 0.5, 0.66667, 0.75, 1.0, 1.5, 2.0}; }

std::vector<double> default_preset_stack_heights() { return {0.25, 0.33333, 0.5, 0.66667, 0.75}; }

// The span points into this object, so it must not outlive it or be kept across an assignment to
// it. A default-constructed OneOrMore holds the variant's first alternative, Single, and so yields
// one default Keybinding; the span is empty only for a Multiple without elements.
std::span<const Keybinding> OneOrMore::chords() const {
  if (const auto* one = std::get_if<Single>(&value_)) return {one, 1};
  return std::get<Multiple>(value_);
}

// Writes through this span change the stored chords themselves, in either form.
std::span<Keybinding> OneOrMore::chords() {
  if (auto* one = std::get_if<Single>(&value_)) return {one, 1};
  return std::get<Multiple>(value_);
}

// Leaves regex_ null, which pattern() and matches() treat as the empty pattern. It therefore
// compares equal to the result of compile(""), which does hold a regex.
TitlePattern::TitlePattern() = default;

std::expected<TitlePattern, std::string> TitlePattern::compile(std::string_view pattern) {
  RE2::Options options;
  // RE2 logs a bad pattern by itself unless told not to; here the message goes back to the caller
  // instead.
  options.set_log_errors(false);
  // An RE2 cannot be copied, so it is held by shared pointer: copies of a TitlePattern share one
  // compiled, constant regex. Passing pointer and size means the pattern need not end in a null
  // character.
  auto regex = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!regex->ok()) return std::unexpected(regex->error());
  TitlePattern title;
  // Set only after ok() has passed, so a regex_ that is not null is a usable one.
  title.regex_ = std::move(regex);
  return title;
}

const std::string& TitlePattern::pattern() const {
  // The function returns a reference, so the text for the null case must outlive the call.
  static const std::string empty;
  return regex_ ? regex_->pattern() : empty;
}

bool TitlePattern::matches(std::string_view title) const {
  // The empty pattern matches every title.
  return !regex_ || RE2::PartialMatch(re2::StringPiece(title.data(), title.size()), *regex_);
}

ReadResult<TitlePattern> deserialize_title(const SourceValue& value) {
  auto text = reading::read_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  auto title = TitlePattern::compile(*text);
  // The compiler's message is a bare string, so value.error() makes it a read error for this
  // value. A failure of read_text above is already one and passes unchanged.
  if (!title) return std::unexpected(value.error(std::move(title.error())));
  return std::move(*title);
}

// Numbers keep read_size_ratio's own error when they fail. Any text other than the exact,
// case-sensitive "complement_focused" leaves the switch and gets the general InitialWindowWidth
// error, as do the remaining kinds once walked.
ReadResult<InitialWindowWidth> deserialize_initial_window_width(const SourceValue& value) {
  switch (value.kind()) {
    case SourceValue::Kind::Integer:
    case SourceValue::Kind::Float: {
      auto ratio = reading::read_size_ratio(value);
      if (!ratio) return std::unexpected(std::move(ratio.error()));
      return InitialWindowWidth{InitialWindowWidth::Ratio{*ratio}};
    }
    case SourceValue::Kind::String:
      if (value.text() == "complement_focused") return InitialWindowWidth{InitialWindowWidth::Mode{}};
      break;
    default:
      // An error met while walking the value takes precedence over the general one below.
      if (auto walked = value.walk(); !walked) return std::unexpected(std::move(walked.error()));
      break;
  }
  return std::unexpected(reading::untagged_error(value, "InitialWindowWidth"));
}

ReadResult<Keybinding> deserialize_keybinding(const SourceValue& value) {
  auto text = reading::read_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  auto chord = read_keybinding(*text);
  if (!chord) return std::unexpected(value.error(chord.error().text()));
  return std::move(*chord);
}

ReadResult<std::optional<platform::Modifiers>> deserialize_modifier(const SourceValue& value) {
  // An absent value is a success holding an empty optional, not a failure; it must be caught
  // before read_text is asked for a text.
  if (value.kind() == SourceValue::Kind::Unset) return std::optional<platform::Modifiers>();
  auto text = reading::read_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  // The explicit optional selects the overload that parses text, not this function.
  auto mask = deserialize_modifier(std::optional<std::string_view>(*text));
  if (!mask) return std::unexpected(value.error(mask.error().text()));
  return *mask;
}

namespace {

using namespace reading;

// One chord text, else an array of chord texts; the chord reader's own failure is not reported.
ReadResult<OneOrMore> read_one_or_more(const SourceValue& value) {
  // Walking comes first because the branches below drop their readers' errors; a failure inside
  // the value itself would otherwise be lost.
  if (auto walked = value.walk(); !walked) return std::unexpected(std::move(walked.error()));
  if (value.kind() == Kind::String) {
    if (auto chord = deserialize_keybinding(value)) return OneOrMore(std::move(*chord));
  } else if (value.kind() == Kind::Array) {
    // An array with one chord still becomes Multiple, so is_single() tells how the entry was
    // written, not how many chords it has.
    if (auto chords = read_list<Keybinding, deserialize_keybinding>(value)) return OneOrMore(std::move(*chords));
  }
  return std::unexpected(untagged_error(value, "OneOrMore"));
}

// Gives the table a name with a single signature, since deserialize_modifier is overloaded and
// could not be named there unambiguously.
ReadResult<std::optional<platform::Modifiers>> read_modifier(const SourceValue& value) {
  return deserialize_modifier(value);
}

// A fallback for or_else in kMainOptions. It belongs to the reading of an [options] table, so
// without that table the list stays empty.
void with_default_column_widths(MainOptions& o) { o.preset_column_widths = default_preset_column_widths(); }
void with_default_stack_heights(MainOptions& o) { o.preset_stack_heights = default_preset_stack_heights(); }

// A new option needs a member in MainOptions and a row here, with a reader that suits the member's
// type; without the row its key is neither read nor printed. Rows follow the member order, so the
// header's count of keys 12 to 27 shifts if one is inserted above padding_top.
constexpr auto kMainOptions = record<MainOptions>(
    "MainOptions",
    field<&MainOptions::focus_follows_mouse, read_flag>("focus_follows_mouse"),
    field<&MainOptions::mouse_follows_focus, read_flag>("mouse_follows_focus"),
    field<&MainOptions::horizontal_mouse_warp, read_i16>("horizontal_mouse_warp"),
    field<&MainOptions::horizontal_mouse_warp_offset, read_i32>("horizontal_mouse_warp_offset"),
    or_else(field<&MainOptions::preset_column_widths, read_size_ratio_list>("preset_column_widths"),
            with_default_column_widths),
    or_else(field<&MainOptions::preset_stack_heights, read_size_ratio_list>("preset_stack_heights"),
            with_default_stack_heights),
    field<&MainOptions::animation_speed, read_f64>("animation_speed"),
    field<&MainOptions::animate_resize, read_flag>("animate_resize"),
    field<&MainOptions::auto_center, read_flag>("auto_center"),
    field<&MainOptions::sliver_height, read_f64>("sliver_height"),
    field<&MainOptions::sliver_width, read_u16>("sliver_width"),
    field<&MainOptions::padding_top, read_u16>("padding_top"),
    field<&MainOptions::padding_bottom, read_u16>("padding_bottom"),
    field<&MainOptions::padding_left, read_u16>("padding_left"),
    field<&MainOptions::padding_right, read_u16>("padding_right"),
    field<&MainOptions::dim_inactive_windows, read_f32>("dim_inactive_windows"),
    field<&MainOptions::dim_inactive_color, read_text>("dim_inactive_color"),
    field<&MainOptions::border_active_window, read_flag>("border_active_window"),
    field<&MainOptions::border_color, read_text>("border_color"),
    field<&MainOptions::border_opacity, read_f64>("border_opacity"),
    field<&MainOptions::border_width, read_f64>("border_width"),
    field<&MainOptions::border_radius, decorations::deserialize_border_radius_option>("border_radius"),
    field<&MainOptions::swipe_gesture_fingers, read_usize>("swipe_gesture_fingers"),
    field<&MainOptions::swipe_gesture_direction, swipe::deserialize_swipe_gesture_direction>("swipe_gesture_direction"),
    field<&MainOptions::continuous_swipe, read_flag>("continuous_swipe"),
    field<&MainOptions::swipe_sensitivity, read_f64>("swipe_sensitivity"),
    field<&MainOptions::swipe_deceleration, read_f64>("swipe_deceleration"),
    field<&MainOptions::mouse_resize_modifier, read_modifier>("mouse_resize_modifier"),
    field<&MainOptions::menubar_height, read_u16>("menubar_height"),
    field<&MainOptions::window_hidden_ratio, read_f64>("window_hidden_ratio"),
    field<&MainOptions::window_resize_cycle, read_flag>("window_resize_cycle"),
    field<&MainOptions::reap_empty_workspaces, read_flag>("reap_empty_workspaces"),
    field<&MainOptions::disable_native_tabs, read_flag>("disable_native_tabs"),
    field<&MainOptions::virtual_workspace_animations, read_flag>("virtual_workspace_animations"),
    field<&MainOptions::insert_windows_mid_strip, read_flag>("insert_windows_mid_strip"),
    field<&MainOptions::create_virtual_workspace_automatically, read_flag>("create_virtual_workspace_automatically"));

// The title is the one required key. parsed_passthrough has no row because no key sets it, and
// border_radius takes read_f64 here, not the decorations reader used in kMainOptions.
constexpr auto kWindowParams = record<WindowParams>(
    "WindowParams",
    required(field<&WindowParams::title, deserialize_title>("title")),
    field<&WindowParams::bundle_id, read_text>("bundle_id"),
    field<&WindowParams::role, read_text>("role"),
    field<&WindowParams::subrole, read_text>("subrole"),
    field<&WindowParams::floating, read_flag>("floating"),
    field<&WindowParams::manage, read_flag>("manage"),
    field<&WindowParams::index, read_usize>("index"),
    field<&WindowParams::vertical_padding, read_i32>("vertical_padding"),
    field<&WindowParams::horizontal_padding, read_i32>("horizontal_padding"),
    field<&WindowParams::dont_focus, read_flag>("dont_focus"),
    field<&WindowParams::width, deserialize_initial_window_width>("width"),
    field<&WindowParams::grid, read_text>("grid"),
    field<&WindowParams::border_radius, read_f64>("border_radius"),
    field<&WindowParams::bindings_passthrough, read_text_list>("bindings_passthrough"));

constexpr auto kRestore = record<RestoreOptions>(
    "RestoreOptions",
    field<&RestoreOptions::enabled, read_flag>("enabled"),
    field<&RestoreOptions::startup_grace_ms, read_u64>("startup_grace_ms"),
    field<&RestoreOptions::missing_windows, read_enum<MissingWindowBehavior>>("missing_windows"));

// These wrappers bind a table to a plain function of one value, the form in which kInnerConfig
// takes its readers.
ReadResult<MainOptions> read_main_options(const SourceValue& v) { return read_record(v, kMainOptions); }
ReadResult<WindowParams> read_window_params(const SourceValue& v) { return read_record(v, kWindowParams); }
ReadResult<RestoreOptions> read_restore(const SourceValue& v) { return read_record(v, kRestore); }

// windows is an optional map, so a missing section can be told from an empty one; bindings is a
// plain map and cannot show that difference.
constexpr auto kInnerConfig = record<InnerConfig>(
    "InnerConfig",
    field<&InnerConfig::options, read_main_options>("options"),
    field<&InnerConfig::bindings, read_map<OneOrMore, read_one_or_more>>("bindings"),
    field<&InnerConfig::windows, read_map<WindowParams, read_window_params>>("windows"),
    field<&InnerConfig::decorations, decorations::deserialize_decorations_options>("decorations"),
    field<&InnerConfig::default_workspaces, read_u32>("default_workspaces"),
    field<&InnerConfig::swipe, swipe::deserialize_swipe_options>("swipe"),
    field<&InnerConfig::padding, padding::deserialize_padding_options>("padding"),
    field<&InnerConfig::restore, read_restore>("restore"));

}  // namespace

ReadResult<InnerConfig> deserialize_inner_config(const SourceValue& value) { return read_record(value, kInnerConfig); }

void debug_fmt(util::DebugWriter& w, const MainOptions& v) { print_record(w, v, kMainOptions); }

void debug_fmt(util::DebugWriter& w, const OneOrMore& v) {
  // front() is valid here because a Single always gives a span of one. A Multiple may be empty, so
  // it is printed as a whole list.
  if (v.is_single())
    w.debug_tuple("Single").field(v.chords().front()).finish();
  else
    w.debug_tuple("Multiple").field(std::vector<Keybinding>(v.chords().begin(), v.chords().end())).finish();
}

void debug_fmt(util::DebugWriter& w, const TitlePattern& v) { w.value(v.pattern()); }

// The value is ignored because the enum has one enumerator; a second one would need a choice here.
void debug_fmt(util::DebugWriter& w, WidthMode) { w.raw("ComplementFocused"); }

void debug_fmt(util::DebugWriter& w, const InitialWindowWidth& v) {
  if (const auto* ratio = std::get_if<InitialWindowWidth::Ratio>(&v.value))
    w.debug_tuple("Ratio").field(ratio->value).finish();
  else
    w.debug_tuple("Mode").field(std::get<InitialWindowWidth::Mode>(v.value).value).finish();
}

// Written out instead of calling print_record so that parsed_passthrough, which the table lacks,
// can be added after the table's fields and before finish().
void debug_fmt(util::DebugWriter& w, const WindowParams& v) {
  auto out = w.debug_struct(kWindowParams.name);
  print_fields(out, v, kWindowParams);
  out.field("parsed_passthrough", v.parsed_passthrough);
  out.finish();
}

void debug_fmt(util::DebugWriter& w, MissingWindowBehavior v) { w.raw(word_name(v)); }
void debug_fmt(util::DebugWriter& w, const RestoreOptions& v) { print_record(w, v, kRestore); }
void debug_fmt(util::DebugWriter& w, const InnerConfig& v) { print_record(w, v, kInnerConfig); }

}  // namespace drovik::config
