#pragma once
// Deciding which live window takes the place of each saved window, and what the saved rows look
// like when rebuilt from live windows. Planning changes nothing in the world; a fresh planner
// serves one restore pass, so every pass matches the whole record again from scratch.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/restore/saved.h"
#include "ecs/state/record.h"
#include "manager/windows/window.h"
#include "world/entity.h"

namespace drovik::ecs::restore {

// One live managed window as the planner sees it. The texts stay empty unless read (see
// read_window_attributes).
struct CurrentWindowIdentity {
  std::string bundle_id;
  std::string title;
  std::string identifier;
  std::string role;
  std::string subrole;
  world::Entity entity;
  std::uint32_t window_id = 0;
  std::int32_t pid = 0;
  // The spaces the window server lists the window on, among the spaces asked; empty when
  // unknown. A window listed only on other spaces than its saved one stays where it is.
  std::vector<std::uint64_t> spaces;

  WindowHardMatchKey key() const { return WindowHardMatchKey{window_id, pid, bundle_id}; }
};

// Every managed window whose parent is an application and whose pid can be read, in the
// world's window order; the texts are left empty.
std::vector<CurrentWindowIdentity> current_window_identities(const params::Windows& windows,
                                                             const state::ApplicationQuery& applications);

// Some saved window has a title: only then can a window be recognised by its texts.
bool any_saved_title(const state::DrovikState& saved);

// The window object of a live identity's entity, or null.
using WindowLookup = std::function<const manager::windows::WindowApi*(world::Entity)>;

// Reads the texts only where they can change the outcome: nothing at all when no saved window
// has a title; never for a window that is exactly one of the saved ones (it can only match
// exactly); and identifier, role and subrole only for a window with a title (an untitled one
// never passes the looser match). A failed read leaves the text empty.
void read_window_attributes(std::vector<CurrentWindowIdentity>& identities, const state::DrovikState& saved,
                            const HardMatchKeys& saved_keys, const WindowLookup& lookup);

// One planned column of live windows.
struct PlannedColumn {
  layout::Column column;
  friend bool operator==(const PlannedColumn&, const PlannedColumn&) = default;
};

// One saved row rebuilt from live windows; never empty.
struct PlannedStrip {
  std::vector<PlannedColumn> columns;
  std::optional<std::uint32_t> display_id;
  std::uint64_t workspace_id = 0;
  std::uint32_t virtual_index = 0;
  friend bool operator==(const PlannedStrip&, const PlannedStrip&) = default;
};

// The working state of one planning pass. Claims are greedy in planning order (workspaces,
// rows, columns, stack rows, tabs, all in saved order): an earlier saved window wins a live
// window a later one would also have matched. A finished plan holds every entity at most once,
// no tab group of fewer than two windows, no stack of fewer than two rows, no empty column.
class RestorePlanner {
 public:
  // Both are referenced, not copied: they must outlive the planner.
  RestorePlanner(const state::DrovikState& saved, const std::vector<CurrentWindowIdentity>& live);

  // Plans every row of one saved space; when any survives, records the row the space shows
  // and appends the surviving rows.
  void plan_workspace(const state::SavedWorkspace& workspace);
  std::optional<PlannedStrip> plan_strip(const state::SavedWorkspace& workspace, const state::SavedStrip& strip);
  std::optional<PlannedColumn> plan_column(const state::SavedColumn& column);
  // Claims the live window for one saved window: the exact one (window id, pid, bundle id), else
  // the only one with equal texts that is not itself a saved window. None counts as missing,
  // several as ambiguous (and none of them is claimed). While a row of a saved space is planned,
  // a window the window server lists on other spaces only is taken but left out of the plan (see
  // stayed): the user sees it where the system has it, so that is where it belongs.
  std::optional<world::Entity> match_window(const state::SavedWindow& window);

  const std::vector<PlannedStrip>& strips() const { return strips_; }
  // The row each saved space should show, by space id.
  const std::unordered_map<std::uint64_t, std::uint32_t>& target_rows() const { return target_rows_; }
  // The claimed windows in the order claimed.
  const std::vector<world::Entity>& claimed() const { return claimed_order_; }
  bool is_claimed(world::Entity window) const { return claimed_.contains(window); }
  // The matched windows left in their rows because the window server lists them on another
  // space than the saved one, with that saved space, in the order matched.
  const std::vector<std::pair<world::Entity, std::uint64_t>>& stayed() const { return stayed_; }
  std::uint64_t missing() const { return missing_; }
  std::uint64_t ambiguous() const { return ambiguous_; }

 private:
  std::vector<world::Entity> match_all(const std::vector<state::SavedWindow>& windows);
  // Claims the live window at `index` for the row being planned, unless it stays elsewhere.
  std::optional<world::Entity> claim(std::size_t index);
  bool taken(world::Entity window) const { return claimed_.contains(window) || stayed_set_.contains(window); }

  const std::vector<CurrentWindowIdentity>& live_;
  HardMatchKeys hard_keys_;
  // Per live identity: it is exactly some saved window, so the looser match never takes it.
  std::vector<bool> live_is_saved_;
  std::vector<PlannedStrip> strips_;
  std::unordered_map<std::uint64_t, std::uint32_t> target_rows_;
  std::unordered_set<world::Entity> claimed_;
  std::vector<world::Entity> claimed_order_;
  std::vector<std::pair<world::Entity, std::uint64_t>> stayed_;
  std::unordered_set<world::Entity> stayed_set_;
  // The saved space whose row is being planned; none outside plan_strip.
  std::optional<std::uint64_t> planning_space_;
  std::uint64_t missing_ = 0;
  std::uint64_t ambiguous_ = 0;
};

}  // namespace drovik::ecs::restore
