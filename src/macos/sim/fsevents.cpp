// File-system event streams over inotify. FSEvents watches paths, not inodes, so each stream
// watches the folder of every path and picks the events for that name: a file replaced by a
// rename, or deleted and written again, stays watched.

#include "macos/fsevents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "macos/sim/fsevents.h"
#include "macos/sim/model.h"
#include "util/thread.h"

namespace drovik::macos::fsevents {

namespace {

// Paths in the same folder share one `wd`, since inotify gives back the existing descriptor for a
// folder it already watches, so an event needs `name` as well to find its path.
struct Watched {
  int wd = -1;
  std::string name;
  std::string path;
};

}  // namespace

// One stream and its thread. `start` opens the descriptors and spawns the thread, `run` collects
// and reports batches on it, and `stop` ends it. Copying is off because the thread and the
// registry hold the object's address.
struct StreamObject {
  StreamObject(Callback cb, std::vector<std::string> watched, double seconds)
      : callback(std::move(cb)), paths(std::move(watched)), latency(seconds) {}
  ~StreamObject() { stop(); }
  StreamObject(const StreamObject&) = delete;
  StreamObject& operator=(const StreamObject&) = delete;

  bool start();
  void stop();
  void run();
  // Reads what inotify has and adds the flags to `batch`, keeping first-seen order per path.
  void read_events(std::vector<Event>& batch);

  const Callback callback;
  const std::vector<std::string> paths;
  const double latency;

  std::mutex mutex;  // start, stop, invalidate
  bool running = false;
  bool invalidated = false;
  std::thread thread;
  int inotify_fd = -1;
  // An eventfd that ends the thread's endless poll when `stop` or `drop_file_events` writes to it.
  int wake_fd = -1;
  std::vector<Watched> watches;
  // Atomic because the thread reads it without taking `mutex`.
  std::atomic<bool> stopping{false};
  std::atomic<bool> dropped{false};
};

namespace {

// The started streams, for the driver hooks.
std::mutex registry_mutex;
// Raw pointers: `start` adds the stream and `stop`, which the destructor calls too, removes it.
// Where both locks are needed, the stream's `mutex` comes before `registry_mutex`.
std::vector<StreamObject*> registry;

constexpr EventFlags dropped_flags = event_flag_must_scan_sub_dirs | event_flag_user_dropped | event_flag_kernel_dropped;

// Changes of one path within a batch share one report; a report of dropped events stays apart.
void add_flags(std::vector<Event>& batch, const std::string& path, EventFlags flags) {
  // A create and then a modify of one path give one event with both flags. The merged flags tell
  // what happened, not in which order.
  auto it = std::find_if(batch.begin(), batch.end(), [&](const Event& e) {
    return e.path == path && !(e.flags & dropped_flags) && !(flags & dropped_flags);
  });
  if (it == batch.end()) batch.push_back(Event{path, flags});
  else it->flags |= flags;
}

// Looks at the path when the event is read, not when it happened, so a file already gone again
// gets no type flag. `lstat` reports a link as itself, not as its target.
EventFlags item_type(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return event_flag_none;
  if (S_ISLNK(info.st_mode)) return event_flag_item_is_symlink;
  if (S_ISDIR(info.st_mode)) return event_flag_item_is_dir;
  return event_flag_item_is_file;
}

// What an inotify event means for the path it names.
EventFlags flags_of(std::uint32_t mask) {
  // A mask with none of these bits gives `event_flag_none`, which `read_events` takes as nothing
  // to report.
  EventFlags flags = event_flag_none;
  if (mask & IN_CREATE) flags |= event_flag_item_created;
  if (mask & IN_DELETE) flags |= event_flag_item_removed;
  if (mask & IN_MODIFY) flags |= event_flag_item_modified;
  if (mask & IN_ATTRIB) flags |= event_flag_item_inode_meta_mod;
  if (mask & IN_MOVED_FROM) flags |= event_flag_item_renamed;
  // A file renamed onto the path replaces what the path holds: its data changed too.
  if (mask & IN_MOVED_TO) flags |= event_flag_item_renamed | event_flag_item_modified;
  return flags;
}

}  // namespace

// All or nothing: if a descriptor, a watch or the thread cannot be had, what was opened is closed
// and the result is false. A stream already running or invalidated is refused too.
bool StreamObject::start() {
  std::lock_guard lock(mutex);
  if (running || invalidated) return false;
  inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool ok = inotify_fd >= 0 && wake_fd >= 0;
  for (const std::string& path : paths) {
    if (!ok) break;
    const std::filesystem::path p(path);
    // "/tmp/a.txt" watches "/tmp", and a bare "a.txt" watches ".". The folder must exist, but the
    // file need not.
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(),
                                       IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_ONLYDIR);
    if (wd < 0) ok = false;
    else watches.push_back(Watched{wd, p.filename().string(), path});
  }
  if (ok) {
    // Cleared before the thread exists; left over from an earlier `stop`, it would end the new
    // thread at once.
    stopping = false;
    Result<std::thread> spawned = util::spawn_named("fsevents-stream", [this] { run(); });
    ok = spawned.has_value();
    if (ok) thread = std::move(*spawned);
  }
  if (!ok) {
    if (inotify_fd >= 0) ::close(std::exchange(inotify_fd, -1));
    if (wake_fd >= 0) ::close(std::exchange(wake_fd, -1));
    watches.clear();
    return false;
  }
  running = true;
  std::lock_guard registered(registry_mutex);
  registry.push_back(this);
  return true;
}

void StreamObject::stop() {
  std::lock_guard lock(mutex);
  if (!running) return;
  {
    // Taken out of the registry before the descriptors close, so `drop_file_events` cannot write
    // to a closed `wake_fd`.
    std::lock_guard registered(registry_mutex);
    std::erase(registry, this);
  }
  // Set before the write, so that the thread finds it set when the write wakes it.
  stopping = true;
  const std::uint64_t one = 1;
  if (::write(wake_fd, &one, sizeof one) < 0) {
    // Cannot fail for a counter at 0 or 1.
  }
  running = false;
  if (thread.get_id() == std::this_thread::get_id()) {
    // Stopped from its own callback: the thread ends after the batch; its descriptors stay open.
    thread.detach();
    return;
  }
  // The thread uses both descriptors and `watches` until it ends, so they are let go only after
  // the join.
  thread.join();
  ::close(std::exchange(inotify_fd, -1));
  ::close(std::exchange(wake_fd, -1));
  watches.clear();
}

void StreamObject::read_events(std::vector<Event>& batch) {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
    // The descriptor does not block, so once the queue is drained the read fails and the loop
    // ends.
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: `len` counts the name with its padding. A 16-byte header with a
      // `len` of 16 moves `at` by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // An overflow record belongs to no watch, so the stream's first path stands for all of them.
      if (event->mask & IN_Q_OVERFLOW) {
        add_flags(batch, paths.front(), event_flag_must_scan_sub_dirs | event_flag_kernel_dropped);
        continue;
      }
      // An event without a name is about the watched folder itself, not about an entry in it.
      if (event->len == 0) continue;
      const std::string_view name(event->name);
      // The loop does not stop at a match: two spellings of one file each get their own report.
      for (const Watched& w : watches) {
        if (w.wd != event->wd || w.name != name) continue;
        const EventFlags flags = flags_of(event->mask);
        if (flags != event_flag_none) add_flags(batch, w.path, flags | item_type(w.path));
      }
    }
  }
}

void StreamObject::run() {
  // Seconds to whole milliseconds, held to ten seconds: 0.25 gives 250 and 30 gives 10000.
  const int gather_ms = static_cast<int>(std::lround(std::clamp(latency, 0.0, 10.0) * 1000));
  while (!stopping) {
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (stopping) break;
    std::vector<Event> batch;
    // Reading sets the eventfd back to zero; otherwise each later poll would return at once.
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      if (::read(wake_fd, &count, sizeof count) < 0) count = 0;
    }
    if (dropped.exchange(false))
      add_flags(batch, paths.front(), event_flag_must_scan_sub_dirs | event_flag_user_dropped);
    if (fds[0].revents & POLLIN) {
      read_events(batch);
      // Changes that follow within the latency go into the same batch.
      pollfd more{inotify_fd, POLLIN, 0};
      // Waits once, only until the next change or the end of the latency, then takes what is
      // there. Anything later goes into the next batch.
      if (gather_ms > 0 && ::poll(&more, 1, gather_ms) > 0 && !stopping) read_events(batch);
    }
    // A batch gathered while the stream is being stopped is discarded. The callback runs on this
    // thread without `mutex` held, so it may call `stop`.
    if (!batch.empty() && !stopping) callback(batch);
  }
}

// Touches no files yet; the watches come with `stream_start`. Refusing an empty path list here is
// what lets the thread use `paths.front()` unchecked.
Stream stream_create(Callback callback, std::vector<std::string> paths, double latency, CreateFlags flags) {
  const std::string detail = fmt::format("paths=[{}] latency={} flags=0x{:x}", fmt::join(paths, ", "), latency, flags);
  sim::Locked l;
  const bool faulted = l.m.take_fault(sim::Call::FsEventStreamCreate).has_value();
  const bool ok = !faulted && callback && !paths.empty();
  l.m.log(sim::Call::FsEventStreamCreate, 0, {}, {}, ok ? 0 : 1, detail);
  if (!ok) return {};
  return Stream(std::make_shared<StreamObject>(std::move(callback), std::move(paths), latency));
}

bool stream_start(const Stream& stream) {
  if (!stream) return false;
  {
    sim::Locked l;
    const bool faulted = l.m.take_fault(sim::Call::FsEventStreamStart).has_value();
    l.m.log(sim::Call::FsEventStreamStart, 0, {}, {}, faulted ? 1 : 0, fmt::format("{}", fmt::join(stream->paths, ", ")));
    if (faulted) return false;
  }
  // Runs after the `sim::Locked` block has ended. The logged status tells only of an injected
  // fault; `start` can still return false.
  return stream->start();
}

void stream_stop(const Stream& stream) {
  if (stream) stream->stop();
}

void stream_invalidate(const Stream& stream) {
  if (!stream) return;
  stream->stop();
  // Locked only after `stop` has returned, because `stop` takes the same non-recursive mutex. From
  // here on `start` refuses the stream for good.
  std::lock_guard lock(stream->mutex);
  stream->invalidated = true;
}

}  // namespace drovik::macos::fsevents

namespace drovik::macos::sim {

void drop_file_events() {
  std::lock_guard lock(fsevents::registry_mutex);
  for (fsevents::StreamObject* stream : fsevents::registry) {
    // The flag goes up before the wake-up, so the woken thread finds it. Several calls before the
    // thread looks make one report.
    stream->dropped = true;
    const std::uint64_t one = 1;
    if (::write(stream->wake_fd, &one, sizeof one) < 0) {
      // Cannot fail: the counter is far from its limit.
    }
  }
}

std::size_t live_file_event_streams() {
  std::lock_guard lock(fsevents::registry_mutex);
  return fsevents::registry.size();
}

}  // namespace drovik::macos::sim
