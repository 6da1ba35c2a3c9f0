/*
 * Carries out one JSON request on the simulated desktop and gives back one JSON answer. answer()
 * parses the request, finds its op by name in the `ops` table and hands over the other members
 * wrapped in Args; the op takes them out, calls the Desktop and returns its result, null when
 * there is nothing to tell. Whatever cannot be read is thrown as an OpError, which answer() turns
 * into an "error" answer in place of "ok". Settings that a description file can also hold go
 * through that file's own readers. The only state kept here between requests is the counter of
 * touch identities.
 */
#include "macos/sim/control/ops.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "macos/sim/model.h"

namespace drovik::macos::sim::control {

namespace {

using nlohmann::json;

// A request that cannot be carried out; its text is the answer's error.
struct OpError {
  // Sent back word for word as the answer's "error". The type does not derive from std::exception,
  // so answer() needs a handler of its own for it.
  std::string text;
};

// The arguments of one op: each read takes its member out, and whatever is left at the end
// was not understood.
class Args {
 public:
  // `members` must be a JSON object, since the reads look members up and erase them by name;
  // answer() checks that before it gets here.
  Args(std::string_view op, json members) : op_(op), members_(std::move(members)) {}

  // Looks without taking: a member found this way still has to be read, or done() refuses it. A
  // member written as null counts as present, so {"steps": null} fails as not an integer instead
  // of getting the default.
  bool has(const char* name) const { return members_.contains(name); }
  // The member as it was written, for an op that reads a structure of its own.
  json value(const char* name) { return take(name); }

  // Takes a whole number from `min` to `max`, both included; 3.0 is refused, as JSON reads it as a
  // floating-point number. `max` must not be negative, because it is cast to unsigned for the
  // comparison. With the range 1 to 255, 0 is read as unsigned and fails the `min` test, -1 is
  // read as signed and fails the other branch, and 300 is above `max`.
  std::int64_t integer(const char* name, std::int64_t min, std::int64_t max) {
    const json v = take(name);
    if (!v.is_number_integer()) fail(name, "expected an integer");
    // JSON reads every non-negative integer as unsigned: the least value holds for those too.
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > static_cast<std::uint64_t>(max) ||
                                     (min > 0 && v.get<std::uint64_t>() < static_cast<std::uint64_t>(min))
                               : v.get<std::int64_t>() < min || v.get<std::int64_t>() > max)
      fail(name, fmt::format("expected an integer from {} to {}", min, max));
    // Fits without loss: the range check has already held the value to `max`, itself a signed
    // 64-bit number.
    return v.get<std::int64_t>();
  }
  // Only a missing member brings the fallback. A value out of range is an error and is not
  // clamped: a swipe with "steps" 5000 is refused, not cut down to 1000.
  std::int64_t integer_or(const char* name, std::int64_t fallback, std::int64_t min, std::int64_t max) {
    return has(name) ? integer(name, min, max) : fallback;
  }
  // Starts at 1, so 0 is refused; the "frontmost" op likewise treats pid 0 as having no focused
  // window to ask about.
  std::int32_t id(const char* name = "id") {
    return static_cast<std::int32_t>(integer(name, 1, std::numeric_limits<std::int32_t>::max()));
  }
  // Window and display ids are the OS's unsigned 32-bit numbers.
  WindowId window_id(const char* name = "id") {
    return static_cast<WindowId>(integer(name, 1, std::numeric_limits<std::uint32_t>::max()));
  }
  cg::DirectDisplayId display_id(const char* name = "id") {
    return static_cast<cg::DirectDisplayId>(integer(name, 1, std::numeric_limits<std::uint32_t>::max()));
  }
  // Space ids may use the whole positive signed 64-bit range, unlike window and display ids, which
  // end at 4294967295.
  SpaceId space(const char* name) {
    return static_cast<SpaceId>(integer(name, 1, std::numeric_limits<std::int64_t>::max()));
  }
  bool boolean(const char* name) {
    const json v = take(name);
    if (!v.is_boolean()) fail(name, "expected true or false");
    return v.get<bool>();
  }
  std::string text(const char* name) {
    const json v = take(name);
    if (!v.is_string()) fail(name, "expected a string");
    return v.get<std::string>();
  }
  double number(const char* name) {
    const json v = take(name);
    // The type is tested first because get<double>() on a string throws the JSON library's own
    // exception, and answer() would then report the request as not being JSON instead of naming
    // the member.
    if (!v.is_number() || !std::isfinite(v.get<double>())) fail(name, "expected a number");
    return v.get<double>();
  }
  // All or nothing: the array must have exactly `count` finite numbers. That is what lets point(),
  // size() and rect() index the result without checking its length again.
  std::vector<double> numbers(const char* name, std::size_t count) {
    const json v = take(name);
    if (!v.is_array() || v.size() != count) fail(name, fmt::format("expected an array of {} numbers", count));
    std::vector<double> out;
    for (const json& item : v) {
      if (!item.is_number() || !std::isfinite(item.get<double>())) fail(name, fmt::format("expected an array of {} numbers", count));
      out.push_back(item.get<double>());
    }
    return out;
  }
  cg::Point point(const char* name) {
    const auto v = numbers(name, 2);
    return {v[0], v[1]};
  }
  cg::Size size(const char* name) {
    const auto v = numbers(name, 2);
    if (v[0] <= 0 || v[1] <= 0) fail(name, "width and height must be above 0");
    return {v[0], v[1]};
  }
  // Reads [x, y, width, height]. The origin may be negative, as for a display left of the main
  // one: [-1440, 0, 1440, 900] is accepted, while [0, 0, 0, 900] is refused for its width.
  cg::Rect rect(const char* name) {
    const auto v = numbers(name, 4);
    if (v[2] <= 0 || v[3] <= 0) fail(name, "width and height must be above 0");
    return {{v[0], v[1]}, {v[2], v[3]}};
  }

  // The members not read yet, as JSON text, for the readers of the description file; they
  // check those members themselves.
  std::string rest() {
    std::string text = members_.dump();
    // Left as an empty object, so later reads find nothing and done() passes. Members an op wants
    // for itself, such as a pid, must therefore be taken out before rest() is called.
    members_ = json::object();
    return text;
  }
  // Members the op does not know are an error, as in a description file.
  void done() const {
    // Names one leftover member even if there are several; the sender sees the next one after
    // correcting the first.
    if (!members_.empty()) throw OpError{fmt::format("{}: unknown member \"{}\"", op_, members_.begin().key())};
  }

  // Never returns, which is why readers such as mouse_button() can end with a call to it and no
  // return statement.
  [[noreturn]] void fail(const char* name, const std::string& message) const {
    throw OpError{fmt::format("{}.{}: {}", op_, name, message)};
  }

 private:
  // Moves the value out before erasing its entry, as erasing destroys what is stored there. A
  // member can be read only once: a second read of the same name fails as missing.
  json take(const char* name) {
    auto it = members_.find(name);
    if (it == members_.end()) throw OpError{fmt::format("{}: missing member \"{}\"", op_, name)};
    json v = std::move(*it);
    members_.erase(it);
    return v;
  }

  // A view, not a copy: the text must outlive the Args. answer() passes the name from the `ops`
  // table, which lasts as long as the process.
  std::string_view op_;
  json members_;
};

// Joins the two ways of reporting errors: the description readers return a Result, while ops
// throw. The reader's message becomes the answer's error unchanged.
template <class T>
T value_or_throw(Result<T> r) {
  if (!r) throw OpError{r.error().text()};
  return std::move(*r);
}

// The remaining arguments, which must be exactly `member`, as JSON text for a reader of the
// description file.
std::string only(Args& a, std::string_view op, const char* member) {
  // Checked before rest() empties the arguments. As every other member is refused below, a caller
  // needs no done() afterwards, but it must have taken its own members, such as "pid", beforehand.
  // For set_trusted with {"trusted": true} the result is that same object as text.
  if (!a.has(member)) throw OpError{fmt::format("{}: missing member \"{}\"", op, member)};
  json rest = json::parse(a.rest());
  for (const auto& [key, value] : rest.items())
    if (key != member) throw OpError{fmt::format("{}: unknown member \"{}\"", op, key)};
  return rest.dump();
}

// One setting of the machine, read as the description file writes it.
DesktopDescription machine(Args& a, std::string_view op, const char* member) {
  // The reader returns a whole description, of which the caller uses the one field it asked for.
  // The other fields hold nothing from the request, because only() lets a single member through.
  return value_or_throw(DesktopDescription::parse(only(a, op, member), op));
}

// One setting of an application, read as the description file writes it.
DesktopDescription::Application application(Args& a, std::string_view op, const char* member) {
  // Works as machine() does, but callers read "pid" first: left among the arguments, it would be
  // refused as an unknown member.
  return value_or_throw(DesktopDescription::parse_application(only(a, op, member), op));
}

// The same order that Args::rect() reads, so a frame taken from an answer can be sent back in a
// request as it is.
json rect_json(const cg::Rect& r) { return json::array({r.origin.x, r.origin.y, r.size.width, r.size.height}); }

// `tab_group` and `drawn` are always present and are null when the window has none, so a reader
// need not test whether the members exist.
json window_json(const WindowState& w) {
  return json{{"id", w.id},
              {"pid", w.pid},
              {"title", w.title},
              {"role", w.role},
              {"subrole", w.subrole},
              {"identifier", w.identifier},
              {"frame", rect_json(w.frame)},
              {"minimized", w.minimized},
              {"full_screen", w.full_screen},
              {"ordered_in", w.ordered_in},
              {"visible", w.visible},
              {"space", w.space},
              {"tab_group", w.tab_group ? json(*w.tab_group) : json(nullptr)},
              {"active_tab", w.active_tab},
              {"brightness", w.brightness},
              {"drawn", w.drawn ? rect_json(*w.drawn) : json(nullptr)}};
}

json displays_json(Desktop& d) {
  Model& m = d.model();
  // Held while the whole list is built, so the spaces, the current space and the active display
  // all belong to one moment.
  std::lock_guard lock(m.mutex);
  json out = json::array();
  for (const DisplayModel& display : m.displays)
    out.push_back(json{{"id", display.id},
                       {"uuid", display.uuid},
                       {"bounds", rect_json(display.bounds)},
                       {"menu_bar_height", display.menu_bar_height},
                       {"spaces", display.spaces},
                       {"current_space", display.current_space},
                       {"active", display.id == m.active_display}});
  return out;
}

// The records logged from sequence number `since` on, of the named calls only when `calls` is
// given; `dropped` counts the oldest records the log no longer keeps.
json call_log_json(Desktop& d, Args& a) {
  const auto since = static_cast<std::uint64_t>(a.integer_or("since", 0, 0, std::numeric_limits<std::int64_t>::max()));
  std::vector<std::string> names;
  if (a.has("calls")) {
    json calls = json::parse(a.rest()).at("calls");
    if (!calls.is_array()) a.fail("calls", "expected an array of call names");
    for (const json& c : calls) {
      if (!c.is_string()) a.fail("calls", "expected an array of call names");
      names.push_back(c.get<std::string>());
    }
  }
  a.done();
  Model& m = d.model();
  std::lock_guard lock(m.mutex);
  // Sequence number of the oldest record still kept, which is also how many were dropped. With
  // 12500 calls logged and 10000 kept it is 2500: record 2500 is at index 0 and record 3000 at
  // index 500.
  const std::uint64_t first = m.calls_logged - m.call_log.size();
  json records = json::array();
  // Starting at the larger of the two keeps `seq - first` from going below zero when `since`
  // points at a dropped record. A `since` at or past the end gives an empty list.
  for (std::uint64_t seq = std::max(since, first); seq < m.calls_logged; ++seq) {
    const CallRecord& r = m.call_log[static_cast<std::size_t>(seq - first)];
    const std::string_view name = call_name(r.call);
    // An empty list of names means no filter, so {"calls": []} gives the same records as leaving
    // "calls" out.
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    records.push_back(json{{"seq", seq},
                           {"call", name},
                           {"subject", r.subject},
                           {"name", r.name},
                           {"status", r.status},
                           {"detail", r.detail},
                           {"text", r.description()},
                           {"at_ns", std::chrono::duration_cast<std::chrono::nanoseconds>(r.at.time_since_epoch()).count()}});
  }
  // `next` is the number the coming record will get: passed as `since` in the following request,
  // it continues without a gap or a repeat. It counts records left out by the filter too.
  return json{{"next", m.calls_logged}, {"dropped", first}, {"calls", std::move(records)}};
}

// Answers once no effect but wake-ups has been logged for `quiet_ms` of real time; an error
// after `timeout_ms`.
json wait_quiet(Desktop& d, Args& a) {
  const auto quiet = std::chrono::milliseconds(a.integer_or("quiet_ms", 200, 0, 600'000));
  const auto timeout = std::chrono::milliseconds(a.integer_or("timeout_ms", 10'000, 0, 600'000));
  a.done();
  // Takes the lock just for the read and lets it go before the loop sleeps; holding it all along
  // would block the very program that is being waited for.
  const auto effects = [&] {
    std::lock_guard lock(d.model().mutex);
    return d.model().effects_logged;
  };
  using Clock = std::chrono::steady_clock;
  // Real time, not the desktop's clock: a manual clock that stands still would otherwise keep this
  // from ever ending.
  const auto start = Clock::now();
  auto last_change = start;
  std::uint64_t seen = effects();
  for (;;) {
    const auto now = Clock::now();
    // Tested before the timeout, so a program that has become quiet by the last round still gets
    // its answer. With `quiet_ms` 0 the first round answers at once. With 200, an effect noticed
    // 150 ms after the start puts the earliest answer at about 350 ms.
    if (now - last_change >= quiet) return json{{"effects", seen}};
    if (now - start >= timeout)
      throw OpError{fmt::format("wait_quiet: the program was not quiet for {} ms within {} ms", quiet.count(),
                                timeout.count())};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Compares the count and not the time of the effects, so several effects within one 5 ms sleep
    // restart the quiet time just once.
    if (const std::uint64_t n = effects(); n != seen) {
      seen = n;
      last_change = Clock::now();
    }
  }
}

// Launches the application and opens its windows, as a description file would.
json launch(Desktop& d, Args& a) {
  // Everything is parsed before the application is launched, so a mistake in the description of a
  // window leaves no half-made application behind.
  const DesktopDescription::Application app = value_or_throw(DesktopDescription::parse_application(a.rest(), "launch_application"));
  const Pid pid = d.launch_application(app.desc);
  for (const auto& w : app.windows) {
    const WindowId id = d.open_window(pid, w.desc);
    if (w.full_screen) d.enter_full_screen(id);
  }
  // Comes after the windows are open, so that hiding applies to an application that already has
  // them. The pid returned is what later requests name the application by.
  if (app.hidden) d.hide_application(pid);
  return pid;
}

json open_window(Desktop& d, Args& a) {
  // Taken out first because the reader gets all the remaining members and is to see only those of
  // a window.
  const Pid pid = a.id("pid");
  const DesktopDescription::Window w = value_or_throw(DesktopDescription::parse_window(a.rest(), "open_window"));
  const WindowId id = d.open_window(pid, w.desc);
  if (w.full_screen) d.enter_full_screen(id);
  return id;
}

json window_behaviour(Desktop& d, Args& a) {
  const WindowId id = a.window_id();
  // The window reader knows these members, but only the behaviour is used from what it returns, so
  // without this list they would be accepted and silently do nothing. A new window member that is
  // not behaviour has to be added here too.
  for (const char* member : {"id", "title", "role", "subrole", "identifier", "frame", "space", "minimized", "full_screen",
                             "tab_group", "corner_radius", "min_size", "max_size", "parent", "tags", "attributes"})
    if (a.has(member)) throw OpError{fmt::format("set_window_behaviour: unknown member \"{}\"", member)};
  d.set_window_behaviour(id, value_or_throw(DesktopDescription::parse_window(a.rest(), "set_window_behaviour")).desc.behaviour);
  return nullptr;
}

json dock(Desktop& d, Args& a) {
  const auto id = a.display_id();
  // A display description carrying only the dock, read by the file's reader.
  json display = json::parse(a.rest());
  display["bounds"] = json::array({0, 0, 1, 1});
  d.set_dock(id, value_or_throw(DesktopDescription::parse_display(display.dump(), "set_dock")).dock);
  return nullptr;
}

json mission_control(Desktop& d, Args& a) {
  const std::string kind = a.text("kind");
  a.done();
  // An unknown kind falls through to the last branch, which throws, so nothing is shown for a
  // misspelt name.
  if (kind == "all_windows") d.show_mission_control(Desktop::MissionControl::AllWindows);
  else if (kind == "front_windows") d.show_mission_control(Desktop::MissionControl::FrontWindows);
  else if (kind == "desktop") d.show_mission_control(Desktop::MissionControl::Desktop);
  else a.fail("kind", "expected \"all_windows\", \"front_windows\" or \"desktop\"");
  return nullptr;
}

json connection_notification(Desktop& d, Args& a) {
  // The whole unsigned 32-bit range is accepted; whether the program listens for the code is not
  // checked here.
  const auto code = static_cast<std::uint32_t>(a.integer("code", 0, std::numeric_limits<std::uint32_t>::max()));
  std::vector<std::uint8_t> bytes;
  if (a.has("bytes")) {
    const json list = json::parse(a.rest()).at("bytes");
    if (!list.is_array()) a.fail("bytes", "expected an array of bytes");
    for (const json& b : list) {
      // A negative number is not stored as unsigned and fails the first test; 256 fails the
      // second. The cast below can therefore not change a value.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) a.fail("bytes", "expected an array of bytes");
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
  }
  a.done();
  d.post_connection_notification(code, std::move(bytes));
  return nullptr;
}

json window(Desktop& d, Args& a) {
  const WindowId id = a.window_id();
  a.done();
  const auto w = d.window(id);
  // Asking for one window that does not exist is an error, whereas the "windows" op just leaves
  // such a window out.
  if (!w) throw OpError{fmt::format("window: no window {}", id)};
  return window_json(*w);
}

json windows(Desktop& d, Args& a) {
  a.done();
  json out = json::array();
  // The ids and the windows are read in separate calls, so a window may close in between; it is
  // then skipped and does not fail the request.
  for (WindowId id : d.windows())
    if (auto w = d.window(id)) out.push_back(window_json(*w));
  return out;
}

// The status bar's items as the user sees them: visibility, length, image labels, menu.
json status_items(Desktop& d, Args& a) {
  a.done();
  json out = json::array();
  for (const StatusItemSnapshot& item : d.status_items()) {
    json labels = json::array();
    // Only text drawn as a label is collected. An item whose image has no labels gives an empty
    // array, as does an item without an image; "image" tells the two apart.
    if (item.image)
      for (const auto& op : item.image->drawing)
        if (op.kind == appkit::DrawOp::Kind::Label) labels.push_back(op.text);
    json menu = json::array();
    for (const MenuItemSnapshot& entry : item.menu)
      menu.push_back(json{{"title", entry.separator ? json(nullptr) : json(entry.title)},
                          {"enabled", entry.enabled},
                          {"state", entry.state}});
    out.push_back(json{{"visible", item.visible},
                       {"length", item.length},
                       {"image", item.image.has_value()},
                       {"labels", std::move(labels)},
                       {"tool_tip", item.tool_tip},
                       {"menu", std::move(menu)}});
  }
  return out;
}

std::string_view draw_kind_name(appkit::DrawOp::Kind kind) {
  using K = appkit::DrawOp::Kind;
  // Has no default case, so that a compiler can warn when a kind is added without a name here; the
  // return below covers a value outside the enumeration.
  switch (kind) {
    case K::Label: return "label";
    case K::Symbol: return "symbol";
    case K::Fill: return "fill";
    case K::Gradient: return "gradient";
    case K::Composite: return "composite";
    case K::RoundedFill: return "rounded_fill";
    case K::RoundedStroke: return "rounded_stroke";
    case K::Text: return "text";
  }
  return "unknown";
}

json color_json(const appkit::Color& c) { return json::array({c.red, c.green, c.blue, c.alpha}); }

// The program's own windows (overlays, flash box) with what their content views last drew.
json program_windows(Desktop& d, Args& a) {
  a.done();
  // The draw operations keep the order they have in the snapshot, in which a later one may cover
  // an earlier one. Colours are [red, green, blue, alpha], and "background" is null for a window
  // that has none.
  json out = json::array();
  for (const ProgramWindowSnapshot& w : d.program_windows()) {
    json drawing = json::array();
    for (const appkit::DrawOp& op : w.drawing) {
      json colors = json::array();
      for (const appkit::Color& c : op.colors) colors.push_back(color_json(c));
      drawing.push_back(json{{"kind", draw_kind_name(op.kind)},
                             {"rect", rect_json(op.rect)},
                             {"colors", std::move(colors)},
                             {"operation", op.operation},
                             {"radius", op.radius},
                             {"line_width", op.line_width},
                             {"text", op.text}});
    }
    out.push_back(json{{"id", w.id},
                       {"frame", rect_json(w.frame)},
                       {"level", w.level},
                       {"ordered_in", w.ordered_in},
                       {"collection_behavior", w.collection_behavior},
                       {"opaque", w.opaque},
                       {"ignores_mouse_events", w.ignores_mouse_events},
                       {"has_shadow", w.has_shadow},
                       {"background", w.background ? color_json(*w.background) : json(nullptr)},
                       {"content_view_class", w.content_view_class},
                       {"displays", w.displays},
                       {"drawing", std::move(drawing)}});
  }
  return out;
}

// A key typed with the modifier flags held (the OS's device-dependent bits included).
json press_key(Desktop& d, Args& a) {
  // Virtual key codes are 16-bit numbers, hence the upper limit. Flags may be larger than 32 bits
  // here, unlike those of the mouse ops.
  const std::int64_t key_code = a.integer("key_code", 0, 0xFFFF);
  const auto flags = static_cast<cg::EventFlags>(a.integer_or("flags", 0, 0, std::numeric_limits<std::int64_t>::max()));
  a.done();
  d.press_key(key_code, flags);
  return nullptr;
}

// A whole trackpad swipe; `travel` is a share of the trackpad's width, positive to the right.
json swipe(Desktop& d, Args& a) {
  const auto fingers = static_cast<std::size_t>(a.integer("fingers", 1, 10));
  const double travel = a.number("travel");
  const auto steps = static_cast<std::size_t>(a.integer_or("steps", 10, 1, 1000));
  const double device_width = a.has("device_width") ? a.number("device_width") : 400.0;
  const auto interval = std::chrono::milliseconds(a.integer_or("interval_ms", 0, 0, 1000));
  a.done();
  // number() checks only that the value is finite, so the range is tested here, still before any
  // event is sent. A travel of 0.5 with the default width of 400 stands for 200 units of movement
  // to the right.
  if (travel < -1 || travel > 1) a.fail("travel", "expected a share of the trackpad from -1 to 1");
  d.swipe(fingers, travel, steps, device_width, interval);
  return nullptr;
}

// What became of each input, oldest first: "key_down 4 flags=0x80020 swallowed", ...
json input_log(Desktop& d, Args& a) {
  a.done();
  json out = json::array();
  for (const InputRecord& r : d.input_log()) out.push_back(r.description());
  return out;
}

// The pointer moved with the modifier flags held (a plain move is the machine's "move_pointer").
json move_pointer_holding(Desktop& d, Args& a) {
  const cg::Point point = a.point("point");
  // Required here, unlike in the mouse ops, where event_flags() takes a missing member as 0.
  const auto flags = static_cast<cg::EventFlags>(a.integer("flags", 0, std::numeric_limits<std::uint32_t>::max()));
  a.done();
  d.move_pointer(point, flags);
  return nullptr;
}

// A whole trackpad swipe up or down: `fingers` land side by side, move together by
// `travel_percent` of the trackpad's height (positive: upwards) in `steps` equal events, and lift.
json vertical_swipe(Desktop& d, Args& a) {
  const auto fingers = static_cast<std::size_t>(a.integer("fingers", 1, 10));
  // A whole percentage turned into a share: 40 becomes 0.4 and -100 becomes -1.
  const double travel = static_cast<double>(a.integer("travel_percent", -100, 100)) / 100;
  const auto steps = static_cast<std::size_t>(a.integer_or("steps", 10, 1, 1000));
  a.done();
  // Identities of their own, far from those other gestures hand out.
  static std::atomic<std::int64_t> next_identity{std::int64_t{1} << 40};
  // Reserves one number per finger in a single atomic step, so two swipes never share an identity,
  // even when they run on different threads. Three fingers starting at n get n, n + 1 and n + 2,
  // and the next swipe starts at n + 3.
  const std::int64_t first = next_identity.fetch_add(static_cast<std::int64_t>(fingers));
  // Centres the movement on the trackpad: a travel of 0.4 runs from 0.3 to 0.7, and a full travel
  // of 1 from 0 to 1, so neither direction leaves the surface.
  const double start = 0.5 - travel / 2;
  // Builds the complete set of fingers for one event. All have the same height and phase and keep
  // their identities from event to event, which is what marks them as the same fingers moving;
  // three of them land at 0.3, 0.4 and 0.5 across.
  const auto touches = [&](double y, appkit::TouchPhase phase) {
    std::vector<appkit::Touch> out;
    for (std::size_t i = 0; i < fingers; ++i) {
      appkit::Touch& t = out.emplace_back();
      t.identity = cf::Value::integer(first + static_cast<std::int64_t>(i));
      t.normalized_position = {0.3 + 0.1 * static_cast<double>(i), y};
      t.device_size = {400, 240};
      t.phase = phase;
    }
    return out;
  };
  d.gesture(appkit::event_phase_began, touches(start, appkit::touch_phase_began));
  // Counts from 1 because the starting position has already been sent. Each position is worked out
  // from the start and not added up, so rounding does not build up: with travel 0.4 and 10 steps,
  // step 5 is at 0.5. The last step reaches the height at which the fingers then lift.
  for (std::size_t k = 1; k <= steps; ++k)
    d.gesture(appkit::event_phase_changed,
              touches(start + travel * static_cast<double>(k) / static_cast<double>(steps), appkit::touch_phase_moved));
  d.gesture(appkit::event_phase_ended, touches(start + travel, appkit::touch_phase_ended));
  return nullptr;
}

// A missing "button" means the left one, but a present one must be spelt exactly; "Left" is
// refused.
MouseButton mouse_button(Args& a) {
  if (!a.has("button")) return MouseButton::Left;
  const std::string name = a.text("button");
  if (name == "left") return MouseButton::Left;
  if (name == "right") return MouseButton::Right;
  a.fail("button", "expected \"left\" or \"right\"");
}

// Optional, 0 for no modifiers, and limited to unsigned 32-bit values.
cg::EventFlags event_flags(Args& a) {
  return static_cast<cg::EventFlags>(a.integer_or("flags", 0, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A press, a release or a drag of a mouse button at `point` ("left" unless `button` says "right").
template <void (Desktop::*Press)(MouseButton, cg::Point, cg::EventFlags)>
json mouse_button_op(Desktop& d, Args& a) {
  // The method to call is a template argument, so that each instance has the plain signature the
  // `ops` table needs. Everything is read and checked before the button event is sent.
  const MouseButton button = mouse_button(a);
  const cg::Point point = a.point("point");
  const cg::EventFlags flags = event_flags(a);
  a.done();
  (d.*Press)(button, point, flags);
  return nullptr;
}

// Why the OS turns the taps off: "timeout" or "user_input".
TapDisableReason tap_disable_reason(Args& a, const char* name) {
  const std::string reason = a.text(name);
  if (reason == "timeout") return TapDisableReason::Timeout;
  if (reason == "user_input") return TapDisableReason::UserInput;
  a.fail(name, "expected \"timeout\" or \"user_input\"");
}

// A release; with `disable_taps` (a reason) the OS turns the taps off as the button comes up, so
// that none of them sees it.
json mouse_up(Desktop& d, Args& a) {
  const MouseButton button = mouse_button(a);
  const cg::Point point = a.point("point");
  const cg::EventFlags flags = event_flags(a);
  const bool past_taps = a.has("disable_taps");
  // Without "disable_taps" the reason is only a filler, as the branch that passes it on is not
  // taken.
  const TapDisableReason reason = past_taps ? tap_disable_reason(a, "disable_taps") : TapDisableReason::Timeout;
  a.done();
  if (past_taps)
    d.mouse_up_past_taps(button, point, flags, reason);
  else
    d.mouse_up(button, point, flags);
  return nullptr;
}

// Wheel movement at the pointer: `dx` across, `dy` along; `momentum` is the momentum phase.
// `count` ticks (one by default), `interval_ms` apart in real time, as a hand turns the wheel:
// each tick is due a whole number of intervals after the first, so a late one on a busy machine
// does not slow the whole turn down.
json scroll(Desktop& d, Args& a) {
  const double dx = a.has("dx") ? a.number("dx") : 0.0;
  const double dy = a.has("dy") ? a.number("dy") : 0.0;
  const cg::EventFlags flags = event_flags(a);
  const std::int64_t momentum = a.integer_or("momentum", 0, 0, std::numeric_limits<std::int32_t>::max());
  const std::int64_t count = a.integer_or("count", 1, 1, 1000);
  const auto interval = std::chrono::milliseconds(a.integer_or("interval_ms", 0, 0, 1000));
  // Comes before the first tick, so a request with an unknown member scrolls nothing at all.
  a.done();
  const auto began = std::chrono::steady_clock::now();
  // A due time that has already passed makes sleep_until return at once, so late ticks catch up.
  // At 16 ms apart, tick 3 is due 48 ms after the first even if tick 2 came at 40 ms. With an
  // interval of 0 the ticks follow each other without a pause.
  for (std::int64_t tick = 0; tick < count; ++tick) {
    if (tick > 0 && interval > std::chrono::milliseconds::zero())
      std::this_thread::sleep_until(began + interval * tick);
    d.scroll(dx, dy, flags, momentum);
  }
  return nullptr;
}

// Names of the phases of a gesture event and of a touch in it.
struct PhaseName {
  std::string_view name;
  std::uint64_t value;
};
// Kept apart from the touch phases because the words differ: a moving gesture is "changed" while a
// moving touch is "moved", and neither table accepts the other's word.
constexpr PhaseName event_phases[] = {{"none", appkit::event_phase_none},
                                      {"began", appkit::event_phase_began},
                                      {"stationary", appkit::event_phase_stationary},
                                      {"changed", appkit::event_phase_changed},
                                      {"ended", appkit::event_phase_ended},
                                      {"cancelled", appkit::event_phase_cancelled},
                                      {"may_begin", appkit::event_phase_may_begin}};
constexpr PhaseName touch_phases[] = {{"began", appkit::touch_phase_began},
                                      {"moved", appkit::touch_phase_moved},
                                      {"stationary", appkit::touch_phase_stationary},
                                      {"ended", appkit::touch_phase_ended},
                                      {"cancelled", appkit::touch_phase_cancelled}};

template <std::size_t N>
std::optional<std::uint64_t> phase_named(const PhaseName (&table)[N], const json& name) {
  // A value that is not a string counts as unknown. gesture() relies on this: it passes null for a
  // touch without a phase and gets its usual error.
  if (!name.is_string()) return std::nullopt;
  for (const PhaseName& p : table)
    if (p.name == name.get<std::string>()) return p.value;
  return std::nullopt;
}

// One trackpad gesture event: `phase` and the `touches`, each {"identity": n, "position": [x, y]
// (0 to 1 across and up the trackpad), "phase": ...} with an optional "device_size" ([400, 240]).
json gesture(Desktop& d, Args& a) {
  const std::optional<std::uint64_t> phase = phase_named(event_phases, json(a.text("phase")));
  if (!phase) a.fail("phase", "expected \"began\", \"changed\", \"ended\", \"cancelled\", \"stationary\", \"may_begin\" or \"none\"");
  const json list = a.value("touches");
  a.done();
  if (!list.is_array()) a.fail("touches", "expected an array of touches");
  const char* touch_error = "expected {\"identity\": n, \"position\": [x, y], \"phase\": name}, and \"device_size\" [w, h] if any";
  std::vector<appkit::Touch> touches;
  for (const json& t : list) {
    // The length is tested before the elements are read, since indexing past the end of a constant
    // JSON array is undefined.
    const auto numbers = [](const json& v) {
      return v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number() &&
             std::isfinite(v[0].get<double>()) && std::isfinite(v[1].get<double>());
    };
    // Reading a member with a default throws when the value is not an object, so both lines test
    // for that first and leave the refusal to the check below.
    const json size = t.is_object() ? t.value("device_size", json::array({400, 240})) : json();
    const std::optional<std::uint64_t> touch_phase = t.is_object() ? phase_named(touch_phases, t.value("phase", json())) : std::nullopt;
    // The order of the tests matters, as those after the first assume an object. Counting the
    // members catches unknown ones: a touch needs exactly three, or four with "device_size", so
    // identity, position, phase and a stray "force" make four where three are expected.
    if (!t.is_object() || t.size() != (t.contains("device_size") ? 4u : 3u) || !t.value("identity", json()).is_number_integer() ||
        !numbers(t.value("position", json())) || !numbers(size) || !touch_phase)
      a.fail("touches", touch_error);
    appkit::Touch& touch = touches.emplace_back();
    touch.identity = cf::Value::integer(t["identity"].get<std::int64_t>());
    touch.normalized_position = {t["position"][0].get<double>(), t["position"][1].get<double>()};
    touch.device_size = {size[0].get<double>(), size[1].get<double>()};
    touch.phase = static_cast<appkit::TouchPhase>(*touch_phase);
  }
  // Reached only once every touch has passed, so a mistake in the last touch means that none of
  // the gesture is sent. An empty "touches" array is accepted.
  d.gesture(static_cast<appkit::EventPhase>(*phase), std::move(touches));
  return nullptr;
}

json disable_event_taps(Desktop& d, Args& a) {
  const TapDisableReason reason = tap_disable_reason(a, "reason");
  a.done();
  d.disable_event_taps(reason);
  return nullptr;
}

// A number above 0, or null for none.
std::optional<double> optional_number(Args& a, const char* name) {
  // value() fails on a missing member, so "none" has to be written out as null; leaving the member
  // out is an error and does not mean "unchanged".
  const json item = a.value(name);
  if (item.is_null()) return std::nullopt;
  if (!item.is_number() || !std::isfinite(item.get<double>()) || item.get<double>() <= 0)
    a.fail(name, "expected a number above 0 or null");
  return item.get<double>();
}

json backing_scale_factors(Desktop& d, Args& a) {
  const std::optional<double> status_bar = optional_number(a, "status_bar_window");
  const std::optional<double> main_screen = optional_number(a, "main_screen");
  a.done();
  d.set_backing_scale_factors(status_bar, main_screen);
  return nullptr;
}

// The next calls of `call` (its name in the call log) fail with `code`: only those about
// `subject` and naming `name` when given, only `times` of them when given. With `late_ms` they do
// not fail but land that late: a front switch lands late, and the program's wait for events is held
// up that long, or until the faults are cleared.
json inject_fault(Desktop& d, Args& a) {
  const std::string name = a.text("call");
  std::optional<Call> call;
  // Tries the numbers from 0 to RunProgram, so that enumerator must stay the last one in Call: a
  // call added after it could not be named in a request.
  for (auto c = std::uint16_t{0}; c <= static_cast<std::uint16_t>(Call::RunProgram); ++c)
    if (call_name(static_cast<Call>(c)) == name) call = static_cast<Call>(c);
  if (!call) a.fail("call", fmt::format("no call named \"{}\"", name));
  Fault fault = Fault::error(static_cast<std::int32_t>(
      a.integer_or("code", 0, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
  // Has to come before the subject, name and times, because it starts a new Fault, and anything
  // set on the old one would be lost. The "code" read above is dropped as well.
  if (a.has("late_ms"))
    fault =
        Fault::lands_late(std::chrono::milliseconds(a.integer("late_ms", 1, std::numeric_limits<std::int32_t>::max())));
  if (a.has("subject"))
    fault = fault.about(a.integer("subject", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
  if (a.has("name")) fault = fault.named(a.text("name"));
  // Left out, the fault stays until the faults are cleared. 0 is refused, as a fault for no calls
  // would do nothing.
  if (a.has("times")) fault = fault.times(static_cast<std::size_t>(a.integer("times", 1, std::numeric_limits<std::int32_t>::max())));
  a.done();
  // The fault is complete and done() has passed by now, so a refused request never leaves a fault
  // in place.
  d.inject_fault(*call, std::move(fault));
  return nullptr;
}

std::chrono::nanoseconds nanos(Args& a, const char* name) {
  // Negative values are refused, so "advance_clock" cannot turn the clock back and a token cost
  // cannot be below zero.
  return std::chrono::nanoseconds(a.integer(name, 0, std::numeric_limits<std::int64_t>::max()));
}

json registrations(Desktop& d, Args& a) {
  // Takes the pid of the observed application, not of the program that made the registrations.
  const Pid pid = a.id("pid");
  a.done();
  json out = json::array();
  for (const AccessibilityRegistration& r : d.accessibility_registrations(pid))
    out.push_back(json{{"window", r.window}, {"name", r.name}});
  return out;
}

json observations(Desktop& d, Args& a) {
  const Pid pid = a.id("pid");
  a.done();
  json out = json::array();
  for (const KeyValueObservation& o : d.key_value_observations(pid)) out.push_back(o.key_path);
  return out;
}

using Run = json (*)(Desktop&, Args&);
// One entry of the table that answer() searches from the top, the first match winning, so names
// must be unique. `run` is a plain function pointer: lambdas in the table may not capture anything
// and get all they need from the Desktop and the Args.
struct Op {
  std::string_view name;
  Run run;
};

// Driver calls that take one id and give nothing back.
#define DROVIK_SIM_ID_OP(call, member, type) \
  Op{#call, [](Desktop& d, Args& a) -> json { d.call(static_cast<type>(a.id(member))); a.done(); return nullptr; }}

// One line per op. A new driver call adds its line here.
const Op ops[] = {
    // the machine, with the members of a description file
    {"set_os_version", [](Desktop& d, Args& a) -> json { d.set_os_version(machine(a, "set_os_version", "os_version").os_version); return nullptr; }},
    {"set_trusted", [](Desktop& d, Args& a) -> json { d.set_trusted(machine(a, "set_trusted", "trusted").trusted); return nullptr; }},
    {"set_dark_appearance", [](Desktop& d, Args& a) -> json { d.set_dark_appearance(machine(a, "set_dark_appearance", "dark").dark); return nullptr; }},
    {"set_low_power_mode", [](Desktop& d, Args& a) -> json { d.set_low_power_mode(machine(a, "set_low_power_mode", "low_power").low_power); return nullptr; }},
    {"set_space_management_mode", [](Desktop& d, Args& a) -> json { d.set_space_management_mode(machine(a, "set_space_management_mode", "space_management_mode").space_management_mode); return nullptr; }},
    {"set_keyboard_layout", [](Desktop& d, Args& a) -> json { d.set_keyboard_layout(machine(a, "set_keyboard_layout", "keyboard").keyboard); return nullptr; }},
    {"move_pointer", [](Desktop& d, Args& a) -> json { d.move_pointer(machine(a, "move_pointer", "pointer").pointer); return nullptr; }},
    {"set_keyboard_type", [](Desktop& d, Args& a) -> json { d.set_keyboard_type(static_cast<std::uint8_t>(a.integer("keyboard_type", 0, 255))); a.done(); return nullptr; }},
    // displays and spaces
    {"add_display", [](Desktop& d, Args& a) -> json { return d.add_display(value_or_throw(DesktopDescription::parse_display(a.rest(), "add_display"))); }},
    {"remove_display", [](Desktop& d, Args& a) -> json { const auto id = a.display_id(); const bool last = a.has("spaces_last") && a.boolean("spaces_last"); a.done(); d.remove_display(id, last); return nullptr; }},
    {"set_display_bounds", [](Desktop& d, Args& a) -> json { const auto id = a.display_id(); const cg::Rect bounds = a.rect("bounds"); const auto after = std::chrono::milliseconds(a.integer_or("reported_after_ms", 0, 0, 60'000)); a.done(); d.set_display_bounds(id, bounds, after); return nullptr; }},
    {"set_dock", dock},
    DROVIK_SIM_ID_OP(set_active_display, "id", cg::DirectDisplayId),
    {"create_space", [](Desktop& d, Args& a) -> json { const auto id = a.display_id("display"); a.done(); return d.create_space(id); }},
    {"destroy_space", [](Desktop& d, Args& a) -> json { d.destroy_space(a.space("id")); a.done(); return nullptr; }},
    {"switch_space", [](Desktop& d, Args& a) -> json { d.switch_space(a.space("id")); a.done(); return nullptr; }},
    {"reconfigure_display", [](Desktop& d, Args& a) -> json { const auto id = a.display_id(); d.reconfigure_display(id, static_cast<cg::DisplayChangeSummaryFlags>(a.integer("flags", 0, std::numeric_limits<std::uint32_t>::max()))); a.done(); return nullptr; }},
    {"post_connection_notification", connection_notification},
    // what the OS announces
    {"sleep_and_wake", [](Desktop& d, Args& a) -> json { const bool invalidate = a.has("invalidate_taps") && a.boolean("invalidate_taps"); a.done(); d.sleep_and_wake(invalidate); return nullptr; }},
    {"set_menu_bar_hidden", [](Desktop& d, Args& a) -> json { const bool hidden = a.boolean("hidden"); a.done(); d.set_menu_bar_hidden(hidden); return nullptr; }},
    {"change_dock_preferences", [](Desktop& d, Args& a) -> json { a.done(); d.change_dock_preferences(); return nullptr; }},
    {"restart_dock", [](Desktop& d, Args& a) -> json { a.done(); return d.restart_dock(); }},
    {"show_mission_control", mission_control},
    {"exit_mission_control", [](Desktop& d, Args& a) -> json { a.done(); d.exit_mission_control(); return nullptr; }},
    // applications
    {"launch_application", launch},
    DROVIK_SIM_ID_OP(finish_launching, "pid", Pid),
    {"set_activation_policy", [](Desktop& d, Args& a) -> json { const Pid pid = a.id("pid"); d.set_activation_policy(pid, application(a, "set_activation_policy", "activation_policy").desc.activation_policy); return nullptr; }},
    DROVIK_SIM_ID_OP(quit_application, "pid", Pid),
    DROVIK_SIM_ID_OP(hide_application, "pid", Pid),
    DROVIK_SIM_ID_OP(unhide_application, "pid", Pid),
    DROVIK_SIM_ID_OP(activate_application, "pid", Pid),
    {"set_application_behaviour", [](Desktop& d, Args& a) -> json { const Pid pid = a.id("pid"); d.set_application_behaviour(pid, application(a, "set_application_behaviour", "answer_after_frames").desc.behaviour); return nullptr; }},
    {"set_enhanced_user_interface", [](Desktop& d, Args& a) -> json { const Pid pid = a.id("pid"); d.set_enhanced_user_interface(pid, application(a, "set_enhanced_user_interface", "enhanced_user_interface").desc.enhanced_user_interface); return nullptr; }},
    // windows
    {"open_window", open_window},
    DROVIK_SIM_ID_OP(close_window, "id", WindowId),
    {"move_window", [](Desktop& d, Args& a) -> json { const WindowId id = a.window_id(); d.move_window(id, a.point("origin")); a.done(); return nullptr; }},
    // A drag by the title bar: the press focuses the window and the drag moves it, both at once.
    {"drag_window", [](Desktop& d, Args& a) -> json { const WindowId id = a.window_id(); const cg::Point origin = a.point("origin"); a.done(); d.focus_window(id); d.move_window(id, origin); return nullptr; }},
    {"resize_window", [](Desktop& d, Args& a) -> json { const WindowId id = a.window_id(); d.resize_window(id, a.size("size")); a.done(); return nullptr; }},
    DROVIK_SIM_ID_OP(minimize_window, "id", WindowId),
    DROVIK_SIM_ID_OP(restore_window, "id", WindowId),
    {"retitle_window", [](Desktop& d, Args& a) -> json { const WindowId id = a.window_id(); d.retitle_window(id, a.text("title")); a.done(); return nullptr; }},
    DROVIK_SIM_ID_OP(focus_window, "id", WindowId),
    DROVIK_SIM_ID_OP(enter_full_screen, "id", WindowId),
    DROVIK_SIM_ID_OP(leave_full_screen, "id", WindowId),
    DROVIK_SIM_ID_OP(select_tab, "id", WindowId),
    {"move_window_to_space", [](Desktop& d, Args& a) -> json { const WindowId id = a.window_id(); d.move_window_to_space(id, a.space("space")); a.done(); return nullptr; }},
    {"set_window_behaviour", window_behaviour},
    {"clear_call_log", [](Desktop& d, Args& a) -> json { a.done(); d.clear_call_log(); return nullptr; }},
    // pointer moves with modifiers held and vertical swipes, through the event taps
    {"move_pointer_holding", move_pointer_holding},
    {"vertical_swipe", vertical_swipe},
    // snapshots
    {"window", window},
    {"windows", windows},
    {"displays", [](Desktop& d, Args& a) -> json { a.done(); return displays_json(d); }},
    {"frontmost", [](Desktop& d, Args& a) -> json { a.done(); const Pid pid = d.frontmost(); return json{{"pid", pid}, {"window", pid == 0 ? 0 : d.focused_window(pid)}}; }},
    {"call_log", call_log_json},
    {"status_items", status_items},
    {"choose_menu_item", [](Desktop& d, Args& a) -> json { const std::string title = a.text("title"); a.done(); d.choose_menu_item(title); return nullptr; }},
    {"wait_quiet", wait_quiet},
    {"pointer", [](Desktop& d, Args& a) -> json { a.done(); const cg::Point p = d.pointer(); return json::array({p.x, p.y}); }},
    {"pasteboard", [](Desktop& d, Args& a) -> json { a.done(); const auto text = d.pasteboard_string(); return text ? json(*text) : json(nullptr); }},
    {"program_windows", program_windows},
    {"move_space_to_display", [](Desktop& d, Args& a) -> json { const SpaceId space = a.space("id"); d.move_space_to_display(space, a.display_id("display")); a.done(); return nullptr; }},
    // input through the event taps
    {"press_key", press_key},
    {"swipe", swipe},
    {"input_log", input_log},
    {"clear_input_log", [](Desktop& d, Args& a) -> json { a.done(); d.clear_input_log(); return nullptr; }},
    {"mouse_down", mouse_button_op<&Desktop::mouse_down>},
    {"mouse_up", mouse_up},
    {"drag", mouse_button_op<&Desktop::drag>},
    {"scroll", scroll},
    {"gesture", gesture},
    {"disable_event_taps", disable_event_taps},
    {"invalidate_event_taps", [](Desktop& d, Args& a) -> json { a.done(); d.invalidate_event_taps(); return nullptr; }},
    // elements inside windows, and what the program registered
    DROVIK_SIM_ID_OP(focus_element, "id", WindowId),
    DROVIK_SIM_ID_OP(open_menu, "id", WindowId),
    DROVIK_SIM_ID_OP(close_menu, "id", WindowId),
    {"accessibility_registrations", registrations},
    {"key_value_observations", observations},
    // more of the machine, the program's process and the Dock
    {"set_corner_radii_available", [](Desktop& d, Args& a) -> json { const bool available = a.boolean("available"); a.done(); d.set_corner_radii_available(available); return nullptr; }},
    {"set_backing_scale_factors", backing_scale_factors},
    {"prompt_shown", [](Desktop& d, Args& a) -> json { a.done(); return d.prompt_shown(); }},
    {"program_pid", [](Desktop& d, Args& a) -> json { a.done(); return d.program_pid(); }},
    {"open_own_window", [](Desktop& d, Args& a) -> json { const cg::Rect frame = a.rect("frame"); a.done(); return d.open_own_window(frame); }},
    {"psn", [](Desktop& d, Args& a) -> json { const Pid pid = a.id("pid"); a.done(); const auto psn = d.psn(pid); return json::array({psn.high, psn.low}); }},
    {"enhanced_user_interface", [](Desktop& d, Args& a) -> json { const Pid pid = a.id("pid"); a.done(); const auto on = d.enhanced_user_interface(pid); return on ? json(*on) : json(nullptr); }},
    {"focused_window", [](Desktop& d, Args& a) -> json { const Pid pid = a.id("pid"); a.done(); return d.focused_window(pid); }},
    {"launch_dock", [](Desktop& d, Args& a) -> json { a.done(); return d.launch_dock(); }},
    {"dock_pid", [](Desktop& d, Args& a) -> json { a.done(); return d.dock_pid(); }},
    // faults and clocks
    {"inject_fault", inject_fault},
    {"clear_faults", [](Desktop& d, Args& a) -> json { a.done(); d.clear_faults(); return nullptr; }},
    {"land_late_changes", [](Desktop& d, Args& a) -> json { a.done(); d.land_late_changes(); return nullptr; }},
    {"use_manual_clock", [](Desktop& d, Args& a) -> json { const auto monotonic = nanos(a, "monotonic_ns"); const auto wall = nanos(a, "wall_ns"); a.done(); d.use_manual_clock(monotonic, wall); return nullptr; }},
    {"advance_clock", [](Desktop& d, Args& a) -> json { const auto by = nanos(a, "ns"); a.done(); d.advance_clock(by); return nullptr; }},
    {"set_remote_token_cost", [](Desktop& d, Args& a) -> json { const auto cost = nanos(a, "ns"); a.done(); d.set_remote_token_cost(cost); return nullptr; }},
    {"monotonic_now", [](Desktop& d, Args& a) -> json { a.done(); return d.monotonic_now().count(); }},
    {"wall_now", [](Desktop& d, Args& a) -> json { a.done(); return d.wall_now().count(); }},
};

#undef DROVIK_SIM_ID_OP

std::string error_line(const std::string& text) {
  // Bytes that are not valid UTF-8 are replaced, since by default dump() throws on them, and here
  // that could happen inside a handler of answer() and escape it. The indent of -1 keeps the
  // answer on one line, and line breaks in the text are escaped.
  return json{{"error", text}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::vector<std::string_view> op_names() {
  std::vector<std::string_view> names;
  // The views point at the names in the table and stay valid for the life of the process, in the
  // table's order.
  for (const Op& op : ops) names.push_back(op.name);
  return names;
}

// Returns an error as text in the same form as a result, so the caller always has a line to send
// back. Nothing is undone on failure: changes an op made before it threw remain in the desktop.
std::string answer(Desktop& desktop, std::string_view request) {
  try {
    json parsed = json::parse(request);
    if (!parsed.is_object()) return error_line("a request is one JSON object");
    auto op_member = parsed.find("op");
    if (op_member == parsed.end() || !op_member->is_string()) return error_line("a request needs an \"op\" string");
    // Copied because the erase below destroys the string that `op_member` points to. The op's name
    // has to go, or done() would refuse it as an unknown member.
    const std::string name = op_member->get<std::string>();
    parsed.erase("op");
    for (const Op& op : ops)
      if (op.name == name) {
        Args args(op.name, std::move(parsed));
        // Nothing checks afterwards that the arguments were used up; each op has to call done(),
        // or hand the rest to a reader, itself.
        json result = op.run(desktop, args);
        return json{{"ok", std::move(result)}}.dump(-1, ' ', false, json::error_handler_t::replace);
      }
    return error_line(fmt::format("unknown op \"{}\"", name));
  } catch (const OpError& e) {
    // This text already says what was wrong, so no prefix is added.
    return error_line(e.text);
  } catch (const json::exception& e) {
    // This handler must stand before the one for std::exception, from which the library's
    // exceptions derive, or its prefix would never be used.
    return error_line(fmt::format("not a JSON request: {}", e.what()));
  } catch (const std::exception& e) {
    // The driver refuses what does not exist (no such window, pid, display or space).
    return error_line(e.what());
  }
}

}  // namespace drovik::macos::sim::control
