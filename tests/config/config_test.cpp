/*
 * Checks how TOML text turns into the values that configuration accessors return. Most tests are
 * tables: a row's text is parsed by load, an accessor is read from the resulting handle, and show
 * prints the value for comparison with the expected string. The tables cover defaults, the order
 * in which keys are consulted, clamping, and the choice between light and dark appearance. The
 * last tests turn to the handle itself, where copies share one replaceable snapshot, and to
 * finding the command bound to a key press.
 */
#include "config/config.h"

#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "config/loader.h"
#include "util/debug.h"

namespace drovik::config::config_test {
namespace {

using platform::Modifiers;

// Parses the text and wraps it in a handle. A parse error is recorded as a failure but does not
// stop the test: the caller gets a default Config, so the remaining rows of a table still run.
// Mismatches reported after such an error may only reflect those defaults.
Config load(std::string_view toml) {
  auto inner = load_inner_config(toml);
  EXPECT_TRUE(inner.has_value()) << inner.error().display();
  return inner ? Config(std::move(*inner)) : Config();
}

// The fallback printer, used for numbers, booleans, optionals, colours and lists. Overload
// resolution prefers the plain functions below for the exact types they name. An optional holding
// one of those types would still come here, because no conversion looks inside it.
template <class T>
std::string show(const T& value) {
  return util::debug_string(value);
}

// Every value other than Natural prints as Reversed.
std::string show(swipe::SwipeGestureDirection d) { return d == swipe::SwipeGestureDirection::Natural ? "Natural" : "Reversed"; }
std::string show(std::chrono::milliseconds ms) { return fmt::format("{}ms", ms.count()); }
// Prints the sides clockwise from the top, so (10, 0, 0, 7) means 10 at the top and 7 on the left.
std::string show(const EdgePadding& p) { return fmt::format("({}, {}, {}, {})", p.top, p.right, p.bottom, p.left); }

// One table row: the text to parse, how to read the result, and the printed form expected. The
// strings are held as bare pointers, so rows must be built from literals or other text that
// outlives them.
struct AccessorCase {
  const char* toml;
  std::function<std::string(const Config&)> read;
  const char* expected;
};

// The trace adds the row's TOML to a failure message; without it, a mismatch would show only two
// printed values and not which row they belong to.
void check(const AccessorCase& c) {
  SCOPED_TRACE(c.toml);
  EXPECT_EQ(c.read(load(c.toml)), c.expected);
}

// A macro because the accessor call is pasted after the parameter c, arguments included:
// READ(border_radius(15)) prints c.border_radius(15). The lambda captures nothing, so any argument
// has to be a constant or otherwise usable without capture.
#define READ(expr) [](const Config& c) { return show(c.expr); }

// Covers a handle built with no document at all. This is not the same as Config::defaults(),
// tested next: here the preset width and height lists are empty, there they are filled.
TEST(ConfigAccessors, EveryOptionHasItsDefault) {
  const Config c;
  const std::pair<std::string, std::string> cases[] = {
      {show(c.auto_center()), "false"},
      {show(c.border_color(false)), "(1.0, 1.0, 1.0)"},
      {show(c.border_color(true)), "(1.0, 1.0, 1.0)"},
      {show(c.border_width()), "2.0"},
      {show(c.edge_padding()), "(0, 0, 0, 0)"},
      {show(c.sliver_width()), "5"},
      {show(c.border_radius(15)), "Some(10.0)"},
      {show(c.border_radius(26)), "None"},
      {show(c.sliver_height()), "1.0"},
      {show(c.border_opacity()), "1.0"},
      {show(c.menubar_height()), "None"},
      {show(c.swipe_vertical()), "true"},
      {show(c.animation_speed()), "1000000.0"},
      {show(c.menubar_enabled()), "true"},
      {show(c.restore_enabled()), "true"},
      {show(c.continuous_swipe()), "true"},
      {show(c.menubar_gradient()), "[]"},
      {show(c.window_dim_ratio(false)), "None"},
      {show(c.window_dim_ratio(true)), "None"},
      {show(c.swipe_sensitivity()), "0.35"},
      {show(c.dim_inactive_color()), "(0.0, 0.0, 0.0)"},
      {show(c.swipe_deceleration()), "4.0"},
      {show(c.focus_follows_mouse()), "true"},
      {show(c.mouse_follows_focus()), "true"},
      {show(c.native_tabs_enabled()), "true"},
      {show(c.window_hidden_ratio()), "0.0"},
      {show(c.window_resize_cycle()), "true"},
      {show(c.border_active_window()), "false"},
      {show(c.dim_inactive_opacity()), "0.0"},
      {show(c.preset_column_widths()), "[]"},
      {show(c.preset_stack_heights()), "[]"},
      {show(c.swipe_gesture_paging()), "false"},
      {show(c.horizontal_mouse_warp()), "None"},
      {show(c.mouse_resize_modifier()), "None"},
      {show(c.reap_empty_workspaces()), "false"},
      {show(c.restore_startup_grace()), "2000ms"},
      {show(c.swipe_gesture_fingers()), "None"},
      {show(c.swipe_gesture_haptics()), "true"},
      {show(c.swipe_scroll_modifier()), "Modifiers(LALT | RALT)"},
      {show(c.workspace_menu_status()), "true"},
      {show(c.workspace_popup_status()), "true"},
      {show(c.swipe_gesture_direction()), "Natural"},
      {show(c.insert_windows_mid_strip()), "false"},
      {show(c.swipe_scroll_window_step()), "false"},
      {show(c.horizontal_mouse_warp_offset()), "0"},
      {show(c.virtual_workspace_animations()), "false"},
      {show(c.create_workspace_automatically()), "false"},
      {show(c.swipe_gesture_page_distance_cm()), "2.0"},
      {show(c.swipe_scroll_vertical_modifier()), "None"},
  };
  // The rows hold only printed values, so the index is what identifies a failing accessor.
  // Counting starts at zero.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "row " << i;
}

// Config::defaults() can fail, so its result is asserted before use. The lists are compared in
// order and exactly, with thirds as the rounded 0.33333 and 0.66667. No bindings are present, and
// windows is absent instead of being an empty table.
TEST(ConfigAccessors, BuiltInDefaultsCarryThePresetLists) {
  const auto config = Config::defaults();
  ASSERT_TRUE(config.has_value()) << config.error().display();
  EXPECT_EQ(config->preset_column_widths(), (std::vector<double>{0.25, 0.33333, 0.5, 0.66667, 0.75, 1.0, 1.5, 2.0}));
  EXPECT_EQ(config->preset_stack_heights(), (std::vector<double>{0.25, 0.33333, 0.5, 0.66667, 0.75}));
  EXPECT_EQ(config->options(), config->inner()->options);
  EXPECT_TRUE(config->inner()->bindings.empty());
  EXPECT_FALSE(config->inner()->windows.has_value());
  EXPECT_TRUE(fmt::format("{}", util::debug(*config)).starts_with("Config { inner: InnerConfig { options: MainOptions {"));
}

// Each setting is looked up in its current section first, then under its older key in [options],
// then in the built-in default. What decides is whether a key is present, not what it holds, so a
// false or a value equal to the default still stops the search.
TEST(ConfigAccessors, CurrentKeyThenLegacyKeyThenDefault) {
  // Some rows also fix how values are read. The names alt, cmd, ctrl and shift each expand to the
  // left and right key together. disable_native_tabs is the inverse of its accessor, so true reads
  // as false. The preset lists keep their order and duplicates and take integers as doubles. The
  // largest 64-bit count of milliseconds passes through without overflow.
  const AccessorCase cases[] = {
      // Legacy key alone, then both: the current section wins.
      {"[options]\nborder_width = 1", READ(border_width()), "1.0"},
      {"[options]\nborder_width = 1\n[decorations.active.border]\nwidth = 5", READ(border_width()), "5.0"},
      // A table on the way that is absent counts like an absent key.
      {"[options]\nborder_width = 1\n[decorations.inactive.border]\nwidth = 5", READ(border_width()), "1.0"},
      {"[options]\nswipe_sensitivity = 0.5", READ(swipe_sensitivity()), "0.5"},
      {"[options]\nswipe_sensitivity = 0.5\n[swipe]\nsensitivity = 1.0", READ(swipe_sensitivity()), "1.0"},
      // A set value wins even when it equals the default.
      {"[options]\ncontinuous_swipe = false\n[swipe]\ncontinuous = true", READ(continuous_swipe()), "true"},
      {"[options]\nborder_active_window = true\n[decorations.active.border]\nenabled = false",
       READ(border_active_window()), "false"},
      {"[options]\nborder_active_window = true\n[decorations.inactive.border]\nenabled = false",
       READ(border_active_window()), "true"},
      {"[options]\nswipe_gesture_fingers = 3", READ(swipe_gesture_fingers()), "Some(3)"},
      {"[options]\nswipe_gesture_fingers = 3\n[swipe.gesture]\nfingers_count = 4", READ(swipe_gesture_fingers()),
       "Some(4)"},
      {"[options]\nswipe_gesture_direction = \"Reversed\"", READ(swipe_gesture_direction()), "Reversed"},
      {"[options]\nswipe_gesture_direction = \"Reversed\"\n[swipe.gesture]\ndirection = \"Natural\"",
       READ(swipe_gesture_direction()), "Natural"},
      {"[options]\nborder_color = \"#00ff00\"", READ(border_color(false)), "(0.0, 1.0, 0.0)"},
      {"[options]\ndim_inactive_color = \"#ff0000\"\n[decorations.inactive.dim]\ncolor = \"0000ff\"",
       READ(dim_inactive_color()), "(0.0, 0.0, 1.0)"},
      {"[options]\nborder_opacity = 0.5\n[decorations.active.border]\nopacity = 0.25", READ(border_opacity()), "0.25"},
      // Each side of the edge padding on its own.
      {"[options]\npadding_top = 3\npadding_left = 7\n[padding]\ntop = 10", READ(edge_padding()), "(10, 0, 0, 7)"},
      {"[options]\nsliver_width = 8\nmenubar_height = 30\nhorizontal_mouse_warp = -1\n"
       "horizontal_mouse_warp_offset = -20\nmouse_resize_modifier = \"alt + cmd\"",
       [](const Config& c) {
         // Reads several unrelated options in one row. Optional values go through show, so that a
         // set one prints as Some(30) and stays distinct from None.
         return fmt::format("{} {} {} {} {}", c.sliver_width(), show(c.menubar_height()),
                            show(c.horizontal_mouse_warp()), c.horizontal_mouse_warp_offset(),
                            show(c.mouse_resize_modifier()));
       },
       "8 Some(30) Some(-1) -20 Some(Modifiers(LALT | RALT | LCMD | RCMD))"},
      {"[options]\ndisable_native_tabs = true\ncreate_virtual_workspace_automatically = true",
       [](const Config& c) { return fmt::format("{} {}", c.native_tabs_enabled(), c.create_workspace_automatically()); },
       "false true"},
      {"[restore]\nenabled = false\nstartup_grace_ms = 1500",
       [](const Config& c) { return fmt::format("{} {}", c.restore_enabled(), show(c.restore_startup_grace())); },
       "false 1500ms"},
      {"[restore]\nstartup_grace_ms = 9223372036854775807", READ(restore_startup_grace()),
       "9223372036854775807ms"},
      {"[swipe.scroll]\nmodifier = \"cmd + ctrl\"\nvertical_modifier = \"shift\"\nwindow_step = true",
       [](const Config& c) {
         return fmt::format("{} {} {}", show(c.swipe_scroll_modifier()), show(c.swipe_scroll_vertical_modifier()),
                            c.swipe_scroll_window_step());
       },
       "Modifiers(LCMD | RCMD | LCTRL | RCTRL) Some(Modifiers(LSHIFT | RSHIFT)) true"},
      {"[swipe.gesture]\nvertical = false\npaging = true\nhaptics = false\npage_distance_cm = 3",
       [](const Config& c) {
         return fmt::format("{} {} {} {}", c.swipe_vertical(), c.swipe_gesture_paging(), c.swipe_gesture_haptics(),
                            show(c.swipe_gesture_page_distance_cm()));
       },
       "false true false 3.0"},
      {"[decorations]\nworkspace_menu_status = false\nworkspace_popup_status = false\n[decorations.menu]\nenabled = "
       "false",
       [](const Config& c) {
         return fmt::format("{} {} {}", c.workspace_menu_status(), c.workspace_popup_status(), c.menubar_enabled());
       },
       "false false false"},
      // An empty entry keeps its place and reads as white.
      {"[decorations.menu]\ncolors = [\"#ff0000\", \"\", \"zz\"]", READ(menubar_gradient()),
       "[(1.0, 0.0, 0.0), (1.0, 1.0, 1.0), (1.0, 1.0, 1.0)]"},
      {"[options]\npreset_column_widths = [1, 0.5, 0.5]\npreset_stack_heights = []",
       [](const Config& c) { return show(c.preset_column_widths()) + " " + show(c.preset_stack_heights()); },
       "[1.0, 0.5, 0.5] []"},
  };
  for (const auto& c : cases) check(c);
}

// Clamping happens when a value is read, after the source has been chosen. Sensitivity stays
// within 0.1 to 2, deceleration within 1 to 10, sliver height within 0.1 to 1, and opacities and
// ratios within 0 to 1. Border width, radius and animation speed have only the lower bound 0,
// which is why a positive infinity survives there.
TEST(ConfigAccessors, ValuesAreClampedInfinitiesIncludedAndNaNCountsAsUnset) {
  // Rows that read dim_inactive_opacity also set a colour, since without one that accessor gives 0
  // whatever the opacity is. Rows that read window_dim_ratio leave the colour out, since with one
  // it gives None. The value 1e39 lies beyond the largest single-precision number, about 3.4e38,
  // so it becomes infinity and then clamps to 1.
  const AccessorCase cases[] = {
      {"[swipe]\nsensitivity = 5", READ(swipe_sensitivity()), "2.0"},
      {"[swipe]\nsensitivity = 0.01", READ(swipe_sensitivity()), "0.1"},
      {"[swipe]\nsensitivity = 0.0", READ(swipe_sensitivity()), "0.1"},
      {"[swipe]\ndeceleration = 0.5", READ(swipe_deceleration()), "1.0"},
      {"[swipe]\ndeceleration = 20", READ(swipe_deceleration()), "10.0"},
      {"[decorations.active.border]\nopacity = 1.5", READ(border_opacity()), "1.0"},
      {"[options]\nborder_opacity = -0.2", READ(border_opacity()), "0.0"},
      {"[decorations.active.border]\nwidth = -3", READ(border_width()), "0.0"},
      {"[options]\nsliver_width = 0", READ(sliver_width()), "1"},
      {"[options]\nsliver_height = 0.01", READ(sliver_height()), "0.1"},
      {"[options]\nsliver_height = 3", READ(sliver_height()), "1.0"},
      {"[options]\nwindow_hidden_ratio = 2", READ(window_hidden_ratio()), "1.0"},
      {"[options]\nanimation_speed = -5", READ(animation_speed()), "0.0"},
      {"[options]\ndim_inactive_windows = 1.5", READ(window_dim_ratio(false)), "Some(1.0)"},
      {"[options]\ndim_inactive_windows = -1\ndim_inactive_color = \"#000000\"", READ(dim_inactive_opacity()), "0.0"},
      // An infinity is clamped like any other value: to the bound on its side, where there is one.
      {"[swipe]\nsensitivity = inf", READ(swipe_sensitivity()), "2.0"},
      {"[swipe]\nsensitivity = -inf", READ(swipe_sensitivity()), "0.1"},
      {"[options]\nswipe_sensitivity = inf", READ(swipe_sensitivity()), "2.0"},
      {"[swipe]\ndeceleration = -inf", READ(swipe_deceleration()), "1.0"},
      {"[options]\nswipe_deceleration = inf", READ(swipe_deceleration()), "10.0"},
      {"[options]\nsliver_height = inf", READ(sliver_height()), "1.0"},
      {"[options]\nsliver_height = -inf", READ(sliver_height()), "0.1"},
      {"[options]\nborder_opacity = inf", READ(border_opacity()), "1.0"},
      {"[decorations.active.border]\nopacity = -inf", READ(border_opacity()), "0.0"},
      {"[options]\nwindow_hidden_ratio = inf", READ(window_hidden_ratio()), "1.0"},
      {"[options]\nwindow_hidden_ratio = -inf", READ(window_hidden_ratio()), "0.0"},
      {"[options]\nanimation_speed = inf", READ(animation_speed()), "inf"},
      {"[options]\nanimation_speed = -inf", READ(animation_speed()), "0.0"},
      {"[options]\nborder_width = -inf", READ(border_width()), "0.0"},
      {"[decorations.active.border]\nwidth = inf", READ(border_width()), "inf"},
      {"[options]\nborder_radius = -inf", READ(border_radius(15)), "Some(0.0)"},
      {"[decorations.active.border]\nradius = inf", READ(border_radius(26)), "Some(inf)"},
      {"[options]\ndim_inactive_windows = inf", READ(window_dim_ratio(false)), "Some(1.0)"},
      {"[decorations.inactive.dim]\nopacity_night = -inf", READ(window_dim_ratio(true)), "Some(0.0)"},
      // A double beyond the single range narrows to an infinity, which then clamps.
      {"[options]\ndim_inactive_windows = 1e39\ndim_inactive_color = \"#000000\"", READ(dim_inactive_opacity()),
       "1.0"},
      {"[decorations.inactive.dim]\nopacity = -inf\ncolor = \"#000000\"", READ(dim_inactive_opacity()), "0.0"},
      // An infinity is set, so it hides the older key.
      {"[options]\nborder_width = 1\n[decorations.active.border]\nwidth = -inf", READ(border_width()), "0.0"},
      // NaN: the next source, else the default.
      {"[options]\nborder_width = nan", READ(border_width()), "2.0"},
      {"[options]\nborder_width = 1\n[decorations.active.border]\nwidth = nan", READ(border_width()), "1.0"},
      {"[options]\nsliver_height = nan", READ(sliver_height()), "1.0"},
      {"[options]\nborder_opacity = nan", READ(border_opacity()), "1.0"},
      {"[options]\nanimation_speed = nan", READ(animation_speed()), "1000000.0"},
      {"[options]\nwindow_hidden_ratio = nan", READ(window_hidden_ratio()), "0.0"},
      {"[swipe]\nsensitivity = nan", READ(swipe_sensitivity()), "0.35"},
      {"[swipe]\ndeceleration = nan\n[options]\nswipe_deceleration = 2", READ(swipe_deceleration()), "2.0"},
      {"[options]\ndim_inactive_windows = nan", READ(window_dim_ratio(false)), "None"},
      {"[options]\ndim_inactive_windows = 0.3\n[decorations.inactive.dim]\nopacity = nan", READ(window_dim_ratio(true)),
       "Some(0.3)"},
      {"[options]\nborder_radius = nan", READ(border_radius(15)), "Some(10.0)"},
  };
  for (const auto& c : cases) check(c);
}

// The system version matters only when the radius is unset or "auto", in either letter case: 26
// then gives None, while the neighbours 25 and 27 give 10, so the match is exact and not a lower
// limit. An explicit number is used on any version tested, after negatives are raised to 0.
TEST(ConfigAccessors, BorderRadius) {
  struct Case {
    const char* toml;
    std::int64_t macos;
    const char* expected;
  };
  const Case cases[] = {
      {"", 26, "None"},
      {"", 25, "Some(10.0)"},
      {"", 27, "Some(10.0)"},
      {"[options]\nborder_radius = \"AUTO\"", 26, "None"},
      {"[options]\nborder_radius = \"auto\"", 14, "Some(10.0)"},
      {"[options]\nborder_radius = 8", 26, "Some(8.0)"},
      {"[decorations.active.border]\nradius = -4", 26, "Some(0.0)"},
      {"[decorations.active.border]\nradius = 6.5\n[options]\nborder_radius = 8", 15, "Some(6.5)"},
      // An explicit "auto" hides a numeric legacy radius.
      {"[decorations.active.border]\nradius = \"auto\"\n[options]\nborder_radius = 8", 26, "None"},
      // The radius of the inactive border is never consulted.
      {"[decorations.inactive.border]\nradius = 3", 15, "Some(10.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    // The version is passed in as an argument, so the result does not depend on the system that
    // runs the test.
    EXPECT_EQ(show(load(c.toml).border_radius(c.macos)), c.expected) << "macOS " << c.macos;
  }
}

// Picks the first usable radius in the order rule, configured value, window, and ends at 10. The
// first two are options: NaN counts as unset and moves on, while a negative value or minus
// infinity counts as set and becomes 0. So a rule of -2 gives 0 and hides the configured 3.
TEST(ConfigAccessors, BorderCornerRadius) {
  struct Case {
    // Aggregate fields in the order they are consulted; the rows below depend on that order.
    std::optional<double> rule, configured, window;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {8.0, 3.0, 5.0, 8.0},
      {std::nullopt, 3.0, 5.0, 3.0},
      {std::nullopt, std::nullopt, 5.0, 5.0},
      {std::nullopt, std::nullopt, std::nullopt, 10.0},
      {-2.0, 3.0, 5.0, 0.0},
      {nan, 3.0, 5.0, 3.0},
      {-inf, 3.0, 5.0, 0.0},
      {inf, 3.0, 5.0, inf},
      // The window's own radius is no option: only a finite one counts.
      {std::nullopt, std::nullopt, nan, 10.0},
      {std::nullopt, std::nullopt, inf, 10.0},
  };
  // Exact comparison works here, infinity included, because infinity equals itself. NaN does not,
  // so it may stand among the inputs but could not be used as an expected value.
  for (const auto& c : cases)
    EXPECT_EQ(border_corner_radius(c.rule, c.configured, c.window), c.expected)
        << show(c.rule) << " " << show(c.configured) << " " << show(c.window);
}

// The accessors' flag is false for the light appearance and true for the dark one. The dark
// appearance tries the night key first and then follows the same path as the light one; the light
// appearance ignores the night key.
TEST(ConfigAccessors, AppearanceVariants) {
  struct Case {
    const char* toml;
    const char* light;
    const char* dark;
  };
  const Case colors[] = {
      {"[decorations.active.border]\ncolor = \"#00ff00\"", "(0.0, 1.0, 0.0)", "(0.0, 1.0, 0.0)"},
      {"[decorations.active.border]\ncolor = \"#00ff00\"\ncolor_night = \"#0000ff\"", "(0.0, 1.0, 0.0)",
       "(0.0, 0.0, 1.0)"},
      // Without `color`, the light appearance falls to the legacy key and never to color_night.
      {"[decorations.active.border]\ncolor_night = \"#0000ff\"\n[options]\nborder_color = \"#ff0000\"",
       "(1.0, 0.0, 0.0)", "(0.0, 0.0, 1.0)"},
      {"[decorations.active.border]\ncolor_night = \"#0000ff\"", "(1.0, 1.0, 1.0)", "(0.0, 0.0, 1.0)"},
  };
  for (const auto& c : colors) {
    SCOPED_TRACE(c.toml);
    const Config config = load(c.toml);
    EXPECT_EQ(show(config.border_color(false)), c.light);
    EXPECT_EQ(show(config.border_color(true)), c.dark);
  }
  // With opacity_night at 0.5 and the older key at 0.1, light reads 0.1 and dark reads 0.5. With
  // the older key alone, both read the same value.
  const Case ratios[] = {
      {"[decorations.inactive.dim]\nopacity = 0.2\nopacity_night = 0.5", "Some(0.2)", "Some(0.5)"},
      {"[decorations.inactive.dim]\nopacity_night = 0.5", "None", "Some(0.5)"},
      {"[decorations.inactive.dim]\nopacity_night = 0.5\n[options]\ndim_inactive_windows = 0.1", "Some(0.1)",
       "Some(0.5)"},
      {"[options]\ndim_inactive_windows = 0.4", "Some(0.4)", "Some(0.4)"},
      // A dim colour selects the overlay: no window brightness in either appearance.
      {"[decorations.inactive.dim]\nopacity_night = 0.5\ncolor = \"#000000\"", "None", "None"},
  };
  for (const auto& c : ratios) {
    SCOPED_TRACE(c.toml);
    const Config config = load(c.toml);
    EXPECT_EQ(show(config.window_dim_ratio(false)), c.light);
    EXPECT_EQ(show(config.window_dim_ratio(true)), c.dark);
  }
}

// Whether a dim colour is set decides the mode: with one, inactive windows get an overlay of that
// colour, otherwise a brightness value. An overlay uses the plain opacity in both appearances, so
// the row with opacity_night = 0.9 still expects 0.4 for dark. Only the brightness mode takes the
// night value.
TEST(ConfigAccessors, DimmingModes) {
  struct Case {
    const char* toml;
    DimmingMode light;
    DimmingMode dark;
  };
  const Case cases[] = {
      {"", DimBrightness{}, DimBrightness{}},
      {"[options]\ndim_inactive_windows = 0.4", DimBrightness{0.4f}, DimBrightness{0.4f}},
      {"[options]\ndim_inactive_windows = 0.4\ndim_inactive_color = \"#000000\"", DimOverlay{Color::black(), 0.4f},
       DimOverlay{Color::black(), 0.4f}},
      // Legacy colour without an opacity: an overlay with no fill.
      {"[options]\ndim_inactive_color = \"#ffffff\"", DimOverlay{Color::white(), 0.0f},
       DimOverlay{Color::white(), 0.0f}},
      {"[decorations.inactive.dim]\ncolor = \"#000000\"\nopacity = 0.4\nopacity_night = 0.9",
       DimOverlay{Color::black(), 0.4f}, DimOverlay{Color::black(), 0.4f}},
      {"[decorations.inactive.dim]\nopacity = 0.3\nopacity_night = 0.5", DimBrightness{0.3f}, DimBrightness{0.5f}},
      // The dimming of the focused window's state is never consulted.
      {"[decorations.active.dim]\ncolor = \"#000000\"\nopacity = 0.4", DimBrightness{}, DimBrightness{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    const Config config = load(c.toml);
    // The modes are variants, so equality requires the same alternative as well as the same
    // numbers. A brightness of 0.4 does not equal an overlay of 0.4.
    EXPECT_EQ(config.dimming_mode(false), c.light);
    EXPECT_EQ(config.dimming_mode(true), c.dark);
    // The light column suffices because each row has the same alternative in both columns. It ties
    // the separate accessors to the mode: the colour counts as configured exactly for overlays,
    // and dim_inactive_opacity is 0 in brightness mode, even in the row whose ratio is 0.4.
    const bool overlay = std::holds_alternative<DimOverlay>(c.light);
    EXPECT_EQ(config.dim_color_configured(), overlay);
    EXPECT_EQ(config.dim_inactive_opacity(), overlay ? std::get<DimOverlay>(c.light).opacity : 0.0f);
  }
}

// One leading # is dropped, and any rest that is not six bytes long gives white. Each pair of
// bytes is then parsed alone, and a pair that fails becomes 1.0 without affecting the others:
// fg0000 gives (1, 0, 0). A plus sign is accepted, so +f is 15/255, about 0.0588, whereas -1 fails
// and becomes 1.0.
TEST(ConfigAccessors, ParseHexColor) {
  const std::pair<const char*, const char*> cases[] = {
      {"#ff0000", "(1.0, 0.0, 0.0)"},
      {"ff0000", "(1.0, 0.0, 0.0)"},
      {"FF8000", "(1.0, 0.5019607843137255, 0.0)"},
      {"#fg0000", "(1.0, 0.0, 0.0)"},
      {"zz0080", "(1.0, 0.0, 0.5019607843137255)"},
      {"+f+0+1", "(0.058823529411764705, 0.0, 0.00392156862745098)"},
      {"-10000", "(1.0, 0.0, 0.0)"},
      {"#12345", "(1.0, 1.0, 1.0)"},
      {"#", "(1.0, 1.0, 1.0)"},
      {"", "(1.0, 1.0, 1.0)"},
      {"##000000", "(1.0, 1.0, 1.0)"},
      // Six bytes, a multi-byte character across the first two pairs.
      {"0\u00e9000", "(1.0, 1.0, 0.0)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(show(parse_hex_color(text)), expected) << text;
}

// Copies of a handle share one cell that holds the current snapshot. Replacing the snapshot
// through one copy is therefore seen by the others, while a reader that already took inner() keeps
// the values it started with.
TEST(ConfigHandle, ReplacementIsSeenThroughEveryCopyAndReadersKeepTheirSnapshot) {
  Config world = load("[options]\nsliver_width = 3");
  const Config lua_copy = world;
  Config script = load("[options]\nsliver_width = 9");

  // Must be taken before the replacement: it is the older snapshot, expected to still hold 3 after
  // every handle on the cell reads 9.
  const auto before = world.inner();
  world.replace_inner_from(script);
  EXPECT_EQ(before->options.sliver_width, 3);
  EXPECT_EQ(lua_copy.sliver_width(), 9);
  EXPECT_EQ(world.inner(), script.inner());

  // The cells stay separate: replacing the other handle's snapshot later leaves this one.
  script.replace_inner_from(load("[options]\nsliver_width = 12"));
  // The replacement took over the script's snapshot at that moment and did not join the two cells,
  // so the later 12 reaches only script.
  EXPECT_EQ(world.sliver_width(), 9);
  EXPECT_EQ(script.sliver_width(), 12);
}

// The bindings are written with west before east, yet east wins the chord they share, so the order
// is by name and not by position in the file. One command may carry several chords, and an unknown
// key such as foo does not make the load fail.
TEST(ConfigHandle, FindKeybindTakesBindingsInNameOrder) {
  const Config config = load(
      "[bindings]\n"
      "window_focus_west = [\"alt - h\", \"alt - leftarrow\"]\n"
      "window_focus_east = \"lalt - h\"\n"
      "window_balance = \"alt - foo\"\n");
  struct Case {
    std::uint8_t code;
    std::uint16_t held;
    const char* expected;
  };
  // Bit 0x001 is the left alt key and 0x002 the right one. A plain alt accepts either or both, but
  // lalt accepts the left key alone, so holding both skips window_focus_east and reaches
  // window_focus_west. A modifier the chord does not name, as in 0x005, prevents the match, and so
  // does holding none.
  const Case cases[] = {
      // Both bindings take lalt - h; window_focus_east comes first by name, every time.
      {0x04, 0x001, "Some(Window(Focus(East)))"},
      {0x04, 0x002, "Some(Window(Focus(West)))"},
      {0x04, 0x003, "Some(Window(Focus(West)))"},
      {0x7B, 0x001, "Some(Window(Focus(West)))"},
      {0x04, 0x005, "None"},
      {0x04, 0x000, "None"},
      // The chord with an unknown key binds nothing, not the key with code 0.
      {0x00, 0x001, "None"},
      {0x00, 0x003, "None"},
  };
  // The unary plus promotes the 8-bit code to int; streamed directly, it would print as a
  // character instead of a number.
  for (const auto& c : cases)
    EXPECT_EQ(show(config.find_keybind(c.code, Modifiers(c.held))), c.expected) << +c.code << " " << c.held;
}

}  // namespace
}  // namespace drovik::config::config_test
