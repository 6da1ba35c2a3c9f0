#pragma once
// The objects behind the simulated event taps: event records, Mach ports carrying a tap, and
// the desktop's input state (its taps, the inputs waiting for a tap's callback, the input log).
// Everything here is guarded by the model's mutex unless it says otherwise.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "macos/appkit.h"
#include "macos/cg_event.h"
#include "macos/corefoundation.h"
#include "macos/sim/input.h"

namespace drovik::macos {

namespace cg {

struct EventObject {
  EventType type = EventType::Null;
  Point location;
  EventFlags flags = 0;
  // CGEventTimestamp: nanoseconds on the host clock when the input happened.
  std::uint64_t timestamp = 0;
  std::map<EventField, std::int64_t> integers;
  std::map<EventField, double> doubles;
  // Gesture events: what AppKit reads of them.
  appkit::EventPhase phase = appkit::event_phase_none;
  std::vector<appkit::Touch> touches;
};

struct EventTapProxyObject {};

}  // namespace cg

namespace cf {

struct MachPortObject {
  std::atomic<bool> valid{true};
  // The event tap the port carries.
  cg::EventMask mask = 0;
  cg::EventTapCallback callback = nullptr;
  void* user_info = nullptr;
  bool listen_only = false;
  bool enabled = true;
  cg::EventTapProxyObject proxy;
  // The run-loop sources made for the port, invalidated with it.
  std::vector<std::weak_ptr<RunLoopSourceObject>> sources;
};

}  // namespace cf

namespace sim {

struct Model;

// An input on its way to a tap's callback.
struct PendingInput {
  std::shared_ptr<cg::EventObject> event;
  std::weak_ptr<cf::MachPortObject> tap;
  bool done = false;
};

struct InputState {
  // Every tap made, newest first: a tap inserted at the head sees events before older ones.
  std::vector<std::weak_ptr<cf::MachPortObject>> taps;
  std::vector<std::shared_ptr<PendingInput>> pending;
  static constexpr std::size_t log_limit = 100'000;
  std::deque<InputRecord> log;
  std::int64_t next_touch_identity = 1;
  // The mouse buttons down, by cg::MouseButton bit, whatever the taps made of their presses.
  std::uint32_t buttons_down = 0;
};

// The user clicks the window: its application comes to the front with it focused and raised.
void click_window(Model& m, cg::WindowId id);

// The model's input state, made on first use.
InputState& input_state(Model& m);

// A gesture event as the trackpad makes it (for benchmarks that call a tap's callback).
std::shared_ptr<cg::EventObject> make_gesture_event(appkit::EventPhase phase, std::vector<appkit::Touch> touches);

}  // namespace sim
}  // namespace drovik::macos
