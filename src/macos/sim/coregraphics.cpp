/*
 * Answers display, pointer and window-list calls from the simulation model instead of a window
 * server. Each call takes the model's lock for its whole reading or change, so its answer is one
 * consistent state. Most first ask the model for a planned fault and then return an error code, a
 * null handle or 0 without doing the work. The pointer setters share one helper that also logs the
 * call.
 */
#include "macos/coregraphics.h"

#include <fmt/format.h>

#include "macos/sim/model.h"
#include "util/debug.h"

namespace drovik::macos::cg {

using sim::Call;

void debug_fmt(util::DebugWriter& w, const Point& p) { w.debug_struct("Point").field("x", p.x).field("y", p.y).finish(); }

void debug_fmt(util::DebugWriter& w, const Size& s) {
  w.debug_struct("Size").field("width", s.width).field("height", s.height).finish();
}

void debug_fmt(util::DebugWriter& w, const Rect& r) {
  w.debug_struct("Rect").field("origin", r.origin).field("size", r.size).finish();
}

Error get_active_display_list(std::span<DirectDisplayId> displays, std::uint32_t& count) {
  sim::Locked l;
  // Cleared before the fault check, so a failed call reports no displays.
  count = 0;
  if (auto code = l.m.take_fault(Call::GetActiveDisplayList)) return *code;
  // An empty span asks for the number alone, so a caller can size its buffer and call again. With
  // a buffer, `count` is what was written: three displays and room for two give 2.
  if (displays.empty()) {
    count = static_cast<std::uint32_t>(l.m.displays.size());
    return error_success;
  }
  for (const auto& d : l.m.displays) {
    if (count == displays.size()) break;
    displays[count++] = d.id;
  }
  return error_success;
}

DirectDisplayId main_display_id() {
  sim::Locked l;
  // The first display in the model's list is the main one; 0 means there is none.
  return l.m.displays.empty() ? 0 : l.m.displays.front().id;
}

Rect display_bounds(DirectDisplayId display) {
  sim::Locked l;
  const sim::DisplayModel* d = l.m.display(display);
  // An unknown display yields a default Rect and no error, so the caller cannot tell the two apart
  // by a status.
  return d == nullptr ? Rect{} : d->bounds;
}

cf::Uuid display_create_uuid_from_display_id(DirectDisplayId display) {
  sim::Locked l;
  // The display id goes along with the call, so a fault can be tied to one display.
  if (l.m.take_fault(Call::DisplayCreateUuidFromDisplayId, display)) return {};
  const sim::DisplayModel* d = l.m.display(display);
  return d == nullptr ? cf::Uuid() : cf::uuid_create_from_string(d->uuid);
}

DirectDisplayId display_get_display_id_from_uuid(const cf::Uuid& uuid) {
  const std::optional<std::string> text = cf::uuid_create_string(uuid);
  sim::Locked l;
  // Asked before the null check, so a planned fault is used up even by a call with a null UUID.
  if (l.m.take_fault(Call::DisplayGetDisplayIdFromUuid)) return 0;
  if (!text) return 0;
  for (const auto& d : l.m.displays) {
    // The display's own text is parsed and printed again, which brings both sides to the same
    // upper-case form; a lower-case UUID in the model still matches. One that does not parse gives
    // no text and matches nothing.
    const std::optional<std::string> own = cf::uuid_create_string(cf::uuid_create_from_string(d.uuid));
    if (own == text) return d.id;
  }
  return 0;
}

namespace {

// A pointer setting: applied unless faulted, and logged either way.
template <class Apply>
Error pointer_effect(Call call, cf::Value value, std::string detail, Apply apply) {
  // One lock covers the fault check, the change and the log entry, so the log keeps the order in
  // which the changes took effect. On a fault `apply` is not run and the setting keeps its old
  // value.
  sim::Locked l;
  Error status = error_success;
  if (auto code = l.m.take_fault(call)) status = *code;
  else apply(l.m);
  l.m.log(call, 0, {}, std::move(value), status, std::move(detail));
  return status;
}

}  // namespace

Error warp_mouse_cursor_position(Point point) {
  // The position has no value form here, so it is logged as debug text; the other two setters log
  // a value.
  return pointer_effect(Call::WarpMouseCursorPosition, {}, util::debug_string(point),
                        [&](sim::Model& m) { m.pointer = point; });
}

Error associate_mouse_and_mouse_cursor_position(bool connected) {
  return pointer_effect(Call::AssociateMouseAndMouseCursorPosition, cf::Value::boolean(connected), {},
                        [&](sim::Model& m) { m.mouse_associated = connected; });
}

Error set_local_events_suppression_interval(double seconds) {
  return pointer_effect(Call::SetLocalEventsSuppressionInterval, cf::Value::real(seconds), {},
                        [&](sim::Model& m) { m.local_events_suppression_interval = seconds; });
}

cf::Value window_list_copy_window_info(WindowListOption options, WindowId relative_to_window) {
  sim::Locked l;
  // A fault gives a null value, which differs from the empty array returned when no window
  // qualifies.
  if (l.m.take_fault(Call::WindowListCopyWindowInfo)) return {};
  cf::Array list;
  // Relative to a window, only the on-screen windows are listed here; the program asks for all.
  (void)relative_to_window;
  for (WindowId id : l.m.stacking) {
    // Each id in `stacking` must have an entry in `windows`, since `at` throws for a missing one.
    // The list comes out in stacking order.
    const sim::WindowModel& w = l.m.windows.at(id);
    if ((options & window_list_option_on_screen_only) && !l.m.visible(w)) continue;
    cf::Dictionary bounds{{"X", cf::Value::real(w.frame.origin.x)},
                          {"Y", cf::Value::real(w.frame.origin.y)},
                          {"Width", cf::Value::real(w.frame.size.width)},
                          {"Height", cf::Value::real(w.frame.size.height)}};
    list.push_back(cf::Value::dictionary({{std::string(window_number_key), cf::Value::integer(w.id)},
                                          {std::string(window_owner_pid_key), cf::Value::integer(w.pid)},
                                          {std::string(window_layer_key), cf::Value::integer(0)},
                                          {std::string(window_bounds_key), cf::Value::dictionary(std::move(bounds))},
                                          {std::string(window_name_key), cf::Value::string(w.title)}}));
  }
  cf::Value result = cf::Value::array(std::move(list));
  // Runs last, on the finished list, so the model can alter what the caller sees without touching
  // its windows.
  l.m.filter_result(Call::WindowListCopyWindowInfo, result);
  return result;
}

}  // namespace drovik::macos::cg
