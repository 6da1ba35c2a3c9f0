#pragma once
// A small desktop for the layer's tests, installed while the object lives: one 1440x900 display with two spaces and one
// application ("Editor") with two windows, on manual clocks so run-loop waits do not sleep.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "macos/accessibility.h"
#include "macos/appkit.h"
#include "macos/sim/desktop.h"

namespace drovik::macos::testing {

// Turns the main run loop in the default mode for `seconds` (on the manual clock: at once).
inline std::optional<appkit::Event> pump(double seconds = 0.0) {
  return appkit::Application::shared().next_event_matching_mask(
      appkit::event_mask_any, appkit::Date::date_with_time_interval_since_now(seconds), appkit::default_run_loop_mode,
      true);
}

struct SmallDesktop {
  SmallDesktop() {
    scope->use_manual_clock(std::chrono::seconds(1000), std::chrono::seconds(1'700'000'000));
    sim::DisplaySpec display;
    display.bounds = {{0, 0}, {1440, 900}};
    display.spaces = 2;
    display_id = scope->add_display(display);
    spaces = scope->spaces(display_id);
    sim::ApplicationSpec app;
    app.name = "Editor";
    app.bundle_id = "org.example.editor";
    pid = scope->launch_application(app);
    sim::WindowSpec desc;
    desc.title = "one";
    desc.frame = {{10, 30}, {600, 400}};
    first = scope->open_window(pid, desc);
    desc.title = "two";
    desc.frame = {{620, 30}, {600, 400}};
    second = scope->open_window(pid, desc);
    scope->focus_window(second);
  }

  // The window's Accessibility element, as the application lists it.
  ax::Element window_element(cg::WindowId id) {
    cf::Value windows;
    EXPECT_EQ(ax::copy_attribute_value(ax::create_application(pid), "AXWindows", windows), ax::error_success);
    if (const cf::Array* list = windows.as_array())
      for (const auto& v : *list) {
        cg::WindowId wid = 0;
        ax::Element e = ax::element_from_value(v);
        if (ax::get_window(e, wid) == ax::error_success && wid == id) return e;
      }
    ADD_FAILURE() << "window " << id << " is not listed";
    return {};
  }

  sim::DesktopScope scope;
  cg::DirectDisplayId display_id = 0;
  std::vector<skylight::SpaceId> spaces;
  sim::Pid pid = 0;
  cg::WindowId first = 0;
  cg::WindowId second = 0;
};

}  // namespace drovik::macos::testing
