#pragma once
// The private window-server framework (SkyLight): connections, spaces, menu bars, window
// queries and iterators, ordering, brightness, the cursor, front-process switching and event
// records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "macos/carbon.h"
#include "macos/coregraphics.h"
#include "macos/corefoundation.h"

namespace drovik::macos::skylight {

using ConnectionId = std::int32_t;
using SpaceId = std::uint64_t;
using cg::WindowId;

// SLSMainConnectionID: the program's own connection.
ConnectionId main_connection_id();
// SLSGetSpaceManagementMode: 1 when every display has its own spaces.
std::int32_t get_space_management_mode(ConnectionId cid);
// SLSGetConnectionIDForPSN: the connection that owns the process's windows.
cg::Error get_connection_id_for_psn(ConnectionId cid, const carbon::ProcessSerialNumber& psn, ConnectionId& owner);

// SLSCopyManagedDisplaySpaces: one dictionary per display, in display order:
//   "Display Identifier": "Main" or the display's UUID text,
//   "Current Space": {"id64": ..., "type": ...},
//   "Spaces": [{"id64": space id, "ManagedSpaceID": space id, "type": 0 user, 4 full screen}, ...].
// Null when the window server cannot answer.
cf::Value copy_managed_display_spaces(ConnectionId cid);
// SLSCopyActiveMenuBarDisplayIdentifier: the UUID text of the display with the active menu bar.
std::optional<std::string> copy_active_menu_bar_display_identifier(ConnectionId cid);
// SLSManagedDisplayGetCurrentSpace: 0 for an unknown display identifier.
SpaceId managed_display_get_current_space(ConnectionId cid, std::string_view display_identifier);
// Space types of SLSSpaceGetType.
inline constexpr std::int32_t space_type_user = 0;
inline constexpr std::int32_t space_type_full_screen = 4;
// SLSSpaceGetType: the type of a space; 0 for an unknown space.
std::int32_t space_get_type(ConnectionId cid, SpaceId space);
// SLSRegisterConnectionNotifyProc: from now on `proc` runs on the main run loop with the code,
// the payload (native byte order; null when empty), its length and `context` whenever the window
// server posts notification `type` to the connection. The window server offers no call that
// removes a registration: it lasts as long as the connection, so `context` must too.
using ConnectionNotifyProc = void (*)(std::uint32_t type, const void* data, std::size_t length, void* context);
cg::Error register_connection_notify_proc(ConnectionId cid, ConnectionNotifyProc proc, std::uint32_t type,
                                          void* context);

// SLSGetDisplayMenubarHeight.
cg::Error get_display_menubar_height(cg::DirectDisplayId display, std::uint32_t& height);

// SLSGetCurrentCursorLocation.
cg::Error get_current_cursor_location(ConnectionId cid, cg::Point& point);
// SLSFindWindowAndOwner: the topmost visible window under `point` when `start` is 0; else the
// nearest such window below `start` (`direction` < 0) or above it (`direction` > 0). Gives the
// window, its owner's connection and the point in window coordinates; a window of 0 when there
// is none.
cg::Error find_window_and_owner(ConnectionId cid, WindowId start, std::int32_t direction, std::int32_t options,
                                cg::Point point, cg::Point& window_point, WindowId& window, ConnectionId& owner);
// SLSCopyAssociatedWindows: the ids (numbers) of the windows attached to `window` (its sheets
// and drawers); null for an unknown window.
cf::Value copy_associated_windows(ConnectionId cid, WindowId window);
// SLSCopyWindowsWithOptionsAndTags: the ids (numbers) of the windows on the spaces of `spaces`
// (an array of space-id numbers), front to back, only those of the connection `owner` unless it
// is 0. Null when the window server cannot answer.
cf::Value copy_windows_with_options_and_tags(ConnectionId cid, ConnectionId owner, const cf::Value& spaces,
                                             std::uint32_t options, std::uint64_t& set_tags,
                                             std::uint64_t& clear_tags);

// Window queries and their iterators.
struct WindowQueryObject;
using WindowQuery = cf::Ref<const WindowQueryObject>;
struct WindowIteratorObject;
using WindowIterator = cf::Ref<WindowIteratorObject>;

// SLSWindowQueryWindows: a query over the windows in `windows` (an array of window-id numbers;
// the first `count` are used).
WindowQuery window_query_windows(ConnectionId cid, const cf::Value& windows, std::int32_t count);
// SLSWindowQueryResultCopyWindows: an iterator positioned before the first window found.
WindowIterator window_query_result_copy_windows(const WindowQuery& query);
// SLSWindowIteratorAdvance: moves to the next window; false after the last.
bool window_iterator_advance(const WindowIterator& iterator);
// The current window's tags, attributes, parent window (0 for none) and id.
std::uint64_t window_iterator_get_tags(const WindowIterator& iterator);
std::uint64_t window_iterator_get_attributes(const WindowIterator& iterator);
WindowId window_iterator_get_parent_id(const WindowIterator& iterator);
WindowId window_iterator_get_window_id(const WindowIterator& iterator);
// SLSWindowIteratorGetCornerRadii: an array of numbers, the current window's corner radii.
using WindowIteratorGetCornerRadii = cf::Value (*)(const WindowIterator& iterator);
// Looks SLSWindowIteratorGetCornerRadii up by name at run time; null on systems without it.
WindowIteratorGetCornerRadii lookup_window_iterator_get_corner_radii();

// SLSWindowIsOrderedIn.
cg::Error window_is_ordered_in(ConnectionId cid, WindowId window, bool& ordered_in);
// SLSSetWindowListBrightness: sets each window's brightness to the matching value.
cg::Error set_window_list_brightness(ConnectionId cid, std::span<const WindowId> windows,
                                     std::span<const float> brightness, std::int32_t count);

// _SLPSGetFrontProcess.
cg::Error get_front_process(carbon::ProcessSerialNumber& psn);
// _SLPSSetFrontProcessWithOptions: makes the process frontmost with `window` as its key window
// (0: the process's own choice).
inline constexpr std::uint32_t set_front_options_user_generated = 0x200;
cg::Error set_front_process_with_options(const carbon::ProcessSerialNumber& psn, WindowId window,
                                         std::uint32_t options);
// SLPSPostEventRecordTo: posts a 248-byte synthetic event record to a process.
using EventRecord = std::array<std::uint8_t, 0xf8>;
cg::Error post_event_record_to(const carbon::ProcessSerialNumber& psn, const EventRecord& record);

}  // namespace drovik::macos::skylight
