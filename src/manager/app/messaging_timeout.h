#pragma once
// The system-wide Accessibility messaging time-out: how long any Accessibility call of this
// process waits for an application that does not answer.

#include "errors/errors.h"

namespace drovik::manager::app {

// The time-out the program runs with, in seconds.
inline constexpr float kMessagingTimeout = 0.25f;

// Sets the messaging time-out of the system-wide element, which bounds every Accessibility call
// the process makes. A missing element is InvalidInput "drovik::util::AXUIWrapper::from_ptr:
// nullptr passed."; a refusal Generic "drovik::manager::app::bound_ax_messaging_timeout:
// MacOS Error Code: {}". The element is released either way.
Result<void> bound_ax_messaging_timeout(float seconds = kMessagingTimeout);

}  // namespace drovik::manager::app
