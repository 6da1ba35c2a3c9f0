/*
 * Keeps the simulated alerts and the program's activation calls. A test queues responses,
 * run_modal() takes the oldest one, records what the alert showed and returns at once, and
 * alerts_shown() hands back a copy of those records. The queue and the records live in one
 * AlertState hung on the model, and the model's lock guards both.
 */
#include "macos/sim/alerts.h"

#include <deque>

#include "macos/sim/model.h"

namespace drovik::macos {

namespace appkit {

class AlertObject {
 public:
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
};

}  // namespace appkit

namespace sim {

struct AlertState {
  std::deque<appkit::ModalResponse> responses;
  std::vector<AlertShown> shown;
};

namespace {

// Creates the state on first use, so the caller must hold the model's lock.
AlertState& alerts_of(Model& m) {
  if (!m.alerts) m.alerts = std::make_shared<AlertState>();
  return *m.alerts;
}

}  // namespace

void queue_alert_response(Desktop& desktop, appkit::ModalResponse response) {
  std::lock_guard lock(desktop.model().mutex);
  alerts_of(desktop.model()).responses.push_back(response);
}

std::vector<AlertShown> alerts_shown(const Desktop& desktop) {
  // The cast only reaches the lock and the state; with no state yet the result is empty and none
  // is created.
  Model& m = const_cast<Desktop&>(desktop).model();
  std::lock_guard lock(m.mutex);
  return m.alerts ? m.alerts->shown : std::vector<AlertShown>{};
}

}  // namespace sim

namespace appkit {

void Application::activate() const {
  sim::Locked l;
  l.m.log(sim::Call::Activate, l.m.processes.front().pid, {}, {}, 0);
}

void Application::activate_ignoring_other_apps(bool flag) const {
  sim::Locked l;
  l.m.log(sim::Call::ActivateIgnoringOtherApps, l.m.processes.front().pid, {}, cf::Value::boolean(flag), 0);
}

Alert::Alert() : object_(std::make_shared<AlertObject>()) {}

// The setters are const because they change the shared object, not the handle.
void Alert::set_message_text(std::string_view text) const { object_->message = text; }
void Alert::set_informative_text(std::string_view text) const { object_->informative = text; }
void Alert::add_button_with_title(std::string_view title) const { object_->buttons.emplace_back(title); }

ModalResponse Alert::run_modal() const {
  sim::Locked l;
  sim::AlertState& state = sim::alerts_of(l.m);
  // With one response queued, a first alert gets it and a second gets this abort value.
  ModalResponse response = modal_response_abort;
  if (!state.responses.empty()) {
    response = state.responses.front();
    state.responses.pop_front();
  }
  state.shown.push_back(sim::AlertShown{object_->message, object_->informative, object_->buttons, response});
  l.m.log(sim::Call::AlertRunModal, 0, object_->message, {}, static_cast<std::int32_t>(response));
  return response;
}

}  // namespace appkit

}  // namespace drovik::macos
