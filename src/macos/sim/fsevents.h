#pragma once
// Driver hooks of the simulated file-system event streams. The streams watch the real file
// system (inotify on each path's folder, for that name), so tests edit real files; these hooks
// play what the real file system cannot be made to do on demand.

#include <cstddef>

namespace drovik::macos::sim {

// Every started stream reports once that events were dropped (must-scan-subdirectories and
// user-dropped, for its first path), as the OS does when its queue overflows.
void drop_file_events();

// How many streams are started and not yet stopped.
std::size_t live_file_event_streams();

}  // namespace drovik::macos::sim
