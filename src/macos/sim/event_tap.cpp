// Event taps on the simulated desktop: CoreGraphics events and taps, the Mach ports that carry
// them, AppKit's view of a gesture event, and the driver's input, which reaches the applications
// through the taps.

#include "macos/sim/event_tap.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "macos/sim/desktop.h"
#include "macos/sim/model.h"

namespace drovik::macos {

using sim::Call;

// ---- CoreGraphics events

namespace cg {

// A null event reads as a Null type at the origin with no flags, so these getters need no check by
// the caller. The setters below likewise ignore a null event.
EventType event_get_type(const EventObject* event) { return event ? event->type : EventType::Null; }
Point event_get_location(const EventObject* event) { return event ? event->location : Point{}; }
EventFlags event_get_flags(const EventObject* event) { return event ? event->flags : 0; }

// A field that was not set reads as 0, the same as one set to 0. The lookup goes through find
// because indexing the map would insert the field, which a const event does not allow.
std::int64_t event_get_integer_value_field(const EventObject* event, EventField field) {
  if (event == nullptr) return 0;
  const auto it = event->integers.find(field);
  return it == event->integers.end() ? 0 : it->second;
}

double event_get_double_value_field(const EventObject* event, EventField field) {
  if (event == nullptr) return 0;
  const auto it = event->doubles.find(field);
  return it == event->doubles.end() ? 0 : it->second;
}

// A new event starts at the pointer's current position. The pointer is shared model state, hence
// the lock around that read.
Event event_create() {
  auto event = std::make_shared<EventObject>();
  sim::Locked l;
  event->location = l.m.pointer;
  return Event(std::move(event));
}

void event_set_type(const Event& event, EventType type) {
  if (event) event->type = type;
}
void event_set_location(const Event& event, Point location) {
  if (event) event->location = location;
}
void event_set_flags(const Event& event, EventFlags flags) {
  if (event) event->flags = flags;
}
void event_set_integer_value_field(const Event& event, EventField field, std::int64_t value) {
  if (event) event->integers[field] = value;
}
void event_set_double_value_field(const Event& event, EventField field, double value) {
  if (event) event->doubles[field] = value;
}

// A refused tap comes back as an empty port, and the refusal is logged with status 1. The fault is
// asked for last, so a call that fails for lack of trust or of a callback does not reach
// take_fault.
cf::MachPort event_tap_create(EventTapLocation location, EventTapPlacement placement, EventTapOptions options,
                              EventMask mask, EventTapCallback callback, void* user_info) {
  sim::Locked l;
  // The OS hands taps only to processes trusted for Accessibility.
  const bool ok = l.m.trusted && callback != nullptr && !l.m.take_fault(Call::EventTapCreate);
  l.m.log(Call::EventTapCreate, 0, {}, cf::Value::integer(static_cast<std::int64_t>(mask)), ok ? 0 : 1,
          fmt::format("location={} placement={} options={}", static_cast<std::uint32_t>(location),
                      static_cast<std::uint32_t>(placement), static_cast<std::uint32_t>(options)));
  if (!ok) return {};
  auto port = std::make_shared<cf::MachPortObject>();
  port->mask = mask;
  port->callback = callback;
  port->user_info = user_info;
  port->listen_only = options == EventTapOptions::ListenOnly;
  // The list holds weak pointers, so it does not keep a tap alive: the returned port does. Entries
  // whose port is gone are swept out here before the new one goes in.
  auto& taps = sim::input_state(l.m).taps;
  std::erase_if(taps, [](const auto& t) { return t.expired(); });
  // Order matters because active_tap takes the first match. With A in the list, a head insert of B
  // gives B, A and B is asked first; any other placement gives A, B.
  if (placement == EventTapPlacement::HeadInsert) taps.insert(taps.begin(), port);
  else taps.push_back(port);
  return cf::MachPort(std::move(port));
}

// A null tap returns without a log entry. An invalid port or a fault logs status 1 and leaves the
// enabled state as it was.
void event_tap_enable(const cf::MachPort& tap, bool enable) {
  if (!tap) return;
  sim::Locked l;
  std::int32_t status = 0;
  if (!tap->valid.load()) status = 1;
  else if (l.m.take_fault(Call::EventTapEnable)) status = 1;
  else tap->enabled = enable;
  l.m.log(Call::EventTapEnable, 0, {}, cf::Value::boolean(enable), status);
}

bool event_tap_is_enabled(const cf::MachPort& tap) {
  if (!tap) return false;
  sim::Locked l;
  return tap->valid.load() && tap->enabled;
}

// Each button has one bit in buttons_down, at the position of its enum value. The answer comes
// from what inject last recorded, whether or not a tap saw the event. A fault makes the button
// read as up, and the state id goes into the log without affecting the answer.
bool event_source_button_state(EventSourceStateId state, MouseButton button) {
  sim::Locked l;
  const auto bit = std::uint32_t{1} << static_cast<std::uint32_t>(button);
  const bool down =
      !l.m.take_fault(sim::Call::EventSourceButtonState) && (sim::input_state(l.m).buttons_down & bit) != 0;
  l.m.log(sim::Call::EventSourceButtonState, static_cast<std::int64_t>(button), {}, cf::Value::boolean(down),
          cg::error_success, fmt::format("state={}", static_cast<std::int32_t>(state)));
  return down;
}

}  // namespace cg

// ---- Mach ports

namespace sim {
namespace {

// Invalidates the port and its sources; the inputs that waited for its callback go on to the
// applications.
void invalidate_port(Model& m, cf::MachPortObject& port);

}  // namespace
}  // namespace sim

namespace cf {

// The new source is tied to the port but carries no input until it has a run loop mode, since
// active_tap passes over sources without one. The port refers to its sources weakly, so the
// caller's handle is what keeps this one usable.
RunLoopSource mach_port_create_run_loop_source(const MachPort& port, std::int64_t order) {
  (void)order;
  sim::Locked l;
  const bool ok = port && port->valid.load() && !l.m.take_fault(Call::MachPortCreateRunLoopSource);
  l.m.log(Call::MachPortCreateRunLoopSource, 0, {}, {}, ok ? 0 : 1);
  if (!ok) return {};
  auto source = std::make_shared<RunLoopSourceObject>("CFMachPort event tap");
  port->sources.push_back(source);
  return RunLoopSource(std::move(source));
}

bool mach_port_is_valid(const MachPort& port) { return port && port->valid.load(); }

// The lock is taken here because invalidate_port expects its caller to hold it while it settles
// the waiting inputs.
void mach_port_invalidate(const MachPort& port) {
  if (!port) return;
  sim::Locked l;
  sim::invalidate_port(l.m, *port);
}

}  // namespace cf

// ---- AppKit's view of an event

namespace appkit {

// Copies the fields, so the result does not depend on the event living on. The type is carried
// over by number, which requires the two enums to agree on their values. The timestamp goes from
// nanoseconds to seconds: 1500000000 becomes 1.5.
std::optional<Event> Event::with_cg_event(const cg::EventObject* event) {
  sim::Locked l;
  const bool ok = event != nullptr && !l.m.take_fault(Call::EventWithCgEvent);
  l.m.log(Call::EventWithCgEvent, 0, {}, {}, ok ? 0 : 1);
  if (!ok) return std::nullopt;
  Event out;
  out.type = static_cast<EventType>(event->type);
  out.location = event->location;
  out.modifier_flags = event->flags;
  out.timestamp = static_cast<double>(event->timestamp) / 1e9;
  out.phase = event->phase;
  out.touches = event->touches;
  return out;
}

}  // namespace appkit

// ---- the desktop's input

namespace sim {

namespace {

// There is no default case, so a compiler can warn when an enumerator lacks a name; the return
// after the switch covers values outside the enum.
std::string_view type_name(cg::EventType type) {
  switch (type) {
    case cg::EventType::Null: return "null";
    case cg::EventType::LeftMouseDown: return "left_mouse_down";
    case cg::EventType::LeftMouseUp: return "left_mouse_up";
    case cg::EventType::RightMouseDown: return "right_mouse_down";
    case cg::EventType::RightMouseUp: return "right_mouse_up";
    case cg::EventType::MouseMoved: return "mouse_moved";
    case cg::EventType::LeftMouseDragged: return "left_mouse_dragged";
    case cg::EventType::RightMouseDragged: return "right_mouse_dragged";
    case cg::EventType::KeyDown: return "key_down";
    case cg::EventType::KeyUp: return "key_up";
    case cg::EventType::FlagsChanged: return "flags_changed";
    case cg::EventType::ScrollWheel: return "scroll_wheel";
    case cg::EventType::OtherMouseDown: return "other_mouse_down";
    case cg::EventType::OtherMouseUp: return "other_mouse_up";
    case cg::EventType::OtherMouseDragged: return "other_mouse_dragged";
    case cg::EventType::Gesture: return "gesture";
    case cg::EventType::TapDisabledByTimeout: return "tap_disabled_by_timeout";
    case cg::EventType::TapDisabledByUserInput: return "tap_disabled_by_user_input";
  }
  return "unknown";
}

// The types whose location becomes the pointer position in inject. The driver builds its key,
// scroll and gesture events at the current pointer, so they have nothing to move.
bool is_pointer(cg::EventType type) {
  switch (type) {
    case cg::EventType::LeftMouseDown:
    case cg::EventType::LeftMouseUp:
    case cg::EventType::RightMouseDown:
    case cg::EventType::RightMouseUp:
    case cg::EventType::MouseMoved:
    case cg::EventType::LeftMouseDragged:
    case cg::EventType::RightMouseDragged: return true;
    default: return false;
  }
}

// Adds one line to the input log and drops the oldest once the limit is passed. An event without a
// key code is stored with 0. The model lock must be held.
void record(Model& m, const cg::EventObject& event, InputFate fate) {
  InputState& in = input_state(m);
  in.log.push_back(InputRecord{event.type, event.location, event.flags,
                               cg::event_get_integer_value_field(&event, cg::keyboard_event_keycode), fate});
  if (in.log.size() > InputState::log_limit) in.log.pop_front();
}

// The applications get the event: a button press focuses and raises the window under it.
void reach_applications(Model& m, const cg::EventObject& event) {
  if (event.type != cg::EventType::LeftMouseDown && event.type != cg::EventType::RightMouseDown) return;
  // The program's own windows are skipped, so a press on one of them goes to another application's
  // window beneath. Among the rest, the first in stacking order that is drawn under the point
  // wins; windows that show nothing do not count.
  const Pid own = m.program_process()->pid;
  for (WindowId id : m.stacking) {
    const WindowModel& w = m.windows.at(id);
    const std::optional<cg::Rect> shows = m.drawn(w);
    if (w.pid == own || !shows || !shows->contains(event.location)) continue;
    click_window(m, id);
    // Stop at the first hit: click_window raises the window, which concerns the very stacking
    // order this loop is walking.
    return;
  }
}

// The tap an input of `type` goes to, with the source that delivers its callbacks.
std::pair<std::shared_ptr<cf::MachPortObject>, std::shared_ptr<cf::RunLoopSourceObject>> active_tap(
    Model& m, cg::EventType type) {
  auto& taps = input_state(m).taps;
  std::erase_if(taps, [](const auto& t) { return t.expired(); });
  // The first tap that is valid, enabled, interested in the type and attached to a run loop takes
  // the input; later taps are not offered it. A tap without a scheduled source is passed over, and
  // an empty pair tells inject to bypass the taps.
  for (const auto& weak : taps) {
    std::shared_ptr<cf::MachPortObject> port = weak.lock();
    if (!port->valid.load() || !port->enabled || (port->mask & cg::event_mask_bit(type)) == 0) continue;
    for (const auto& s : port->sources)
      if (auto source = s.lock(); source && source->valid.load() && !source->modes.empty()) return {port, source};
  }
  return {};
}

// Settles one queued input when its run loop gets to it. invalidate_port may have settled it
// already, so the done flag is tested and set under the lock; that way the input is recorded once,
// whichever side comes first.
void run_tap(Model& m, const std::shared_ptr<PendingInput>& input) {
  std::unique_lock lock(m.mutex);
  if (input->done) return;
  input->done = true;
  std::erase(input_state(m).pending, input);
  const std::shared_ptr<cf::MachPortObject> port = input->tap.lock();
  // The tap was fit when the input was queued but may have been disabled, invalidated or released
  // since. The input then goes to the applications without a callback.
  if (!port || !port->valid.load() || !port->enabled) {
    reach_applications(m, *input->event);
    record(m, *input->event, InputFate::Bypassed);
    return;
  }
  // Copy what the callback needs while the lock is held. It must be released for the call, because
  // the callback may use functions here that take the model lock, such as event_tap_enable. The
  // shared pointer keeps the port alive meanwhile.
  const cg::EventTapCallback callback = port->callback;
  void* const user_info = port->user_info;
  const bool listen_only = port->listen_only;
  lock.unlock();
  const cg::EventRef out = callback(&port->proxy, input->event->type, input->event.get(), user_info);
  lock.lock();
  // Null from an active tap swallows the input: no window is clicked. A listen-only tap cannot do
  // that, so its null falls through and the input passes on as it is.
  if (out == nullptr && !listen_only) {
    record(m, *input->event, InputFate::Swallowed);
    return;
  }
  // The callback may hand back a changed or different event. Applications and log then see that
  // one, so a changed location decides which window is clicked.
  const cg::EventObject& passed = out != nullptr ? *out : *input->event;
  reach_applications(m, passed);
  record(m, passed, InputFate::Delivered);
}

// Entry point of all driver input; the caller holds the model lock. It updates pointer and buttons
// first, then either bypasses the taps or queues the event for one.
void inject(Model& m, std::shared_ptr<cg::EventObject> event) {
  // Zero means no time was given. The monotonic clock's nanosecond count fits the division in
  // with_cg_event.
  if (event->timestamp == 0) event->timestamp = static_cast<std::uint64_t>(m.monotonic_now().count());
  // The pointer moves, and the buttons go down and up, whatever the taps make of the event.
  if (is_pointer(event->type)) m.pointer = event->location;
  const auto button = [](cg::MouseButton b) { return std::uint32_t{1} << static_cast<std::uint32_t>(b); };
  // Presses set a bit and releases clear it, so left down, right down, left up leaves just the
  // right bit. A repeated press or a stray release changes nothing.
  std::uint32_t& down = input_state(m).buttons_down;
  if (event->type == cg::EventType::LeftMouseDown) down |= button(cg::MouseButton::Left);
  if (event->type == cg::EventType::RightMouseDown) down |= button(cg::MouseButton::Right);
  if (event->type == cg::EventType::LeftMouseUp) down &= ~button(cg::MouseButton::Left);
  if (event->type == cg::EventType::RightMouseUp) down &= ~button(cg::MouseButton::Right);
  auto [port, source] = active_tap(m, event->type);
  if (!port) {
    reach_applications(m, *event);
    record(m, *event, InputFate::Bypassed);
    return;
  }
  auto input = std::make_shared<PendingInput>(PendingInput{std::move(event), port, false});
  // Queue before delivering, so that an invalidation finds the input while it waits. The delivered
  // closure holds the model by reference, so the model must outlive it.
  input_state(m).pending.push_back(input);
  m.deliver(std::move(source), [&m, input] { run_tap(m, input); });
}

// Needs the model lock. Clearing valid first makes every later check refuse the port. A second
// call finds nothing waiting and does no harm.
void invalidate_port(Model& m, cf::MachPortObject& port) {
  port.valid.store(false);
  for (const auto& s : port.sources)
    if (auto source = s.lock()) {
      source->valid.store(false);
      source->modes.clear();
    }
  InputState& in = input_state(m);
  // Gather the inputs first: erasing from pending while iterating over it would break the loop.
  // Marking each done turns its run_tap, if still to come, into a no-op.
  std::vector<std::shared_ptr<PendingInput>> waiting;
  for (const auto& p : in.pending)
    if (!p->done && p->tap.lock().get() == &port) waiting.push_back(p);
  for (const auto& p : waiting) {
    p->done = true;
    std::erase(in.pending, p);
    reach_applications(m, *p->event);
    record(m, *p->event, InputFate::Bypassed);
  }
}

// Builds key and scroll events as well as pointer ones. The timestamp is left for inject to fill
// in.
std::shared_ptr<cg::EventObject> pointer_event(cg::EventType type, cg::Point point, cg::EventFlags flags) {
  auto event = std::make_shared<cg::EventObject>();
  event->type = type;
  event->location = point;
  event->flags = flags;
  return event;
}

// Every enabled tap is turned off at once; each callback is told why on its run loop.
void disable_taps(Model& m, TapDisableReason reason) {
  const cg::EventType type =
      reason == TapDisableReason::Timeout ? cg::EventType::TapDisabledByTimeout : cg::EventType::TapDisabledByUserInput;
  for (const auto& weak : input_state(m).taps) {
    std::shared_ptr<cf::MachPortObject> port = weak.lock();
    if (!port || !port->valid.load() || !port->enabled) continue;
    // Cleared before the notice is delivered, so inputs already queued for this tap are bypassed
    // when run_tap reaches them. The callback can turn the tap on again with event_tap_enable. A
    // tap that was already off is skipped and gets no notice.
    port->enabled = false;
    std::shared_ptr<cf::RunLoopSourceObject> source;
    for (const auto& s : port->sources)
      if (auto candidate = s.lock(); candidate && candidate->valid.load()) source = candidate;
    if (!source) continue;
    auto notice = pointer_event(type, m.pointer, 0);
    // Held weakly, so a queued notice does not keep a released port alive.
    std::weak_ptr<cf::MachPortObject> tap = port;
    m.deliver(std::move(source), [&m, tap, notice] {
      cg::EventTapCallback callback = nullptr;
      void* user_info = nullptr;
      std::shared_ptr<cf::MachPortObject> live;
      {
        std::lock_guard inner(m.mutex);
        live = tap.lock();
        // Checks validity but not the enabled flag, since the tap has just been turned off and
        // must still hear about it.
        if (!live || !live->valid.load()) return;
        callback = live->callback;
        user_info = live->user_info;
      }
      // Called without the lock, as in run_tap. The notice is not input: the return value is
      // ignored and nothing is logged.
      callback(&live->proxy, notice->type, notice.get(), user_info);
    });
  }
}

}  // namespace

// Does nothing if the window or its process is unknown. Otherwise the application is unhidden,
// brought to the front, and the window raised and focused. The caller holds the model lock.
void click_window(Model& m, WindowId id) {
  WindowModel* w = m.window(id);
  ProcessModel* p = w == nullptr ? nullptr : m.process_by_pid(w->pid);
  if (p == nullptr) return;
  p->hidden = false;
  m.make_frontmost(*p);
  m.raise(id);
  m.set_focused_window(*p, id);
}

// Creates the state on first use. The test and the creation are not guarded here, so callers hold
// the model lock.
InputState& input_state(Model& m) {
  if (!m.input) m.input = std::make_shared<InputState>();
  return *m.input;
}

// Leaves location and timestamp alone: Desktop::gesture sets the first, inject the second.
std::shared_ptr<cg::EventObject> make_gesture_event(appkit::EventPhase phase, std::vector<appkit::Touch> touches) {
  auto event = std::make_shared<cg::EventObject>();
  event->type = cg::EventType::Gesture;
  event->phase = phase;
  event->touches = std::move(touches);
  return event;
}

// Key events show the key code, the others the location, for example "key_down 49 flags=0x0
// swallowed" or "left_mouse_down (10.5, 20.5) flags=0x0 delivered".
std::string InputRecord::description() const {
  const char* fate_name = fate == InputFate::Delivered ? "delivered" : fate == InputFate::Swallowed ? "swallowed" : "bypassed";
  if (type == cg::EventType::KeyDown || type == cg::EventType::KeyUp)
    return fmt::format("{} {} flags={:#x} {}", type_name(type), key_code, flags, fate_name);
  return fmt::format("{} ({}, {}) flags={:#x} {}", type_name(type), location.x, location.y, flags, fate_name);
}

void Desktop::give_input(cg::EventType type, cg::Point point, cg::EventFlags flags) {
  std::lock_guard lock(model_->mutex);
  inject(*model_, pointer_event(type, point, flags));
}

// Sends the press alone, with no release after it.
void Desktop::press_key(std::int64_t key_code, cg::EventFlags flags) {
  std::lock_guard lock(model_->mutex);
  auto event = pointer_event(cg::EventType::KeyDown, model_->pointer, flags);
  event->integers[cg::keyboard_event_keycode] = key_code;
  inject(*model_, std::move(event));
}

void Desktop::mouse_down(MouseButton button, cg::Point point, cg::EventFlags flags) {
  give_input(button == MouseButton::Left ? cg::EventType::LeftMouseDown : cg::EventType::RightMouseDown, point, flags);
}

void Desktop::mouse_up(MouseButton button, cg::Point point, cg::EventFlags flags) {
  give_input(button == MouseButton::Left ? cg::EventType::LeftMouseUp : cg::EventType::RightMouseUp, point, flags);
}

void Desktop::drag(MouseButton button, cg::Point point, cg::EventFlags flags) {
  give_input(button == MouseButton::Left ? cg::EventType::LeftMouseDragged : cg::EventType::RightMouseDragged, point,
             flags);
}

void Desktop::scroll(double dx, double dy, cg::EventFlags flags, std::int64_t momentum) {
  std::lock_guard lock(model_->mutex);
  auto event = pointer_event(cg::EventType::ScrollWheel, model_->pointer, flags);
  // Axis 1 is the vertical one in CoreGraphics, so dy goes there and dx to axis 2.
  event->doubles[cg::scroll_wheel_event_fixed_pt_delta_axis1] = dy;
  event->doubles[cg::scroll_wheel_event_fixed_pt_delta_axis2] = dx;
  event->integers[cg::scroll_wheel_event_momentum_phase] = momentum;
  inject(*model_, std::move(event));
}

void Desktop::gesture(appkit::EventPhase phase, std::vector<appkit::Touch> touches) {
  std::lock_guard lock(model_->mutex);
  auto event = make_gesture_event(phase, std::move(touches));
  event->location = model_->pointer;
  inject(*model_, std::move(event));
}

void Desktop::swipe(std::size_t fingers, double travel, std::size_t steps, double device_width,
                    std::chrono::milliseconds interval) {
  std::int64_t first = 0;
  {
    std::lock_guard lock(model_->mutex);
    InputState& in = input_state(*model_);
    // Reserves a block of identities so that two swipes do not share one. If the next is 7, three
    // fingers take 7, 8 and 9 and the next swipe starts at 10. The lock ends with this block
    // because gesture takes it for each event.
    first = in.next_touch_identity;
    in.next_touch_identity += static_cast<std::int64_t>(fingers);
  }
  // Fingers side by side, moving together; every event carries fresh identity objects that
  // are equal for the same finger.
  const double start = 0.5 - travel / 2;
  const auto touches = [&](double x, appkit::TouchPhase phase) {
    std::vector<appkit::Touch> out;
    for (std::size_t i = 0; i < fingers; ++i) {
      appkit::Touch& t = out.emplace_back();
      t.identity = cf::Value::integer(first + static_cast<std::int64_t>(i));
      // Fingers share x and are spaced 0.1 apart in y, so three sit at 0.3, 0.4 and 0.5.
      t.normalized_position = {x, 0.3 + 0.1 * static_cast<double>(i)};
      t.device_size = {device_width, device_width * 0.6};
      t.phase = phase;
    }
    return out;
  };
  // The fingers keep real time, not the desktop's clock: the program takes each event as it comes.
  // Each event is due a whole number of intervals after the first, so that a late one on a busy
  // machine does not slow the whole swipe down.
  const auto began = std::chrono::steady_clock::now();
  std::int64_t due = 0;
  // With an interval of 10 ms the third pause ends 30 ms after the start, even if the second ran
  // late. A zero interval sends the events back to back.
  const auto pause = [interval, began, &due] {
    if (interval > std::chrono::milliseconds::zero()) std::this_thread::sleep_until(began + interval * ++due);
  };
  gesture(appkit::event_phase_began, touches(start, appkit::touch_phase_began));
  // With travel 0.4 and 4 steps the fingers pass 0.4, 0.5, 0.6 and 0.7, and the end event repeats
  // the last position. Zero steps skips the loop, and with it the division, leaving just the begin
  // and end events.
  for (std::size_t k = 1; k <= steps; ++k) {
    pause();
    gesture(appkit::event_phase_changed,
            touches(start + travel * static_cast<double>(k) / static_cast<double>(steps), appkit::touch_phase_moved));
  }
  pause();
  gesture(appkit::event_phase_ended, touches(start + travel, appkit::touch_phase_ended));
}

void Desktop::disable_event_taps(TapDisableReason reason) {
  std::lock_guard lock(model_->mutex);
  disable_taps(*model_, reason);
}

void Desktop::mouse_up_past_taps(MouseButton button, cg::Point point, cg::EventFlags flags, TapDisableReason reason) {
  // Under one lock, so that no callback turns its tap back on between the two.
  std::lock_guard lock(model_->mutex);
  // Disabling first means the release finds no enabled tap and is logged as bypassed. inject still
  // clears the button's bit, so event_source_button_state reports it as up although no callback
  // saw the release.
  disable_taps(*model_, reason);
  inject(*model_, pointer_event(button == MouseButton::Left ? cg::EventType::LeftMouseUp : cg::EventType::RightMouseUp,
                                point, flags));
}

void Desktop::invalidate_event_taps() {
  std::lock_guard lock(model_->mutex);
  // invalidate_port leaves the tap list itself unchanged, so walking it here is sound. Dead
  // entries go at the next sweep.
  for (const auto& weak : input_state(*model_).taps)
    if (auto port = weak.lock()) invalidate_port(*model_, *port);
}

// Returns a copy, oldest first, made under the lock because run loop threads may be adding to the
// log.
std::vector<InputRecord> Desktop::input_log() const {
  std::lock_guard lock(model_->mutex);
  const InputState& in = input_state(*model_);
  return {in.log.begin(), in.log.end()};
}

// Inputs still waiting for a tap are kept, and are logged after this when they settle.
void Desktop::clear_input_log() {
  std::lock_guard lock(model_->mutex);
  input_state(*model_).log.clear();
}

}  // namespace sim
}  // namespace drovik::macos
