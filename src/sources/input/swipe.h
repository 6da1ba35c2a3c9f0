#pragma once
// The fingers of a trackpad gesture, followed from one gesture event to the next by their
// identity, so that the movement of each finger between two events can be summed into a swipe.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "macos/appkit.h"

namespace drovik::platform::input {

// One finger of one gesture event.
struct Touch {
  // Equal identities denote the same finger across events.
  macos::cf::Value identity;
  // Normalized position on the trackpad, 0 to 1 across its surface.
  double x = 0;
  double y = 0;
  // Width of the touch device in points.
  double device_width = 0;
  // The touch's phase is exactly Began.
  bool began = false;

  static Touch sample(const macos::appkit::Touch& touch);
};

template <class Identity>
struct SwipeSample {
  Identity identity;
  double x = 0;
  double y = 0;
  double device_width = 0;
};

// How far one finger moved since the stored sample: previous minus current, so moving towards
// the right edge (or up) gives a negative delta; with the current device width.
struct FingerDelta {
  double dx = 0;
  double dy = 0;
  double device_width = 0;
};

template <class Identity>
struct SwipeAccumulator {
  // The samples of the previous gesture event that had the configured number of fingers, and
  // that event's time stamp in seconds (0 when unknown).
  std::vector<SwipeSample<Identity>> samples;
  double stamp = 0;

  // Keeps the samples of an event stamped `now`, to measure the next one against.
  void keep(std::vector<SwipeSample<Identity>> current, double now) {
    samples = std::move(current);
    stamp = now;
  }

  // Seconds from the stored samples to an event stamped `now`; 0 when a stamp is unknown.
  double elapsed(double now) const { return stamp > 0 && now > stamp ? now - stamp : 0; }

  // Each current finger paired with the stored sample of equal identity; none as a whole when
  // some current finger has no stored partner.
  std::optional<std::vector<FingerDelta>> sample(std::span<const SwipeSample<Identity>> current) const {
    std::vector<FingerDelta> deltas;
    deltas.reserve(current.size());
    for (const SwipeSample<Identity>& now : current) {
      const SwipeSample<Identity>* before = nullptr;
      for (const SwipeSample<Identity>& stored : samples)
        if (stored.identity == now.identity) {
          before = &stored;
          break;
        }
      if (before == nullptr) return std::nullopt;
      deltas.push_back(FingerDelta{before->x - now.x, before->y - now.y, now.device_width});
    }
    return deltas;
  }
};

}  // namespace drovik::platform::input
