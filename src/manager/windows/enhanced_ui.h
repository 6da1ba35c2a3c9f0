#pragma once
// Applications that keep their enhanced user interface on ("AXEnhancedUserInterface") animate
// windows moved through Accessibility and leave them somewhere else. So every move and resize
// runs with the attribute switched off, and it is switched back on when the last move or resize
// of that application in progress ends. Moves of several windows of one application overlap
// (the frame commit runs them in parallel), so the switching is counted per process in a shared
// state, and the switch-back belongs to a guard that the window hands out.
//
// Locks: the map's mutex is held only to find, create or remove an entry, never together with a
// state's lock. A state's lock is held for the whole of an acquire or a release, Accessibility
// calls included: one application's operations are serialised, different applications' are not.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "errors/errors.h"
#include "manager/os_util/ax.h"
#include "manager/types.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::manager::windows {

// One process's switching. Invariant: active_operations > 0 implies restore_pending.
struct EnhancedUiState {
  // Guards alive for the process.
  std::size_t active_operations = 0;
  // The attribute was read as off: the process is never asked again.
  bool absent = false;
  // We switched the attribute off and have not yet switched it back on successfully.
  bool restore_pending = false;
};

// EnhancedUiState { active_operations: 0, absent: false, restore_pending: false }
void debug_fmt(util::DebugWriter& w, const EnhancedUiState& state);

// A process's state behind its own lock, shared by all its windows.
struct SharedEnhancedUiState {
  std::mutex mutex;
  EnhancedUiState state;
};
using EnhancedUiStateHandle = std::shared_ptr<SharedEnhancedUiState>;

// The state as of now, or "<locked>" while an acquire or release holds it (never waits).
void debug_fmt(util::DebugWriter& w, const EnhancedUiStateHandle& handle);

// The process-wide map from pid to its state; created empty on first use.
class EnhancedUiStates {
 public:
  // The state of `pid`, created fresh when there is none.
  EnhancedUiStateHandle entry(Pid pid) const;
  // Forgets a terminated application's state: a later process with the same pid starts fresh.
  // Windows still holding the old handle keep it alive until they go.
  void remove(Pid pid) const;

 private:
  struct Map {
    std::mutex mutex;
    std::map<Pid, EnhancedUiStateHandle> entries;
  };
  static Map& map();
};

inline constexpr EnhancedUiStates ENHANCED_UI_STATES{};

// Sets the attribute on the application element. A write reported as failed counts as done
// when reading the attribute back gives the requested value. The pid and window id are for the
// log lines.
Result<void> set_enhanced_ui(const util::AXUIWrapper& app, bool enabled, Pid pid, WindowId window_id);

// The attribute; an application without it (-25205) or without a value (-25212) reads as off.
Result<bool> read_enhanced_ui(const util::AXUIWrapper& app);

enum class EnhancedUiAcquire {
  // The caller holds one operation: a guard must be handed out for it.
  Guard,
  // The application does not use the attribute.
  Absent,
  // The attribute could not be read; nothing was changed and the next operation asks again.
  ReadFailed,
};

// The step of WindowOS::disable_enhanced_ui that runs under the state's lock: counts the
// operation in, switching the attribute off for the first one.
EnhancedUiAcquire acquire_enhanced_ui(EnhancedUiState& state, const util::AXUIWrapper& app, Pid pid,
                                      WindowId window_id);

// One operation of a process in progress with the attribute held off. Dropping it releases the
// operation; the last one of the process switches the attribute back on.
class EnhancedUiGuard {
 public:
  EnhancedUiGuard(EnhancedUiGuard&& other) noexcept = default;
  EnhancedUiGuard& operator=(EnhancedUiGuard&&) = delete;
  EnhancedUiGuard(const EnhancedUiGuard&) = delete;
  EnhancedUiGuard& operator=(const EnhancedUiGuard&) = delete;
  ~EnhancedUiGuard();

 private:
  friend class WindowOS;
  // For an operation that acquire_enhanced_ui has counted in.
  EnhancedUiGuard(EnhancedUiStateHandle state, util::AXUIWrapper app, Pid pid, WindowId window_id)
      : state_(std::move(state)), app_(std::move(app)), pid_(pid), window_id_(window_id) {}

  EnhancedUiStateHandle state_;  // null once moved from
  util::AXUIWrapper app_;
  Pid pid_;
  WindowId window_id_;
};

}  // namespace drovik::manager::windows
