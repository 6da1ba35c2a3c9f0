#pragma once
// The OS event sources on a simulated desktop: the test plays the desktop's user through the
// driver, turns the main run loop (where every source's callback fires) and reads what was sent.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/event.h"
#include "events/sender.h"
#include "macos/corefoundation.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "util/channel.h"
#include "util/debug.h"

namespace drovik::platform::testing {

using namespace std::chrono_literals;
using events::Event;

class Sources : public ::testing::Test {
 public:
  explicit Sources(const macos::sim::DesktopDescription& description = macos::sim::DesktopDescription::builtin())
      : Sources(description, util::channel<Event>()) {}

  void pump() { macos::cf::run_loop_run_in_mode(macos::cf::run_loop_default_mode, 0, false); }

  // What was sent so far, in the events' diagnostic form.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (receiver)
      if (auto e = receiver->try_recv()) out.push_back(util::debug_string(*e));
      else break;
    return out;
  }
  // Turns the run loop, then what was sent.
  std::vector<std::string> pumped() {
    pump();
    return sent();
  }

  // The call names of the log, oldest first.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : desktop->call_log()) out.emplace_back(macos::sim::call_name(r.call));
    return out;
  }

  std::string psn_text(macos::sim::Pid pid) {
    const auto psn = desktop->psn(pid);
    return "ProcessSerialNumber { high: " + std::to_string(psn.high) + ", low: " + std::to_string(psn.low) + " }";
  }

  static macos::sim::ApplicationSpec app(std::string name, bool finished = true,
                                         macos::appkit::ActivationPolicy policy = macos::appkit::ActivationPolicy::Regular) {
    macos::sim::ApplicationSpec wanted;
    wanted.name = std::move(name);
    wanted.finished_launching = finished;
    wanted.activation_policy = policy;
    return wanted;
  }
  // A 1280x800 display right of the main one.
  static macos::sim::DisplaySpec side_display() {
    macos::sim::DisplaySpec wanted;
    wanted.bounds = {{1920, 0}, {1280, 800}};
    return wanted;
  }

  macos::sim::DesktopScope desktop;
  events::EventSender sender;
  std::unique_ptr<events::EventReceiver> receiver;

 private:
  Sources(const macos::sim::DesktopDescription& description, std::pair<util::Sender<Event>, util::Receiver<Event>> channel)
      : desktop(description),
        sender{std::move(channel.first), nullptr},
        receiver(std::make_unique<events::EventReceiver>(std::move(channel.second))) {
    desktop->use_manual_clock(1000s, 1'700'000'000s);
  }
};

}  // namespace drovik::platform::testing
