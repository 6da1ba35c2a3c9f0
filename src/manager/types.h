#pragma once
// The values that cross the OS interfaces of the world: identifiers and integer geometry in
// screen points (the coordinate space of the Accessibility position and size attributes).

#include <cstdint>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::manager {

// The window server's number of a window, held signed as everywhere in the program.
using WindowId = std::int32_t;
using Pid = std::int32_t;
using DisplayId = std::uint32_t;
using SpaceId = std::uint64_t;
// A window-server connection.
using ConnectionId = std::int64_t;

// x, y (or width, height).
struct IVec2 {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend constexpr bool operator==(IVec2, IVec2) = default;
};

// 32-bit arithmetic that wraps instead of overflowing, for frames as the OS layer computes them.
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// A rectangle from its minimum corner (left, top) to its maximum corner (right, bottom).
struct IRect {
  IVec2 min;
  IVec2 max;

  constexpr std::int32_t width() const { return wrapping_sub(max.x, min.x); }
  constexpr std::int32_t height() const { return wrapping_sub(max.y, min.y); }
  constexpr IVec2 size() const { return {width(), height()}; }
  friend constexpr bool operator==(const IRect&, const IRect&) = default;
};

// IVec2(96, 78)
void debug_fmt(util::DebugWriter& w, IVec2 v);
// IRect { min: IVec2(0, 0), max: IVec2(800, 600) }
void debug_fmt(util::DebugWriter& w, const IRect& r);

}  // namespace drovik::manager
