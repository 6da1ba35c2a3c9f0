#pragma once
// The arithmetic behind bringing a window into view: where a reshuffle puts the strip origin,
// whether an offset the user set by hand still holds, and the smallest scroll that shows a
// window. Pure functions over integer geometry; the layout systems gather the inputs.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ecs/geometry.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "manager/types.h"
#include "world/entity.h"

namespace drovik::ecs::layout {

// One entry per column: its visible window and that window's width (pending or current).
using StripSignature = std::vector<std::pair<world::Entity, std::int32_t>>;

// The signature of a strip now; columns whose visible window lacks the layout components are
// left out.
StripSignature strip_signature(const LayoutStrip& strip, const params::Windows& windows);

// What both scroll requests need to know about a window's strip and display.
struct StripScrollContext {
  const LayoutStrip* strip = nullptr;
  world::Entity strip_entity;
  IVec2 position;
  // The strip's move target, else its position.
  IVec2 target;
  // The usable area of the display.
  manager::IRect viewport;
  // The display below the menu bar or notch: no padding, no Dock.
  manager::IRect display_frame;
  // The display's bounds.
  manager::IRect display;
  // The row is parked, or being brought back from parking in this frame: nothing scrolls it.
  bool parked = false;
};

// Same windows in the same order, each width within 2 px.
bool signatures_match(const StripSignature& recorded, const StripSignature& current);

struct ReshuffleInput {
  manager::IRect viewport;
  manager::IRect display_frame;
  // The strip's current origin and where it is going.
  IVec2 position;
  IVec2 target;
  IVec2 layout_position;
  // The window's target size.
  IVec2 size;
  bool resizing = false;
  // Screen x on which a resized window stays centred.
  std::int32_t anchor = 0;
  bool auto_center = false;
  bool continuous = true;
  double hidden_ratio = 0;
  // The larger part of the window, where the strip puts it, is on another display: it is parked
  // away, and none of it counts as in view.
  bool parked_elsewhere = false;
  // Right end of the last column in the strip, when known.
  std::optional<std::int64_t> used_width;
  // The strip has a hand-set offset, and whether its signature still matches.
  bool manual = false;
  bool manual_matches = false;
  // The window is the focus of a strip that took windows in at its end, which moves none of its
  // own: where the strip does not show it whole, a swipe took it out of view, and it stays so.
  bool keep_out_of_view = false;
};

struct ReshuffleOutcome {
  enum class Kind : std::uint8_t { KeepManual, LeaveAlone, Move };
  Kind kind = Kind::Move;
  // The hand-set offset is stale and goes.
  bool drop_manual = false;
  IVec2 origin;
};

ReshuffleOutcome reshuffle_origin(const ReshuffleInput& in);

// The smallest move of the strip's target origin that puts the window inside the viewport.
IVec2 ensure_visible_origin(const manager::IRect& viewport, IVec2 target, IVec2 layout_position, IVec2 size);

}  // namespace drovik::ecs::layout
