// The usable area of a display.

#include "ecs/layout/display_bounds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "config/config.h"
#include "util/debug.h"

namespace drovik::ecs::layout::display_bounds_test {
namespace {

// Checks the area of a display that is left for windows after the menu bar or notch, the Dock and
// the configured padding are taken off. This helper builds a configuration with padding alone; its
// arguments run clockwise from the top, unlike the fields it fills, so calls must keep the order
// top, right, bottom, left. One table covers ordinary displays, and a second test covers padding
// larger than the display and sums at the ends of the 32-bit range.
config::Config padded(std::uint16_t top, std::uint16_t right, std::uint16_t bottom, std::uint16_t left) {
  config::InnerConfig inner;
  inner.padding = config::padding::PaddingOptions{.top = top, .bottom = bottom, .left = left, .right = right};
  return config::Config(std::move(inner));
}

TEST(ActualDisplayBounds, InsetsPaddingMenuBarOrNotchAndDock) {
  manager::display::Display display;
  display.bounds = IRect{{-1440, 0}, {0, 900}};
  display.menubar_height = 24;
  const config::Config none;
  const config::Config padding = padded(5, 6, 7, 8);

  struct Case {
    const char* name;
    std::optional<std::int32_t> override_height;
    std::int32_t notch;
    std::optional<DockPosition> dock;
    const config::Config& config;
    IRect usable;
  };
  // With the padding, the left edge is -1440 + 8 = -1432, the top 24 + 5 = 29, the right 0 - 6 =
  // -6 and the bottom 900 - 7 = 893. A Dock of 70 comes off in addition to the padding of its
  // edge: 893 - 70 = 823.
  const Case cases[] = {
      {"menu bar", std::nullopt, 0, std::nullopt, none, {{-1440, 24}, {0, 900}}},
      {"a taller notch wins", std::nullopt, 32, std::nullopt, none, {{-1440, 32}, {0, 900}}},
      {"the configured menu bar replaces the OS one", 40, 32, std::nullopt, none, {{-1440, 40}, {0, 900}}},
      {"a lower configured menu bar too", 10, 0, std::nullopt, none, {{-1440, 10}, {0, 900}}},
      {"edge padding", std::nullopt, 0, std::nullopt, padding, {{-1432, 29}, {-6, 893}}},
      {"Dock at the bottom", std::nullopt, 0, DockPosition::bottom(70), padding, {{-1432, 29}, {-6, 823}}},
      {"Dock on the left", std::nullopt, 0, DockPosition::left(70), padding, {{-1362, 29}, {-6, 893}}},
      {"Dock on the right", std::nullopt, 0, DockPosition::right(70), padding, {{-1432, 29}, {-76, 893}}},
      {"hidden Dock", std::nullopt, 0, DockPosition::hidden(), padding, {{-1432, 29}, {-6, 893}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one display, so both values are set each time; otherwise a notch or override
    // would leak into the next case.
    display.menubar_height_override = c.override_height;
    display.notch_height = c.notch;
    EXPECT_EQ(util::debug_string(actual_display_bounds(display, c.dock, c.config)), util::debug_string(c.usable));
  }
}

TEST(ActualDisplayBounds, LargePaddingIsNotClampedAndNeverWraps) {
  manager::display::Display display;
  display.bounds = IRect{{0, 0}, {100, 100}};
  const IRect inverted = actual_display_bounds(display, std::nullopt, padded(0, 0, 0, 200));
  EXPECT_EQ(inverted.min.x, 200);
  EXPECT_EQ(inverted.max.x, 100);

  // Both sums leave the 32-bit range: the right edge goes 70 + 65535 below a value only 10 above
  // INT32_MIN, and the top goes 24 + 65535 above one only 5 below INT32_MAX. Each has to stop at
  // its limit.
  display.bounds = IRect{{INT32_MIN, INT32_MAX - 5}, {INT32_MIN + 10, INT32_MAX}};
  display.menubar_height = 24;
  const IRect edge = actual_display_bounds(display, DockPosition::right(70), padded(65535, 65535, 0, 0));
  EXPECT_EQ(edge.max.x, INT32_MIN);
  EXPECT_EQ(edge.min.y, INT32_MAX);
}

}  // namespace
}  // namespace drovik::ecs::layout::display_bounds_test
