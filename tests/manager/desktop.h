#pragma once
// A desktop for the OS-access tests, installed while the object lives: one 1440x900 display and
// one application ("Editor") with one window, on manual clocks.

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "macos/accessibility.h"
#include "macos/sim/desktop.h"
#include "macos/sim/model.h"
#include "manager/os_util/ax.h"
#include "manager/windows/enhanced_ui.h"

namespace drovik::test_support {

struct Desktop {
  Desktop() {
    scope->use_manual_clock(std::chrono::seconds(1000), std::chrono::seconds(1'700'000'000));
    macos::sim::DisplaySpec display;
    display.bounds = {{0, 0}, {1440, 900}};
    scope->add_display(display);
    macos::sim::ApplicationSpec app;
    app.name = "Editor";
    app.bundle_id = "org.example.editor";
    pid = scope->launch_application(app);
  }
  // The enhanced-user-interface states are process-wide and keyed by pid, which the next
  // desktop hands out again: forget them as the world does when an application terminates.
  ~Desktop() {
    manager::windows::ENHANCED_UI_STATES.remove(pid);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  macos::cg::WindowId open(macos::sim::WindowSpec desc) { return scope->open_window(pid, desc); }

  util::AXUIWrapper application() { return *util::AXUIWrapper::from_ptr(macos::ax::create_application(pid)); }

  // The window's element as the application lists it.
  util::AXUIWrapper element(macos::cg::WindowId id) {
    const std::vector<util::AXUIWrapper> windows = application().windows().value();
    for (const util::AXUIWrapper& e : windows) {
      macos::cg::WindowId wid = 0;
      if (macos::ax::get_window(e.element(), wid) == macos::ax::error_success && wid == id) return e;
    }
    ADD_FAILURE() << "window " << id << " is not listed";
    return application();
  }

  // Changes a window as the application would without telling anyone.
  template <class F>
  void edit(macos::cg::WindowId id, F f) {
    macos::sim::Locked l;
    f(*l.m.window(id));
  }

  macos::sim::DesktopScope scope;
  macos::sim::Pid pid = 0;
};

}  // namespace drovik::test_support
