/*
 * Keeps an application's AXEnhancedUserInterface attribute off while window operations run and
 * switches it back on after the last one. State is shared per process id: acquire_enhanced_ui
 * counts an operation in, and the guard's destructor counts it out under the state's mutex. Two
 * overlapping operations take the count 0, 1, 2, 1, 0, with the attribute written off at the first
 * step and on at the last. A failed switch-back stays recorded as pending, so a later operation
 * tries it again.
 */
#include "manager/windows/enhanced_ui.h"

#include <optional>
#include <string>
#include <utility>

#include "log/log.h"
#include "macos/accessibility.h"
#include "util/debug.h"

namespace drovik::manager::windows {

namespace ax = macos::ax;
namespace cf = macos::cf;

namespace {

constexpr log::Target kEnhancedUiLog{"drovik::manager::windows"};
constexpr log::Target kEnhancedUiDiagnostics{"drovik::ax_diagnostics"};

constexpr std::string_view kAttribute = "AXEnhancedUserInterface";

}  // namespace

void debug_fmt(util::DebugWriter& w, const EnhancedUiState& state) {
  w.debug_struct("EnhancedUiState")
      .field("active_operations", state.active_operations)
      .field("absent", state.absent)
      .field("restore_pending", state.restore_pending)
      .finish();
}

void debug_fmt(util::DebugWriter& w, const EnhancedUiStateHandle& handle) {
  if (handle == nullptr) {
    w.raw("null");
    return;
  }
  // Never waits for the mutex, so printing a state cannot stall behind an operation that holds it
  // during a slow Accessibility call.
  std::unique_lock lock(handle->mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    w.raw("<locked>");
    return;
  }
  w.value(handle->state);
}

EnhancedUiStates::Map& EnhancedUiStates::map() {
  // Made on first use, which the language guards against races, and shared by all EnhancedUiStates
  // objects.
  static Map instance;
  return instance;
}

EnhancedUiStateHandle EnhancedUiStates::entry(Pid pid) const {
  Map& m = map();
  std::lock_guard lock(m.mutex);
  // The lookup inserts an empty slot for a new pid, and it is filled under the same lock, so two
  // threads asking at once get the same state.
  EnhancedUiStateHandle& slot = m.entries[pid];
  if (slot == nullptr) slot = std::make_shared<SharedEnhancedUiState>();
  return slot;
}

// Only the map forgets the state: guards that hold a handle keep it alive, while a later entry
// call for the same pid starts with a fresh one.
void EnhancedUiStates::remove(Pid pid) const {
  Map& m = map();
  EnhancedUiStateHandle dropped;
  {
    std::lock_guard lock(m.mutex);
    const auto it = m.entries.find(pid);
    if (it == m.entries.end()) return;
    dropped = std::move(it->second);
    m.entries.erase(it);
  }
  // The last handle may go here, outside the map's lock.
}

Result<bool> read_enhanced_ui(const util::AXUIWrapper& app) {
  cf::Value value;
  const ax::Error code = ax::copy_attribute_value(app.element(), kAttribute, value);
  // An application without the attribute counts as having it off, not as a failure.
  if (code == ax::error_attribute_unsupported || code == ax::error_no_value) return false;
  if (code != ax::error_success) {
    return fail(Error::generic(fmt::format("{}: MacOS Error Code: {}", "read AXEnhancedUserInterface", code)));
  }
  // A value that is not a boolean is no answer either.
  const std::optional<bool> enabled = value.as_bool();
  if (!enabled) return fail(Error::invalid_input(fmt::format("nullptr while getting attribute {}.", kAttribute)));
  return *enabled;
}

Result<void> set_enhanced_ui(const util::AXUIWrapper& app, bool enabled, Pid pid, WindowId window_id) {
  const ax::Error code = ax::set_attribute_value(app.element(), kAttribute, cf::Value::boolean(enabled));
  DROVIK_TRACE(kEnhancedUiDiagnostics, "AXEnhancedUserInterface write")
      .kv("pid", pid)
      .kv("window_id", window_id)
      .kv("requested", enabled)
      .kv("ax_error", code);
  if (code == ax::error_success) return {};

  // Built before the read-back so that the caller gets the error of the write, whatever the read
  // then says.
  Error error = Error::generic(fmt::format("{}: MacOS Error Code: {}", "set AXEnhancedUserInterface", code));
  // Some applications carry the write out and still report a failure.
  const Result<bool> observed = read_enhanced_ui(app);
  if (observed && *observed == enabled) {
    DROVIK_DEBUG(kEnhancedUiLog, "AXEnhancedUserInterface changed despite reported error")
        .kv("pid", pid)
        .kv("window_id", window_id)
        .kv("requested", enabled)
        .kv("ax_error", code)
        .kv("observed", *observed);
    return {};
  }
  DROVIK_WARN(kEnhancedUiLog, "AXEnhancedUserInterface write failed verification")
      .kv("pid", pid)
      .kv("window_id", window_id)
      .kv("requested", enabled)
      .kv("ax_error", code)
      .kv("observed", observed);
  return fail(std::move(error));
}

// Takes no lock itself, while the guard's destructor changes the same state under its mutex, so
// the caller must hold that mutex. A Guard result has raised the count by one and must be matched
// by exactly one guard, or the attribute is never switched back on.
EnhancedUiAcquire acquire_enhanced_ui(EnhancedUiState& state, const util::AXUIWrapper& app, Pid pid,
                                      WindowId window_id) {
  if (state.absent) return EnhancedUiAcquire::Absent;
  if (state.active_operations > 0) {
    // Switched off already by an operation still in progress.
    ++state.active_operations;
    return EnhancedUiAcquire::Guard;
  }
  // After a failed switch-back the attribute is switched off again without asking: it may well
  // be off still, and it must come back on when this operation ends.
  if (!state.restore_pending) {
    const Result<bool> enabled = read_enhanced_ui(app);
    // The state is left untouched, so the next operation asks again.
    if (!enabled) {
      DROVIK_WARN(kEnhancedUiLog, "error reading enhanced UI: {}", enabled.error()).kv("pid", pid).kv("window_id", window_id);
      return EnhancedUiAcquire::ReadFailed;
    }
    DROVIK_DEBUG(kEnhancedUiDiagnostics, "read AXEnhancedUserInterface")
        .kv("pid", pid)
        .kv("window_id", window_id)
        .kv("enabled", *enabled);
    if (!*enabled) {
      // Remembered for good, as nothing here clears it: later calls return at the first line
      // without asking the application.
      state.absent = true;
      return EnhancedUiAcquire::Absent;
    }
    // Set before the write, because the attribute was seen on and is owed back even if the write
    // reports a failure.
    state.restore_pending = true;
  }
  // A failed switch-off still counts the operation in, so that the last release switches the
  // attribute back on.
  if (const Result<void> off = set_enhanced_ui(app, false, pid, window_id); !off) {
    DROVIK_WARN(kEnhancedUiLog, "error disabling enhanced UI; retaining restoration guard: {}", off.error()).kv("pid", pid);
  }
  state.active_operations = 1;
  return EnhancedUiAcquire::Guard;
}

EnhancedUiGuard::~EnhancedUiGuard() {
  if (state_ == nullptr) return;
  std::lock_guard lock(state_->mutex);
  EnhancedUiState& state = state_->state;
  --state.active_operations;
  std::optional<Error> failed;
  if (state.active_operations == 0) {
    // On failure restore_pending stays true with the count at zero, so the next acquire skips the
    // read, switches the attribute off again and its release makes another attempt.
    if (Result<void> on = set_enhanced_ui(app_, true, pid_, window_id_)) {
      state.restore_pending = false;
    } else {
      failed = std::move(on.error());
    }
  }
  DROVIK_TRACE(kEnhancedUiDiagnostics, "released enhanced UI guard")
      .kv("pid", pid_)
      .kv("active_operations", state.active_operations)
      .kv("restore_pending", state.restore_pending);
  if (failed) DROVIK_WARN(kEnhancedUiLog, "error restoring enhanced UI: {}", *failed).kv("pid", pid_);
}

}  // namespace drovik::manager::windows
