/*
 * Each class here overrides an OS interface with GoogleMock methods, so a call runs no code of its
 * own: it is matched against the expectations a test has set and gives the value of the chosen
 * action. Without an action a call gives a default-constructed value; where the return type has
 * none, the call fails at run time, so such a method needs an action first. The mocks keep no
 * desktop state between calls and know nothing of each other. The included printers make
 * rectangles, points and displays readable in a failure message.
 */
#pragma once
// GoogleMock doubles of the four OS interfaces of the world, for tests that pin down exactly
// which OS operations a system calls. Wrap them in testing::NiceMock where unexpected calls do
// not matter. GoogleMock's mocks may be called from several threads at once.

#include <gmock/gmock.h>

#include "manager/app/application.h"
#include "manager/process/process.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "support/printers.h"

namespace drovik::test_support {

// Override in the method lines turns a changed interface signature into a compile error. Since
// nothing is remembered, frame() does not follow reposition or resize; a test that needs the new
// frame gives frame() or update_frame() an action for it.
class MockWindowApi : public manager::windows::WindowApi {
 public:
  using Psn = platform::process::ProcessSerialNumber;
  MOCK_METHOD(manager::WindowId, id, (), (const, override));
  MOCK_METHOD(manager::IRect, frame, (), (const, override));
  // Without an action this is an empty optional, as is border_radius below, so the caller meets a
  // window that has no element.
  MOCK_METHOD(std::optional<util::AXUIWrapper>, element, (), (const, override));
  MOCK_METHOD(Result<std::string>, title, (), (const, override));
  MOCK_METHOD(void, invalidate_title, (), (const, override));
  MOCK_METHOD(Result<std::string>, identifier, (), (const, override));
  MOCK_METHOD(Result<bool>, child_role, (), (const, override));
  MOCK_METHOD(Result<std::string>, role, (), (const, override));
  MOCK_METHOD(Result<std::string>, subrole, (), (const, override));
  MOCK_METHOD(bool, is_alive, (), (const, override));
  MOCK_METHOD(bool, is_minimized, (), (const, override));
  MOCK_METHOD(bool, is_full_screen, (), (const, override));
  MOCK_METHOD(void, reposition, (manager::IVec2 origin), (override));
  MOCK_METHOD(void, resize, (manager::IVec2 size), (override));
  MOCK_METHOD(Result<manager::IRect>, update_frame, (), (override));
  // Two arguments share the type Psn, so the compiler does not notice a swap; a test catches one
  // only when it expects two different values.
  MOCK_METHOD(Result<void>, focus_without_raise, (Psn psn, const manager::windows::Window& focused, Psn focused_psn),
              (const, override));
  MOCK_METHOD(Result<void>, focus_with_raise, (Psn psn), (const, override));
  MOCK_METHOD(void, raise_without_focus, (), (const, override));
  MOCK_METHOD(Result<manager::Pid>, pid, (), (const, override));
  MOCK_METHOD(void, set_padding, (manager::windows::PaddingSide side, std::int32_t pixels), (override));
  MOCK_METHOD(std::int32_t, horizontal_padding, (), (const, override));
  MOCK_METHOD(std::int32_t, vertical_padding, (), (const, override));
  MOCK_METHOD(std::optional<double>, border_radius, (), (const, override));
};

// A test that gives this mock away in a unique_ptr and still wants to set expectations keeps a raw
// pointer, which is good only while the new owner keeps the object. The expectations are checked
// when the mock is destroyed.
class MockApplicationApi : public manager::app::ApplicationApi {
 public:
  MOCK_METHOD(manager::Pid, pid, (), (const, override));
  MOCK_METHOD(platform::process::ProcessSerialNumber, psn, (), (const, override));
  MOCK_METHOD(std::optional<manager::ConnectionId>, connection, (), (const, override));
  MOCK_METHOD(Result<manager::WindowId>, focused_window_id, (), (const, override));
  MOCK_METHOD(Result<manager::windows::Window>, focused_window, (const config::Config& config), (const, override));
  // FakeWindowManager::find_existing_application_windows asks for this once, after it has found at
  // least one id of the pid. The default empty list then leaves all those ids unresolved.
  MOCK_METHOD(std::vector<manager::windows::Window>, window_list, (const config::Config& config), (const, override));
  MOCK_METHOD(std::vector<manager::WindowId>, ax_window_ids, (), (const, override));
  MOCK_METHOD(Result<bool>, observe, (), (const, override));
  // Nothing ties this call to unobserve_window; a test about their order puts both expectations in
  // one testing::InSequence scope.
  MOCK_METHOD(Result<bool>, observe_window, (const manager::windows::Window& window), (const, override));
  MOCK_METHOD(void, unobserve_window, (const manager::windows::Window& window), (const, override));
  MOCK_METHOD(bool, is_frontmost, (), (const, override));
  MOCK_METHOD(std::optional<std::string>, bundle_id, (), (const, override));
  MOCK_METHOD(std::string, name, (), (const, override));
};

// The methods is_observable, ready and force_manage are not const, so code that holds a const
// ProcessApi&, such as new_application, reaches only name, pid, psn and application.
class MockProcessApi : public manager::process::ProcessApi {
 public:
  MOCK_METHOD(bool, is_observable, (), (override));
  MOCK_METHOD(std::string, name, (), (const, override));
  MOCK_METHOD(manager::Pid, pid, (), (const, override));
  MOCK_METHOD(platform::process::ProcessSerialNumber, psn, (), (const, override));
  MOCK_METHOD(std::optional<macos::appkit::RunningApplication>, application, (), (const, override));
  MOCK_METHOD(bool, ready, (), (override));
  MOCK_METHOD(void, force_manage, (bool force), (override));
};

class MockWindowManagerApi : public manager::WindowManagerApi {
 public:
  using Displays = std::vector<std::pair<manager::display::Display, std::vector<manager::SpaceId>>>;
  // The result owns a move-only pointer: an action made with Return(ByMove(...)) serves one call,
  // and repeated calls need a callable that builds a new object each time.
  MOCK_METHOD(Result<std::unique_ptr<manager::app::ApplicationApi>>, new_application,
              (const manager::process::ProcessApi& process), (const, override));
  MOCK_METHOD(std::vector<manager::WindowId>, get_associated_windows, (manager::WindowId window), (const, override));
  // The alias is needed because the preprocessor would split the pair's template arguments at
  // their comma and hand the macro too many arguments.
  MOCK_METHOD(Displays, present_displays, (), (const, override));
  MOCK_METHOD(Result<manager::DisplayId>, active_display_id, (), (const, override));
  MOCK_METHOD(Result<manager::SpaceId>, active_display_space, (manager::DisplayId display), (const, override));
  MOCK_METHOD(bool, is_fullscreen_space, (manager::DisplayId display), (const, override));
  MOCK_METHOD(void, warp_mouse, (manager::IVec2 point), (const, override));
  // The span, like the one of dim_windows, views the caller's ids. An action that keeps them for a
  // later check copies the elements, since a saved span may point at memory that is gone after the
  // call.
  MOCK_METHOD(Result<manager::ApplicationWindows>, find_existing_application_windows,
              (const manager::app::ApplicationApi& application, std::span<const manager::SpaceId> spaces,
               const config::Config& config),
              (const, override));
  MOCK_METHOD(Result<manager::WindowId>, find_window_at_point, (macos::cg::Point point), (const, override));
  MOCK_METHOD(Result<std::vector<manager::WindowId>>, windows_in_workspace, (manager::SpaceId space),
              (const, override));
  MOCK_METHOD(bool, window_is_unordered, (manager::WindowId window), (const, override));
  MOCK_METHOD(Result<void>, quit, (), (const, override));
  MOCK_METHOD(Result<std::unique_ptr<manager::ConfigWatcher>>, setup_config_watcher,
              (const std::filesystem::path& path), (const, override));
  MOCK_METHOD(std::optional<macos::cg::Point>, cursor_position, (), (const, override));
  MOCK_METHOD(bool, mouse_button_down, (), (const, override));
  MOCK_METHOD(void, dim_windows, (std::span<const manager::WindowId> windows, float level), (const, override));
  MOCK_METHOD(std::vector<manager::WindowId>, windows_on_screen, (), (const, override));
};

}  // namespace drovik::test_support
