#include "support/os_fakes.h"

#include <utility>

namespace drovik::test_support {

using manager::IRect;
using manager::IVec2;
using Lock = std::lock_guard<std::mutex>;

namespace {

// Turns an unset attribute into an error that names it, as in "AXTitle: MacOS Error Code: -25205".
// It takes no lock itself: callers pass a reference into the state and must hold the state's
// mutex.
Result<std::string> readable(const std::optional<std::string>& value, std::string_view attribute) {
  if (!value) return fail(Error::generic(fmt::format("{}: MacOS Error Code: {}", attribute, -25205)));
  return *value;
}

}  // namespace

// ---- FakeWindow

FakeWindow::FakeWindow(std::shared_ptr<FakeWindowState> state) : state_(std::move(state)) {
  Lock lock(state_->mutex);
  // Both paddings are still zero here, so the logical and the on-screen frame coincide.
  frame_ = state_->os_frame;
}

manager::windows::Window FakeWindow::make(manager::WindowId id, IRect frame, std::shared_ptr<FakeWindowState>* state) {
  auto shared = std::make_shared<FakeWindowState>(id, frame);
  // The test's copy of the pointer is taken before the move below, which leaves `shared` empty.
  if (state != nullptr) *state = shared;
  return manager::windows::Window(std::make_unique<FakeWindow>(std::move(shared)));
}

// Grows the on-screen frame by the paddings: with 10 horizontal and 5 vertical, (0, 0)-(800, 600)
// becomes (-10, -5)-(810, 605). Call it with the state's mutex held, since it reads the paddings
// without locking.
IRect FakeWindow::logical(const IRect& os) const {
  return {{os.min.x - horizontal_padding_, os.min.y - vertical_padding_},
          {os.max.x + horizontal_padding_, os.max.y + vertical_padding_}};
}

manager::WindowId FakeWindow::id() const {
  Lock lock(state_->mutex);
  return state_->id;
}

IRect FakeWindow::frame() const {
  Lock lock(state_->mutex);
  return frame_;
}

Result<std::string> FakeWindow::title() const {
  Lock lock(state_->mutex);
  if (title_) return *title_;
  // Counts only reads that get past the cache. A failed read is not kept, so the next call reads
  // and counts again.
  ++state_->title_reads;
  Result<std::string> title = readable(state_->title, "AXTitle");
  if (title) title_ = *title;
  return title;
}

void FakeWindow::invalidate_title() const {
  Lock lock(state_->mutex);
  title_.reset();
}

Result<std::string> FakeWindow::identifier() const {
  Lock lock(state_->mutex);
  return readable(state_->identifier, "AXIdentifier");
}

Result<bool> FakeWindow::child_role() const {
  // No lock is held here because role() takes it; locking first would deadlock.
  Result<std::string> r = role();
  if (!r) return fail(std::move(r.error()));
  return *r == "AXSheet" || *r == "AXDrawer";
}

Result<std::string> FakeWindow::role() const {
  Lock lock(state_->mutex);
  if (role_) return *role_;
  ++state_->role_reads;
  Result<std::string> r = readable(state_->role, "AXRole");
  // "AXUnknown" is returned but not kept, so a window whose role settles later is read afresh. Any
  // other role stays for the life of this object, as nothing resets it.
  if (r && *r != "AXUnknown") role_ = *r;
  return r;
}

Result<std::string> FakeWindow::subrole() const {
  Lock lock(state_->mutex);
  if (subrole_) return *subrole_;
  Result<std::string> r = readable(state_->subrole, "AXSubrole");
  if (r && *r != "AXUnknown") subrole_ = *r;
  return r;
}

bool FakeWindow::is_alive() const {
  Lock lock(state_->mutex);
  return state_->alive;
}

bool FakeWindow::is_minimized() const {
  Lock lock(state_->mutex);
  return state_->minimized;
}

bool FakeWindow::is_full_screen() const {
  Lock lock(state_->mutex);
  return state_->full_screen;
}

void FakeWindow::reposition(IVec2 origin) {
  Lock lock(state_->mutex);
  // Compared with the cached logical frame, not the state, so a repeated origin is neither applied
  // nor recorded, even if the test has moved `os_frame` meanwhile.
  if (frame_.min == origin) return;
  const IVec2 size = frame_.size();
  frame_ = {origin, {origin.x + size.x, origin.y + size.y}};
  const IVec2 os_size = state_->os_frame.size();
  // The on-screen origin lies inside the logical one: with paddings 10 and 5, a move to (100, 100)
  // puts it at (110, 105). Each frame keeps its own size.
  const IVec2 os_origin{origin.x + horizontal_padding_, origin.y + vertical_padding_};
  state_->os_frame = {os_origin, {os_origin.x + os_size.x, os_origin.y + os_size.y}};
  state_->moves.push_back(origin);
}

void FakeWindow::resize(IVec2 size) {
  Lock lock(state_->mutex);
  if (frame_.size() == size) return;
  // Recorded before the refusal is looked at, so the test sees refused requests too. As a refusal
  // leaves the size unmet, asking again is recorded again.
  state_->resizes.push_back(size);
  if (!state_->refuse_resize) {
    // Padding comes off both sides: a logical 820 x 610 with paddings 10 and 5 gives 800 x 600 on
    // screen.
    const IVec2 os_size{size.x - 2 * horizontal_padding_, size.y - 2 * vertical_padding_};
    state_->os_frame.max = {state_->os_frame.min.x + os_size.x, state_->os_frame.min.y + os_size.y};
  }
  // Derived from the state rather than from `size`, so after a refusal the logical frame shows the
  // size the window really has.
  frame_ = logical(state_->os_frame);
}

Result<IRect> FakeWindow::update_frame() {
  Lock lock(state_->mutex);
  // A failure leaves the cached frame as it was.
  if (!state_->frame_readable) return fail(Error::invalid_input("the frame cannot be read"));
  frame_ = logical(state_->os_frame);
  return frame_;
}

Result<void> FakeWindow::focus_without_raise(platform::process::ProcessSerialNumber psn,
                                             const manager::windows::Window& focused,
                                             platform::process::ProcessSerialNumber focused_psn) const {
  // Read before locking: id() locks the other window's state, which may be this very one.
  const manager::WindowId from = focused->id();
  Lock lock(state_->mutex);
  state_->focus_calls.push_back(fmt::format("focus_without_raise({}, {}, {})", psn.low, from, focused_psn.low));
  if (state_->focus_refused) return fail(Error::generic("the switch was refused"));
  return {};
}

Result<void> FakeWindow::focus_with_raise(platform::process::ProcessSerialNumber psn) const {
  Lock lock(state_->mutex);
  state_->focus_calls.push_back(fmt::format("focus_with_raise({})", psn.low));
  if (state_->focus_refused) return fail(Error::generic("the switch was refused"));
  return {};
}

void FakeWindow::raise_without_focus() const {
  Lock lock(state_->mutex);
  state_->focus_calls.emplace_back("raise_without_focus");
}

Result<manager::Pid> FakeWindow::pid() const {
  Lock lock(state_->mutex);
  return state_->pid;
}

void FakeWindow::set_padding(manager::windows::PaddingSide side, std::int32_t pixels) {
  // Only the padding changes here. The cached frame keeps its old extent until update_frame or a
  // resize that is not skipped recomputes it.
  Lock lock(state_->mutex);
  (side == manager::windows::PaddingSide::Horizontal ? horizontal_padding_ : vertical_padding_) = pixels;
}

std::int32_t FakeWindow::horizontal_padding() const {
  Lock lock(state_->mutex);
  return horizontal_padding_;
}

std::int32_t FakeWindow::vertical_padding() const {
  Lock lock(state_->mutex);
  return vertical_padding_;
}

std::optional<double> FakeWindow::border_radius() const {
  Lock lock(state_->mutex);
  return state_->border_radius;
}

// ---- FakeApplication

manager::app::Application FakeApplication::make(manager::Pid pid, std::string name,
                                                 std::optional<std::string> bundle_id,
                                                 std::shared_ptr<FakeApplicationState>* state) {
  auto shared = std::make_shared<FakeApplicationState>();
  shared->pid = pid;
  // The serial number is derived from the pid, so applications with different pids get different
  // ones.
  shared->psn = {0, static_cast<std::uint32_t>(pid)};
  shared->name = std::move(name);
  shared->bundle_id = std::move(bundle_id);
  if (state != nullptr) *state = shared;
  return manager::app::Application(std::make_unique<FakeApplication>(std::move(shared)));
}

manager::Pid FakeApplication::pid() const {
  Lock lock(state_->mutex);
  return state_->pid;
}

platform::process::ProcessSerialNumber FakeApplication::psn() const {
  Lock lock(state_->mutex);
  return state_->psn;
}

Result<manager::WindowId> FakeApplication::focused_window_id() const {
  Lock lock(state_->mutex);
  if (!state_->focused_window_id) return fail(Error::not_found("no focused window"));
  return *state_->focused_window_id;
}

Result<manager::windows::Window> FakeApplication::focused_window(const config::Config&) const {
  Lock lock(state_->mutex);
  if (state_->focused_window_id)
    for (const auto& window : state_->windows)
      if (window->id == *state_->focused_window_id)
        return manager::windows::Window(std::make_unique<FakeWindow>(window));
  return fail(Error::not_found("no focused window"));
}

std::vector<manager::windows::Window> FakeApplication::window_list(const config::Config&) const {
  Lock lock(state_->mutex);
  // The FakeWindow constructor locks each window's state while the application's is held, so code
  // holding a window's lock must not then wait for the application's.
  std::vector<manager::windows::Window> out;
  for (const auto& window : state_->windows) out.emplace_back(std::make_unique<FakeWindow>(window));
  return out;
}

Result<bool> FakeApplication::observe() const {
  Lock lock(state_->mutex);
  return state_->observe;
}

Result<bool> FakeApplication::observe_window(const manager::windows::Window& window) const {
  const manager::WindowId id = window->id();
  Lock lock(state_->mutex);
  // A refused window is not listed, unlike a refused focus call, which is still recorded.
  if (state_->refuse_window_observation) return fail(Error::not_found("observation refused"));
  state_->observed_windows.push_back(id);
  return true;
}

void FakeApplication::unobserve_window(const manager::windows::Window& window) const {
  const manager::WindowId id = window->id();
  Lock lock(state_->mutex);
  // Removes every entry with this id, so one call undoes repeated observations; an id that is not
  // listed changes nothing.
  std::erase(state_->observed_windows, id);
}

bool FakeApplication::is_frontmost() const {
  Lock lock(state_->mutex);
  return state_->frontmost;
}

std::optional<std::string> FakeApplication::bundle_id() const {
  Lock lock(state_->mutex);
  return state_->bundle_id;
}

std::string FakeApplication::name() const {
  Lock lock(state_->mutex);
  return state_->name;
}

// ---- FakeProcess

bool FakeProcess::is_observable() {
  // Forcing has no influence here; it counts only in ready().
  Lock lock(state_->mutex);
  return state_->regular_policy;
}

std::string FakeProcess::name() const {
  Lock lock(state_->mutex);
  return state_->name;
}

manager::Pid FakeProcess::pid() const {
  Lock lock(state_->mutex);
  return state_->pid;
}

platform::process::ProcessSerialNumber FakeProcess::psn() const {
  Lock lock(state_->mutex);
  return state_->psn;
}

bool FakeProcess::ready() {
  Lock lock(state_->mutex);
  // Forcing replaces the regular policy but not the launch: a forced process that has not finished
  // launching is still not ready.
  return state_->finished_launching && (state_->regular_policy || state_->forced);
}

void FakeProcess::force_manage(bool force) {
  Lock lock(state_->mutex);
  state_->forced = force;
}

}  // namespace drovik::test_support
