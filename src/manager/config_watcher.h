#pragma once
// Watching the configuration file. An edit of the file, or of the file a linked configuration
// points to, reaches the world as a ConfigRefresh event carrying the change as it was seen.
//
// Two kinds of watcher: one over the OS's file-system event stream, for plain files, and one
// that polls, for symbolic links (the event stream reports the link's own changes, not its
// target's). Both report on a thread of their own; the handler only sends events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors/errors.h"
#include "events/sender.h"
#include "macos/fsevents.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::manager {

// What happened to a watched path. The configuration reload acts on removals and on data and
// write-time modifications.
enum class ChangeKind : std::uint8_t {
  Create,
  Remove,
  ModifyData,
  ModifyWriteTime,
  // Permissions, owner, extended attributes.
  ModifyMetadata,
  Rename,
  Access,
  Other,
};
void debug_fmt(util::DebugWriter& w, ChangeKind kind);

// One report of the watcher: a kind and the paths it concerns.
class ConfigChange {
 public:
  ChangeKind kind = ChangeKind::Other;
  std::vector<std::filesystem::path> paths;

  friend bool operator==(const ConfigChange&, const ConfigChange&) = default;
};
// ConfigChange { kind: ModifyData, paths: ["/home/u/.drovik.toml"] }
void debug_fmt(util::DebugWriter& w, const ConfigChange& change);

// A running watch of the configuration file; dropping it ends the watch. Every change it sees
// reaches the world as a ConfigRefresh event.
class ConfigWatcher {
 public:
  virtual ~ConfigWatcher() = default;
  // Watches one more path, not recursively. ConfigurationWatcher, with the OS's text, when the
  // path cannot be watched.
  virtual Result<void> watch(const std::filesystem::path& path) = 0;
  // Stops watching the path; ConfigurationWatcher for a path not watched.
  virtual Result<void> unwatch(const std::filesystem::path& path) = 0;
};

// Receives the watcher's outcomes on the watcher's thread: every change goes to the world as
// ConfigRefresh; errors never do. The first error of a watcher is logged at warn, so that a dead
// watch does not end reloads unseen.
class ConfigHandler {
 public:
  explicit ConfigHandler(events::EventSender events) : events_(std::move(events)) {}
  void handle_event(Result<ConfigChange> outcome);

 private:
  events::EventSender events_;
  std::atomic<bool> error_logged_{false};
};

// Over the file-system event stream. Each change of the watched paths becomes one report per
// kind it carries, so that a modification is never hidden behind a rename in the same event.
class EventStreamWatcher final : public ConfigWatcher {
 public:
  explicit EventStreamWatcher(std::shared_ptr<ConfigHandler> handler) : handler_(std::move(handler)) {}
  ~EventStreamWatcher() override;

  Result<void> watch(const std::filesystem::path& path) override;
  Result<void> unwatch(const std::filesystem::path& path) override;

  // How long the stream gathers changes before it reports them.
  static constexpr double kLatency = 0.05;

 private:
  // Replaces the stream by one over `paths_` (none when there are no paths); false when the new
  // one does not start.
  bool restart_stream();
  void close_stream();

  std::shared_ptr<ConfigHandler> handler_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
  macos::fsevents::Stream stream_;
};

// Looks at its paths every `interval` on a thread of its own: a link is read without following
// it (a re-pointed link is a change), its target followed (an edit of the target is a change of
// the link too). Dropping it returns at once, whatever the interval.
class PollWatcher final : public ConfigWatcher {
 public:
  PollWatcher(std::shared_ptr<ConfigHandler> handler, std::chrono::milliseconds interval);
  ~PollWatcher() override;

  Result<void> watch(const std::filesystem::path& path) override;
  Result<void> unwatch(const std::filesystem::path& path) override;

 private:
  // The state of one path as one poll sees it.
  struct Snapshot;
  void run();

  std::shared_ptr<ConfigHandler> handler_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::pair<std::filesystem::path, std::shared_ptr<Snapshot>>> watched_;
  std::thread thread_;
};

// How often a linked configuration is looked at.
inline constexpr std::chrono::milliseconds kConfigPollInterval{3000};

// Watches the configuration file at `path`: a symbolic link with the polling watcher, both at
// its target and at the link; anything else with the event-stream watcher at the path. Each
// change goes through `events` as ConfigRefresh. A path that cannot be watched fails with
// ConfigurationWatcher.
Result<std::unique_ptr<ConfigWatcher>> setup_config_watcher(events::EventSender events,
                                                            const std::filesystem::path& path,
                                                            std::chrono::milliseconds poll_interval = kConfigPollInterval);

}  // namespace drovik::manager
