#pragma once
// The world's interface to one running application, and the component that holds it on an
// application entity. One macOS implementation (ApplicationOS); tests use substitutes. Called
// on the main thread; the window objects it hands out may go to other threads.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "errors/errors.h"
#include "manager/boxed.h"
#include "manager/types.h"
#include "manager/windows/window.h"
#include "platform/process/serial_number.h"

namespace drovik::manager::app {

class ApplicationApi {
 public:
  virtual ~ApplicationApi() = default;

  // Fixed.
  virtual Pid pid() const = 0;
  virtual platform::process::ProcessSerialNumber psn() const = 0;
  // The window-server connection that owns the application's windows, when it gave one.
  virtual std::optional<ConnectionId> connection() const = 0;
  // Fails when the application has no focused window or its id cannot be read.
  virtual Result<WindowId> focused_window_id() const = 0;
  // The focused window as a new window object, built with the configuration's window rules.
  virtual Result<windows::Window> focused_window(const config::Config& config) const = 0;
  // Every window that can be built as a window object with those rules; empty when the list
  // cannot be read.
  virtual std::vector<windows::Window> window_list(const config::Config& config) const = 0;
  // The ids of the application's Accessibility windows; those without a readable id are left
  // out; empty when the list cannot be read.
  virtual std::vector<WindowId> ax_window_ids() const = 0;
  // Subscribes to the application's notifications: true when every one registered, false when
  // some did not; fails when none did.
  virtual Result<bool> observe() const = 0;
  // The same for a window's notifications; InvalidWindow for a window without an element.
  virtual Result<bool> observe_window(const windows::Window& window) const = 0;
  // Nothing when the window has no subscriptions.
  virtual void unobserve_window(const windows::Window& window) const = 0;
  // The application is the front process; false when that cannot be read.
  virtual bool is_frontmost() const = 0;
  virtual std::optional<std::string> bundle_id() const = 0;
  virtual std::string name() const = 0;
};

// The component of an application entity: it owns the application object. Its display form is
// "app (pid {})".
class Application : public Boxed<ApplicationApi> {
 public:
  using Boxed::Boxed;
};

}  // namespace drovik::manager::app

template <>
struct fmt::formatter<drovik::manager::app::Application> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const drovik::manager::app::Application& app, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "app (pid {})", app->pid());
  }
};
