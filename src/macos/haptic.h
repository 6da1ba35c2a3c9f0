#pragma once
// AppKit's haptic feedback: the trackpad's tick under the user's fingers.

#include <cstdint>

namespace drovik::macos::appkit {

// NSHapticFeedbackPattern.
enum class HapticFeedbackPattern : std::int64_t { Generic = 0, Alignment = 1, LevelChange = 2 };

// NSHapticFeedbackPerformanceTime.
enum class HapticFeedbackPerformanceTime : std::uint64_t { Default = 0, Now = 1, DrawCompleted = 2 };

// An object that plays haptic patterns (NSHapticFeedbackPerformer).
class HapticFeedbackPerformer {
 public:
  // [NSHapticFeedbackManager defaultPerformer].
  static HapticFeedbackPerformer default_performer();
  // performFeedbackPattern:performanceTime: main thread only. Nothing tells whether the
  // hardware played it.
  void perform_feedback_pattern(HapticFeedbackPattern pattern, HapticFeedbackPerformanceTime time) const;

 private:
  HapticFeedbackPerformer() = default;
};

}  // namespace drovik::macos::appkit
