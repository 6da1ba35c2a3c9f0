#pragma once
// A started input handler on a simulated desktop with a manual clock: the test plays the user
// through the desktop's driver, turns the main run loop (where the tap's callback fires), and
// reads what the tap sent and what the applications got.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/loader.h"
#include "events/event.h"
#include "events/sender.h"
#include "macos/corefoundation.h"
#include "macos/sim/desktop.h"
#include "platform/input/key_lists.h"
#include "sources/guard.h"
#include "sources/input/input_handler.h"
#include "util/channel.h"
#include "util/debug.h"

namespace drovik::platform::input::testing {

using namespace std::chrono_literals;
using events::Event;
using macos::sim::InputFate;

inline config::Config load_config(std::string_view toml) {
  Result<config::InnerConfig> inner = config::load_inner_config(toml);
  if (!inner) ADD_FAILURE() << inner.error().display();
  return config::Config(inner ? std::move(*inner) : config::InnerConfig{});
}

// "Swipe -0.0300 3 -0.1411", "Command Window(Focus(West))", "MouseDown (10, 20) Modifiers(LALT)".
inline std::string show(const Event& e) {
  if (const auto* s = e.get_if<Event::Swipe>())
    return fmt::format("Swipe {:.4f} {} {:.4f}", s->delta, s->fingers, s->distance_cm);
  if (const auto* v = e.get_if<Event::VerticalSwipe>()) return fmt::format("VerticalSwipe {:.4f} {}", v->delta, v->fingers);
  if (const auto* t = e.get_if<Event::VerticalScrollTick>()) return fmt::format("VerticalScrollTick {}", t->delta);
  if (const auto* t = e.get_if<Event::Scroll>()) return fmt::format("Scroll {}", t->delta);
  if (const auto* c = e.get_if<Event::Command>()) return "Command " + util::debug_string(c->command);
  const auto pointer = [&](const auto* p) {
    return fmt::format("{} ({}, {}) {}", e.name(), p->point.x, p->point.y, util::debug_string(p->modifiers));
  };
  if (const auto* p = e.get_if<Event::MouseDown>()) return pointer(p);
  if (const auto* p = e.get_if<Event::MouseUp>()) return pointer(p);
  if (const auto* p = e.get_if<Event::MouseMoved>()) return pointer(p);
  if (const auto* p = e.get_if<Event::MouseDragged>()) return pointer(p);
  return std::string(e.name());
}

inline std::string_view fate_name(InputFate fate) {
  switch (fate) {
    case InputFate::Delivered: return "delivered";
    case InputFate::Swallowed: return "swallowed";
    case InputFate::Bypassed: return "bypassed";
  }
  return "?";
}

class InputTap : public ::testing::Test {
 public:
  InputTap() : InputTap(util::channel<Event>()) {}
  explicit InputTap(std::pair<util::Sender<Event>, util::Receiver<Event>> channel)
      : sender{std::move(channel.first), nullptr},
        receiver(std::make_unique<events::EventReceiver>(std::move(channel.second))) {
    desktop->use_manual_clock(1000s, 1'700'000'000s);
  }
  ~InputTap() override {
    set_focused_passthrough({});
    set_lua_keybinds({});
  }

  // Starts the handler with this configuration; fails the test when it cannot.
  InputHandler& start(std::string_view toml = "") {
    Result<Guard<InputHandler>> started = InputHandler::start(sender, load_config(toml));
    if (!started) {
      ADD_FAILURE() << started.error().display();
      throw std::runtime_error("no input handler");
    }
    guard = std::move(*started);
    return *guard->get();
  }

  // Turns the main run loop once: every queued tap callback runs.
  void pump() { macos::cf::run_loop_run_in_mode(macos::cf::run_loop_default_mode, 0, false); }

  // What the tap sent since the last call, one line per event.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (receiver)
      if (auto e = receiver->try_recv()) out.push_back(show(*e));
      else break;
    return out;
  }

  // Pumps, then: the fate of the inputs given since the last call, and the events sent, as one
  // line ("swallowed | Command Window(Focus(West))").
  std::string outcome() {
    pump();
    std::vector<macos::sim::InputRecord> log = desktop->input_log();
    desktop->clear_input_log();
    std::string text;
    for (const auto& r : log) {
      if (!text.empty()) text += ' ';
      text += fate_name(r.fate);
    }
    for (const std::string& e : sent()) text += fmt::format(" | {}", e);
    return text;
  }

  macos::sim::DesktopScope desktop;
  events::EventSender sender;
  std::unique_ptr<events::EventReceiver> receiver;
  std::optional<Guard<InputHandler>> guard;
};

}  // namespace drovik::platform::input::testing
