#pragma once
// What window placement and session restore read of the saved session while a restore runs: the
// exact identity of each saved window, the windows of one saved column, and the resource that
// exists during the restore grace period.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ecs/state/record.h"
#include "world/time.h"

namespace drovik::ecs::restore {

// The exact identity of a window: window id (the same 32 bits as the saved signed id), pid and
// bundle id.
struct WindowHardMatchKey {
  std::uint32_t window_id = 0;
  std::int32_t pid = 0;
  std::string bundle_id;

  static WindowHardMatchKey of(const state::SavedWindow& window);

  friend bool operator==(const WindowHardMatchKey&, const WindowHardMatchKey&) = default;
};

struct WindowHardMatchKeyHash {
  std::size_t operator()(const WindowHardMatchKey& key) const noexcept;
};

using HardMatchKeys = std::unordered_set<WindowHardMatchKey, WindowHardMatchKeyHash>;

// The keys of every window of every saved workspace, strip and column.
HardMatchKeys saved_hard_match_keys(const std::vector<state::SavedWorkspace>& workspaces);

// The windows of one stack row: its window, or its tabs in order.
std::vector<const state::SavedWindow*> saved_windows_in_stack_item(const state::SavedStackItem& item);

// Every window of one saved column in order: the window of a single or full-screen column, the
// tabs in saved order, a stack's rows top to bottom.
std::vector<const state::SavedWindow*> saved_windows_in_column(const state::SavedColumn& column);

// Present only during the restore grace period.
struct SessionRestore {
  // The record being restored, a copy of the one loaded at start-up.
  state::DrovikState state;
  // Read by new-window placement, not by restore itself.
  HardMatchKeys hard_keys;
  world::Timer grace;
};

}  // namespace drovik::ecs::restore
