/*
 * Answers the world's questions about displays, spaces, windows and the pointer through one
 * window-server connection taken in create and kept for the object's life. Display queries are
 * handed to the display functions, while window queries go to the window server directly and have
 * their answers filtered here. Finding an application's windows joins two sources: the window
 * server's list for the spaces and the application's own Accessibility list, with the ids missing
 * from the latter returned for a later scan. create must bound the Accessibility time-out before
 * it starts the resolver, whose queue and the event sender are then passed on to each application
 * made here.
 */
#include "manager/window_manager_os.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "macos/accessibility.h"
#include "macos/cg_event.h"
#include "macos/coregraphics.h"
#include "macos/skylight.h"
#include "manager/app/application_os.h"
#include "manager/app/messaging_timeout.h"
#include "manager/app/resolver.h"
#include "manager/display/displays.h"
#include "manager/os_util/ax.h"
#include "util/channel.h"
#include "util/debug.h"

namespace drovik::manager {

namespace cf = macos::cf;
namespace cg = macos::cg;
namespace skylight = macos::skylight;

namespace {

constexpr log::Target kWindowManagerOsLog{"drovik::manager"};
constexpr std::string_view kSelf = "<drovik::manager::WindowManagerOS as drovik::manager::WindowManagerApi>";

// Connection ids come from the window server as 32-bit values.
skylight::ConnectionId os_connection(ConnectionId id) {
  // Clamping keeps an id outside the narrower type at that type's limit. A plain cast would wrap
  // it, and the wrapped number could be that of another connection.
  return static_cast<skylight::ConnectionId>(std::clamp<ConnectionId>(
      id, std::numeric_limits<skylight::ConnectionId>::min(), std::numeric_limits<skylight::ConnectionId>::max()));
}

Error os_error(std::string_view operation, std::int32_t code) {
  return Error::generic(fmt::format("{}::{}: MacOS Error Code: {}", kSelf, operation, code));
}

// Which windows the window manager takes from a space listing.
bool is_listed(std::uint64_t tags, std::uint64_t attributes, WindowId parent) {
  // Bit 0 is enough alone, while bit 1 counts only together with bit 31: tags 0x80000002 pass and
  // tags 0x2 do not.
  const bool shown = (tags & 0x1) != 0 || ((tags & 0x2) != 0 && (tags & 0x80000000) != 0);
  // A window without a parent needs either attribute bit 1 or tag bit 58.
  const bool top_level = parent == 0 && ((attributes & 0x2) != 0 || (tags & 0x0400000000000000) != 0);
  // One of the tag bits 56, 57 and 60 is enough, since the mask is compared with zero. The parent
  // is not looked at here: tags 0x0100000000000001 with attributes 0 and parent 42 are listed, but
  // with attributes 2 the same window is neither top-level nor child and is dropped.
  const bool child_window = (tags & 0x1300000000000000) != 0 && (attributes == 0 || attributes == 1);
  return shown && (top_level || child_window);
}

}  // namespace

// ---- applications and the window resolver

Result<std::unique_ptr<app::ApplicationApi>> WindowManagerOS::new_application(const process::ProcessApi& process) const {
  // The event sender and the resolver's queue are handed over so that the application's observer
  // can report to both. The connection is this program's own, not that of the process.
  Result<std::unique_ptr<app::ApplicationOS>> application =
      app::ApplicationOS::create(process, events_, resolver_, connection_);
  if (!application) return fail(std::move(application.error()));
  return std::unique_ptr<app::ApplicationApi>(std::move(*application));
}

Result<std::unique_ptr<WindowManagerOS>> WindowManagerOS::create(events::EventSender events) {
  // This comes first so that a failure returns before the resolver has been started and nothing
  // has to be stopped again.
  if (Result<void> bounded = app::bound_ax_messaging_timeout(); !bounded) return fail(std::move(bounded.error()));
  const ConnectionId connection = skylight::main_connection_id();
  DROVIK_DEBUG(kWindowManagerOsLog, "My connection id: {}", connection);
  // The sending end stays with this object and the receiving end moves into the resolver, which
  // runs on until the senders are gone.
  auto [resolver, queue] = util::channel<app::PendingNotification>();
  // The event sender is copied here because the next statement moves it into the new object;
  // swapping the two would hand the resolver a moved-from sender.
  const app::WindowResolver thread = app::WindowResolver::create(std::move(queue), events);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<WindowManagerOS>(
      new WindowManagerOS(std::move(events), std::move(resolver), thread.finished(), connection));
}

// ---- displays

std::vector<std::pair<display::Display, std::vector<SpaceId>>> WindowManagerOS::present_displays() const {
  return display::present_displays(os_connection(connection_));
}

Result<DisplayId> WindowManagerOS::active_display_id() const {
  return display::active_display_id(os_connection(connection_));
}

Result<SpaceId> WindowManagerOS::active_display_space(DisplayId display) const {
  return display::active_display_space(os_connection(connection_), display);
}

bool WindowManagerOS::is_fullscreen_space(DisplayId display) const {
  return display::is_fullscreen_space(os_connection(connection_), display);
}

// ---- windows

std::vector<WindowId> WindowManagerOS::get_associated_windows(WindowId window) const {
  std::vector<WindowId> out;
  const cf::Value list = skylight::copy_associated_windows(os_connection(connection_), static_cast<cg::WindowId>(window));
  // An answer that is not an array, a null one included, leaves the result empty, and items that
  // do not fit a 32-bit integer are skipped.
  if (const cf::Array* items = list.as_array())
    for (const cf::Value& item : *items)
      if (std::optional<std::int32_t> id = item.as_int32()) out.push_back(*id);
  DROVIK_TRACE(kWindowManagerOsLog, "get_associated_windows: {}", util::debug_string(out));
  return out;
}

// Works in two stages: the window server first lists the windows of the spaces, then a query over
// that list supplies the tags, attributes and parent that is_listed judges. Success can therefore
// carry an empty vector, when windows were listed but none passed the filter.
Result<std::vector<WindowId>> space_window_list_for_connection(ConnectionId connection,
                                                               std::span<const SpaceId> spaces,
                                                               std::optional<ConnectionId> owner) {
  static constexpr std::string_view kPath = "drovik::manager::window_iterator_for_connection";
  std::vector<cf::Value> ids;
  // Space ids are unsigned but Core Foundation integers are signed, so an id above 2^63 - 1 is
  // left out instead of turning into a negative number.
  for (const SpaceId space : spaces)
    if (space <= static_cast<SpaceId>(std::numeric_limits<std::int64_t>::max()))
      ids.push_back(cf::Value::integer(static_cast<std::int64_t>(space)));
  Result<cf::Value> space_array = util::create_array(std::move(ids));
  if (!space_array) return fail(std::move(space_array.error()));

  const skylight::ConnectionId cid = os_connection(connection);
  // No tag bit is named in either mask; the choice by tags is made by is_listed below.
  std::uint64_t set_tags = 0;
  std::uint64_t clear_tags = 0;
  // Owner 0 stands for no particular owner, which is how windows_in_workspace gets the windows of
  // all applications.
  const cf::Value windows = skylight::copy_windows_with_options_and_tags(cid, owner ? os_connection(*owner) : 0,
                                                                         *space_array, 7, set_tags, clear_tags);
  const cf::Array* window_list = windows.as_array();
  // No list and an empty list are different errors, so a caller can tell a refused question from a
  // space without windows.
  if (window_list == nullptr)
    return fail(Error::invalid_input(fmt::format("{}: nullptr returned from SLSCopyWindowsWithOptionsAndTags.", kPath)));
  if (window_list->empty()) return fail(Error::not_found(fmt::format("{}: zero windows returned", kPath)));

  std::vector<WindowId> out;
  const skylight::WindowQuery query =
      skylight::window_query_windows(cid, windows, static_cast<std::int32_t>(window_list->size()));
  const skylight::WindowIterator iterator = skylight::window_query_result_copy_windows(query);
  // The iterator is advanced before the first read as well, so the getters below run only when it
  // stands on a window.
  while (skylight::window_iterator_advance(iterator)) {
    const std::uint64_t tags = skylight::window_iterator_get_tags(iterator);
    const std::uint64_t attributes = skylight::window_iterator_get_attributes(iterator);
    const auto parent = static_cast<WindowId>(skylight::window_iterator_get_parent_id(iterator));
    const auto id = static_cast<WindowId>(skylight::window_iterator_get_window_id(iterator));
    DROVIK_TRACE(kWindowManagerOsLog, "id: {} parent: {} tags: 0x{:x} attributes: 0x{:x}", id, parent, tags, attributes);
    if (is_listed(tags, attributes, parent)) out.push_back(id);
  }
  return out;
}

Result<std::vector<WindowId>> WindowManagerOS::windows_in_workspace(SpaceId space) const {
  // The span covers the parameter itself, which lives until the call returns. A space without
  // windows comes back as NotFound, not as an empty vector, and listed_space passes over it like
  // any other failure.
  return space_window_list_for_connection(connection_, std::span(&space, 1), std::nullopt);
}

Result<ApplicationWindows> WindowManagerOS::find_existing_application_windows(const app::ApplicationApi& application,
                                                                              std::span<const SpaceId> spaces,
                                                                              const config::Config& config) const {
  // Checked before the window server is asked, which would otherwise be given an empty space
  // array.
  if (spaces.empty())
    return fail(Error::not_found(fmt::format("{}: no spaces returned", "drovik::manager::existing_application_window_list")));
  Result<std::vector<WindowId>> server_ids = space_window_list_for_connection(connection_, spaces, application.connection());
  if (!server_ids) return fail(std::move(server_ids.error()));
  const std::string app = fmt::format("app (pid {})", application.pid());
  // Reached when the window server listed windows but the filter dropped them all, hence
  // InvalidInput; an application with no windows at all has already returned NotFound above.
  if (server_ids->empty()) return fail(Error::invalid_input(fmt::format("No windows found for {}", app)));
  DROVIK_DEBUG(kWindowManagerOsLog, "{} has global windows: {}", app, util::debug_string(*server_ids));

  std::vector<windows::Window> described = application.window_list(config);
  // Equal counts are not equal lists: a minimised window (only in the Accessibility list) and
  // one on another space (only in the server's) would hide each other.
  std::vector<WindowId> unresolved;
  // With server ids 10, 11, 12 and described windows 10, 12, 13 only 11 is unresolved. Window 13
  // is still returned among the described ones, because the comparison runs in one direction. The
  // order of the server's list is kept.
  for (const WindowId id : *server_ids) {
    const bool known = std::any_of(described.begin(), described.end(),
                                   [&](const windows::Window& w) { return w->id() == id; });
    if (!known) unresolved.push_back(id);
  }
  const std::string psn = util::debug_string(application.psn());
  if (unresolved.empty()) DROVIK_DEBUG(kWindowManagerOsLog, "All windows for {} are now resolved", psn);
  else DROVIK_DEBUG(kWindowManagerOsLog, "{} has {} windows that are not yet resolved", psn, unresolved.size());
  return ApplicationWindows{std::move(described), std::move(unresolved)};
}

Result<WindowId> WindowManagerOS::find_window_at_point(cg::Point point) const {
  const skylight::ConnectionId cid = os_connection(connection_);
  cg::Point window_point;
  cg::WindowId window = 0;
  skylight::ConnectionId owner = 0;
  // The call fills window and owner, and a second search starting from that window overwrites
  // both. The second result is taken whoever owns it, so with two overlays stacked the lower
  // overlay's id is returned.
  cg::Error status = skylight::find_window_and_owner(cid, 0, 1, 0, point, window_point, window, owner);
  // A window of this program (an overlay): the one below it, once.
  if (status == cg::error_success && window != 0 && owner == cid)
    status = skylight::find_window_and_owner(cid, window, -1, 0, point, window_point, window, owner);
  // Covers whichever search ran last: when the second one fails, the overlay found by the first is
  // not returned in its place.
  if (status != cg::error_success) return fail(os_error("find_window_at_point", status));
  if (window == 0) {
    DROVIK_DEBUG(kWindowManagerOsLog, "could not find a window at {}", util::debug_string(point));
    return fail(Error::invalid_window());
  }
  return static_cast<WindowId>(window);
}

bool WindowManagerOS::window_is_unordered(WindowId window) const {
  // Starts as true so that an answer that never arrives cannot read as unordered. The call stands
  // left of the && because ordered_in may be read only after it has been written.
  bool ordered_in = true;
  return skylight::window_is_ordered_in(os_connection(connection_), static_cast<cg::WindowId>(window), ordered_in) ==
             cg::error_success &&
         !ordered_in;
}

void WindowManagerOS::dim_windows(std::span<const WindowId> windows, float level) const {
  std::vector<cg::WindowId> ids;
  for (const WindowId id : windows) ids.push_back(static_cast<cg::WindowId>(id));
  // The window server takes one level per window, matched by position: three ids at 0.5 need the
  // list 0.5, 0.5, 0.5.
  const std::vector<float> levels(ids.size(), level);
  const cg::Error status = skylight::set_window_list_brightness(os_connection(connection_), ids, levels,
                                                                static_cast<std::int32_t>(ids.size()));
  if (status != cg::error_success) DROVIK_DEBUG(kWindowManagerOsLog, "{}", os_error("dim_windows", status));
}

std::vector<WindowId> WindowManagerOS::windows_on_screen() const {
  std::vector<WindowId> out;
  const cf::Value list = cg::window_list_copy_window_info(
      cg::window_list_option_on_screen_only | cg::window_list_exclude_desktop_elements, cg::null_window_id);
  if (const cf::Array* items = list.as_array()) {
    for (const cf::Value& item : *items) {
      const cf::Value* number = item.find(cg::window_number_key);
      // An entry without a window number, or with one that does not fit 32 bits, is skipped and
      // the rest are kept.
      if (std::optional<std::int32_t> id = number ? number->as_int32() : std::nullopt) out.push_back(*id);
    }
  }
  return out;
}

// ---- pointer

void WindowManagerOS::warp_mouse(IVec2 point) const {
  // Quartz holds back local mouse input for a moment after a warp unless the suppression interval
  // is zero, so the interval is set before the warp. Reassociating afterwards lets the hand move
  // the pointer on from the new place at once. The three results are dropped because the interface
  // has no way to report them.
  DROVIK_DEBUG(kWindowManagerOsLog, "warp_mouse: {}", util::debug_string(point));
  (void)cg::set_local_events_suppression_interval(0.0);
  (void)cg::warp_mouse_cursor_position(cg::Point{static_cast<double>(point.x), static_cast<double>(point.y)});
  (void)cg::associate_mouse_and_mouse_cursor_position(true);
}

std::optional<cg::Point> WindowManagerOS::cursor_position() const {
  cg::Point point;
  if (skylight::get_current_cursor_location(os_connection(connection_), point) != cg::error_success) return std::nullopt;
  return point;
}

bool WindowManagerOS::mouse_button_down() const {
  // The combined state covers all event sources of the login session, so a button pressed by
  // software counts as well as one on the mouse.
  constexpr auto kState = cg::EventSourceStateId::CombinedSessionState;
  return cg::event_source_button_state(kState, cg::MouseButton::Left) ||
         cg::event_source_button_state(kState, cg::MouseButton::Right);
}

// ---- the program

Result<void> WindowManagerOS::quit() const { return events_.send(events::Event::Exit{}); }

Result<std::unique_ptr<ConfigWatcher>> WindowManagerOS::setup_config_watcher(const std::filesystem::path& path) const {
  // The namespace must be written out, or the name would find this member function instead of the
  // free one.
  return manager::setup_config_watcher(events_, path);
}

// The prompt is shown asynchronously and does not change the answer: the call returns false even
// if the user then agrees.
bool request_ax_privilege() { return macos::ax::is_process_trusted_with_options(true); }

}  // namespace drovik::manager
