#pragma once
// File-system events (CoreServices FSEvents): a stream of file-level change reports for a set of
// paths. A stream watches paths, not files: a file that is replaced by a rename, or deleted and
// written again, goes on being reported. Reports are delivered in batches on a thread of the
// stream's own (the stream's dispatch queue), never on the main run loop.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "macos/corefoundation.h"

namespace drovik::macos::fsevents {

// FSEventStreamEventFlags.
using EventFlags = std::uint32_t;
inline constexpr EventFlags event_flag_none = 0x0;
inline constexpr EventFlags event_flag_must_scan_sub_dirs = 0x1;
inline constexpr EventFlags event_flag_user_dropped = 0x2;
inline constexpr EventFlags event_flag_kernel_dropped = 0x4;
inline constexpr EventFlags event_flag_event_ids_wrapped = 0x8;
inline constexpr EventFlags event_flag_history_done = 0x10;
inline constexpr EventFlags event_flag_root_changed = 0x20;
inline constexpr EventFlags event_flag_mount = 0x40;
inline constexpr EventFlags event_flag_unmount = 0x80;
inline constexpr EventFlags event_flag_item_created = 0x100;
inline constexpr EventFlags event_flag_item_removed = 0x200;
inline constexpr EventFlags event_flag_item_inode_meta_mod = 0x400;
inline constexpr EventFlags event_flag_item_renamed = 0x800;
inline constexpr EventFlags event_flag_item_modified = 0x1000;
inline constexpr EventFlags event_flag_item_finder_info_mod = 0x2000;
inline constexpr EventFlags event_flag_item_change_owner = 0x4000;
inline constexpr EventFlags event_flag_item_xattr_mod = 0x8000;
inline constexpr EventFlags event_flag_item_is_file = 0x10000;
inline constexpr EventFlags event_flag_item_is_dir = 0x20000;
inline constexpr EventFlags event_flag_item_is_symlink = 0x40000;

// FSEventStreamCreateFlags.
using CreateFlags = std::uint32_t;
inline constexpr CreateFlags create_flag_no_defer = 0x2;
inline constexpr CreateFlags create_flag_watch_root = 0x4;
inline constexpr CreateFlags create_flag_file_events = 0x10;

// One report: the path it concerns and what happened to it.
struct Event {
  std::string path;
  EventFlags flags = event_flag_none;
};

// FSEventStreamCallback: one batch, called on the stream's thread, one batch at a time.
using Callback = std::function<void(const std::vector<Event>& events)>;

// FSEventStreamRef.
struct StreamObject;
using Stream = cf::Ref<StreamObject>;

// FSEventStreamCreate (with a serial dispatch queue of its own): a stream for `paths`, not yet
// started; changes are gathered for `latency` seconds before a batch is delivered. Null when
// the stream cannot be made.
Stream stream_create(Callback callback, std::vector<std::string> paths, double latency, CreateFlags flags);
// FSEventStreamStart: false when the stream cannot start (for example a path that cannot be
// watched); nothing is delivered then.
bool stream_start(const Stream& stream);
// FSEventStreamStop: no batch is delivered after it returns. Called from another thread than
// the stream's callback.
void stream_stop(const Stream& stream);
// FSEventStreamInvalidate: the stream cannot be started again.
void stream_invalidate(const Stream& stream);

}  // namespace drovik::macos::fsevents
