/*
 * Drives one window of another application through its Accessibility element, and uses SkyLight
 * for bringing a process to the front, posting key-window records and querying corner radii. A
 * window is admitted in new_with_config, which reads title, role and subrole and lets a configured
 * rule override the refusal. The cached frame is logical: set_ax_position and set_ax_size take the
 * padding off on the way out, and update_frame puts it back on the way in. reposition and resize
 * first ask disable_enhanced_ui for a guard and hold it until they return. Focus requests pass
 * through set_front, which notes them in one process-wide list that focus_without_raise consults
 * to tell this process's own front switches from the user's.
 */
#include "manager/windows/window_os.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"
#include "macos/accessibility.h"
#include "macos/skylight.h"
#include "platform/clock.h"
#include "platform/version.h"
#include "util/debug.h"
#include "util/numbers.h"

namespace drovik::manager::windows {

namespace ax = macos::ax;
namespace cf = macos::cf;
namespace cg = macos::cg;
namespace skylight = macos::skylight;
using platform::process::ProcessSerialNumber;

namespace {

constexpr log::Target kWindowOsLog{"drovik::manager::windows"};
// Carries the lines about enhanced UI switching, so that they can be filtered apart from the
// ordinary window lines.
constexpr log::Target kWindowDiagnostics{"drovik::ax_diagnostics"};
// Refusals are reported where the error type reports them.
constexpr log::Target kErrorsLog{"drovik::errors"};

constexpr std::string_view kUnknown = "AXUnknown";

// A value that is not a string fails with the invalid-input error, so callers need no type check.
// An empty string is a success.
Result<std::string> read_text(const util::AXUIWrapper& element, std::string_view attribute) {
  Result<cf::Value> value = element.get_attribute(attribute);
  if (!value) return fail(std::move(value.error()));
  if (const std::string* text = value->as_string()) return *text;
  return fail(Error::invalid_input(fmt::format("nullptr while getting attribute {}.", attribute)));
}

// A failed read, a missing value and a value that is not a boolean all come out as false; the
// caller cannot tell them from a real false.
bool read_flag(const util::AXUIWrapper& element, std::string_view attribute) {
  Result<cf::Value> value = element.get_attribute(attribute);
  return value && value->as_bool().value_or(false);
}

// For log lines, where a failed read shows as empty text.
std::string text_or_empty(const Result<std::string>& text) { return text ? *text : std::string(); }

macos::carbon::ProcessSerialNumber os_psn(ProcessSerialNumber psn) { return {psn.high, psn.low}; }

// Gives nullopt when the front process cannot be read. focus_without_raise then has no proof of a
// switch and goes ahead.
std::optional<macos::carbon::ProcessSerialNumber> front_process() {
  macos::carbon::ProcessSerialNumber front{};
  if (skylight::get_front_process(front) != cg::error_success) return std::nullopt;
  return front;
}

// The window server makes a front switch asynchronously: one this process asked for a frame
// earlier can land while a later focus waits, and is not the user's doing. The switches asked for
// since the last focus within one application, each for a while.
constexpr auto kOwnSwitchLands = std::chrono::seconds(1);

// One list serves all windows, so each public method takes the lock and forget_old relies on its
// caller holding it. An entry leaves by age or through forget: asked for at 0 s, it still counts
// at 0.9 s and is gone at 1.1 s.
class OwnFrontSwitches {
 public:
  void ask(macos::carbon::ProcessSerialNumber psn) {
    std::lock_guard lock(mutex_);
    // Pruning here keeps the list no longer than the requests of about the last second, even if
    // nobody calls asked.
    forget_old();
    // The same process may appear several times; its youngest entry decides how long asked stays
    // true.
    asked_.emplace_back(psn, platform::now());
  }
  // The switch to `psn` was asked for lately.
  bool asked(macos::carbon::ProcessSerialNumber psn) {
    std::lock_guard lock(mutex_);
    forget_old();
    return std::ranges::any_of(asked_, [&](const auto& a) { return a.first == psn; });
  }
  // Drops the entries of every process, so a caller that still needs an answer must call asked
  // first.
  void forget() {
    std::lock_guard lock(mutex_);
    asked_.clear();
  }

 private:
  void forget_old() {
    const platform::Instant now = platform::now();
    // The comparison is strict: an entry exactly one second old still counts.
    std::erase_if(asked_, [&](const auto& a) { return now - a.second > kOwnSwitchLands; });
  }
  std::mutex mutex_;
  std::vector<std::pair<macos::carbon::ProcessSerialNumber, platform::Instant>> asked_;
};

// Built on first use; the language makes that initialisation thread-safe, so focus requests may
// come from different threads.
OwnFrontSwitches& own_front_switches() {
  static OwnFrontSwitches switches;
  return switches;
}

// Brings the application to the front with the window, noting that this process asked for it.
Result<void> set_front(ProcessSerialNumber psn, WindowId id) {
  // Noted before the call, so the switch can never land while the list does not know of it. The
  // entry stays even when the call below is refused.
  own_front_switches().ask(os_psn(psn));
  const cg::Error status = skylight::set_front_process_with_options(os_psn(psn), static_cast<cg::WindowId>(id),
                                                                    skylight::set_front_options_user_generated);
  if (status != cg::error_success)
    return fail(Error::generic(fmt::format("can not bring the application of window {} to the front: error {}", id,
                                           static_cast<std::int64_t>(status))));
  return {};
}

// Writes the id in little-endian order: 0x01020304 becomes 04, 03, 02, 01 at offsets 0x3c to 0x3f.
// All four bytes are overwritten, so a record can be reused for a second window.
void put_window_id(skylight::EventRecord& record, WindowId id) {
  const auto bits = static_cast<std::uint32_t>(id);
  for (std::size_t i = 0; i < 4; ++i) record[0x3c + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// The 32-bit value of a coordinate the OS reports: nearest, halves away from zero, saturated.
std::int32_t coordinate(double v) { return util::saturating_round<std::int32_t>(v); }

// Text already in its diagnostic form.
struct Rendered {
  std::string text;
};
// Written raw, because a plain string field would be put into diagnostic form a second time.
void debug_fmt(util::DebugWriter& w, const Rendered& r) { w.raw(r.text); }

}  // namespace

Result<WindowId> ax_window_id(const util::AXUIWrapper& element) {
  cg::WindowId window = 0;
  // An id of 0 counts as a failure even when the call reports success, so a returned id is never
  // 0.
  if (ax::get_window(element.element(), window) != ax::error_success || window == 0) {
    return fail(Error::invalid_input(fmt::format("{}: Unable to get window id from element {}.",
                                                 "drovik::manager::windows::ax_window_id::{{closure}}", element)));
  }
  return static_cast<WindowId>(window);
}

// Rules are looked up only when the title can be read, so a window without a readable title cannot
// be forced. A refused window is destroyed on return, since the unique_ptr is its sole owner.
Result<std::unique_ptr<WindowOS>> WindowOS::new_with_config(const util::AXUIWrapper& element,
                                                             const config::Config& config,
                                                             const std::optional<std::string>& bundle_id) {
  Result<WindowId> id = ax_window_id(element);
  if (!id) return fail(std::move(id.error()));
  std::unique_ptr<WindowOS> window(new WindowOS(element, *id));

  const Result<std::string> title = window->title();
  bool forced = false;
  if (title) {
    const Result<std::string> role = window->role();
    const Result<std::string> subrole = window->subrole();
    // The views point into role and subrole, which must stay alive until the rule lookup returns.
    // A failed read is passed as nullopt, not as empty text.
    const auto present = [](const Result<std::string>& r) {
      return r ? std::optional<std::string_view>(*r) : std::nullopt;
    };
    const std::vector<config::WindowParams> rules =
        config.find_window_properties(*title, bundle_id.value_or(std::string()), present(role), present(subrole));
    // One matching rule with manage set to true is enough. Rules without it neither force nor
    // refuse the window.
    forced = std::any_of(rules.begin(), rules.end(), [](const config::WindowParams& r) { return r.manage == true; });
  }

  // Costs no Accessibility call when the subrole is cached. After a failure or "AXUnknown" it asks
  // again, so the answer may differ from the one the rules saw.
  const Result<std::string> subrole = window->subrole();
  const auto refuse = [&](std::string_view why) {
    DROVIK_DEBUG(kErrorsLog, "Ignoring {} window, id: {}, role {}, subrole {}", why, *id,
                 text_or_empty(window->role()), text_or_empty(subrole));
    return fail(Error::invalid_window());
  };
  // Catches only a subrole that was read as "AXUnknown"; a failed read falls through to is_real,
  // which answers false for it.
  if (subrole && *subrole == kUnknown && !forced) return refuse("AXUnknown");
  // Asked even for a forced window, so that role and subrole are cached.
  if (!window->is_real() && !forced) return refuse("non-real");

  DROVIK_TRACE(kWindowOsLog, "created {} title: {} role: {} subrole: {}", *id, text_or_empty(title),
               text_or_empty(window->role()), text_or_empty(subrole));
  return window;
}

// The shared lock covers just the cache lookup and is released before the Accessibility call, so a
// slow application does not hold up other users of the title. Two threads that both miss both
// read, and the later store wins. A failure is not kept.
Result<std::string> WindowOS::title() const {
  {
    std::shared_lock lock(title_mutex_);
    if (title_) return *title_;
  }
  Result<std::string> title = read_text(element_, "AXTitle");
  if (title) {
    std::unique_lock lock(title_mutex_);
    title_ = *title;
  }
  return title;
}

void WindowOS::invalidate_title() const {
  std::unique_lock lock(title_mutex_);
  title_.reset();
}

Result<std::string> WindowOS::identifier() const { return read_text(element_, "AXIdentifier"); }

// An unreadable role is passed on as an error and not reported as false.
Result<bool> WindowOS::child_role() const {
  Result<std::string> r = role();
  if (!r) return fail(std::move(r.error()));
  return *r == "AXSheet" || *r == "AXDrawer";
}

// Returns a copy, so the caller uses the text without holding the lock.
std::optional<std::string> WindowOS::RoleCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void WindowOS::RoleCell::keep(const std::string& value) const {
  std::lock_guard lock(mutex_);
  // The first value stays: when two threads read the role at once, the later one's value is
  // dropped and the cached text never changes afterwards.
  if (!value_) value_ = value;
}

// A hit makes no Accessibility call. A failed read is returned but not kept, so the next call
// tries again.
Result<std::string> WindowOS::cached_role(const RoleCell& cell, std::string_view attribute) const {
  if (std::optional<std::string> kept = cell.get()) return *kept;
  Result<std::string> value = read_text(element_, attribute);
  // An element that is not ready yet says "AXUnknown"; asking again later gets the real role.
  if (value && *value != kUnknown) cell.keep(*value);
  return value;
}

Result<std::string> WindowOS::role() const { return cached_role(role_, "AXRole"); }

Result<std::string> WindowOS::subrole() const { return cached_role(subrole_, "AXSubrole"); }

// Asks the element itself and not role(), whose cache would go on answering for a window that is
// gone.
bool WindowOS::is_alive() const { return element_.role().has_value(); }

bool WindowOS::is_minimized() const {
  const bool minimized = read_flag(element_, "AXMinimized");
  DROVIK_DEBUG(kWindowOsLog, "is_minimized: {}", minimized).kv("id", id_);
  return minimized;
}

bool WindowOS::is_full_screen() const { return read_flag(element_, "AXFullScreen"); }

// Both texts must be readable. "AXStandardWindow" passes with any role, "AXFloatingWindow" only
// with the role "AXWindow"; other subroles fail. Both are read before the first test, so one
// failing does not keep the other out of the cache.
bool WindowOS::is_real() const {
  const Result<std::string> r = role();
  const Result<std::string> s = subrole();
  if (!r || !s) return false;
  return *s == "AXStandardWindow" || (*r == "AXWindow" && *s == "AXFloatingWindow");
}

// With horizontal padding 5 and vertical padding 10, a logical origin of (100, 50) is sent as
// (105, 60), while the cached frame gets (100, 50).
void WindowOS::set_ax_position(IVec2 origin) {
  const cf::Value value = ax::value_create(cg::Point{static_cast<double>(wrapping_add(origin.x, horizontal_padding_)),
                                                     static_cast<double>(wrapping_add(origin.y, vertical_padding_))});
  // Without a value nothing is sent, and the cached frame must then stay as it was.
  if (value.is_null()) return;
  // A refused move shows in the next frame read; the world verifies positions itself.
  (void)ax::set_attribute_value(element_.element(), "AXPosition", value);
  // The maximum is shifted by the same distance as the minimum, which keeps the size: (0, 0)-(200,
  // 100) moved to (30, 40) ends at (230, 140). It must come before frame_.min is overwritten,
  // because the distance is taken from the old minimum.
  frame_.max = {wrapping_add(frame_.max.x, wrapping_sub(origin.x, frame_.min.x)),
                wrapping_add(frame_.max.y, wrapping_sub(origin.y, frame_.min.y))};
  frame_.min = origin;
}

// Padding comes off both sides: a logical 800 by 600 with paddings 5 and 10 is sent as 790 by 580.
// The cached frame then holds the requested size, not the granted one, until update_frame reads
// it.
void WindowOS::set_ax_size(IVec2 size) {
  const std::int32_t w = wrapping_sub(size.x, wrapping_add(horizontal_padding_, horizontal_padding_));
  const std::int32_t h = wrapping_sub(size.y, wrapping_add(vertical_padding_, vertical_padding_));
  const cf::Value value = ax::value_create(cg::Size{static_cast<double>(w), static_cast<double>(h)});
  if (value.is_null()) return;
  (void)ax::set_attribute_value(element_.element(), "AXSize", value);
  frame_.max = {wrapping_add(frame_.min.x, size.x), wrapping_add(frame_.min.y, size.y)};
}

// frame_ is assigned only at the end, so a failure in either read leaves the previous frame in
// place.
Result<IRect> WindowOS::update_frame() {
  const auto read = [this](std::string_view attribute) -> Result<cf::Value> {
    cf::Value value;
    const ax::Error code = ax::copy_attribute_value(element_.element(), attribute, value);
    if (code != ax::error_success) {
      return fail(Error::generic(fmt::format(
          "{}: MacOS Error Code: {}",
          "<drovik::manager::windows::WindowOS as drovik::manager::windows::WindowApi>::update_frame", code)));
    }
    // A success that delivers no value is turned into an error here, so the unpacking below never
    // gets a null value.
    if (value.is_null()) return fail(Error::invalid_input("drovik::util::AXUIWrapper::from_ptr: nullptr passed."));
    return value;
  };
  Result<cf::Value> position = read("AXPosition");
  if (!position) return fail(std::move(position.error()));
  Result<cf::Value> size = read("AXSize");
  if (!size) return fail(std::move(size.error()));
  cg::Point origin;
  cg::Size extent;
  (void)ax::value_get_value(*position, origin);
  (void)ax::value_get_value(*size, extent);

  // Position and size are rounded separately and then added, so the width does not depend on where
  // the window stands: x 10.4 and width 100.4 give 10 and 110, whereas rounding the sum 110.8
  // would give 111.
  const std::int32_t x = coordinate(origin.x);
  const std::int32_t y = coordinate(origin.y);
  const std::int32_t x2 = wrapping_add(x, coordinate(extent.width));
  const std::int32_t y2 = wrapping_add(y, coordinate(extent.height));
  // Ordering the corners keeps the minimum at or below the maximum even if the reported extent is
  // negative.
  const IRect inner{{std::min(x, x2), std::min(y, y2)}, {std::max(x, x2), std::max(y, y2)}};
  // Reverses the writers' arithmetic: with paddings 5 and 10, an on-screen (105, 60)-(895, 640)
  // becomes the logical (100, 50)-(900, 650).
  frame_ = IRect{{wrapping_sub(inner.min.x, horizontal_padding_), wrapping_sub(inner.min.y, vertical_padding_)},
                 {wrapping_add(inner.max.x, horizontal_padding_), wrapping_add(inner.max.y, vertical_padding_)}};
  return frame_;
}

void WindowOS::reposition(IVec2 origin) {
  // The world asks in every frame of an animation; an unchanged origin costs no OS call.
  if (frame_.min == origin) {
    DROVIK_TRACE(kWindowOsLog, "already in position.").kv("id", id_);
    return;
  }
  // The guard needs a name so that it lives past the move; a discarded temporary would switch the
  // attribute back on first. An empty optional does not stop the move.
  const std::optional<EnhancedUiGuard> guard = disable_enhanced_ui();
  set_ax_position(origin);
}

// Example: a window at x 1000, 800 wide, is asked for 1200 and grows to 1000, so its right edge is
// at 2000. It is staged at 2000 - 1200 = 800 and resized again, which gives it the room up to the
// same right edge. At most three such passes follow the plain resize, and then the window goes
// back to x 1000.
void WindowOS::resize(IVec2 size) {
  // Origin and width are saved now because the calls below overwrite frame_: set_ax_size with the
  // requested size, the staging moves with their own origin.
  const IVec2 origin = frame_.min;
  std::int32_t previous_width = frame_.width();
  if (frame_.size() == size) {
    DROVIK_TRACE(kWindowOsLog, "already correct size.").kv("id", id_);
    return;
  }
  // One guard for the whole staged sequence, the restoring move included.
  const std::optional<EnhancedUiGuard> guard = disable_enhanced_ui();
  set_ax_size(size);
  int attempt = 1;
  Result<IRect> read = update_frame();
  // Returning is fine here because the window has not been staged yet and there is no origin to
  // restore.
  if (!read) return;
  std::int32_t actual = read->width();
  // Some applications grow a window only as far as it still fits where it is: it grew, but not
  // enough. Such a window is resized again from an origin far enough left to make room.
  const auto partially_constrained = [&] { return actual < size.x && actual > previous_width; };
  // Only the width decides. A window that reached 1200 is done, and one still at 800 refused
  // outright, which more room would not change.
  if (!partially_constrained()) return;
  for (;;) {
    const IVec2 staging{wrapping_sub(read->max.x, size.x), read->min.y};
    DROVIK_DEBUG(kWindowOsLog, "retrying partially constrained AX resize from an offscreen origin")
        .kv("attempt", attempt)
        .kv("requested_width", size.x)
        .kv("actual_width", actual)
        .kv("staging_x", staging.x);
    set_ax_position(staging);
    set_ax_size(size);
    // The last pass skips the read below, as no further decision depends on it.
    if (attempt >= 3) break;
    ++attempt;
    Result<IRect> next = update_frame();
    // Leaves the loop without returning: the window still stands at the staging origin and has to
    // be moved back.
    if (!next) break;
    // Progress is measured against the previous pass, so a window that goes from 1000 to 1100 is
    // tried again, and one that stays at 1000 is not.
    previous_width = actual;
    actual = next->width();
    read = std::move(next);
    if (!partially_constrained()) break;
  }
  // Needed for more than the log line: it puts the granted size into the cached frame, and the
  // move below keeps that size.
  if (Result<IRect> last = update_frame()) {
    DROVIK_DEBUG(kWindowOsLog, "completed staged AX resize").kv("requested_width", size.x).kv("actual_width", last->width());
  }
  // Calls set_ax_position directly, since the guard is already held and reposition would skip the
  // move if the cached origin happened to match.
  set_ax_position(origin);
}

// Posts one record twice, differing only in the byte at 0x08, with this window's id in both. The
// results are ignored, so what the callers report is the outcome of set_front alone.
void WindowOS::make_key_window(ProcessSerialNumber psn) const {
  if (platform::macos_major_version() == 14) {
    DROVIK_DEBUG(kWindowOsLog, "make_key_window: skipped on macOS 14 (Sonoma) to prevent crash");
    return;
  }
  skylight::EventRecord record{};
  record[0x04] = 0xf8;
  record[0x08] = 0x01;
  std::fill(record.begin() + 0x20, record.begin() + 0x30, std::uint8_t{0xff});
  record[0x3a] = 0x10;
  put_window_id(record, id_);
  (void)skylight::post_event_record_to(os_psn(psn), record);
  record[0x08] = 0x02;
  (void)skylight::post_event_record_to(os_psn(psn), record);
}

// Within one application the focused window's record goes out first and this window's follows
// after the wait, which blocks the calling thread. Between different applications that exchange is
// skipped and only the front switch and the key records remain.
Result<void> WindowOS::focus_without_raise(ProcessSerialNumber psn, const Window& focused,
                                           ProcessSerialNumber focused_psn) const {
  DROVIK_DEBUG(kWindowOsLog, "{}", id_);
  if (focused_psn == psn) {
    skylight::EventRecord record{};
    record[0x04] = 0xf8;
    record[0x08] = 0x0d;
    record[0x8a] = 0x02;
    put_window_id(record, focused->id());
    // Read before the first record is posted, as the reference for what changed during the wait.
    const std::optional<macos::carbon::ProcessSerialNumber> front = front_process();
    (void)skylight::post_event_record_to(os_psn(focused_psn), record);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The user switched to another application while the request waited: that choice stands,
    // and bringing this one to the front now would take it back from them. A switch this
    // process asked for earlier that lands only now is no such choice.
    const auto now = front_process();
    // Has to be worked out before the list is emptied below; afterwards the answer would be false
    // for every process.
    const bool own = now && own_front_switches().asked(*now);
    // This focus decides the front from here on: the switches asked for before it are stale.
    own_front_switches().forget();
    // Gives up only when both reads succeeded, the front changed, the new front is not the target
    // and this process did not ask for it. With A in front and A as target, finding B ends the
    // request unless B was asked for within the last second. By then the first record has been
    // posted, but not the second.
    if (front && now && *now != *front && *now != os_psn(psn) && !own) {
      DROVIK_DEBUG(kWindowOsLog, "{}: another application came to the front meanwhile", id_);
      return fail(Error::generic(fmt::format("another application came to the front before window {}", id_)));
    }
    // The record is reused; only the byte at 0x8a and the window id change.
    record[0x8a] = 0x01;
    put_window_id(record, id_);
    (void)skylight::post_event_record_to(os_psn(psn), record);
  }
  Result<void> front = set_front(psn, id_);
  // Runs even when the front switch was refused; the refusal is kept in front and returned
  // afterwards.
  make_key_window(psn);
  return front;
}

// The key records and the raise are attempted whatever set_front returned, and only its result is
// reported. The entry set_front leaves in the list is what lets a later focus_without_raise
// recognise this switch.
Result<void> WindowOS::focus_with_raise(ProcessSerialNumber psn) const {
  Result<void> front = set_front(psn, id_);
  make_key_window(psn);
  (void)ax::perform_action(element_.element(), "AXRaise");
  return front;
}

void WindowOS::raise_without_focus() const { (void)ax::perform_action(element_.element(), "AXRaise"); }

Result<Pid> WindowOS::pid() const {
  return pid_.get_or_init([this]() -> Result<Pid> {
    Pid pid = 0;
    // A pid of 0 counts as a failure, so the shared enhanced UI map is never asked for process 0.
    if (ax::get_pid(element_.element(), pid) != ax::error_success || pid == 0) {
      return fail(Error::invalid_input(fmt::format("can not get pid from {}.", util::debug_string(element_))));
    }
    return pid;
  });
}

// The cached frame is not recomputed. A later update_frame uses the new value: an on-screen width
// of 790 reads as 800 with padding 5 and as 806 with padding 8.
void WindowOS::set_padding(PaddingSide side, std::int32_t pixels) {
  (side == PaddingSide::Horizontal ? horizontal_padding_ : vertical_padding_) = pixels;
}

// Each step that yields nothing ends in nullopt, and that answer is kept like a radius, so the
// query is not repeated for this window.
std::optional<double> WindowOS::border_radius() const {
  return border_radius_.get_or_init([this]() -> std::optional<double> {
    const skylight::ConnectionId cid = skylight::main_connection_id();
    const std::array<std::int64_t, 1> ids{id_};
    const cf::Value windows = cf::integer_array(ids);
    if (windows.is_null()) return std::nullopt;
    const skylight::WindowIterator iterator =
        skylight::window_query_result_copy_windows(skylight::window_query_windows(cid, windows, 1));
    // The iterator must be advanced onto the window before its radii are read; when it cannot be,
    // the query delivered no window.
    if (!skylight::window_iterator_advance(iterator)) return std::nullopt;
    const skylight::WindowIteratorGetCornerRadii corner_radii = skylight::lookup_window_iterator_get_corner_radii();
    // The function is looked up at run time and may be missing, so it has to be checked before the
    // call.
    if (corner_radii == nullptr) return std::nullopt;
    const cf::Value radii = corner_radii(iterator);
    const cf::Array* list = radii.as_array();
    if (list == nullptr || list->empty()) return std::nullopt;
    // The first entry of the list stands for the whole window; differing corners are not told
    // apart.
    const std::optional<std::int64_t> radius = list->front().as_int64();
    if (!radius) return std::nullopt;
    return static_cast<double>(*radius);
  });
}

// A failure is kept as nullopt, so the warning appears once per window and disable_enhanced_ui
// hands out no guard for this window from then on.
std::optional<util::AXUIWrapper> WindowOS::app_reference() const {
  return app_reference_.get_or_init([this]() -> std::optional<util::AXUIWrapper> {
    const Result<Pid> pid = this->pid();
    // No messaging time-out of its own: the system-wide one applies.
    Result<util::AXUIWrapper> app =
        pid ? util::AXUIWrapper::from_ptr(ax::create_application(*pid)) : fail(pid.error());
    if (!app) {
      DROVIK_WARN(kWindowOsLog, "error getting app reference: {}", app.error());
      return std::nullopt;
    }
    return std::move(*app);
  });
}

// An empty result means that the caller goes on without a guard, whatever the reason. The checks
// run from cheap to costly, so a window known to lack the attribute pays for one atomic load.
std::optional<EnhancedUiGuard> WindowOS::disable_enhanced_ui() const {
  if (enhanced_ui_absent_.load(std::memory_order_acquire)) return std::nullopt;
  const Result<Pid> pid = this->pid();
  if (!pid) return std::nullopt;
  // The handle is kept in the window, so the map and its mutex are used once per window and later
  // operations go straight to the process's shared state.
  const EnhancedUiStateHandle& shared =
      enhanced_ui_state_.get_or_init([&] { return ENHANCED_UI_STATES.entry(*pid); });
  std::optional<util::AXUIWrapper> app = app_reference();
  if (!app) return std::nullopt;

  EnhancedUiAcquire acquired;
  {
    // The block ends the lock before the guard is built. Releasing a guard takes this same mutex,
    // which is not recursive, so a guard must not be dropped while it is held.
    std::lock_guard lock(shared->mutex);
    acquired = acquire_enhanced_ui(shared->state, *app, *pid, id_);
    // Returns without setting the window's absent flag, so the next move or resize asks again.
    if (acquired == EnhancedUiAcquire::ReadFailed) return std::nullopt;
    const EnhancedUiState& state = shared->state;
    DROVIK_TRACE(kWindowDiagnostics, "acquired enhanced UI guard")
        .kv("pid", *pid)
        .kv("acquired", acquired == EnhancedUiAcquire::Guard)
        .kv("active_operations", state.active_operations)
        .kv("absent", state.absent)
        .kv("restore_pending", state.restore_pending);
  }
  if (acquired == EnhancedUiAcquire::Absent) {
    DROVIK_DEBUG(kWindowDiagnostics, "permanently caching false; skipping enhanced UI workaround")
        .kv("pid", *pid)
        .kv("window_id", id_);
    // Pairs with the acquiring load at the top. Only this window is marked; the application's
    // other windows learn it from the shared state at their own next operation.
    enhanced_ui_absent_.store(true, std::memory_order_release);
    return std::nullopt;
  }
  // The operation is already counted in, so this path must end in a guard: without one the count
  // would never drop and the attribute would stay off.
  return EnhancedUiGuard(shared, std::move(*app), *pid, id_);
}

// Frame and paddings are read without a lock, so no move, resize or padding change of this window
// may run at the same time. Role and subrole are copied under their own short locks.
void debug_fmt(util::DebugWriter& w, const WindowOS& window) {
  // Formatting never waits for a writer of the title.
  std::string title = "<locked>";
  if (std::shared_lock lock(window.title_mutex_, std::try_to_lock); lock.owns_lock()) {
    // Rendered to text while the lock is held, because it is released at the end of this block,
    // before the fields are written.
    title = util::debug_string(window.title_);
  }
  w.debug_struct("WindowOS")
      .field("id", window.id_)
      .field("ax_element", window.element_)
      .field("frame", window.frame_)
      .field("vertical_padding", window.vertical_padding_)
      .field("horizontal_padding", window.horizontal_padding_)
      .field("border_radius", window.border_radius_)
      .field("pid", window.pid_)
      .field("app_reference", window.app_reference_)
      .field("enhanced_ui_state", window.enhanced_ui_state_)
      .field("enhanced_ui_absent", window.enhanced_ui_absent_.load(std::memory_order_acquire))
      .field("title", Rendered{title})
      .field("role", window.role_.get())
      .field("subrole", window.subrole_.get())
      .finish();
}

}  // namespace drovik::manager::windows
