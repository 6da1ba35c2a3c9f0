#include "macos/haptic.h"

#include <string>

#include "macos/sim/model.h"

namespace drovik::macos::appkit {

HapticFeedbackPerformer HapticFeedbackPerformer::default_performer() { return HapticFeedbackPerformer(); }

// Logged with the pattern as the value and the performance time as the detail; a faulted call
// plays nothing and logs the fault's code as its status.
void HapticFeedbackPerformer::perform_feedback_pattern(HapticFeedbackPattern pattern,
                                                       HapticFeedbackPerformanceTime time) const {
  sim::Locked l;
  const std::int32_t status = l.m.take_fault(sim::Call::PerformFeedbackPattern).value_or(0);
  l.m.log(sim::Call::PerformFeedbackPattern, 0, {}, cf::Value::integer(static_cast<std::int64_t>(pattern)), status,
          std::to_string(static_cast<std::uint64_t>(time)));
}

}  // namespace drovik::macos::appkit
