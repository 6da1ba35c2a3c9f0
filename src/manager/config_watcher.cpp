/*
 * Reports changes of the watched configuration paths as ConfigRefresh events. setup_config_watcher
 * picks one of two watchers: for a symlink a thread that compares snapshots at an interval,
 * otherwise an OS file event stream. Both pass a ConfigChange or an error to the shared
 * ConfigHandler, which sends the former and logs the latter. In each watcher a mutex guards the
 * list of paths; the stream has to be rebuilt when that list changes, while the polling thread
 * reads the list afresh each round.
 */
#include "manager/config_watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "manager/os_util/system.h"
#include "util/debug.h"
#include "util/thread.h"

namespace drovik::manager {

namespace fse = macos::fsevents;
namespace fs = std::filesystem;

namespace {

constexpr log::Target kConfigWatcherLog{"drovik::manager"};

Error watcher_error(std::string text) { return Error::configuration_watcher(std::move(text)); }

// The path must exist (the link itself, for a link) to be watched.
Result<void> check_watchable(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (ec) return fail(watcher_error(fmt::format("{}: {}", path.string(), Error::from_io(ec).text())));
  return {};
}

Error not_watched(const fs::path& path) { return watcher_error(fmt::format("{}: path is not watched", path.string())); }

}  // namespace

void debug_fmt(util::DebugWriter& w, ChangeKind kind) {
  static constexpr std::string_view names[] = {"Create",          "Remove",         "ModifyData", "ModifyWriteTime",
                                               "ModifyMetadata",  "Rename",         "Access",     "Other"};
  // The enumerator's value is the index, so the names must keep the order and number of the
  // ChangeKind enumerators.
  w.raw(names[static_cast<std::size_t>(kind)]);
}

void debug_fmt(util::DebugWriter& w, const ConfigChange& change) {
  std::vector<std::string> paths;
  for (const fs::path& p : change.paths) paths.push_back(p.string());
  w.debug_struct("ConfigChange").field("kind", change.kind).field("paths", paths).finish();
}

void ConfigHandler::handle_event(Result<ConfigChange> outcome) {
  if (!outcome) {
    // The exchange lets one caller through even when several report errors at once; later errors
    // are dropped without a log line.
    if (!error_logged_.exchange(true)) DROVIK_WARN(kConfigWatcherLog, "config watcher error: {}", outcome.error());
    return;
  }
  const Result<void> sent =
      events_.send(events::Event::ConfigRefresh{std::make_shared<const ConfigChange>(std::move(*outcome))});
  if (!sent) DROVIK_WARN(kConfigWatcherLog, "error sending config refresh: {}", sent.error());
}

// ---- the event-stream watcher

namespace {

// One report per kind the OS event carries, in a fixed order.
void report(ConfigHandler& handler, const fse::Event& event) {
  constexpr fse::EventFlags dropped =
      fse::event_flag_must_scan_sub_dirs | fse::event_flag_user_dropped | fse::event_flag_kernel_dropped;
  // When the OS has lost events, the other flags no longer tell the whole story, so the event is
  // reported as an error and no change kind is derived from it.
  if (event.flags & dropped) {
    handler.handle_event(fail(watcher_error(fmt::format("file events were dropped for {}", event.path))));
    return;
  }
  constexpr fse::EventFlags metadata =
      fse::event_flag_item_finder_info_mod | fse::event_flag_item_change_owner | fse::event_flag_item_xattr_mod;
  // The OS may merge several changes into one event. One with both the created and modified flags
  // gives two reports, Create and then ModifyData, while two metadata flags together give a single
  // ModifyMetadata. An event that matches no row is still reported, as Other.
  const std::pair<fse::EventFlags, ChangeKind> kinds[] = {
      {fse::event_flag_item_created, ChangeKind::Create},
      {fse::event_flag_item_modified, ChangeKind::ModifyData},
      {fse::event_flag_item_inode_meta_mod, ChangeKind::ModifyWriteTime},
      {metadata, ChangeKind::ModifyMetadata},
      {fse::event_flag_item_renamed, ChangeKind::Rename},
      {fse::event_flag_item_removed, ChangeKind::Remove},
  };
  bool any = false;
  for (const auto& [flags, kind] : kinds) {
    if (!(event.flags & flags)) continue;
    any = true;
    handler.handle_event(ConfigChange{kind, {fs::path(event.path)}});
  }
  if (!any) handler.handle_event(ConfigChange{ChangeKind::Other, {fs::path(event.path)}});
}

}  // namespace

EventStreamWatcher::~EventStreamWatcher() {
  std::lock_guard lock(mutex_);
  close_stream();
}

// Called with mutex_ held. The stream has to be stopped before it is invalidated, and invalidated
// before its last reference goes; without a stream this does nothing.
void EventStreamWatcher::close_stream() {
  if (!stream_) return;
  fse::stream_stop(stream_);
  fse::stream_invalidate(stream_);
  stream_.reset();
}

// A stream's paths are fixed when it is created, so each change of paths_ needs a new stream.
// Called with mutex_ held; an empty list counts as success and leaves no stream open.
bool EventStreamWatcher::restart_stream() {
  close_stream();
  if (paths_.empty()) return true;
  std::vector<std::string> paths;
  for (const fs::path& p : paths_) paths.push_back(p.string());
  // The stream's callback holds only a weak reference, so it does not keep the handler alive, and
  // events that arrive after the handler is gone are ignored.
  std::weak_ptr<ConfigHandler> handler = handler_;
  fse::Stream stream = fse::stream_create(
      [handler](const std::vector<fse::Event>& events) {
        if (std::shared_ptr<ConfigHandler> h = handler.lock())
          for (const fse::Event& e : events) report(*h, e);
      },
      std::move(paths), kLatency, fse::create_flag_file_events | fse::create_flag_no_defer);
  if (!stream || !fse::stream_start(stream)) {
    // A stream that was created but did not start is invalidated without a stop, and stream_ stays
    // empty.
    if (stream) fse::stream_invalidate(stream);
    return false;
  }
  stream_ = std::move(stream);
  return true;
}

Result<void> EventStreamWatcher::watch(const fs::path& path) {
  if (Result<void> ok = check_watchable(path); !ok) return ok;
  std::lock_guard lock(mutex_);
  // Watching a path a second time succeeds and leaves the running stream alone.
  if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) return {};
  paths_.push_back(path);
  if (restart_stream()) return {};
  // Keep watching what was watched before.
  paths_.pop_back();
  restart_stream();
  return fail(watcher_error(fmt::format("{}: the file event stream did not start", path.string())));
}

Result<void> EventStreamWatcher::unwatch(const fs::path& path) {
  std::lock_guard lock(mutex_);
  auto it = std::find(paths_.begin(), paths_.end(), path);
  if (it == paths_.end()) return fail(not_watched(path));
  paths_.erase(it);
  // Removing the last path makes this only close the stream.
  if (!restart_stream())
    return fail(watcher_error(fmt::format("{}: the file event stream did not start again", path.string())));
  return {};
}

// ---- the polling watcher

struct PollWatcher::Snapshot {
  struct Node {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    off_t size = 0;
    timespec mtime{};
  };
  // The path itself, not followed.
  Node own;
  // What a link points to (its text), and the file at the end of it.
  std::string link;
  Node followed;

  // The state now, or the OS's error (a missing path is no error: it does not exist).
  static Result<Snapshot> take(const fs::path& path) {
    Snapshot s;
    if (Result<void> ok = read(path, ::lstat, s.own); !ok) return fail(std::move(ok.error()));
    // For a link, own describes the link and followed the file it leads to. For anything else both
    // are the same node, so change_from can compare followed in either case. A dangling link is no
    // error: stat finds nothing and followed.exists stays false.
    if (s.own.exists && S_ISLNK(s.own.mode)) {
      std::error_code ec;
      s.link = fs::read_symlink(path, ec).string();
      if (Result<void> ok = read(path, ::stat, s.followed); !ok) return fail(std::move(ok.error()));
    } else {
      s.followed = s.own;
    }
    return s;
  }

  static Result<void> read(const fs::path& path, int (*call)(const char*, struct stat*), Node& node) {
    struct stat info {};
    if (call(path.c_str(), &info) != 0) {
      // A missing file, or a parent that is not a directory, leaves the node as the caller made
      // it, with exists false. Any other errno is passed on as an error.
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return fail(watcher_error(fmt::format("{}: {}", path.string(), Error::from_errno(errno).text())));
    }
    node = Node{true, info.st_dev, info.st_ino, info.st_mode, info.st_uid, info.st_gid, info.st_size, info.st_mtim};
    return {};
  }

  static bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

  // What changed from `before` to this, as one kind; none when nothing did.
  std::optional<ChangeKind> change_from(const Snapshot& before) const {
    if (!before.own.exists) return own.exists ? std::optional(ChangeKind::Create) : std::nullopt;
    if (!own.exists) return ChangeKind::Remove;
    const Node& a = before.followed;
    const Node& b = followed;
    // The first difference found decides the one kind reported. A file that grows from 100 to 120
    // bytes also gets a new write time, but gives only ModifyData; an edit in place that keeps the
    // size gives ModifyWriteTime. A file replaced by a rename shows up through its new inode, and
    // a link pointed elsewhere through its text.
    if (link != before.link || a.exists != b.exists || a.dev != b.dev || a.ino != b.ino || a.size != b.size)
      return ChangeKind::ModifyData;
    if (!same_time(a.mtime, b.mtime) || !same_time(before.own.mtime, own.mtime)) return ChangeKind::ModifyWriteTime;
    if (a.mode != b.mode || a.uid != b.uid || a.gid != b.gid || before.own.mode != own.mode)
      return ChangeKind::ModifyMetadata;
    return std::nullopt;
  }
};

PollWatcher::PollWatcher(std::shared_ptr<ConfigHandler> handler, std::chrono::milliseconds interval)
    : handler_(std::move(handler)), interval_(interval) {
  Result<std::thread> spawned = util::spawn_named("config-poll-watcher", [this] { run(); });
  // Without its thread the watcher reports nothing; the first poll error says so.
  if (spawned) thread_ = std::move(*spawned);
  else handler_->handle_event(fail(watcher_error("the polling thread could not be started")));
}

PollWatcher::~PollWatcher() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that run can't test the flag, miss the change and then sleep through
    // the notification for a whole interval.
    stopping_ = true;
  }
  wake_.notify_all();
  // The thread uses this object's members, so it has to end before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

Result<void> PollWatcher::watch(const fs::path& path) {
  if (Result<void> ok = check_watchable(path); !ok) return ok;
  // This snapshot is the baseline of the first poll, so only changes made after it are reported.
  // It is taken before the lock, which keeps these file calls from holding up the polling thread.
  Result<Snapshot> now = Snapshot::take(path);
  if (!now) return fail(std::move(now.error()));
  std::lock_guard lock(mutex_);
  // A path already watched keeps its old baseline, so a change not yet polled is not lost.
  for (auto& [p, s] : watched_)
    if (p == path) return {};
  watched_.emplace_back(path, std::make_shared<Snapshot>(std::move(*now)));
  return {};
}

Result<void> PollWatcher::unwatch(const fs::path& path) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(watched_.begin(), watched_.end(), [&](const auto& w) { return w.first == path; });
  if (it == watched_.end()) return fail(not_watched(path));
  watched_.erase(it);
  return {};
}

void PollWatcher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The wait gives up the lock, which lets watch and unwatch in between polls. It returns true
    // only when stopping_ is set; a plain time-out returns false and starts a round.
    if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    std::vector<Result<ConfigChange>> outcomes;
    for (auto& [path, before] : watched_) {
      Result<Snapshot> now = Snapshot::take(path);
      // The old snapshot stays in place after an error, so the next poll that succeeds compares
      // with the last state that could be read.
      if (!now) {
        outcomes.emplace_back(fail(std::move(now.error())));
        continue;
      }
      if (std::optional<ChangeKind> kind = now->change_from(*before)) outcomes.emplace_back(ConfigChange{*kind, {path}});
      *before = std::move(*now);
    }
    // The handler only sends; it is called without the lock so that dropping never waits on it.
    lock.unlock();
    for (Result<ConfigChange>& outcome : outcomes) handler_->handle_event(std::move(outcome));
    lock.lock();
  }
}

// ---- set-up

Result<std::unique_ptr<ConfigWatcher>> setup_config_watcher(events::EventSender events, const fs::path& path,
                                                            std::chrono::milliseconds poll_interval) {
  auto handler = std::make_shared<ConfigHandler>(std::move(events));
  std::unique_ptr<ConfigWatcher> watcher;
  // For a link both the target and the link itself are polled, so a change of the link is seen as
  // well as an edit of the file behind it. Since the link's snapshot also follows it, one edit can
  // be reported under both paths.
  if (const std::optional<fs::path> target = util::symlink_target(path)) {
    watcher = std::make_unique<PollWatcher>(handler, poll_interval);
    DROVIK_DEBUG(kConfigWatcherLog, "watching symlink target {} for changes.", target->string());
    // Returning here destroys the watcher, whose destructor wakes and joins the polling thread.
    if (Result<void> ok = watcher->watch(*target); !ok) return fail(std::move(ok.error()));
  } else {
    watcher = std::make_unique<EventStreamWatcher>(handler);
  }
  DROVIK_DEBUG(kConfigWatcherLog, "watching config file {} for changes.", path.string());
  if (Result<void> ok = watcher->watch(path); !ok) return fail(std::move(ok.error()));
  return watcher;
}

}  // namespace drovik::manager
