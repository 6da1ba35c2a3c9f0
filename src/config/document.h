#pragma once
// The configuration document: the [options] table, key bindings, window rules and the other
// sections, exactly as read from a TOML file or a script's table. Nothing here applies defaults
// beyond the two preset lists of a present [options] table; the accessors do the rest.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/decorations.h"
#include "config/keys.h"
#include "config/padding.h"
#include "config/source.h"
#include "config/swipe.h"
#include "platform/modifiers.h"

namespace re2 {
class RE2;
}

namespace drovik::util {
class DebugWriter;
}

namespace drovik::config {

// The column widths that width resizing steps through when [options] does not list its own.
std::vector<double> default_preset_column_widths();
// The stack heights that height resizing steps through when [options] does not list its own.
std::vector<double> default_preset_stack_heights();

// The [options] table. Keys 12 to 27 (padding_top .. swipe_deceleration) are the legacy names of
// options that now live in other sections.
struct MainOptions {
  std::optional<bool> focus_follows_mouse;
  std::optional<bool> mouse_follows_focus;
  std::optional<std::int16_t> horizontal_mouse_warp;
  std::optional<std::int32_t> horizontal_mouse_warp_offset;
  // The defaults when a present [options] table lacks them; empty when [options] is absent.
  std::vector<double> preset_column_widths;
  std::vector<double> preset_stack_heights;
  std::optional<double> animation_speed;
  std::optional<bool> animate_resize;
  std::optional<bool> auto_center;
  std::optional<double> sliver_height;
  std::optional<std::uint16_t> sliver_width;
  std::optional<std::uint16_t> padding_top;
  std::optional<std::uint16_t> padding_bottom;
  std::optional<std::uint16_t> padding_left;
  std::optional<std::uint16_t> padding_right;
  std::optional<float> dim_inactive_windows;
  std::optional<std::string> dim_inactive_color;
  std::optional<bool> border_active_window;
  std::optional<std::string> border_color;
  std::optional<double> border_opacity;
  std::optional<double> border_width;
  std::optional<decorations::BorderRadiusOption> border_radius;
  std::optional<std::uint64_t> swipe_gesture_fingers;
  std::optional<swipe::SwipeGestureDirection> swipe_gesture_direction;
  std::optional<bool> continuous_swipe;
  std::optional<double> swipe_sensitivity;
  std::optional<double> swipe_deceleration;
  std::optional<platform::Modifiers> mouse_resize_modifier;
  std::optional<std::uint16_t> menubar_height;
  std::optional<double> window_hidden_ratio;
  std::optional<bool> window_resize_cycle;
  std::optional<bool> reap_empty_workspaces;
  std::optional<bool> disable_native_tabs;
  std::optional<bool> virtual_workspace_animations;
  std::optional<bool> insert_windows_mid_strip;
  std::optional<bool> create_virtual_workspace_automatically;

  friend bool operator==(const MainOptions&, const MainOptions&) = default;
};

// The chords of one [bindings] entry: one chord text (Single) or a list of them (Multiple, maybe
// empty). Every chord runs the command named by the entry.
class OneOrMore {
 public:
  using Single = Keybinding;
  using Multiple = std::vector<Keybinding>;

  OneOrMore() = default;
  explicit OneOrMore(Single chord) : value_(std::move(chord)) {}
  explicit OneOrMore(Multiple chords) : value_(std::move(chords)) {}

  bool is_single() const { return std::holds_alternative<Single>(value_); }
  std::span<const Keybinding> chords() const;
  std::span<Keybinding> chords();

  friend bool operator==(const OneOrMore&, const OneOrMore&) = default;

 private:
  std::variant<Single, Multiple> value_;
};

// A window rule's title pattern: compiled once when read, searched unanchored.
class TitlePattern {
 public:
  TitlePattern();
  // The pattern, or the compiler's message when it does not compile.
  static std::expected<TitlePattern, std::string> compile(std::string_view pattern);

  const std::string& pattern() const;
  // Whether the pattern matches anywhere in `title`.
  bool matches(std::string_view title) const;

  // Two patterns are equal when they were written alike.
  friend bool operator==(const TitlePattern& a, const TitlePattern& b) { return a.pattern() == b.pattern(); }

 private:
  std::shared_ptr<const re2::RE2> regex_;
};

enum class WidthMode : std::uint8_t { ComplementFocused };

// A rule's initial window width: a fraction of the display width, or a mode.
struct InitialWindowWidth {
  struct Ratio {
    double value = 0.0;
    friend bool operator==(Ratio, Ratio) = default;
  };
  struct Mode {
    WidthMode value = WidthMode::ComplementFocused;
    friend bool operator==(Mode, Mode) = default;
  };

  std::variant<Ratio, Mode> value;

  friend bool operator==(const InitialWindowWidth&, const InitialWindowWidth&) = default;
};

// One window rule of [windows].
struct WindowParams {
  TitlePattern title;
  std::optional<std::string> bundle_id;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  std::optional<bool> floating;
  std::optional<bool> manage;
  std::optional<std::uint64_t> index;
  std::optional<std::int32_t> vertical_padding;
  std::optional<std::int32_t> horizontal_padding;
  std::optional<bool> dont_focus;
  std::optional<InitialWindowWidth> width;
  std::optional<std::string> grid;
  // A number only, unlike the option of the same name.
  std::optional<double> border_radius;
  std::vector<std::string> bindings_passthrough;
  // (virtual key code, modifiers) of each pass-through chord that resolved; no key sets it, the
  // loader fills it.
  std::vector<std::pair<std::uint8_t, platform::Modifiers>> parsed_passthrough;

  friend bool operator==(const WindowParams&, const WindowParams&) = default;
};

enum class MissingWindowBehavior : std::uint8_t { Ignore };

struct RestoreOptions {
  std::optional<bool> enabled;
  std::optional<std::uint64_t> startup_grace_ms;
  std::optional<MissingWindowBehavior> missing_windows;

  friend bool operator==(const RestoreOptions&, const RestoreOptions&) = default;
};

// The parsed document: an immutable snapshot once published.
struct InnerConfig {
  MainOptions options;
  // Binding name (command words joined by "_") to its chords; kept in name order.
  std::map<std::string, OneOrMore> bindings;
  // Rule name to rule; kept in name order.
  std::optional<std::map<std::string, WindowParams>> windows;
  std::optional<decorations::DecorationsOptions> decorations;
  std::optional<std::uint32_t> default_workspaces;
  std::optional<swipe::SwipeOptions> swipe;
  std::optional<padding::PaddingOptions> padding;
  std::optional<RestoreOptions> restore;

  friend bool operator==(const InnerConfig&, const InnerConfig&) = default;
};

// Reads a whole document from its root value. The first failure rejects the whole document.
ReadResult<InnerConfig> deserialize_inner_config(const SourceValue& value);

// Reads a rule's title: a text, compiled as a regular expression; the compiler's message is the
// failure.
ReadResult<TitlePattern> deserialize_title(const SourceValue& value);

// Reads a rule's width: a number gives Ratio, the text "complement_focused" gives Mode.
ReadResult<InitialWindowWidth> deserialize_initial_window_width(const SourceValue& value);

// Reads one chord text into a Keybinding with its key name and modifiers; code and command are
// the loader's.
ReadResult<Keybinding> deserialize_keybinding(const SourceValue& value);

// Reads a modifier option: no value gives none; a text is parsed with parse_modifiers.
ReadResult<std::optional<platform::Modifiers>> deserialize_modifier(const SourceValue& value);

void debug_fmt(util::DebugWriter& w, const MainOptions& v);
void debug_fmt(util::DebugWriter& w, const OneOrMore& v);
void debug_fmt(util::DebugWriter& w, const TitlePattern& v);
void debug_fmt(util::DebugWriter& w, WidthMode v);
void debug_fmt(util::DebugWriter& w, const InitialWindowWidth& v);
void debug_fmt(util::DebugWriter& w, const WindowParams& v);
void debug_fmt(util::DebugWriter& w, MissingWindowBehavior v);
void debug_fmt(util::DebugWriter& w, const RestoreOptions& v);
void debug_fmt(util::DebugWriter& w, const InnerConfig& v);

}  // namespace drovik::config
