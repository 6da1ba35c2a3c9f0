#pragma once
// The health of the input event tap and what the frame pump needs of the tap's owner to check
// it. The OS disables a tap that answers too slowly and may invalidate it across sleep; the
// pump asks the owner, every 30 s and at once after a wake, to make sure the tap still works.

#include <cstdint>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::platform::input {

// The outcome of a tap check, best first.
enum class TapHealth : std::uint8_t { Healthy, Reenabled, Rebuilt, Failed };

// The variant name.
void debug_fmt(util::DebugWriter& w, TapHealth health);

// The owner of the event tap, as the frame pump sees it.
class TapOwner {
 public:
  virtual ~TapOwner() = default;
  // Healthy when the tap is installed, valid and enabled; otherwise re-enables it, or rebuilds
  // it when it is missing, invalid or will not enable, and reports what it did.
  virtual TapHealth ensure_tap_alive() = 0;
};

}  // namespace drovik::platform::input
