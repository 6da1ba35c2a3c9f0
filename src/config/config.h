#pragma once
// The configuration handle every part of the program reads options through. It holds an
// immutable snapshot of the document; a reload puts a whole new snapshot in place without
// stopping a reader, and a reader keeps the snapshot it took for as long as it uses it.
//
// Each accessor answers one option: its current key when set, else its older key in [options],
// else the default, then the clamp. A NaN counts as not set; an infinity is a value like any
// other, so a clamp takes it to its bound (+inf to the upper, -inf to the lower) and a bound on
// one side only lets the other infinity through. The menu-bar font size and the page distance
// keep rules of their own (menubar.h, swipe.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "config/color.h"
#include "config/decorations.h"
#include "config/document.h"
#include "util/snapshot_cell.h"
#include "config/swipe.h"
#include "errors/errors.h"
#include "platform/modifiers.h"
#include "types/commands.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::config {

// Screen-edge padding in points.
struct EdgePadding {
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  std::uint32_t left = 0;

  friend bool operator==(const EdgePadding&, const EdgePadding&) = default;
};

// How inactive windows are dimmed. With a dim colour configured, an overlay of that colour and
// opacity covers everything but the focused window and no window's brightness is touched;
// without one, inactive windows get `ratio` as their brightness (none: brightness is left alone).
struct DimOverlay {
  Color color;
  float opacity = 0.0f;

  friend bool operator==(const DimOverlay&, const DimOverlay&) = default;
};
struct DimBrightness {
  std::optional<float> ratio;

  friend bool operator==(const DimBrightness&, const DimBrightness&) = default;
};
using DimmingMode = std::variant<DimBrightness, DimOverlay>;

class Config {
 public:
  // Every section absent, no bindings, every option unset and both preset lists empty.
  Config();
  explicit Config(InnerConfig inner);

  // The built-in default document, in a handle of its own.
  static Result<Config> defaults();

  // Copies share one snapshot cell: a replacement is seen through every copy.
  Config(const Config&) = default;
  Config& operator=(const Config&) = default;

  // Puts `other`'s current snapshot into this handle's cell; the two cells stay separate.
  void replace_inner_from(const Config& other);

  // The current snapshot. Readers that need several values of one snapshot take it once.
  std::shared_ptr<const InnerConfig> inner() const { return cell_->load(); }

  // The [options] table exactly as read: no fall-back, default or clamp.
  MainOptions options() const;

  bool auto_center() const;
  // decorations.active.border.color_night (when dark), .color, options.border_color; white.
  Color border_color(bool dark) const;
  // At least 0; 2.0 when unset.
  double border_width() const;
  // Each side on its own: padding.<side>, else options.padding_<side>, else 0.
  EdgePadding edge_padding() const;
  // At least 1; 5 when unset.
  std::uint16_t sliver_width() const;
  // decorations.active.border.radius, else options.border_radius: a number gives itself (at
  // least 0); "auto" or nothing gives the platform's radius, which is none on macOS 26 and 10.0
  // on every other major version.
  std::optional<double> border_radius(std::int64_t macos_major_version) const;
  // [0.1, 1.0]; 1.0 when unset.
  double sliver_height() const;
  // [0, 1]; 1.0 when unset.
  double border_opacity() const;
  std::optional<std::uint16_t> menubar_height() const;
  bool swipe_vertical() const;
  // At least 0; 1000000.0 when unset.
  double animation_speed() const;
  bool menubar_enabled() const;
  bool restore_enabled() const;
  bool continuous_swipe() const;
  // One colour per entry of decorations.menu.colors, in order; an empty entry is white.
  std::vector<Color> menubar_gradient() const;
  // The brightness of inactive windows, in [0, 1]: none whenever a dim colour is configured.
  // In the dark appearance decorations.inactive.dim.opacity_night comes first.
  std::optional<float> window_dim_ratio(bool dark) const;
  // [0.1, 2.0]; 0.35 when unset.
  double swipe_sensitivity() const;
  // decorations.inactive.dim.color, options.dim_inactive_color; black.
  Color dim_inactive_color() const;
  // [1.0, 10.0]; 4.0 when unset.
  double swipe_deceleration() const;
  bool focus_follows_mouse() const;
  bool mouse_follows_focus() const;
  // options.disable_native_tabs, negated.
  bool native_tabs_enabled() const;
  // [0, 1]; 0.0 when unset.
  double window_hidden_ratio() const;
  bool window_resize_cycle() const;
  bool border_active_window() const;
  // The overlay's opacity in [0, 1]; 0 whenever no dim colour is configured.
  float dim_inactive_opacity() const;
  std::vector<double> preset_column_widths() const;
  std::vector<double> preset_stack_heights() const;
  bool swipe_gesture_paging() const;
  std::optional<std::int16_t> horizontal_mouse_warp() const;
  std::optional<platform::Modifiers> mouse_resize_modifier() const;
  bool reap_empty_workspaces() const;
  // restore.startup_grace_ms; 2 s when unset.
  std::chrono::milliseconds restore_startup_grace() const;
  std::optional<std::uint64_t> swipe_gesture_fingers() const;
  bool swipe_gesture_haptics() const;
  // swipe.scroll.modifier; either Option key when unset.
  platform::Modifiers swipe_scroll_modifier() const;
  bool workspace_menu_status() const;
  bool workspace_popup_status() const;
  swipe::SwipeGestureDirection swipe_gesture_direction() const;
  bool insert_windows_mid_strip() const;
  bool swipe_scroll_window_step() const;
  std::int32_t horizontal_mouse_warp_offset() const;
  bool virtual_workspace_animations() const;
  // options.create_virtual_workspace_automatically.
  bool create_workspace_automatically() const;
  // 2.0 when unset.
  double swipe_gesture_page_distance_cm() const;
  std::optional<platform::Modifiers> swipe_scroll_vertical_modifier() const;

  // Whether a dim colour is configured (decorations.inactive.dim.color or
  // options.dim_inactive_color): it selects the overlay mode of dimming.
  bool dim_color_configured() const;
  // The dimming mode and its values, from one snapshot.
  DimmingMode dimming_mode(bool dark) const;

  // The command bound to a key-down of `key_code` with `held` modifiers: the first matching
  // chord, bindings taken in name order and each binding's chords in their order.
  std::optional<types::commands::Command> find_keybind(std::uint8_t key_code, platform::Modifiers held) const;

  // Copies of the window rules that match a window now, in rule-name order. Callers pass an
  // empty title or bundle identifier when there is none, and no role or subrole when it cannot
  // be read.
  std::vector<WindowParams> find_window_properties(std::string_view title, std::string_view bundle_id,
                                                   std::optional<std::string_view> role,
                                                   std::optional<std::string_view> subrole) const;

  // Whether a process must be managed whatever its activation policy: some rule names its
  // application's bundle identifier and sets manage. `bundle_id` is none when the process has
  // no running application or that has no identifier.
  bool should_force_manage_process(std::optional<std::string_view> bundle_id) const;

 private:
  std::shared_ptr<util::SnapshotCell<InnerConfig>> cell_;
};

// The corner radius of the border drawn around the focused window: the radius of a matching
// window rule, else the configured radius (Config::border_radius), else the window's own radius
// as the window server reports it, else 10.0. A NaN rule radius counts as unset and one below 0,
// -inf included, as 0; a window's own radius counts only when finite.
double border_corner_radius(std::optional<double> rule_radius, std::optional<double> configured_radius,
                            std::optional<double> window_radius);

// Config { inner: InnerConfig { .. } }
void debug_fmt(util::DebugWriter& w, const Config& config);

}  // namespace drovik::config
