#pragma once
// Window-server connection notifications: which spaces appear and go, and which windows leave a
// space. The window server calls back on the main run loop with the handler's address, and
// keeps its registrations for the life of the connection (there is no call that removes one),
// so every handler stays allocated until the process ends; dropping its guard only makes it
// inert.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "errors/errors.h"
#include "events/sender.h"
#include "macos/skylight.h"
#include "sources/guard.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::platform::notify {

// Every notification code the window server is known to post; the display form is the name.
enum class KnownCGSEvent : std::uint32_t {
  All = 0xFFFFFFFF,
  DisplayWillSleep = 102,
  DisplayDidWake = 103,
  WindowUpdated = 723,
  WindowClosed = 804,
  WindowMoved = 806,
  WindowResized = 807,
  WindowReordered = 808,
  WindowLevelChanged = 811,
  WindowUnhidden = 815,
  WindowHidden = 816,
  MissionControlEntered = 1204,
  PackagesStatusBarSpaceChanged = 1308,
  WindowTitleChanged = 1322,
  SpaceWindowCreated = 1325,
  SpaceWindowDestroyed = 1326,
  SpaceCreated = 1327,
  SpaceDestroyed = 1328,
  SpaceCurrentChanged = 1329,
  WindowManagerActivatingClickOrdering = 1333,
  WindowManagerSpaceFrontConnectionChanged = 1334,
  WindowManagerGlobalFrontConnectionChanged = 1335,
  WindowOrderingGroupChanged = 1336,
  SpaceWindowTransactionCommitted = 1338,
  SpaceWindowBatchReassociated = 1339,
  SpaceWindowManagementCapabilitiesChanged = 1340,
  WindowParentChanged = 1341,
  ManagedSpaceMembershipUpdated = 1342,
  WorkspaceWillChange = 1400,
  WorkspaceDidChange = 1401,
  WorkspaceWindowIsViewable = 1402,
  WorkspaceWindowIsNotViewable = 1403,
  WorkspaceWindowDidMove = 1404,
  WorkspacePrefsDidChange = 1405,
  WorkspacesWindowDragDidStart = 1411,
  WorkspacesWindowDragDidEnd = 1412,
  WorkspacesWindowDragWillEnd = 1413,
  WorkspacesShowSpaceForProcess = 1414,
  WorkspacesWindowDidOrderInOnNonCurrentManagedSpacesOnly = 1415,
  WorkspacesWindowDidOrderOutOnNonCurrentManagedSpaces = 1416,
  FrontmostApplicationChanged = 1508,
  TransitionDidFinish = 1700,
};

// Exactly the codes above; none for any other.
std::optional<KnownCGSEvent> known_cgs_event(std::uint32_t code);
std::string_view name(KnownCGSEvent event);
void debug_fmt(util::DebugWriter& w, KnownCGSEvent event);

class NotifyHandler {
 public:
  // Lives in its heap box: the window server keeps its address. Use start().
  NotifyHandler(events::EventSender events, macos::skylight::ConnectionId connection);
  NotifyHandler(const NotifyHandler&) = delete;
  NotifyHandler& operator=(const NotifyHandler&) = delete;

  // Registers the callback for 1327, 1329, 1328 and 1326 on the connection. The first refused
  // registration fails with Generic "drovik::platform::notify::NotifyHandler::start: MacOS
  // Error Code: {}"; the handler is then kept inert, since the codes registered before it still
  // call back. The guard's closure makes the handler inert and keeps it for the same reason.
  static Result<Guard<NotifyHandler>> start(events::EventSender events, macos::skylight::ConnectionId connection);

  // The window server's entry point; `context` is the handler.
  static void callback(std::uint32_t code, const void* data, std::size_t length, void* context);
  // One notification; `payload` is null when the window server gave none.
  void handle(std::uint32_t code, const std::uint8_t* payload, std::size_t length);

  // Releases the sender: later notifications send nothing.
  void release() { events_.reset(); }

 private:
  void send(events::Event event) const;

  std::optional<events::EventSender> events_;
  macos::skylight::ConnectionId connection_;
};

// Handlers kept after their guard was dropped (or their start failed), until the process ends.
std::size_t kept_notify_handlers();

}  // namespace drovik::platform::notify

template <>
struct fmt::formatter<drovik::platform::notify::KnownCGSEvent> : fmt::formatter<std::string_view> {
  auto format(drovik::platform::notify::KnownCGSEvent e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(drovik::platform::notify::name(e), ctx);
  }
};
