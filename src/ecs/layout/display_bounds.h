#pragma once
// The usable area of a display: the part of its frame into which windows are laid out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ecs/components.h"
#include "manager/display/display.h"
#include "manager/types.h"

namespace drovik::config {
class Config;
}

namespace drovik::ecs::layout {

using manager::IRect;

// The display's frame less the configured edge padding, less the menu bar (its configured
// height when set) or the notch, whichever is taller, at the top, and less the Dock on its
// side when it shows. Not clamped: paddings larger than the display give a rectangle whose
// min exceeds its max.
IRect actual_display_bounds(const manager::display::Display& display, std::optional<DockPosition> dock,
                            const config::Config& config);

// The display's frame below the menu bar or the notch, whichever is taller: no padding, no Dock.
IRect area_below_menubar(const manager::display::Display& display);

// The width a window's WidthRatio is a fraction of: the display's whole width. Whatever turns a
// width into a ratio or a ratio back into a width uses this one, so that a round trip keeps the
// width.
std::int64_t width_ratio_reference(const manager::display::Display& display);

// A rectangle in 64-bit screen points: a window's place before it is saturated into 32 bits.
struct WideRect {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t right = 0;
  std::int64_t bottom = 0;
};

// Some of the rectangle lies on another display than `own`, whichever side of `own` that display
// adjoins. Here and below, `displays` may hold `own` too: a rectangle equal to it (the display
// itself, or one mirroring it) is passed over.
bool reaches_another_display(const WideRect& rect, const IRect& own, std::span<const IRect> displays);

// The area the rectangle shares with `area`; 0 where they do not meet. Each side of the shared
// part lies within `area`, so the product fits 64 bits.
std::uint64_t area_on(const WideRect& rect, const IRect& area);

// Another display holds some of the rectangle and at least as much as `own` does. The OS draws
// a window on the one display that holds the larger part of it; at a tie, on neither for sure.
bool larger_part_elsewhere(const WideRect& rect, const IRect& own, std::span<const IRect> displays);

// The index of the display a rectangle belongs to: the first of `displays` that holds its centre
// (edges included), else the one that holds the larger part of it, else the nearest (the first
// on a tie); none when there is no display.
std::optional<std::size_t> display_holding(const WideRect& rect, std::span<const IRect> displays);

// The point lies on the display of that frame: its right and bottom edges, which a display beside
// or below shares, belong to the other display.
bool holds_point(const IRect& frame, manager::IVec2 point);

}  // namespace drovik::ecs::layout
