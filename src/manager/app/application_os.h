#pragma once
// The macOS application object: one running application's identity, its Accessibility windows,
// whether it is frontmost, and the subscription of its own and its windows' notifications
// through its observer handler.

#include <memory>
#include <optional>
#include <string>

#include "events/sender.h"
#include "manager/app/application.h"
#include "manager/app/observer.h"
#include "manager/os_util/ax.h"
#include "manager/process/process.h"

namespace drovik::manager::app {

class ApplicationOS final : public ApplicationApi {
 public:
  // The application record of a process: its window-server connection (asked on
  // `main_connection`; none when the server gives 0), its Accessibility element with a 0.25 s
  // messaging time-out, its bundle id, and an observer handler that sends through `events` and
  // queues for the window resolver through `resolver`. Registers no notification yet.
  static Result<std::unique_ptr<ApplicationOS>> create(const process::ProcessApi& process,
                                                       const events::EventSender& events,
                                                       const ResolverSender& resolver, ConnectionId main_connection);

  // Removes the application notifications, releases the element, then drops the handler.
  ~ApplicationOS() override;
  ApplicationOS(const ApplicationOS&) = delete;
  ApplicationOS& operator=(const ApplicationOS&) = delete;

  Pid pid() const override { return pid_; }
  platform::process::ProcessSerialNumber psn() const override { return psn_; }
  std::optional<ConnectionId> connection() const override { return connection_; }
  Result<WindowId> focused_window_id() const override;
  Result<windows::Window> focused_window(const config::Config& config) const override;
  std::vector<windows::Window> window_list(const config::Config& config) const override;
  std::vector<WindowId> ax_window_ids() const override;
  Result<bool> observe() const override;
  Result<bool> observe_window(const windows::Window& window) const override;
  void unobserve_window(const windows::Window& window) const override;
  bool is_frontmost() const override;
  std::optional<std::string> bundle_id() const override { return bundle_id_; }
  std::string name() const override { return name_; }

  const AxObserverHandler& handler() const { return *handler_; }

 private:
  ApplicationOS(util::AXUIWrapper element, platform::process::ProcessSerialNumber psn, Pid pid,
                std::optional<ConnectionId> connection, std::optional<std::string> bundle_id, std::string name,
                std::unique_ptr<AxObserverHandler> handler)
      : element_(std::move(element)), psn_(psn), pid_(pid), connection_(connection),
        bundle_id_(std::move(bundle_id)), name_(std::move(name)), handler_(std::move(handler)) {}

  std::optional<util::AXUIWrapper> element_;
  const platform::process::ProcessSerialNumber psn_;
  const Pid pid_;
  const std::optional<ConnectionId> connection_;
  const std::optional<std::string> bundle_id_;
  const std::string name_;
  std::unique_ptr<AxObserverHandler> handler_;
};

}  // namespace drovik::manager::app
