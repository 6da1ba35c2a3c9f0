/*
 * Flattens the nested saved session into window lists and a hash set of window identities. The
 * walk goes from workspace to strip to column to stack row, and the set is filled from the column
 * lists. Those lists hold pointers into the record passed in, so it must outlive them unmodified,
 * whereas a key owns its copy of the bundle id.
 */
#include "ecs/restore/saved.h"

#include <variant>

namespace drovik::ecs::restore {

WindowHardMatchKey WindowHardMatchKey::of(const state::SavedWindow& window) {
  return WindowHardMatchKey{static_cast<std::uint32_t>(window.window_id), window.pid, window.bundle_id};
}

std::size_t WindowHardMatchKeyHash::operator()(const WindowHardMatchKey& key) const noexcept {
  // The pid is cast to 32 unsigned bits first, since a negative one would otherwise sign-extend
  // over the window id in the upper half. Window 5 with pid 7 packs to 0x0000000500000007.
  const std::size_t ids = std::hash<std::uint64_t>{}((std::uint64_t{key.window_id} << 32) |
                                                     static_cast<std::uint32_t>(key.pid));
  return ids ^ (std::hash<std::string>{}(key.bundle_id) + 0x9e3779b97f4a7c15ULL + (ids << 6) + (ids >> 2));
}

std::vector<const state::SavedWindow*> saved_windows_in_stack_item(const state::SavedStackItem& item) {
  if (const auto* single = std::get_if<state::SavedStackItem::Single>(&item.value)) return {&single->window};
  std::vector<const state::SavedWindow*> out;
  for (const auto& w : std::get<state::SavedStackItem::Tabs>(item.value).windows) out.push_back(&w);
  return out;
}

std::vector<const state::SavedWindow*> saved_windows_in_column(const state::SavedColumn& column) {
  using C = state::SavedColumn;
  std::vector<const state::SavedWindow*> out;
  std::visit(
      [&](const auto& c) {
        using Alt = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<Alt, C::Single> || std::is_same_v<Alt, C::Fullscreen>) {
          out.push_back(&c.window);
        } else if constexpr (std::is_same_v<Alt, C::Tabs>) {
          for (const auto& w : c.windows) out.push_back(&w);
        } else {
          // Any alternative not named above lands here, so a new column kind without rows fails to
          // compile.
          for (const auto& row : c.rows) {
            const auto windows = saved_windows_in_stack_item(row);
            out.insert(out.end(), windows.begin(), windows.end());
          }
        }
      },
      column.value);
  return out;
}

HardMatchKeys saved_hard_match_keys(const std::vector<state::SavedWorkspace>& workspaces) {
  HardMatchKeys keys;
  for (const auto& workspace : workspaces) {
    for (const auto& strip : workspace.strips) {
      for (const auto& column : strip.columns) {
        for (const state::SavedWindow* w : saved_windows_in_column(column)) keys.insert(WindowHardMatchKey::of(*w));
      }
    }
  }
  return keys;
}

}  // namespace drovik::ecs::restore
