// Closing a paging step: the tick when its window took the focus, the reset when it did not.

#include <chrono>
#include <variant>

#include "ecs/focus/focus.h"
#include "macos/haptic.h"
#include "sources/callbacks.h"

namespace drovik::ecs::focus {

namespace {
constexpr auto kPageFocusWait = std::chrono::milliseconds(300);
}  // namespace

// Acts only while the gesture is in the awaiting state. If the awaited window is among those that
// just gained the focus, the gesture goes back to idle and a tick is requested when the config
// allows it.
void complete_page_focus(NewlyFocused focused, world::ResMut<scroll::PageGestureState> state,
                         world::Res<world::VirtualTime> time, world::Res<config::Config> config,
                         world::MessageWriter<PageHapticRequest> haptics) {
  const auto* awaiting = std::get_if<scroll::PageAwaiting>(&state->pending);
  if (!awaiting) return;
  for (const auto& [entity] : focused) {
    if (entity != awaiting->window) continue;
    // This assignment destroys the PageAwaiting that `awaiting` points into, so the pointer must
    // not be read again; the return below sees to that.
    state.get_mut().pending = scroll::PageIdle{};
    if (config->swipe_gesture_haptics()) haptics.write(PageHapticRequest{});
    return;
  }
  const world::Duration now = time->elapsed();
  if (!awaiting->deadline) {
    // The wait counts from the first run that finds no focus: at 1000 ms the deadline becomes 1300
    // ms, and a run at 1300 ms resets.
    std::get<scroll::PageAwaiting>(state.get_mut().pending).deadline = now + kPageFocusWait;
  } else if (now >= *awaiting->deadline) {
    state.get_mut().reset();
  }
}

void play_page_haptic(world::MessageReader<PageHapticRequest> requests,
                      std::optional<world::MainRes<platform::PlatformCallbacks>> platform) {
  for ([[maybe_unused]] const PageHapticRequest& request : requests) {
    if (!platform) continue;
    macos::appkit::HapticFeedbackPerformer::default_performer().perform_feedback_pattern(
        macos::appkit::HapticFeedbackPattern::Generic, macos::appkit::HapticFeedbackPerformanceTime::Now);
  }
}

}  // namespace drovik::ecs::focus
