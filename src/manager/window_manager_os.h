#pragma once
// The macOS implementation of the window-manager interface: the window server as a whole,
// through the program's main connection.

#include <future>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "events/sender.h"
#include "manager/app/observer.h"
#include "manager/window_manager.h"

namespace drovik::manager {

class WindowManagerOS final : public WindowManagerApi {
 public:
  // Bounds the system-wide Accessibility messaging time-out, takes the main connection and
  // starts the window resolver. Fails when the time-out cannot be set.
  static Result<std::unique_ptr<WindowManagerOS>> create(events::EventSender events);

  Result<std::unique_ptr<app::ApplicationApi>> new_application(const process::ProcessApi& process) const override;
  std::vector<WindowId> get_associated_windows(WindowId window) const override;
  std::vector<std::pair<display::Display, std::vector<SpaceId>>> present_displays() const override;
  Result<DisplayId> active_display_id() const override;
  Result<SpaceId> active_display_space(DisplayId display) const override;
  bool is_fullscreen_space(DisplayId display) const override;
  void warp_mouse(IVec2 point) const override;
  // The unresolved ids are the window-server ids that no described window has, whatever the
  // counts: equal counts with one differing id still leave that id to the scan.
  Result<ApplicationWindows> find_existing_application_windows(const app::ApplicationApi& application,
                                                               std::span<const SpaceId> spaces,
                                                               const config::Config& config) const override;
  Result<WindowId> find_window_at_point(macos::cg::Point point) const override;
  Result<std::vector<WindowId>> windows_in_workspace(SpaceId space) const override;
  bool window_is_unordered(WindowId window) const override;
  Result<void> quit() const override;
  Result<std::unique_ptr<ConfigWatcher>> setup_config_watcher(const std::filesystem::path& path) const override;
  std::optional<macos::cg::Point> cursor_position() const override;
  bool mouse_button_down() const override;
  void dim_windows(std::span<const WindowId> windows, float level) const override;
  // Empty when the window server cannot answer.
  std::vector<WindowId> windows_on_screen() const override;

  ConnectionId connection() const { return connection_; }
  // Ready once the window resolver has ended, which it does after this object and every
  // application it made are gone; see app::WindowResolver::finished.
  const std::shared_future<void>& resolver_finished() const { return resolver_finished_; }

 private:
  WindowManagerOS(events::EventSender events, app::ResolverSender resolver, std::shared_future<void> resolver_finished,
                  ConnectionId connection)
      : events_(std::move(events)), resolver_(std::move(resolver)), resolver_finished_(std::move(resolver_finished)),
        connection_(connection) {}

  events::EventSender events_;
  // The window resolver's queue; every application's observer gets a clone.
  app::ResolverSender resolver_;
  std::shared_future<void> resolver_finished_;
  ConnectionId connection_;
};

// The windows of `spaces` as the window manager sees them (ordinary windows, and the children
// that behave as ones), of every owner or only of `owner`, front to back. InvalidInput when the
// window server gives no list, NotFound when it lists none.
Result<std::vector<WindowId>> space_window_list_for_connection(ConnectionId connection,
                                                               std::span<const SpaceId> spaces,
                                                               std::optional<ConnectionId> owner);

// Asks for the Accessibility permission, with the OS's prompt; true when the process has it.
bool request_ax_privilege();

}  // namespace drovik::manager
