#pragma once
// A window manager over a plain description of the desktop, keeping the interface's contract:
// displays with their spaces, the active display and the space each display shows, the window
// server's windows per space with their owners, and the application of each pid. The state is
// shared so the test keeps it after the fake has moved into the world; every operation locks it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "manager/window_manager.h"
#include "support/os_fakes.h"

namespace drovik::test_support {

struct FakeWindowManagerState {
  struct DisplayEntry {
    manager::display::Display display;
    std::vector<manager::SpaceId> spaces;
  };

  std::mutex mutex;
  std::vector<DisplayEntry> displays;
  // None: the active display cannot be read.
  std::optional<manager::DisplayId> active_display;
  // The space each display shows; a display missing here cannot be resolved.
  std::map<manager::DisplayId, manager::SpaceId> shown_space;
  // The window server's windows of each space, in its order, and who owns each.
  std::map<manager::SpaceId, std::vector<manager::WindowId>> space_windows;
  std::map<manager::WindowId, manager::Pid> owners;
  // Spaces whose window list cannot be read.
  std::set<manager::SpaceId> unreadable_spaces;
  // What new_application hands out, by pid (the state is shared with the fake application);
  // pids missing here, or listed in `refused_applications`, fail.
  std::map<manager::Pid, std::shared_ptr<FakeApplicationState>> applications;
  std::set<manager::Pid> refused_applications;
  // The pids new_application was asked for, in order.
  std::vector<manager::Pid> application_requests;

  // Adds a display with its spaces; the first space is shown.
  void add_display(manager::DisplayId id, manager::IRect bounds, std::vector<manager::SpaceId> spaces,
                   std::int32_t menubar_height = 0);
  // An application `new_application` will hand out for `pid`.
  std::shared_ptr<FakeApplicationState> add_application(manager::Pid pid, std::string name,
                                                        std::optional<std::string> bundle_id = std::nullopt);
  // A window of `pid` at the back of `space`'s list.
  void add_window(manager::SpaceId space, manager::WindowId id, manager::Pid pid);
};

class FakeWindowManager final : public manager::WindowManagerApi {
 public:
  explicit FakeWindowManager(std::shared_ptr<FakeWindowManagerState> state) : state_(std::move(state)) {}
  // A window-manager resource over a new fake; `state`, when given, receives the fake's state.
  static manager::WindowManager make(std::shared_ptr<FakeWindowManagerState>* state = nullptr);

  Result<std::unique_ptr<manager::app::ApplicationApi>> new_application(
      const manager::process::ProcessApi& process) const override;
  std::vector<manager::WindowId> get_associated_windows(manager::WindowId) const override { return {}; }
  std::vector<std::pair<manager::display::Display, std::vector<manager::SpaceId>>> present_displays() const override;
  Result<manager::DisplayId> active_display_id() const override;
  Result<manager::SpaceId> active_display_space(manager::DisplayId display) const override;
  bool is_fullscreen_space(manager::DisplayId) const override { return false; }
  void warp_mouse(manager::IVec2) const override {}
  // The owner's ids on those spaces (each once, in the spaces' order) against the application's
  // window list: unresolved are the ids no listed window has, none when the counts agree.
  Result<manager::ApplicationWindows> find_existing_application_windows(const manager::app::ApplicationApi& application,
                                                                       std::span<const manager::SpaceId> spaces,
                                                                       const config::Config& config) const override;
  Result<manager::WindowId> find_window_at_point(macos::cg::Point) const override;
  Result<std::vector<manager::WindowId>> windows_in_workspace(manager::SpaceId space) const override;
  bool window_is_unordered(manager::WindowId) const override { return false; }
  Result<void> quit() const override { return {}; }
  Result<std::unique_ptr<manager::ConfigWatcher>> setup_config_watcher(const std::filesystem::path&) const override;
  std::optional<macos::cg::Point> cursor_position() const override { return std::nullopt; }
  bool mouse_button_down() const override { return false; }
  void dim_windows(std::span<const manager::WindowId>, float) const override {}
  // The windows of the spaces the displays show.
  std::vector<manager::WindowId> windows_on_screen() const override;

 private:
  std::shared_ptr<FakeWindowManagerState> state_;
};

}  // namespace drovik::test_support
