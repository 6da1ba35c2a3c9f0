#pragma once
// Simple stand-ins for the OS objects of the world, keeping the interfaces' contracts over a
// plain state that the test sets up and reads back: a window's frame is cached and moves with
// reposition and resize, a title is kept until invalidated, "AXUnknown" is not kept, paddings
// lie between the logical frame and the "on-screen" one.
//
// The state is shared (std::shared_ptr) so that a test keeps it after the fake has moved into
// the world. Every operation locks the state, so fakes may be used from pool threads; the test
// reads the state when the threads are done.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manager/app/application.h"
#include "manager/process/process.h"
#include "manager/windows/window.h"
#include "support/printers.h"

namespace drovik::test_support {

struct FakeWindowState {
  explicit FakeWindowState(manager::WindowId window_id, manager::IRect frame = {{0, 0}, {800, 600}})
      : id(window_id), os_frame(frame) {}

  std::mutex mutex;
  manager::WindowId id;
  // The window as the OS shows it, without paddings.
  manager::IRect os_frame;
  // None: the attribute cannot be read.
  std::optional<std::string> title = "";
  std::optional<std::string> role = "AXWindow";
  std::optional<std::string> subrole = "AXStandardWindow";
  std::optional<std::string> identifier;
  Result<manager::Pid> pid = 100;
  bool alive = true;
  // update_frame fails when false.
  bool frame_readable = true;
  bool minimized = false;
  bool full_screen = false;
  std::optional<double> border_radius;
  // The application keeps the size it has.
  bool refuse_resize = false;
  // The OS refuses to bring the application to the front.
  bool focus_refused = false;

  // What was asked: logical origins of the moves and logical sizes of the resizes that reached
  // the "OS", the OS reads of title and role, and the focus operations by name with the low
  // halves of the serial numbers: "focus_with_raise(psn)", "focus_without_raise(psn, previous
  // id, previous psn)", "raise_without_focus".
  std::vector<manager::IVec2> moves;
  std::vector<manager::IVec2> resizes;
  int title_reads = 0;
  int role_reads = 0;
  std::vector<std::string> focus_calls;
};

class FakeWindow final : public manager::windows::WindowApi {
 public:
  explicit FakeWindow(std::shared_ptr<FakeWindowState> state);
  // A window component over a new fake; `state`, when given, receives the fake's state.
  static manager::windows::Window make(manager::WindowId id, manager::IRect frame = {{0, 0}, {800, 600}},
                                       std::shared_ptr<FakeWindowState>* state = nullptr);

  manager::WindowId id() const override;
  manager::IRect frame() const override;
  std::optional<util::AXUIWrapper> element() const override { return std::nullopt; }
  Result<std::string> title() const override;
  void invalidate_title() const override;
  Result<std::string> identifier() const override;
  Result<bool> child_role() const override;
  Result<std::string> role() const override;
  Result<std::string> subrole() const override;
  bool is_alive() const override;
  bool is_minimized() const override;
  bool is_full_screen() const override;
  void reposition(manager::IVec2 origin) override;
  void resize(manager::IVec2 size) override;
  Result<manager::IRect> update_frame() override;
  Result<void> focus_without_raise(platform::process::ProcessSerialNumber psn, const manager::windows::Window& focused,
                                   platform::process::ProcessSerialNumber focused_psn) const override;
  Result<void> focus_with_raise(platform::process::ProcessSerialNumber psn) const override;
  void raise_without_focus() const override;
  Result<manager::Pid> pid() const override;
  void set_padding(manager::windows::PaddingSide side, std::int32_t pixels) override;
  std::int32_t horizontal_padding() const override;
  std::int32_t vertical_padding() const override;
  std::optional<double> border_radius() const override;

 private:
  manager::IRect logical(const manager::IRect& os) const;

  std::shared_ptr<FakeWindowState> state_;
  // Guarded by the state's mutex.
  manager::IRect frame_;
  std::int32_t horizontal_padding_ = 0;
  std::int32_t vertical_padding_ = 0;
  mutable std::optional<std::string> title_;
  mutable std::optional<std::string> role_;
  mutable std::optional<std::string> subrole_;
};

struct FakeApplicationState {
  std::mutex mutex;
  manager::Pid pid = 100;
  platform::process::ProcessSerialNumber psn{0, 100};
  std::string name = "App";
  std::optional<std::string> bundle_id;
  std::optional<manager::WindowId> focused_window_id;
  bool frontmost = false;
  std::vector<manager::WindowId> observed_windows;
  // What window_list builds a fake window over, in order.
  std::vector<std::shared_ptr<FakeWindowState>> windows;
  // The answer of observe, and whether observe_window fails.
  Result<bool> observe = true;
  bool refuse_window_observation = false;
};

class FakeApplication final : public manager::app::ApplicationApi {
 public:
  explicit FakeApplication(std::shared_ptr<FakeApplicationState> state) : state_(std::move(state)) {}
  // An application component over a new fake; `state`, when given, receives the fake's state.
  static manager::app::Application make(manager::Pid pid, std::string name = "App",
                                        std::optional<std::string> bundle_id = std::nullopt,
                                        std::shared_ptr<FakeApplicationState>* state = nullptr);

  manager::Pid pid() const override;
  platform::process::ProcessSerialNumber psn() const override;
  std::optional<manager::ConnectionId> connection() const override { return std::nullopt; }
  // NotFound when the state names no focused window.
  Result<manager::WindowId> focused_window_id() const override;
  // The window of `windows` with the focused id; NotFound when there is none.
  Result<manager::windows::Window> focused_window(const config::Config& config) const override;
  // A fake window over each state of `windows`.
  std::vector<manager::windows::Window> window_list(const config::Config&) const override;
  std::vector<manager::WindowId> ax_window_ids() const override { return {}; }
  Result<bool> observe() const override;
  Result<bool> observe_window(const manager::windows::Window& window) const override;
  void unobserve_window(const manager::windows::Window& window) const override;
  bool is_frontmost() const override;
  std::optional<std::string> bundle_id() const override;
  std::string name() const override;

 private:
  std::shared_ptr<FakeApplicationState> state_;
};

struct FakeProcessState {
  std::mutex mutex;
  manager::Pid pid = 100;
  platform::process::ProcessSerialNumber psn{0, 100};
  std::string name = "App";
  bool regular_policy = true;
  bool finished_launching = true;
  bool forced = false;
};

class FakeProcess final : public manager::process::ProcessApi {
 public:
  explicit FakeProcess(std::shared_ptr<FakeProcessState> state) : state_(std::move(state)) {}

  bool is_observable() override;
  std::string name() const override;
  manager::Pid pid() const override;
  platform::process::ProcessSerialNumber psn() const override;
  std::optional<macos::appkit::RunningApplication> application() const override { return std::nullopt; }
  bool ready() override;
  void force_manage(bool force) override;

 private:
  std::shared_ptr<FakeProcessState> state_;
};

}  // namespace drovik::test_support
