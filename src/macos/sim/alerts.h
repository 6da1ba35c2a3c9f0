#pragma once
// The simulated desktop's alerts: each alert run modally is recorded with its texts and buttons
// and answered at once from a queue of responses a test scripted, else as if the user closed it
// without a button (appkit::modal_response_abort). The program's activations are call-log
// records (Call::Activate, Call::ActivateIgnoringOtherApps with its flag as value).

#include <string>
#include <vector>

#include "macos/appkit.h"
#include "macos/sim/desktop.h"

namespace drovik::macos::sim {

// The next alert run modally answers `response` (queued answers are used oldest first).
void queue_alert_response(Desktop& desktop, appkit::ModalResponse response);

// One alert the program showed.
struct AlertShown {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  appkit::ModalResponse response = 0;
  friend bool operator==(const AlertShown&, const AlertShown&) = default;
};

// The alerts shown, oldest first.
std::vector<AlertShown> alerts_shown(const Desktop& desktop);

}  // namespace drovik::macos::sim
