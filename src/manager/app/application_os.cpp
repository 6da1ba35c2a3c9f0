/*
 * Represents one running application through two system interfaces: Accessibility for its windows
 * and notifications, the window server for its connection and front state. create collects the
 * identity once and stores it; window queries go through the stored element on each call, and no
 * window list is kept here. Subscriptions start only with observe or observe_window, and both go
 * through the one observer handler, which must therefore outlive the removals made in the
 * destructor.
 */
#include "manager/app/application_os.h"

#include <utility>

#include "log/log.h"
#include "macos/accessibility.h"
#include "macos/carbon.h"
#include "macos/skylight.h"
#include "manager/app/messaging_timeout.h"
#include "manager/windows/window_os.h"

namespace drovik::manager::app {

namespace ax = macos::ax;
namespace skylight = macos::skylight;

namespace {

macos::carbon::ProcessSerialNumber os_psn(platform::process::ProcessSerialNumber psn) { return {psn.high, psn.low}; }

Result<windows::Window> make_window(const util::AXUIWrapper& element, const config::Config& config,
                                    const std::optional<std::string>& bundle_id) {
  Result<std::unique_ptr<windows::WindowOS>> window = windows::WindowOS::new_with_config(element, config, bundle_id);
  if (!window) return fail(std::move(window.error()));
  return windows::Window(std::move(*window));
}

// The list names the notifications that did not register. An empty list gives true, a list of two
// gives false, and an error stays an error, so callers can tell partial success from total
// failure.
Result<bool> all_registered(Result<std::vector<std::string_view>> deferred) {
  if (!deferred) return fail(std::move(deferred.error()));
  return deferred->empty();
}

}  // namespace

// Only the Accessibility element and the observer handler are required, and failing to get either
// ends the creation. A missing connection or bundle id just leaves its optional empty.
Result<std::unique_ptr<ApplicationOS>> ApplicationOS::create(const process::ProcessApi& process,
                                                             const events::EventSender& events,
                                                             const ResolverSender& resolver,
                                                             ConnectionId main_connection) {
  const platform::process::ProcessSerialNumber psn = process.psn();
  skylight::ConnectionId owner = 0;
  // The connection is only a hint for window queries; without one they ask every owner.
  if (skylight::get_connection_id_for_psn(static_cast<skylight::ConnectionId>(main_connection), os_psn(psn), owner) !=
      macos::cg::error_success) {
    // Zero stands for "no connection" in the next step, so a failed call is brought back to it
    // whatever it may have written to `owner`.
    owner = 0;
  }
  const std::optional<ConnectionId> connection = owner == 0 ? std::nullopt : std::optional<ConnectionId>(owner);

  const Pid pid = process.pid();
  Result<util::AXUIWrapper> element = util::AXUIWrapper::from_ptr(ax::create_application(pid));
  if (!element) return fail(std::move(element.error()));
  (void)ax::set_messaging_timeout(element->element(), kMessagingTimeout);

  std::optional<std::string> bundle_id;
  // A process without a running-application object leaves the bundle id empty, and windows are
  // then built without one.
  if (std::optional<macos::appkit::RunningApplication> running = process.application()) {
    bundle_id = running->bundle_identifier();
  }

  Result<std::unique_ptr<AxObserverHandler>> handler = AxObserverHandler::create(pid, events, resolver);
  if (!handler) return fail(std::move(handler.error()));

  // The constructor is private, so std::make_unique could not reach it; the new object goes
  // straight into its owner.
  return std::unique_ptr<ApplicationOS>(new ApplicationOS(std::move(*element), psn, pid, connection,
                                                          std::move(bundle_id), process.name(),
                                                          std::move(*handler)));
}

// Members would otherwise be destroyed in reverse order of declaration, the handler before the
// element. The explicit steps turn that round: the removal needs both of them alive, then the
// element goes, and the handler last.
ApplicationOS::~ApplicationOS() {
  handler_->remove_observer(ObserverType::application(), *element_, AX_NOTIFICATIONS);
  element_.reset();
  handler_.reset();
}

Result<WindowId> ApplicationOS::focused_window_id() const {
  Result<util::AXUIWrapper> focused = element_->focused_window_element();
  if (!focused) return fail(std::move(focused.error()));
  return windows::ax_window_id(*focused);
}

// Unlike window_list, a refused window is reported here as the error of make_window.
Result<windows::Window> ApplicationOS::focused_window(const config::Config& config) const {
  Result<util::AXUIWrapper> focused = element_->focused_window_element();
  if (!focused) return fail(std::move(focused.error()));
  return make_window(*focused, config, bundle_id_);
}

// The result can be shorter than the application's own list, because refused elements are skipped.
// An empty result does not tell "no windows" from "could not be read".
std::vector<windows::Window> ApplicationOS::window_list(const config::Config& config) const {
  std::vector<windows::Window> out;
  Result<std::vector<util::AXUIWrapper>> elements = element_->windows();
  if (!elements) return out;
  for (const util::AXUIWrapper& element : *elements) {
    // Refusals log their own debug lines.
    if (Result<windows::Window> window = make_window(element, config, bundle_id_)) out.push_back(std::move(*window));
  }
  return out;
}

// Reads ids without building window objects, so the configuration plays no part and an element
// that window_list refuses can still appear here.
std::vector<WindowId> ApplicationOS::ax_window_ids() const {
  std::vector<WindowId> out;
  Result<std::vector<util::AXUIWrapper>> elements = element_->windows();
  if (!elements) return out;
  for (const util::AXUIWrapper& element : *elements) {
    if (Result<WindowId> id = windows::ax_window_id(element)) out.push_back(*id);
  }
  return out;
}

Result<bool> ApplicationOS::observe() const {
  // The key and the notification list must stay the same as in the destructor, which removes
  // exactly this subscription.
  return all_registered(handler_->add_observer(*element_, ObserverType::application(), AX_NOTIFICATIONS));
}

Result<bool> ApplicationOS::observe_window(const windows::Window& window) const {
  std::optional<util::AXUIWrapper> element = window->element();
  if (!element) return fail(Error::invalid_window());
  // The subscription is keyed by window id. unobserve_window has to form the same key and pass the
  // same notification list, so change the two together.
  return all_registered(handler_->add_observer(*element, ObserverType::for_window(window->id()), AX_WINDOW_NOTIFICATIONS));
}

void ApplicationOS::unobserve_window(const windows::Window& window) const {
  std::optional<util::AXUIWrapper> element = window->element();
  // A window without an element is an error when observing but is simply ignored here.
  if (!element) return;
  handler_->remove_observer(ObserverType::for_window(window->id()), *element, AX_WINDOW_NOTIFICATIONS);
}

bool ApplicationOS::is_frontmost() const {
  macos::carbon::ProcessSerialNumber front{};
  if (skylight::get_front_process(front) != macos::cg::error_success) return false;
  // Both halves must match: a front process of {0, 5} is not the application with {1, 5}.
  return front.high == psn_.high && front.low == psn_.low;
}

}  // namespace drovik::manager::app
