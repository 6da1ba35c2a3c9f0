/*
 * Turns change reports about configuration files into reloads of the running configuration. The
 * per-frame system refresh_configuration_trigger collects the reported paths, holds them in
 * PendingConfigReload until the files stop changing, then hands them to handle_config_change as
 * one data modification. That call reads and parses each file and swaps the result in, after which
 * the display overrides and pass-through keys are brought up to date. Removed files take a detour:
 * they are watched again at once if already back, else kept in RemovedConfigPaths and reported as
 * modified on their return, which leads them into the same wait.
 */
#include "ecs/triggers/config_reload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <utility>

#include "config/files.h"
#include "config/loader.h"
#include "ecs/config_watch.h"
#include "ecs/focus/os_focus.h"
#include "log/log.h"
#include "manager/os_util/system.h"
#include "util/files.h"

namespace drovik::ecs::triggers {

namespace {

constexpr log::Target kConfigReloadLog{"drovik::ecs::triggers"};

namespace fs = std::filesystem;

// The script reloads itself; only the TOML file is reloaded here.
bool is_lua(const fs::path& path) {
  const fs::path extension = path.extension();
  // Needed before substr(1), which throws on an empty string. Case is ignored: "init.LUA" gives
  // "LUA", then "lua".
  if (extension.empty()) return false;
  std::string text = extension.string().substr(1);
  // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
  // outside ASCII can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text == "lua";
}

// A failed read or parse is logged and leaves `config` as it was: the new contents replace the old
// only after both steps succeed.
void reload(const fs::path& path, const manager::WindowManagerApi& window_manager, config::Config& config,
            ConfigWatcherBox& watcher) {
  if (is_lua(path)) return;
  // Comes before the read, so the rebuilt watcher is in place even when the file then fails to
  // load. A null result from rewatch_configs keeps the old watcher.
  if (const std::optional<fs::path> target = util::symlink_target(path)) {
    DROVIK_DEBUG(kConfigReloadLog, "symlink '{}' changed, replacing the watcher.", target->string());
    if (ConfigWatcherBox rebuilt = rewatch_configs(window_manager, path)) watcher = std::move(rebuilt);
  }
  DROVIK_INFO(kConfigReloadLog, "Reloading configuration file; {}", path.string());
  Result<std::string> text = util::read_file_contents(path, config::kMaxConfigurationBytes);
  if (!text) {
    DROVIK_ERROR(kConfigReloadLog, "loading config '{}': {}", path.string(), text.error());
    return;
  }
  Result<config::InnerConfig> inner = config::load_inner_config(*text);
  if (!inner) {
    DROVIK_ERROR(kConfigReloadLog, "loading config '{}': {}", path.string(), inner.error());
    return;
  }
  config.replace_inner_from(config::Config(std::move(*inner)));
}

// Watches `path` again when it exists; false when it is missing or cannot be watched.
bool watch_if_present(const fs::path& path, manager::ConfigWatcher& watcher) {
  // The error_code overload reports failure without throwing; a check that fails counts as a
  // missing file.
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  if (Result<void> again = watcher.watch(path); !again) {
    DROVIK_ERROR(kConfigReloadLog, "watching the config '{}': {}", path.string(), again.error());
    return false;
  }
  return true;
}

// Watches again the removed paths that exist again (an editor that saves by writing a new file
// and renaming it over the old one removes the watched file; left at that, reloads would stop
// for good). True when one of them is back; the ones still missing are added to `missing`.
bool watch_again(const manager::ConfigChange& change, ConfigWatcherBox& watcher, std::vector<fs::path>& missing) {
  bool replaced = false;
  for (const fs::path& path : change.paths) {
    // A failed unwatch is only logged, and the path is still tried again below.
    if (Result<void> done = watcher->unwatch(path); !done)
      DROVIK_ERROR(kConfigReloadLog, "unwatching the config '{}': {}", path.string(), done.error());
    std::error_code ec;
    // Three outcomes: watched again, still missing, or present but not watchable. The last has
    // been logged by watch_if_present and goes into neither result, so nobody retries it.
    if (watch_if_present(path, *watcher))
      replaced = true;
    else if (!fs::exists(path, ec))
      missing.push_back(path);
  }
  return replaced;
}

}  // namespace

// A path already waiting is not added twice, but its report still restarts the quiet time for all
// waiting paths. The stamps are taken afresh for the whole list because seen_ must match paths_
// index by index.
void PendingConfigReload::add(const fs::path& path, std::chrono::steady_clock::time_point now) {
  if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(path);
  seen_ = stamps(paths_);
  since_ = now;
}

std::vector<fs::path> PendingConfigReload::take_if_quiet(std::chrono::steady_clock::time_point now) {
  if (paths_.empty()) return {};
  std::vector<Stamp> current = stamps(paths_);
  if (current != seen_) {
    // Changed without a report yet: still being written.
    seen_ = std::move(current);
    since_ = now;
    return {};
  }
  // With the last report at 200 ms, a call at 450 ms returns nothing (250 < 300) and one at 500 ms
  // returns the paths. Had a stamp differed at 450 ms, the earliest would be 750 ms.
  if (now - since_ < kQuietTime) return {};
  seen_.clear();
  return std::exchange(paths_, {});
}

// One stamp per path, in the same order. A path that cannot be read by stat keeps the default
// stamp, so a file vanishing or appearing counts as a change too.
std::vector<PendingConfigReload::Stamp> PendingConfigReload::stamps(const std::vector<fs::path>& paths) {
  std::vector<Stamp> out;
  for (const fs::path& path : paths) {
    struct stat st {};
    Stamp s;
    if (::stat(path.c_str(), &st) == 0) {
      s = Stamp{true, static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                static_cast<std::uintmax_t>(st.st_size),
                std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    out.push_back(s);
  }
  return out;
}

void RemovedConfigPaths::add(const fs::path& path) {
  if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.push_back(path);
}

std::vector<fs::path> RemovedConfigPaths::take_back(manager::ConfigWatcher& watcher) {
  std::vector<fs::path> back;
  // The predicate does the work as well: returning true drops the path from the held list, while a
  // path that is still missing stays for the next call.
  std::erase_if(paths_, [&](const fs::path& path) {
    if (watch_if_present(path, watcher)) {
      back.push_back(path);
      return true;
    }
    // Back but not watchable: logged, and not tried again every frame.
    std::error_code ec;
    return fs::exists(path, ec);
  });
  return back;
}

void apply_config_side_effects(const config::Config& config, world::Query<world::Mut<manager::display::Display>>& displays,
                               const params::Windows& windows,
                               const world::Query<world::Ref<manager::app::Application>>& applications) {
  // Displays come first, since the early returns below end the function when no window is focused
  // or its application is not found. Without a configured height the override is cleared, not left
  // at its old value.
  const std::optional<std::uint16_t> menubar = config.menubar_height();
  for (auto [display] : displays)
    display.get_mut().menubar_height_override =
        menubar ? std::optional<std::int32_t>(static_cast<std::int32_t>(*menubar)) : std::nullopt;

  const std::optional<params::WindowItem> focused = windows.focused();
  if (!focused) return;
  const std::optional<params::WindowEntry> entry = windows.get_all(focused->entity);
  if (!entry) return;
  const auto owner = applications.get(entry->parent);
  if (!owner) return;
  update_passthrough(*focused->window, *std::get<0>(*owner).get(), config);
}

bool handle_config_change(const manager::ConfigChange& change, const std::optional<fs::path>& toml,
                          const manager::WindowManagerApi& window_manager, config::Config& config,
                          ConfigWatcherBox& watcher) {
  switch (change.kind) {
    case manager::ChangeKind::Remove: {
      std::vector<fs::path> missing;
      // watch_again stands first in the condition so that files are watched again even when no
      // TOML file is in use.
      if (!watch_again(change, watcher, missing) || !toml) return false;
      return handle_config_change(manager::ConfigChange{manager::ChangeKind::ModifyData, change.paths}, toml,
                                  window_manager, config, watcher);
    }
    case manager::ChangeKind::ModifyData:
    case manager::ChangeKind::ModifyWriteTime:
      if (!toml) return false;
      // The result says that reloads were attempted, not that they succeeded; reload reports its
      // failures only in the log.
      for (const fs::path& path : change.paths) reload(path, window_manager, config, watcher);
      return true;
    default:
      return false;
  }
}

void refresh_configuration_trigger(world::MessageReader<events::Event> events,
                                   world::MessageWriter<events::Event> reports,
                                   world::Res<manager::WindowManager> window_manager,
                                   world::ResMut<config::Config> config,
                                   std::optional<world::MainResMut<ConfigWatcherBox>> watcher, params::Windows windows,
                                   world::Query<world::Mut<manager::display::Display>> displays,
                                   world::Query<world::Ref<manager::app::Application>> applications,
                                   world::Local<PendingConfigReload> pending,
                                   world::Local<RemovedConfigPaths> removed) {
  const auto now = std::chrono::steady_clock::now();
  std::optional<fs::path> toml;
  bool settled = false;
  // Looks up the TOML path at most once per run, and only when a report or a due reload needs it.
  // `settled` is separate because an empty `toml` is a valid answer.
  auto toml_file = [&]() -> const std::optional<fs::path>& {
    if (!settled) {
      const auto& file = *config::CONFIGURATION_FILE;
      toml = file ? *file : std::nullopt;
      settled = true;
    }
    return toml;
  };
  while (const events::Event* event = events.next()) {
    const auto* refresh = std::get_if<events::Event::ConfigRefresh>(&event->value);
    if (!refresh || !refresh->change || !watcher || !watcher->get()) continue;
    const manager::ConfigChange& change = *refresh->change;
    bool reload = false;
    switch (change.kind) {
      case manager::ChangeKind::Remove: {
        std::vector<fs::path> missing;
        // As in handle_config_change, the watching comes before the TOML test, so a Lua script's
        // file is watched again too.
        reload = watch_again(change, watcher->get_mut(), missing) && toml_file();
        for (const fs::path& path : missing) removed->add(path);
        break;
      }
      case manager::ChangeKind::ModifyData:
      case manager::ChangeKind::ModifyWriteTime:
        reload = toml_file().has_value();
        break;
      default:
        break;
    }
    if (reload)
      for (const fs::path& path : change.paths) pending->add(path, now);
  }
  if (!removed->empty() && watcher && watcher->get()) {
    // Reported as an edit: the script's reload and this system's own act on it.
    for (fs::path& path : removed->take_back(*watcher->get_mut()))
      reports.write(events::Event(events::Event::ConfigRefresh{std::make_shared<const manager::ConfigChange>(
          manager::ConfigChange{manager::ChangeKind::ModifyData, {std::move(path)}})}));
  }
  if (pending->empty() || !watcher || !watcher->get()) return;
  // Uses the same `now` as add above, so a path reported in this run has waited 0 ms and cannot be
  // taken before a later one. Returning while nothing is due also keeps get_mut below from marking
  // the configuration changed on waiting frames.
  const std::vector<fs::path> paths = pending->take_if_quiet(now);
  if (paths.empty()) return;
  // Marks the resource changed: the menu bar and others redraw from the new configuration.
  config::Config& handle = config.get_mut();
  if (handle_config_change(manager::ConfigChange{manager::ChangeKind::ModifyData, paths}, toml_file(),
                           **window_manager, handle, watcher->get_mut()))
    apply_config_side_effects(handle, displays, windows, applications);
}

}  // namespace drovik::ecs::triggers
