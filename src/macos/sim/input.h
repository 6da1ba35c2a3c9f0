#pragma once
// What became of each input the simulated user gave: whether it reached the applications, an
// event tap swallowed it, or it went round the taps because none was working.

#include <cstdint>
#include <string>

#include "macos/cg_event.h"

namespace drovik::macos::sim {

enum class InputFate : std::uint8_t {
  // A tap's callback passed it on, and the applications got it.
  Delivered,
  // A tap's callback swallowed it; no application saw it.
  Swallowed,
  // No enabled tap with a working source wanted it: the applications got it directly.
  Bypassed,
};

struct InputRecord {
  cg::EventType type = cg::EventType::Null;
  cg::Point location;
  cg::EventFlags flags = 0;
  // Key code of a key press; 0 otherwise.
  std::int64_t key_code = 0;
  InputFate fate = InputFate::Bypassed;

  // "key_down 4 flags=0x80020 swallowed", "left_mouse_down (10, 20) flags=0x0 delivered".
  std::string description() const;
};

// Buttons of the simulated mouse.
enum class MouseButton : std::uint8_t { Left, Right };

// Why the OS turned the taps off.
enum class TapDisableReason : std::uint8_t { Timeout, UserInput };

}  // namespace drovik::macos::sim
