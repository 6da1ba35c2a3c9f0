#pragma once
// CoreGraphics: geometry, displays, the window list, the pointer.

#include <cstdint>
#include <span>

#include "macos/corefoundation.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::macos::cg {

// CGFloat geometry, global display coordinates with the origin at the top left of the main
// display and y growing downwards.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
  double min_x() const { return origin.x; }
  double min_y() const { return origin.y; }
  double max_x() const { return origin.x + size.width; }
  double max_y() const { return origin.y + size.height; }
  // CGRectContainsPoint: the minimum edges are inside, the maximum edges outside.
  bool contains(Point p) const { return p.x >= min_x() && p.x < max_x() && p.y >= min_y() && p.y < max_y(); }
};

void debug_fmt(util::DebugWriter& w, const Point& p);
void debug_fmt(util::DebugWriter& w, const Size& s);
void debug_fmt(util::DebugWriter& w, const Rect& r);

// CGError.
using Error = std::int32_t;
inline constexpr Error error_success = 0;
inline constexpr Error error_failure = 1000;
inline constexpr Error error_illegal_argument = 1001;
inline constexpr Error error_invalid_connection = 1002;
inline constexpr Error error_cannot_complete = 1004;
inline constexpr Error error_none_available = 1011;

using DirectDisplayId = std::uint32_t;
using WindowId = std::uint32_t;

// CGGetActiveDisplayList: writes up to displays.size() ids, main display first, and sets
// `count` to the number written; with an empty span `count` is the number of active displays.
Error get_active_display_list(std::span<DirectDisplayId> displays, std::uint32_t& count);
// CGMainDisplayID.
DirectDisplayId main_display_id();
// CGDisplayBounds: the display's frame; an empty rectangle at (0, 0) for an unknown display.
Rect display_bounds(DirectDisplayId display);
// CGDisplayCreateUUIDFromDisplayID: null for an unknown display.
cf::Uuid display_create_uuid_from_display_id(DirectDisplayId display);
// CGDisplayGetDisplayIDFromUUID: 0 when no display has that UUID.
DirectDisplayId display_get_display_id_from_uuid(const cf::Uuid& uuid);

// CGDisplayChangeSummaryFlags: what a display reconfiguration callback reports.
using DisplayChangeSummaryFlags = std::uint32_t;
inline constexpr DisplayChangeSummaryFlags display_begin_configuration_flag = 0x1;
inline constexpr DisplayChangeSummaryFlags display_moved_flag = 0x2;
inline constexpr DisplayChangeSummaryFlags display_set_main_flag = 0x4;
inline constexpr DisplayChangeSummaryFlags display_set_mode_flag = 0x8;
inline constexpr DisplayChangeSummaryFlags display_add_flag = 0x10;
inline constexpr DisplayChangeSummaryFlags display_remove_flag = 0x20;
inline constexpr DisplayChangeSummaryFlags display_desktop_shape_changed_flag = 0x1000;
// CGDisplayReconfigurationCallBack: runs on the main run loop, once before a change (the begin
// flag alone) and once after it.
using DisplayReconfigurationCallback = void (*)(DirectDisplayId display, DisplayChangeSummaryFlags flags,
                                                void* user_info);
// CGDisplayRegisterReconfigurationCallback, CGDisplayRemoveReconfigurationCallback: a pair is
// removed by the same function and user data; callbacks already queued for it are dropped.
Error display_register_reconfiguration_callback(DisplayReconfigurationCallback callback, void* user_info);
Error display_remove_reconfiguration_callback(DisplayReconfigurationCallback callback, void* user_info);

// CGWarpMouseCursorPosition: moves the pointer without generating events.
Error warp_mouse_cursor_position(Point point);
// CGAssociateMouseAndMouseCursorPosition.
Error associate_mouse_and_mouse_cursor_position(bool connected);
// CGSetLocalEventsSuppressionInterval.
Error set_local_events_suppression_interval(double seconds);

// CGWindowListCopyWindowInfo options.
using WindowListOption = std::uint32_t;
inline constexpr WindowListOption window_list_option_all = 0;
inline constexpr WindowListOption window_list_option_on_screen_only = 1 << 0;
inline constexpr WindowListOption window_list_exclude_desktop_elements = 1 << 4;
inline constexpr WindowId null_window_id = 0;

// Keys of the window dictionaries.
inline constexpr std::string_view window_number_key = "kCGWindowNumber";
inline constexpr std::string_view window_owner_pid_key = "kCGWindowOwnerPID";
inline constexpr std::string_view window_layer_key = "kCGWindowLayer";
inline constexpr std::string_view window_bounds_key = "kCGWindowBounds";
inline constexpr std::string_view window_name_key = "kCGWindowName";

// CGWindowListCopyWindowInfo: an array of one dictionary per window, front to back; with
// on-screen-only, the windows shown now (ordered in, not minimised, on a current space); null
// when the window server cannot answer. Only listings relative to no window (null_window_id)
// are modelled.
cf::Value window_list_copy_window_info(WindowListOption options, WindowId relative_to_window);

}  // namespace drovik::macos::cg
