#pragma once
// What the simulated desktop tells the program about its changes: window-server connection
// notifications, display reconfiguration callbacks, Carbon process events and the workspace,
// distributed and default notification centres. Each change queues one delivery per
// registration on the main run loop; a registration removed before its delivery runs gets
// nothing. Every function here expects the model's lock held.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "macos/appkit.h"
#include "macos/carbon.h"
#include "macos/coregraphics.h"
#include "macos/skylight.h"

namespace drovik::macos {

namespace carbon {

struct EventHandlerObject {
  EventHandlerProcPtr proc = nullptr;
  std::vector<EventTypeSpec> types;
  void* user_data = nullptr;
};

struct EventObject {
  OSType event_class = 0;
  std::uint32_t kind = 0;
  ProcessSerialNumber psn;
};

}  // namespace carbon

namespace sim {

struct Model;
struct ProcessModel;

// Window-server notification codes the desktop posts.
inline constexpr std::uint32_t kSpaceWindowDestroyed = 1326;
inline constexpr std::uint32_t kSpaceCreated = 1327;
inline constexpr std::uint32_t kSpaceDestroyed = 1328;
inline constexpr std::uint32_t kSpaceCurrentChanged = 1329;

struct ConnectionNotifyRegistration {
  skylight::ConnectionNotifyProc proc = nullptr;
  std::uint32_t type = 0;
  void* context = nullptr;
};

struct DisplayCallbackRegistration {
  cg::DisplayReconfigurationCallback callback = nullptr;
  void* user_info = nullptr;
  std::uint64_t id = 0;
};

struct CentreRegistration {
  appkit::NotificationCenter::Kind centre = appkit::NotificationCenter::Kind::Default;
  appkit::NotificationObserver* observer = nullptr;
  std::string selector;
  std::string name;
  std::uint64_t id = 0;
};

struct NotificationState {
  // Never removed: the window server keeps them for the life of the connection.
  std::vector<ConnectionNotifyRegistration> connection;
  std::vector<DisplayCallbackRegistration> displays;
  std::vector<std::unique_ptr<carbon::EventHandlerObject>> handlers;
  std::vector<CentreRegistration> centres;
  std::uint64_t next_id = 1;
};

// The model's notification state, made on first use.
NotificationState& notification_state(Model& m);

// A raw window-server notification to the program's connection.
void post_connection_notification(Model& m, std::uint32_t code, std::vector<std::uint8_t> payload);
// 1327, 1328 or 1329 about a space.
void post_space_notification(Model& m, std::uint32_t code, skylight::SpaceId space);
// 1329 about the space a display now shows, then the workspace's active-space notification.
void post_current_space_change(Model& m, skylight::SpaceId space);
// 1326: the window left the space (closed, moved, full screen, its space or application gone).
void post_window_left_space(Model& m, skylight::SpaceId space, cg::WindowId window);
// One display reconfiguration callback with exactly these flags.
void post_display_change(Model& m, cg::DirectDisplayId display, cg::DisplayChangeSummaryFlags flags);
// The begin-configuration callback, then one with `flags`.
void post_display_reconfiguration(Model& m, cg::DirectDisplayId display, cg::DisplayChangeSummaryFlags flags);
// A Carbon application event (launched, terminated, front switched) about `psn`.
void post_process_event(Model& m, std::uint32_t kind, const carbon::ProcessSerialNumber& psn);
// A notification of one centre; `application` (may be null) goes in its user information.
void post_centre_notification(Model& m, appkit::NotificationCenter::Kind centre, std::string_view name,
                              std::string_view object, const ProcessModel* application);
// The workspace's active-display notification, as the menu bar moved to another display.
void post_active_display_change(Model& m);
// After the front process changed from `before`: the deactivation of the old one, the
// activation of the new one and the front-switch process event.
void post_front_change(Model& m, const carbon::ProcessSerialNumber& before);

}  // namespace sim
}  // namespace drovik::macos
