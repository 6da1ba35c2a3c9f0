/*
 * Matches saved windows to live ones and rebuilds the saved rows out of the entities that matched.
 * Live identities are collected first, their texts are read into them next, and the planner is
 * built last, over the finished vector. Planning then descends from space to row to column to
 * window, and an empty optional on the way back up drops that part from the plan. Matches pass
 * through one claiming step, whose records keep a live window from being used twice across all the
 * spaces planned.
 */
#include "ecs/restore/planner.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <type_traits>
#include <variant>

namespace drovik::ecs::restore {

namespace {

std::string text_or_empty(Result<std::string> text) { return text ? std::move(*text) : std::string(); }

// Window id and pid take no part, so a window whose application was started again can still match.
// All five texts must agree: a role that could not be read equals only a saved role that is empty
// too.
bool same_texts(const CurrentWindowIdentity& live, const state::SavedWindow& saved) {
  return live.bundle_id == saved.bundle_id && live.title == saved.title && live.identifier == saved.identifier &&
         live.role == saved.role && live.subrole == saved.subrole;
}

}  // namespace

std::vector<CurrentWindowIdentity> current_window_identities(const params::Windows& windows,
                                                             const state::ApplicationQuery& applications) {
  std::vector<CurrentWindowIdentity> out;
  for (const params::WindowItem& item : windows.managed_iter()) {
    const std::optional<params::WindowEntry> entry = windows.get_all(item.entity);
    if (!entry) continue;
    const auto application = applications.get(entry->parent);
    if (!application) continue;
    const Result<manager::Pid> pid = item.window->pid();
    if (!pid) continue;
    CurrentWindowIdentity identity;
    // An application without a bundle id gets an empty one, which then equals only an empty saved
    // bundle id.
    identity.bundle_id = (*std::get<0>(*application))->bundle_id().value_or(std::string());
    identity.entity = item.entity;
    identity.window_id = static_cast<std::uint32_t>(item.window->id());
    identity.pid = *pid;
    // The spaces are still empty here, which claim takes as unknown and not as a reason to leave
    // the window out.
    out.push_back(std::move(identity));
  }
  return out;
}

bool any_saved_title(const state::DrovikState& saved) {
  for (const state::SavedWorkspace& workspace : saved.workspaces)
    for (const state::SavedStrip& strip : workspace.strips)
      for (const state::SavedColumn& column : strip.columns)
        for (const state::SavedWindow* window : saved_windows_in_column(column))
          if (!window->title.empty()) return true;
  return false;
}

void read_window_attributes(std::vector<CurrentWindowIdentity>& identities, const state::DrovikState& saved,
                            const HardMatchKeys& saved_keys, const WindowLookup& lookup) {
  if (!any_saved_title(saved)) return;
  for (CurrentWindowIdentity& identity : identities) {
    if (saved_keys.contains(identity.key())) continue;
    const manager::windows::WindowApi* window = lookup(identity.entity);
    // Without a window object the texts stay empty, so this identity can match only by id, pid and
    // bundle id.
    if (window == nullptr) continue;
    identity.title = text_or_empty(window->title());
    if (identity.title.empty()) continue;
    identity.identifier = text_or_empty(window->identifier());
    identity.role = text_or_empty(window->role());
    identity.subrole = text_or_empty(window->subrole());
  }
}

RestorePlanner::RestorePlanner(const state::DrovikState& saved, const std::vector<CurrentWindowIdentity>& live)
    : live_(live), hard_keys_(saved_hard_match_keys(saved.workspaces)) {
  // The flags run parallel to the live vector by index, so that vector must not be reordered or
  // resized while the planner is in use.
  live_is_saved_.reserve(live.size());
  for (const CurrentWindowIdentity& identity : live) live_is_saved_.push_back(hard_keys_.contains(identity.key()));
}

// Expects a window that is not taken yet. With space 5 being planned, a window listed on {7} is
// recorded as stayed and yields none, while one listed on {5, 7} or on nothing is claimed.
std::optional<world::Entity> RestorePlanner::claim(std::size_t index) {
  const CurrentWindowIdentity& live = live_[index];
  const bool elsewhere = planning_space_ && !live.spaces.empty() &&
                         std::find(live.spaces.begin(), live.spaces.end(), *planning_space_) == live.spaces.end();
  if (elsewhere) {
    // The set makes taken true for this window, so no later saved window can pick it up; it counts
    // as neither missing nor ambiguous.
    stayed_set_.insert(live.entity);
    stayed_.emplace_back(live.entity, *planning_space_);
    return std::nullopt;
  }
  claimed_.insert(live.entity);
  claimed_order_.push_back(live.entity);
  return live.entity;
}

std::optional<world::Entity> RestorePlanner::match_window(const state::SavedWindow& window) {
  // The saved signed id and the live unsigned id are the same 32 bits.
  const auto saved_id = static_cast<std::uint32_t>(window.window_id);
  for (std::size_t i = 0; i < live_.size(); ++i) {
    const CurrentWindowIdentity& live = live_[i];
    if (taken(live.entity)) continue;
    // An exact hit ends the search even when claim yields none, so a window that stays elsewhere
    // is not replaced by a lookalike.
    if (live.window_id == saved_id && live.pid == window.pid && live.bundle_id == window.bundle_id) return claim(i);
  }
  // Unread live texts are empty as well, so comparing an untitled window could pair it with an
  // unrelated one.
  if (window.title.empty()) {
    ++missing_;
    return std::nullopt;
  }
  std::optional<std::size_t> candidate;
  for (std::size_t i = 0; i < live_.size(); ++i) {
    const CurrentWindowIdentity& live = live_[i];
    // A live window with an exact saved record is kept for that record, even if the record comes
    // later in the order.
    if (live_is_saved_[i] || taken(live.entity) || !same_texts(live, window)) continue;
    // Two saved and two live windows with the same texts and no exact match give two ambiguous
    // counts and no claim, since neither live window becomes taken.
    if (candidate) {
      ++ambiguous_;
      return std::nullopt;
    }
    candidate = i;
  }
  if (!candidate) {
    ++missing_;
    return std::nullopt;
  }
  return claim(*candidate);
}

std::vector<world::Entity> RestorePlanner::match_all(const std::vector<state::SavedWindow>& windows) {
  std::vector<world::Entity> out;
  for (const state::SavedWindow& window : windows)
    if (const std::optional<world::Entity> matched = match_window(window)) out.push_back(*matched);
  return out;
}

std::optional<PlannedColumn> RestorePlanner::plan_column(const state::SavedColumn& column) {
  using C = state::SavedColumn;
  // Built in place: moving a column into the optional trips a false uninitialised warning.
  std::optional<PlannedColumn> out;
  const auto single = [&out](world::Entity window) { out.emplace().column.emplace<layout::Single>(window); };
  // Three saved tabs of which one matches become a single column; with no match the column stays
  // unset and is dropped.
  const auto tabs_or_single = [&out, &single](std::vector<world::Entity> tabs) {
    if (tabs.size() == 1) single(tabs.front());
    else if (tabs.size() > 1) out.emplace().column.emplace<layout::Tabs>(std::move(tabs));
  };
  std::visit(
      [&](const auto& saved) {
        using Alt = std::decay_t<decltype(saved)>;
        if constexpr (std::is_same_v<Alt, C::Single>) {
          if (const auto matched = match_window(saved.window)) single(*matched);
        } else if constexpr (std::is_same_v<Alt, C::Fullscreen>) {
          if (const auto matched = match_window(saved.window)) out.emplace().column.emplace<layout::Fullscren>(*matched);
        } else if constexpr (std::is_same_v<Alt, C::Tabs>) {
          tabs_or_single(match_all(saved.windows));
        } else {
          // This branch takes the remaining kind, a stack. Rows without a match are left out and
          // the later ones move up.
          std::vector<layout::StackItem> rows;
          for (const state::SavedStackItem& row : saved.rows) {
            if (const auto* one = std::get_if<state::SavedStackItem::Single>(&row.value)) {
              if (const auto matched = match_window(one->window)) rows.emplace_back(layout::Single{*matched});
              // Skips the tab handling below, where std::get would throw on a single row.
              continue;
            }
            std::vector<world::Entity> tabs = match_all(std::get<state::SavedStackItem::Tabs>(row.value).windows);
            if (tabs.size() == 1) rows.emplace_back(layout::Single{tabs.front()});
            else if (tabs.size() > 1) rows.emplace_back(layout::Tabs{std::move(tabs)});
          }
          // A stack of one window over two tabs whose window is not matched, but whose tabs both
          // are, leaves one row and becomes a tabs column.
          if (rows.size() > 1) {
            out.emplace().column.emplace<layout::Stack>(std::move(rows));
          } else if (rows.size() == 1) {
            // One surviving row stands as a column of its own kind.
            if (const auto* one = std::get_if<layout::Single>(&rows.front())) single(one->window);
            else tabs_or_single(std::get<layout::Tabs>(rows.front()).windows);
          }
        }
      },
      column.value);
  return out;
}

std::optional<PlannedStrip> RestorePlanner::plan_strip(const state::SavedWorkspace& workspace,
                                                       const state::SavedStrip& strip) {
  PlannedStrip planned{{}, workspace.display_id, workspace.workspace_id, strip.virtual_index};
  // Claim compares against this space, so it must be set before the first column is planned and
  // cleared after the last.
  planning_space_ = workspace.workspace_id;
  for (const state::SavedColumn& column : strip.columns)
    if (auto kept = plan_column(column)) planned.columns.push_back(std::move(*kept));
  planning_space_.reset();
  // A row whose windows all stayed elsewhere ends here too, though they remain recorded as stayed.
  if (planned.columns.empty()) return std::nullopt;
  return planned;
}

void RestorePlanner::plan_workspace(const state::SavedWorkspace& workspace) {
  std::vector<PlannedStrip> surviving;
  for (const state::SavedStrip& strip : workspace.strips)
    if (auto planned = plan_strip(workspace, strip)) surviving.push_back(std::move(*planned));
  // The space then gets no target row, so readers of target_rows must expect a missing entry.
  if (surviving.empty()) return;

  std::uint32_t target = surviving.front().virtual_index;
  if (const std::optional<std::uint32_t> active = workspace.active_virtual_index) {
    // Nearest to the saved active row; the lower row on a tie.
    const auto distance = [&](std::uint32_t row) { return std::llabs(std::int64_t{row} - std::int64_t{*active}); };
    // With row 2 active, surviving rows 0 and 3 lie 2 and 1 away, so 3 wins; rows 1 and 3 tie at
    // 1, so 1 wins. The 64-bit difference keeps 1 - 2 from wrapping around.
    for (const PlannedStrip& strip : surviving) {
      const std::uint32_t row = strip.virtual_index;
      if (std::tuple(distance(row), row) < std::tuple(distance(target), target)) target = row;
    }
  } else {
    for (const PlannedStrip& strip : surviving) target = std::min(target, strip.virtual_index);
  }
  // Planning the same space again would replace this entry but append its new rows after the old
  // ones.
  target_rows_[workspace.workspace_id] = target;
  for (PlannedStrip& strip : surviving) strips_.push_back(std::move(strip));
}

}  // namespace drovik::ecs::restore
