/*
 * Turns a loaded configuration into effective values, with fallbacks and bounds applied. A typical
 * getter takes a snapshot from inner(), reads the option from its nested table through field,
 * falls back to the legacy flat option through first_set where there is one, and then applies a
 * default and a range. replace_inner_from swaps the snapshot as a whole, so values read from one
 * snapshot belong together, while two getter calls may see different configurations.
 */
#include "config/config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "config/files.h"
#include "config/loader.h"
#include "config/menubar.h"
#include "util/debug.h"

namespace drovik::config {
namespace {

using decorations::BorderRadiusOption;
using decorations::GeneralBorderOptions;
using decorations::GeneralDimOptions;

// A NaN counts as not set: it falls through to the next source, and in the end to the default.
// An infinity is a value like any other, which a clamp takes to its bound.
template <std::floating_point F>
std::optional<F> number(std::optional<F> v) {
  // This test has to come before any bound: std::clamp and std::max compare with <, which is false
  // for NaN, so a NaN would pass straight through them.
  if (v && std::isnan(*v)) return std::nullopt;
  return v;
}

// Where nothing clamps, only a finite value counts: the radius a window reports of itself, and a
// page distance, which the readers already hold to finite values.
template <std::floating_point F>
std::optional<F> finite(std::optional<F> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

// The first set value of an option's sources, in order.
template <class T>
std::optional<T> first_set(std::optional<T> current, std::optional<T> legacy) {
  // What counts is whether a value is present, not what it is: a current option set to false or 0
  // wins over a legacy true or 8.
  return current ? current : legacy;
}

// The field of a record that may itself be absent.
template <class R, class T>
std::optional<T> field(const R* record, std::optional<T> R::*member) {
  if (record == nullptr) return std::nullopt;
  return record->*member;
}

// Each level of the table can be missing on its own, and any gap gives null, which field accepts.
// The pointer leads into c and must not outlive it; the same holds for the helpers below.
const GeneralBorderOptions* active_border(const InnerConfig& c) {
  if (!c.decorations || !c.decorations->active || !c.decorations->active->border) return nullptr;
  return &*c.decorations->active->border;
}

const GeneralDimOptions* inactive_dim(const InnerConfig& c) {
  if (!c.decorations || !c.decorations->inactive || !c.decorations->inactive->dim) return nullptr;
  return &*c.decorations->inactive->dim;
}

const swipe::GestureOptions* gesture(const InnerConfig& c) {
  if (!c.swipe || !c.swipe->gesture) return nullptr;
  return &*c.swipe->gesture;
}

const swipe::ScrollOptions* scroll(const InnerConfig& c) {
  if (!c.swipe || !c.swipe->scroll) return nullptr;
  return &*c.swipe->scroll;
}

const decorations::DecorationsOptions* decorations_of(const InnerConfig& c) {
  return c.decorations ? &*c.decorations : nullptr;
}

const swipe::SwipeOptions* swipe_of(const InnerConfig& c) { return c.swipe ? &*c.swipe : nullptr; }

const padding::PaddingOptions* padding_of(const InnerConfig& c) { return c.padding ? &*c.padding : nullptr; }

const RestoreOptions* restore_of(const InnerConfig& c) { return c.restore ? &*c.restore : nullptr; }

// A radius whose number is NaN counts as not set.
std::optional<BorderRadiusOption> set_radius(const std::optional<BorderRadiusOption>& radius) {
  if (!radius) return std::nullopt;
  // Only the numeric form is tested. Any other form of the option counts as set and so still wins
  // over the legacy radius.
  if (const auto* value = std::get_if<BorderRadiusOption::Value>(&radius->value); value && std::isnan(value->radius))
    return std::nullopt;
  return radius;
}

// Decides between the two ways of dimming: with a colour, dim_color and dim_opacity describe an
// overlay; without one, dim_ratio gives a brightness. The text only has to be present, so one that
// parse_hex_color cannot read still selects the overlay.
bool has_dim_color(const InnerConfig& c) {
  return field(inactive_dim(c), &GeneralDimOptions::color) || c.options.dim_inactive_color;
}

Color dim_color(const InnerConfig& c) {
  const auto text = first_set(field(inactive_dim(c), &GeneralDimOptions::color), c.options.dim_inactive_color);
  return text ? parse_hex_color(*text) : Color::black();
}

float dim_opacity(const InnerConfig& c) {
  if (!has_dim_color(c)) return 0.0f;
  // Each source goes through number by itself, so a NaN in the nested table falls back to
  // dim_inactive_windows instead of hiding it. With neither set the overlay has opacity 0.
  const auto chosen =
      first_set(number(field(inactive_dim(c), &GeneralDimOptions::opacity)), number(c.options.dim_inactive_windows));
  return std::clamp(chosen.value_or(0.0f), 0.0f, 1.0f);
}

std::optional<float> dim_ratio(const InnerConfig& c, bool dark) {
  if (has_dim_color(c)) return std::nullopt;
  const GeneralDimOptions* dim = inactive_dim(c);
  // Night opacity comes first when dark, then the general opacity, then the legacy value. With
  // opacity 0.3 and opacity_night 0.5, dark gives 0.5 and light 0.3. With nothing set there is no
  // ratio at all, which the caller can tell from a ratio of 0.
  std::optional<float> chosen;
  if (dark) chosen = number(field(dim, &GeneralDimOptions::opacity_night));
  if (!chosen) chosen = number(field(dim, &GeneralDimOptions::opacity));
  if (!chosen) chosen = number(c.options.dim_inactive_windows);
  if (!chosen) return std::nullopt;
  return std::clamp(*chosen, 0.0f, 1.0f);
}

}  // namespace

// Holds no options at all, unlike defaults(), which parses the built-in text; the getters then
// give their own fallbacks.
Config::Config() : Config(InnerConfig{}) {}

// The configuration is const once it is in the cell, so a change comes as a whole new snapshot.
// The cell is held by shared pointer, and whoever shares that pointer sees the replacement.
Config::Config(InnerConfig inner)
    : cell_(std::make_shared<util::SnapshotCell<InnerConfig>>(std::make_shared<const InnerConfig>(std::move(inner)))) {}

Result<Config> Config::defaults() {
  auto inner = load_inner_config(DEFAULT_CONFIGURATION);
  if (!inner) return fail(std::move(inner.error()));
  return Config(std::move(*inner));
}

void Config::replace_inner_from(const Config& other) { cell_->store(other.inner()); }

MainOptions Config::options() const { return inner()->options; }

bool Config::auto_center() const { return inner()->options.auto_center.value_or(false); }

// When dark, color_night comes first, then color, then the legacy border_color; when light,
// color_night is ignored. A text that is present but unreadable is still the chosen one:
// parse_hex_color settles it, and the next source is not tried.
Color Config::border_color(bool dark) const {
  const auto c = inner();
  const GeneralBorderOptions* border = active_border(*c);
  std::optional<std::string> text;
  if (dark) text = field(border, &GeneralBorderOptions::color_night);
  if (!text) text = first_set(field(border, &GeneralBorderOptions::color), c->options.border_color);
  return text ? parse_hex_color(*text) : Color::white();
}

double Config::border_width() const {
  const auto c = inner();
  const auto chosen =
      first_set(number(field(active_border(*c), &GeneralBorderOptions::width)), number(c->options.border_width));
  return std::max(chosen.value_or(2.0), 0.0);
}

EdgePadding Config::edge_padding() const {
  const auto c = inner();
  const padding::PaddingOptions* p = padding_of(*c);
  // Each side falls back by itself: with top set to 0 in the padding table and the legacy
  // padding_top at 8, top is 0, while a right side left out of the table takes padding_right.
  const auto side = [&](std::optional<std::uint16_t> padding::PaddingOptions::*current,
                        std::optional<std::uint16_t> legacy) -> std::uint32_t {
    return first_set(field(p, current), legacy).value_or(0);
  };
  return {side(&padding::PaddingOptions::top, c->options.padding_top),
          side(&padding::PaddingOptions::right, c->options.padding_right),
          side(&padding::PaddingOptions::bottom, c->options.padding_bottom),
          side(&padding::PaddingOptions::left, c->options.padding_left)};
}

std::uint16_t Config::sliver_width() const {
  return std::max<std::uint16_t>(inner()->options.sliver_width.value_or(5), 1);
}

std::optional<double> Config::border_radius(std::int64_t macos_major_version) const {
  const auto c = inner();
  const auto chosen =
      first_set(set_radius(field(active_border(*c), &GeneralBorderOptions::radius)), set_radius(c->options.border_radius));
  // A numeric radius ends the search, with negatives raised to 0. A chosen option of another form
  // goes on to the platform's radius below.
  if (chosen) {
    if (const auto* value = std::get_if<BorderRadiusOption::Value>(&chosen->value))
      return std::max(value->radius, 0.0);
  }
  // The platform's own radius: macOS 26 draws window corners of its own, so the border follows
  // each window's radius there.
  if (macos_major_version == 26) return std::nullopt;
  return 10.0;
}

double Config::sliver_height() const {
  return std::clamp(number(inner()->options.sliver_height).value_or(1.0), 0.1, 1.0);
}

double Config::border_opacity() const {
  const auto c = inner();
  const auto chosen =
      first_set(number(field(active_border(*c), &GeneralBorderOptions::opacity)), number(c->options.border_opacity));
  return std::clamp(chosen.value_or(1.0), 0.0, 1.0);
}

std::optional<std::uint16_t> Config::menubar_height() const { return inner()->options.menubar_height; }

bool Config::swipe_vertical() const {
  return field(gesture(*inner()), &swipe::GestureOptions::vertical).value_or(true);
}

double Config::animation_speed() const {
  return std::max(number(inner()->options.animation_speed).value_or(1000000.0), 0.0);
}

bool Config::menubar_enabled() const { return menubar::enabled(*inner()); }

bool Config::restore_enabled() const {
  return field(restore_of(*inner()), &RestoreOptions::enabled).value_or(true);
}

bool Config::continuous_swipe() const {
  const auto c = inner();
  return first_set(field(swipe_of(*c), &swipe::SwipeOptions::continuous), c->options.continuous_swipe).value_or(true);
}

std::vector<Color> Config::menubar_gradient() const { return menubar::gradient(*inner()); }

std::optional<float> Config::window_dim_ratio(bool dark) const { return dim_ratio(*inner(), dark); }

double Config::swipe_sensitivity() const {
  const auto c = inner();
  const auto chosen =
      first_set(number(field(swipe_of(*c), &swipe::SwipeOptions::sensitivity)), number(c->options.swipe_sensitivity));
  // A configured 5.0 gives 2.0 and 0 gives 0.1, so a setting of 0 does not turn swiping off.
  return std::clamp(chosen.value_or(0.35), 0.1, 2.0);
}

Color Config::dim_inactive_color() const { return dim_color(*inner()); }

double Config::swipe_deceleration() const {
  const auto c = inner();
  const auto chosen =
      first_set(number(field(swipe_of(*c), &swipe::SwipeOptions::deceleration)), number(c->options.swipe_deceleration));
  return std::clamp(chosen.value_or(4.0), 1.0, 10.0);
}

bool Config::focus_follows_mouse() const { return inner()->options.focus_follows_mouse.value_or(true); }

bool Config::mouse_follows_focus() const { return inner()->options.mouse_follows_focus.value_or(true); }

// The option is worded the other way round, so leaving it unset means native tabs are on.
bool Config::native_tabs_enabled() const { return !inner()->options.disable_native_tabs.value_or(false); }

double Config::window_hidden_ratio() const {
  return std::clamp(number(inner()->options.window_hidden_ratio).value_or(0.0), 0.0, 1.0);
}

bool Config::window_resize_cycle() const { return inner()->options.window_resize_cycle.value_or(true); }

bool Config::border_active_window() const {
  const auto c = inner();
  return first_set(field(active_border(*c), &GeneralBorderOptions::enabled), c->options.border_active_window)
      .value_or(false);
}

float Config::dim_inactive_opacity() const { return dim_opacity(*inner()); }

std::vector<double> Config::preset_column_widths() const { return inner()->options.preset_column_widths; }

std::vector<double> Config::preset_stack_heights() const { return inner()->options.preset_stack_heights; }

bool Config::swipe_gesture_paging() const {
  return field(gesture(*inner()), &swipe::GestureOptions::paging).value_or(false);
}

std::optional<std::int16_t> Config::horizontal_mouse_warp() const { return inner()->options.horizontal_mouse_warp; }

std::optional<platform::Modifiers> Config::mouse_resize_modifier() const {
  return inner()->options.mouse_resize_modifier;
}

bool Config::reap_empty_workspaces() const { return inner()->options.reap_empty_workspaces.value_or(false); }

std::chrono::milliseconds Config::restore_startup_grace() const {
  const std::uint64_t ms = field(restore_of(*inner()), &RestoreOptions::startup_grace_ms).value_or(2000);
  // Beyond what a signed count of milliseconds holds (some 292 million years) is forever.
  constexpr auto max = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  // The minimum is taken on the unsigned value, before the cast to the signed count; the other way
  // round a huge value could already have turned negative.
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, max)));
}

std::optional<std::uint64_t> Config::swipe_gesture_fingers() const {
  const auto c = inner();
  return first_set(field(gesture(*c), &swipe::GestureOptions::fingers_count), c->options.swipe_gesture_fingers);
}

bool Config::swipe_gesture_haptics() const {
  return field(gesture(*inner()), &swipe::GestureOptions::haptics).value_or(true);
}

platform::Modifiers Config::swipe_scroll_modifier() const {
  return field(scroll(*inner()), &swipe::ScrollOptions::modifier).value_or(platform::Modifiers::ALT);
}

bool Config::workspace_menu_status() const {
  return field(decorations_of(*inner()), &decorations::DecorationsOptions::workspace_menu_status).value_or(true);
}

bool Config::workspace_popup_status() const {
  return field(decorations_of(*inner()), &decorations::DecorationsOptions::workspace_popup_status).value_or(true);
}

swipe::SwipeGestureDirection Config::swipe_gesture_direction() const {
  const auto c = inner();
  return first_set(field(gesture(*c), &swipe::GestureOptions::direction), c->options.swipe_gesture_direction)
      .value_or(swipe::SwipeGestureDirection::Natural);
}

bool Config::insert_windows_mid_strip() const { return inner()->options.insert_windows_mid_strip.value_or(false); }

bool Config::swipe_scroll_window_step() const {
  return field(scroll(*inner()), &swipe::ScrollOptions::window_step).value_or(false);
}

std::int32_t Config::horizontal_mouse_warp_offset() const {
  return inner()->options.horizontal_mouse_warp_offset.value_or(0);
}

bool Config::virtual_workspace_animations() const {
  return inner()->options.virtual_workspace_animations.value_or(false);
}

bool Config::create_workspace_automatically() const {
  return inner()->options.create_virtual_workspace_automatically.value_or(false);
}

double Config::swipe_gesture_page_distance_cm() const {
  const auto chosen = finite(field(gesture(*inner()), &swipe::GestureOptions::page_distance_cm));
  // A distance of zero or less counts as not set and gives 2.0, rather than being raised to some
  // smallest distance.
  return chosen && *chosen > 0.0 ? *chosen : 2.0;
}

std::optional<platform::Modifiers> Config::swipe_scroll_vertical_modifier() const {
  return field(scroll(*inner()), &swipe::ScrollOptions::vertical_modifier);
}

bool Config::dim_color_configured() const { return has_dim_color(*inner()); }

DimmingMode Config::dimming_mode(bool dark) const {
  // Colour and opacity come from one snapshot. Calling dim_inactive_color() and
  // dim_inactive_opacity() in turn could mix two configurations if a replacement came between
  // them.
  const auto c = inner();
  if (has_dim_color(*c)) return DimOverlay{dim_color(*c), dim_opacity(*c)};
  return DimBrightness{dim_ratio(*c, dark)};
}

std::optional<types::commands::Command> Config::find_keybind(std::uint8_t key_code, platform::Modifiers held) const {
  // The snapshot stays in c for the whole loop, because chord points into it; the command itself
  // is returned by value. The first match in the order of bindings wins.
  const auto c = inner();
  for (const auto& [name, chords] : c->bindings)
    if (const Keybinding* chord = find_keybinding(chords.chords(), key_code, held)) return chord->command;
  return std::nullopt;
}

std::vector<WindowParams> Config::find_window_properties(std::string_view title, std::string_view bundle_id,
                                                         std::optional<std::string_view> role,
                                                         std::optional<std::string_view> subrole) const {
  const auto c = inner();
  std::vector<WindowParams> matching;
  if (!c->windows) return matching;
  // A rule's role or subrole passes only a window that has one and the same.
  const auto passes = [](const std::optional<std::string>& wanted, std::optional<std::string_view> actual) {
    // A window whose role is unknown fails a rule that asks for one, whereas a rule that asks for
    // none passes either way.
    return !wanted || (actual && *actual == *wanted);
  };
  // All matching rules are returned, not just the first, as copies in the order of the table. A
  // rule without a bundle id is open to any app. The plain comparisons come before the title
  // pattern, so the pattern runs only for rules that are still in play.
  for (const auto& [name, rule] : *c->windows) {
    if (rule.bundle_id && *rule.bundle_id != bundle_id) continue;
    if (!passes(rule.role, role) || !passes(rule.subrole, subrole)) continue;
    if (!rule.title.matches(title)) continue;
    matching.push_back(rule);
  }
  return matching;
}

bool Config::should_force_manage_process(std::optional<std::string_view> bundle_id) const {
  const auto c = inner();
  if (!c->windows || !bundle_id) return false;
  // Only the bundle id is known here, so a rule's title, role and subrole are not consulted: a
  // rule with manage = true meant for one title answers true for the whole process. A rule without
  // a bundle id does not count, as it would force every process.
  return std::ranges::any_of(*c->windows, [&](const auto& entry) {
    const WindowParams& rule = entry.second;
    return rule.bundle_id && *rule.bundle_id == *bundle_id && rule.manage == true;
  });
}

double border_corner_radius(std::optional<double> rule_radius, std::optional<double> configured_radius,
                            std::optional<double> window_radius) {
  // The rule's radius wins, then the configured one, then the window's own, then 10. A rule of -4
  // gives 0, and a NaN rule moves on to the next source. configured_radius is returned unbounded,
  // which suits a value from Config::border_radius, already at least 0. Where that getter gives
  // nothing, as it can on macOS 26, the window's own radius decides.
  if (const auto rule = number(rule_radius)) return std::max(*rule, 0.0);
  if (configured_radius) return *configured_radius;
  if (const auto own = finite(window_radius)) return std::max(*own, 0.0);
  return 10.0;
}

void debug_fmt(util::DebugWriter& w, const Config& config) {
  w.debug_struct("Config").field("inner", *config.inner()).finish();
}

}  // namespace drovik::config
