/*
 * Answers the window manager's questions from maps a test fills in, instead of from a window
 * server. The add_ helpers describe displays, applications and windows in the shared state, and
 * the operations look them up there under its mutex. The helpers take no lock themselves, so they
 * are called before other threads use the fake or with the mutex held. The mutex is not recursive,
 * so calls into a process or an application are made outside the locked part.
 */
#include "support/window_manager_fake.h"

#include <algorithm>

#include <fmt/format.h>

namespace drovik::test_support {

using Lock = std::lock_guard<std::mutex>;

void FakeWindowManagerState::add_display(manager::DisplayId id, manager::IRect bounds,
                                         std::vector<manager::SpaceId> spaces, std::int32_t menubar_height) {
  manager::display::Display display;
  display.id = id;
  display.bounds = bounds;
  display.menubar_height = menubar_height;
  // A display without spaces is listed but gets no shown space, so active_display_space fails for
  // it. The active display is not touched here; a test sets it on its own.
  if (!spaces.empty()) shown_space[id] = spaces.front();
  // An existing entry stays as it is, so windows added to a space before its display are kept.
  for (const manager::SpaceId space : spaces) space_windows.try_emplace(space);
  displays.push_back({std::move(display), std::move(spaces)});
}

std::shared_ptr<FakeApplicationState> FakeWindowManagerState::add_application(manager::Pid pid, std::string name,
                                                                              std::optional<std::string> bundle_id) {
  auto state = std::make_shared<FakeApplicationState>();
  state->pid = pid;
  // The pid is the low half, so pid 42 gives {0, 42} and different pids give different serial
  // numbers.
  state->psn = {0, static_cast<std::uint32_t>(pid)};
  state->name = std::move(name);
  state->bundle_id = std::move(bundle_id);
  // A second call with the same pid replaces the entry for later requests.
  applications[pid] = state;
  return state;
}

void FakeWindowManagerState::add_window(manager::SpaceId space, manager::WindowId id, manager::Pid pid) {
  space_windows[space].push_back(id);
  // A window has one owner, the last one given, even when it is listed on several spaces.
  owners[id] = pid;
}

manager::WindowManager FakeWindowManager::make(std::shared_ptr<FakeWindowManagerState>* state) {
  auto shared = std::make_shared<FakeWindowManagerState>();
  if (state != nullptr) *state = shared;
  return manager::WindowManager(std::make_unique<FakeWindowManager>(std::move(shared)));
}

Result<std::unique_ptr<manager::app::ApplicationApi>> FakeWindowManager::new_application(
    const manager::process::ProcessApi& process) const {
  const manager::Pid pid = process.pid();
  Lock lock(state_->mutex);
  // Noted before the checks, so a test also sees the requests that fail.
  state_->application_requests.push_back(pid);
  const auto found = state_->applications.find(pid);
  // A refusal wins over a known application, so a test can refuse a pid and later allow it by
  // taking it out of the set.
  if (found == state_->applications.end() || state_->refused_applications.contains(pid))
    return fail(Error::invalid_input(fmt::format("no application for pid {}", pid)));
  return std::unique_ptr<manager::app::ApplicationApi>(std::make_unique<FakeApplication>(found->second));
}

std::vector<std::pair<manager::display::Display, std::vector<manager::SpaceId>>> FakeWindowManager::present_displays()
    const {
  Lock lock(state_->mutex);
  std::vector<std::pair<manager::display::Display, std::vector<manager::SpaceId>>> out;
  for (const auto& entry : state_->displays) out.emplace_back(entry.display, entry.spaces);
  return out;
}

Result<manager::DisplayId> FakeWindowManager::active_display_id() const {
  Lock lock(state_->mutex);
  if (!state_->active_display) return fail(Error::not_found("no active display"));
  return *state_->active_display;
}

Result<manager::SpaceId> FakeWindowManager::active_display_space(manager::DisplayId display) const {
  Lock lock(state_->mutex);
  const auto found = state_->shown_space.find(display);
  if (found == state_->shown_space.end()) return fail(Error::not_found(fmt::format("no UUID for display {}", display)));
  return found->second;
}

Result<manager::ApplicationWindows> FakeWindowManager::find_existing_application_windows(
    const manager::app::ApplicationApi& application, std::span<const manager::SpaceId> spaces,
    const config::Config& config) const {
  if (spaces.empty()) return fail(Error::not_found("existing_application_window_list: no spaces returned"));
  const manager::Pid pid = application.pid();
  std::vector<manager::WindowId> listed;
  {
    Lock lock(state_->mutex);
    std::set<manager::SpaceId> seen;
    for (const manager::SpaceId space : spaces) {
      // A space named twice is read once; the search in the list below also drops a window that
      // sits on two spaces, and both keep the order of first appearance.
      if (!seen.insert(space).second) continue;
      const auto found = state_->space_windows.find(space);
      if (found == state_->space_windows.end()) continue;
      for (const manager::WindowId id : found->second) {
        const auto owner = state_->owners.find(id);
        if (owner != state_->owners.end() && owner->second == pid &&
            std::find(listed.begin(), listed.end(), id) == listed.end())
          listed.push_back(id);
      }
    }
  }
  if (listed.empty()) return fail(Error::invalid_input(fmt::format("No windows found for app (pid {})", pid)));
  // The lock is already released here, so the application is free to take locks of its own.
  std::vector<manager::windows::Window> windows = application.window_list(config);
  std::vector<manager::WindowId> unresolved;
  // With ids 1, 2, 3 and windows 1 and 3 the counts differ and id 2 is unresolved. With ids 1, 2
  // and windows 1, 4 the counts agree and nothing is reported.
  if (windows.size() != listed.size())
    for (const manager::WindowId id : listed)
      if (std::none_of(windows.begin(), windows.end(), [id](const auto& w) { return w->id() == id; }))
        unresolved.push_back(id);
  return manager::ApplicationWindows{std::move(windows), std::move(unresolved)};
}

Result<manager::WindowId> FakeWindowManager::find_window_at_point(macos::cg::Point) const {
  return fail(Error::invalid_window());
}

Result<std::vector<manager::WindowId>> FakeWindowManager::windows_in_workspace(manager::SpaceId space) const {
  Lock lock(state_->mutex);
  // Checked first, so a space can have windows and still fail to be read. An unknown space is no
  // failure and gives an empty list.
  if (state_->unreadable_spaces.contains(space)) return fail(Error::not_found("zero windows returned"));
  const auto found = state_->space_windows.find(space);
  if (found == state_->space_windows.end()) return std::vector<manager::WindowId>{};
  return found->second;
}

Result<std::unique_ptr<manager::ConfigWatcher>> FakeWindowManager::setup_config_watcher(
    const std::filesystem::path&) const {
  return fail(Error::configuration_watcher("the fake window manager watches nothing"));
}

std::vector<manager::WindowId> FakeWindowManager::windows_on_screen() const {
  Lock lock(state_->mutex);
  std::vector<manager::WindowId> out;
  // The map is ordered by display id, so the windows come in that order and not in the order the
  // displays were added.
  for (const auto& [display, space] : state_->shown_space) {
    const auto found = state_->space_windows.find(space);
    if (found != state_->space_windows.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  return out;
}

}  // namespace drovik::test_support
