#pragma once
// The world's interface to the window server as a whole, and the resource that holds it. One
// macOS implementation (WindowManagerOS); tests use substitutes. Called on the main thread.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "config/config.h"
#include "errors/errors.h"
#include "macos/coregraphics.h"
#include "manager/boxed.h"
#include "manager/config_watcher.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/process/process.h"
#include "manager/types.h"
#include "manager/windows/window.h"

namespace drovik::manager {

// What the window server knows of an application's windows on some spaces: the windows the
// Accessibility API could describe, and the ids of those it could not (to be found later).
using ApplicationWindows = std::pair<std::vector<windows::Window>, std::vector<WindowId>>;

class WindowManagerApi {
 public:
  virtual ~WindowManagerApi() = default;

  // The application object for a process (Accessibility element, window-server connection,
  // bundle id, notification observer); fails when the observer cannot be made.
  virtual Result<std::unique_ptr<app::ApplicationApi>> new_application(const process::ProcessApi& process) const = 0;
  // The windows the window server attaches to this one; empty when there are none.
  virtual std::vector<WindowId> get_associated_windows(WindowId window) const = 0;
  // Every active display with its spaces; displays that cannot be described are left out.
  virtual std::vector<std::pair<display::Display, std::vector<SpaceId>>> present_displays() const = 0;
  // The display whose menu bar is active.
  virtual Result<DisplayId> active_display_id() const = 0;
  // The space the display shows now.
  virtual Result<SpaceId> active_display_space(DisplayId display) const = 0;
  // The display shows a native full-screen space; false when it cannot be asked.
  virtual bool is_fullscreen_space(DisplayId display) const = 0;
  // Moves the pointer there at once, keeping mouse and cursor associated.
  virtual void warp_mouse(IVec2 point) const = 0;
  // The application's windows on those spaces, built with the configuration's window rules,
  // and the ids no described window has (empty when the counts agree). NotFound for no spaces,
  // or when the application has no window there.
  virtual Result<ApplicationWindows> find_existing_application_windows(const app::ApplicationApi& application,
                                                                       std::span<const SpaceId> spaces,
                                                                       const config::Config& config) const = 0;
  // The topmost window under the point, looking once below a window of this program (an
  // overlay). InvalidWindow when there is none, Generic on a window-server error.
  virtual Result<WindowId> find_window_at_point(macos::cg::Point point) const = 0;
  // The windows of every owner on that space.
  virtual Result<std::vector<WindowId>> windows_in_workspace(SpaceId space) const = 0;
  // True only when the window server answers that the window is not ordered in.
  virtual bool window_is_unordered(WindowId window) const = 0;
  // Sends the Exit event; fails only when the event channel is closed.
  virtual Result<void> quit() const = 0;
  // Watches the file (and the target, when the path is a symbolic link) for as long as the
  // watcher is held. Fails with ConfigurationWatcher.
  virtual Result<std::unique_ptr<ConfigWatcher>> setup_config_watcher(const std::filesystem::path& path) const = 0;
  // Where the pointer is; none when the window server cannot say.
  virtual std::optional<macos::cg::Point> cursor_position() const = 0;
  // The user holds the left or the right mouse button down now.
  virtual bool mouse_button_down() const = 0;
  // Gives every listed window that brightness (0 restores it); failures are only logged.
  virtual void dim_windows(std::span<const WindowId> windows, float level) const = 0;
  // The windows on screen now, desktop elements excluded.
  virtual std::vector<WindowId> windows_on_screen() const = 0;
};

// The space, among the present displays' spaces, whose window list holds the window; none when no
// list does.
inline std::optional<SpaceId> listed_space(const WindowManagerApi& window_manager, WindowId window) {
  for (const auto& [display, spaces] : window_manager.present_displays())
    for (const SpaceId space : spaces) {
      const Result<std::vector<WindowId>> listed = window_manager.windows_in_workspace(space);
      if (listed && std::find(listed->begin(), listed->end(), window) != listed->end()) return space;
    }
  return std::nullopt;
}

// The resource that holds the one window-manager object for the life of the world.
class WindowManager : public Boxed<WindowManagerApi> {
 public:
  using Boxed::Boxed;
};

}  // namespace drovik::manager
