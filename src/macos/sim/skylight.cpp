/*
 * Answers window-server calls from the shared model: spaces, displays, window queries, hit tests,
 * brightness and focus. Where a call can be given a fault, the fault decides the result before the
 * connection and arguments do. A window query goes through three steps: the query keeps the ids
 * that exist, an iterator takes a copy of them, and the iterator must be advanced before its
 * getters have a window to read. Front process and focus changes run inside the call or wait in
 * the model as closures. The calls that change something are logged with their status, refused
 * ones included.
 */
#include "macos/skylight.h"

#include <algorithm>

#include <fmt/format.h>

#include "macos/sim/model.h"
#include "util/debug.h"

namespace drovik::macos::skylight {

using sim::Call;

// A query holds the windows it found, an iterator its place among them.
struct WindowQueryObject {
  // Ids rather than pointers, because a window can close between the query and its use.
  std::vector<cg::WindowId> windows;
};

struct WindowIteratorObject {
  // A copy of the query's list, so iterators made from one query advance independently.
  std::vector<cg::WindowId> windows;
  // Before the first window until advanced.
  std::ptrdiff_t at = -1;
  // Null before the first advance, past the end, and when the window has closed since the query.
  // The getters turn null into 0.
  const sim::WindowModel* current(sim::Model& m) const {
    if (at < 0 || static_cast<std::size_t>(at) >= windows.size()) return nullptr;
    return m.window(windows[static_cast<std::size_t>(at)]);
  }
};

namespace {

// Calls made with this number pass valid_connection only while a running process in the model has
// it as its connection.
constexpr ConnectionId program_connection = 1;

// The connection of a terminated process no longer counts, even while the process is still listed.
bool valid_connection(sim::Model& m, ConnectionId cid) {
  for (const auto& p : m.processes)
    if (p.connection == cid && !p.terminated) return true;
  return false;
}

cf::Value space_dictionary(const sim::SpaceModel& s) {
  return cf::Value::dictionary({{"id64", cf::Value::integer(static_cast<std::int64_t>(s.id))},
                                {"ManagedSpaceID", cf::Value::integer(static_cast<std::int64_t>(s.id))},
                                {"type", cf::Value::integer(s.type)}});
}

// Each space a display lists must exist in the model, since at() throws otherwise. A current space
// that doesn't exist is tolerated and gives an empty value.
cf::Value display_entry(sim::Model& m, const sim::DisplayModel& d, std::string identifier) {
  cf::Array spaces;
  for (SpaceId id : d.spaces) spaces.push_back(space_dictionary(m.spaces.at(id)));
  cf::Value current = m.spaces.count(d.current_space) ? space_dictionary(m.spaces.at(d.current_space)) : cf::Value();
  return cf::Value::dictionary({{"Display Identifier", cf::Value::string(std::move(identifier))},
                                {"Current Space", current},
                                {"Spaces", cf::Value::array(std::move(spaces))}});
}

cf::Value window_ids(const std::vector<cg::WindowId>& ids) {
  cf::Array list;
  for (cg::WindowId id : ids) list.push_back(cf::Value::integer(id));
  return cf::Value::array(std::move(list));
}

}  // namespace

ConnectionId main_connection_id() { return program_connection; }

// Mode 1 means that displays have spaces of their own, as copy_managed_display_spaces reads it.
// The connection is not checked here.
std::int32_t get_space_management_mode(ConnectionId) {
  sim::Locked l;
  return l.m.space_management_mode;
}

cg::Error get_connection_id_for_psn(ConnectionId cid, const carbon::ProcessSerialNumber& psn, ConnectionId& owner) {
  sim::Locked l;
  // Cleared first, so that every failure leaves 0 as the owner.
  owner = 0;
  const sim::ProcessModel* p = l.m.process_by_psn(psn);
  // The process is looked up before this because the fault is matched by its pid, with 0 for an
  // unknown process.
  if (auto code = l.m.take_fault(Call::GetConnectionIdForPsn, p ? p->pid : 0)) return *code;
  if (!valid_connection(l.m, cid)) return cg::error_invalid_connection;
  if (p == nullptr) return cg::error_illegal_argument;
  owner = p->connection;
  return cg::error_success;
}

cf::Value copy_managed_display_spaces(ConnectionId cid) {
  sim::Locked l;
  if (l.m.take_fault(Call::CopyManagedDisplaySpaces) || !valid_connection(l.m, cid)) return {};
  cf::Array entries;
  if (l.m.space_management_mode != 1) {
    // Displays without spaces of their own share the main display's.
    if (!l.m.displays.empty()) entries.push_back(display_entry(l.m, l.m.displays.front(), "Main"));
  } else {
    // With separate spaces there is one entry per display, identified by its uuid instead of
    // "Main".
    for (const auto& d : l.m.displays) entries.push_back(display_entry(l.m, d, d.uuid));
  }
  cf::Value result = cf::Value::array(std::move(entries));
  // Runs last, on the complete answer.
  l.m.filter_result(Call::CopyManagedDisplaySpaces, result);
  return result;
}

std::optional<std::string> copy_active_menu_bar_display_identifier(ConnectionId cid) {
  sim::Locked l;
  // The fault's code is dropped, as the result has no room for it: a fault, a dead connection and
  // a missing active display all look the same to the caller.
  if (l.m.take_fault(Call::CopyActiveMenuBarDisplayIdentifier) || !valid_connection(l.m, cid)) return std::nullopt;
  const sim::DisplayModel* d = l.m.display(l.m.active_display);
  if (d == nullptr) return std::nullopt;
  return d->uuid;
}

SpaceId managed_display_get_current_space(ConnectionId cid, std::string_view display_identifier) {
  sim::Locked l;
  const sim::DisplayModel* d = l.m.display_by_identifier(display_identifier);
  // Zero stands for a fault, a dead connection or an unknown display alike. The fault is matched
  // by the display's id, or 0 if the identifier names none.
  if (l.m.take_fault(Call::ManagedDisplayGetCurrentSpace, d ? d->id : 0) || !valid_connection(l.m, cid)) return 0;
  return d == nullptr ? 0 : d->current_space;
}

std::int32_t space_get_type(ConnectionId cid, SpaceId space) {
  sim::Locked l;
  // The injected code is returned as the space type itself, because this call has no separate
  // status. That lets a test produce types the model doesn't hold.
  if (auto code = l.m.take_fault(Call::SpaceGetType, static_cast<std::int64_t>(space))) return *code;
  if (!valid_connection(l.m, cid)) return 0;
  auto it = l.m.spaces.find(space);
  return it == l.m.spaces.end() ? 0 : it->second.type;
}

cg::Error get_display_menubar_height(cg::DirectDisplayId display, std::uint32_t& height) {
  sim::Locked l;
  if (auto code = l.m.take_fault(Call::GetDisplayMenubarHeight, display)) return *code;
  const sim::DisplayModel* d = l.m.display(display);
  // The height is written only on success, so the caller's value survives a failure.
  if (d == nullptr) return cg::error_illegal_argument;
  height = d->menu_bar_height;
  return cg::error_success;
}

cg::Error get_current_cursor_location(ConnectionId cid, cg::Point& point) {
  sim::Locked l;
  if (auto code = l.m.take_fault(Call::GetCurrentCursorLocation)) return *code;
  if (!valid_connection(l.m, cid)) return cg::error_invalid_connection;
  // Written only on success, like the menu bar height.
  point = l.m.pointer;
  return cg::error_success;
}

cg::Error find_window_and_owner(ConnectionId cid, WindowId start, std::int32_t direction, std::int32_t,
                                cg::Point point, cg::Point& window_point, WindowId& window, ConnectionId& owner) {
  sim::Locked l;
  // Both are cleared before any check. A point that hits nothing still returns success, so callers
  // must test the window id and not only the status.
  window = 0;
  owner = 0;
  if (auto code = l.m.take_fault(Call::FindWindowAndOwner)) return *code;
  if (!valid_connection(l.m, cid)) return cg::error_invalid_connection;
  const auto& stack = l.m.stacking;
  std::vector<cg::WindowId> candidates;
  // The stack runs from front to back. Start 0 searches all of it; otherwise the search leaves out
  // the start window and goes down for a negative direction, up for others. In a stack of 4, 5, 7,
  // 9 with start 7, direction -1 tries 9, and direction 1 tries 5, then 4.
  if (start == 0) {
    candidates = stack;
  } else {
    auto at = std::find(stack.begin(), stack.end(), start);
    if (at == stack.end()) return cg::error_illegal_argument;
    if (direction < 0) candidates.assign(at + 1, stack.end());
    else candidates.assign(std::make_reverse_iterator(at), stack.rend());
  }
  for (cg::WindowId id : candidates) {
    const sim::WindowModel& w = l.m.windows.at(id);
    // A window for which drawn gives no rectangle can't be hit, and the search goes on behind it.
    const std::optional<cg::Rect> shows = l.m.drawn(w);
    if (!shows || !shows->contains(point)) continue;
    window = id;
    owner = l.m.process_by_pid(w.pid)->connection;
    // The point relative to the window's frame: (130, 80) in a window at (100, 50) gives (30, 30).
    window_point = {point.x - w.frame.origin.x, point.y - w.frame.origin.y};
    break;
  }
  return cg::error_success;
}

cf::Value copy_associated_windows(ConnectionId cid, WindowId window) {
  sim::Locked l;
  if (l.m.take_fault(Call::CopyAssociatedWindows, window) || !valid_connection(l.m, cid)) return {};
  // An unknown window gives an empty value, while a known window without children gives an empty
  // array.
  if (l.m.window(window) == nullptr) return {};
  std::vector<cg::WindowId> children;
  // Finds direct children only, in stacking order from front to back.
  for (cg::WindowId id : l.m.stacking)
    if (l.m.windows.at(id).parent == window) children.push_back(id);
  cf::Value result = window_ids(children);
  l.m.filter_result(Call::CopyAssociatedWindows, result);
  return result;
}

cf::Value copy_windows_with_options_and_tags(ConnectionId cid, ConnectionId owner, const cf::Value& spaces,
                                             std::uint32_t options, std::uint64_t& set_tags, std::uint64_t& clear_tags) {
  sim::Locked l;
  (void)options;
  (void)set_tags;
  (void)clear_tags;
  // The options and both tag sets play no part in the selection, and the tag references are left
  // unchanged.
  if (l.m.take_fault(Call::CopyWindowsWithOptionsAndTags, owner) || !valid_connection(l.m, cid)) return {};
  const cf::Array* space_list = spaces.as_array();
  if (space_list == nullptr) return {};
  std::vector<SpaceId> wanted;
  // Entries that are not integers, and negative ones, are skipped rather than failing the call.
  for (const auto& s : *space_list)
    if (auto id = s.as_int64(); id && *id >= 0) wanted.push_back(static_cast<SpaceId>(*id));
  std::vector<cg::WindowId> found;
  for (cg::WindowId id : l.m.stacking) {
    const sim::WindowModel& w = l.m.windows.at(id);
    if (std::find(wanted.begin(), wanted.end(), w.space) == wanted.end()) continue;
    // Owner 0 accepts the windows of all processes.
    if (owner != 0 && l.m.process_by_pid(w.pid)->connection != owner) continue;
    found.push_back(id);
  }
  cf::Value result = window_ids(found);
  l.m.filter_result(Call::CopyWindowsWithOptionsAndTags, result);
  return result;
}

WindowQuery window_query_windows(ConnectionId cid, const cf::Value& windows, std::int32_t count) {
  sim::Locked l;
  if (l.m.take_fault(Call::WindowQueryWindows) || !valid_connection(l.m, cid)) return {};
  const cf::Array* list = windows.as_array();
  if (list == nullptr) return {};
  auto query = std::make_shared<WindowQueryObject>();
  // The count limits list positions, not matches: for a closed window, 5 and 6 with a count of 2,
  // only 5 is kept. A count of 0 or less gives a valid query without windows. Ids of closed
  // windows are dropped, while repeated ids stay.
  for (std::size_t i = 0; i < list->size() && static_cast<std::int64_t>(i) < count; ++i)
    if (auto id = (*list)[i].as_int64(); id && *id > 0 && l.m.window(static_cast<cg::WindowId>(*id)) != nullptr)
      query->windows.push_back(static_cast<cg::WindowId>(*id));
  return WindowQuery(std::move(query));
}

WindowIterator window_query_result_copy_windows(const WindowQuery& query) {
  if (!query) return {};
  sim::Locked l;
  if (l.m.take_fault(Call::WindowQueryResultCopyWindows)) return {};
  auto iterator = std::make_shared<WindowIteratorObject>();
  iterator->windows = query->windows;
  return WindowIterator(std::move(iterator));
}

// Moves to the next window that still exists. For 5, 7 and 9 with 7 closed since the query, the
// calls stop at 5, then at 9, then return false. After that the place is past the end and the
// getters return 0.
bool window_iterator_advance(const WindowIterator& iterator) {
  if (!iterator) return false;
  sim::Locked l;
  while (static_cast<std::size_t>(++iterator->at) < iterator->windows.size())
    if (iterator->current(l.m) != nullptr) return true;
  return false;
}

// Zero can mean no tags or no current window, so callers should rely on the result of advancing to
// tell them apart.
std::uint64_t window_iterator_get_tags(const WindowIterator& iterator) {
  if (!iterator) return 0;
  sim::Locked l;
  const sim::WindowModel* w = iterator->current(l.m);
  return w == nullptr ? 0 : l.m.tags_of(*w);
}

std::uint64_t window_iterator_get_attributes(const WindowIterator& iterator) {
  if (!iterator) return 0;
  sim::Locked l;
  const sim::WindowModel* w = iterator->current(l.m);
  return w == nullptr ? 0 : l.m.attributes_of(*w);
}

WindowId window_iterator_get_parent_id(const WindowIterator& iterator) {
  if (!iterator) return 0;
  sim::Locked l;
  const sim::WindowModel* w = iterator->current(l.m);
  return w == nullptr ? 0 : w->parent;
}

WindowId window_iterator_get_window_id(const WindowIterator& iterator) {
  if (!iterator) return 0;
  sim::Locked l;
  const sim::WindowModel* w = iterator->current(l.m);
  return w == nullptr ? 0 : w->id;
}

namespace {

// The model holds one radius per window, repeated here for the four corners. A null iterator gives
// an empty value; a window without a radius, such as one made by init_with_content_rect, gives an
// empty array.
cf::Value corner_radii(const WindowIterator& iterator) {
  if (!iterator) return {};
  sim::Locked l;
  const sim::WindowModel* w = iterator->current(l.m);
  if (w == nullptr || !w->corner_radius) return cf::Value::array({});
  cf::Value radius = cf::Value::real(*w->corner_radius);
  return cf::Value::array({radius, radius, radius, radius});
}

}  // namespace

// Null while the model has the function switched off, so callers must test the pointer before they
// call through it.
WindowIteratorGetCornerRadii lookup_window_iterator_get_corner_radii() {
  sim::Locked l;
  return l.m.corner_radii_function ? &corner_radii : nullptr;
}

cg::Error window_is_ordered_in(ConnectionId cid, WindowId window, bool& ordered_in) {
  sim::Locked l;
  if (auto code = l.m.take_fault(Call::WindowIsOrderedIn, window)) return *code;
  if (!valid_connection(l.m, cid)) return cg::error_invalid_connection;
  const sim::WindowModel* w = l.m.window(window);
  if (w == nullptr) return cg::error_illegal_argument;
  // The window's own flag is not enough: bit 0x1 of its tags must be set, it must not be
  // minimized, and in a tab group it must be the active tab.
  ordered_in = (l.m.tags_of(*w) & 0x1) != 0 && !w->minimized && w->ordered_in && (!w->tab_group || w->active_tab);
  // A hidden application hides its windows without changing their own flags, so this overrides the
  // result above.
  if (const sim::ProcessModel* p = l.m.process_by_pid(w->pid); p != nullptr && p->hidden) ordered_in = false;
  return cg::error_success;
}

cg::Error set_window_list_brightness(ConnectionId cid, std::span<const WindowId> windows,
                                     std::span<const float> brightness, std::int32_t count) {
  sim::Locked l;
  cg::Error status = cg::error_success;
  std::string detail;
  // The detail is built before any check, so that a refused call is logged with its arguments too.
  // It stays within the windows given, and a window without a brightness shows as "?": windows 5
  // and 7 with one value end in "7=?".
  for (std::int32_t i = 0; i < count && static_cast<std::size_t>(i) < windows.size(); ++i)
    detail += fmt::format("{}{}={}", i ? " " : "", windows[static_cast<std::size_t>(i)],
                          static_cast<std::size_t>(i) < brightness.size()
                              ? util::float_debug(brightness[static_cast<std::size_t>(i)])
                              : std::string("?"));
  if (auto code = l.m.take_fault(Call::SetWindowListBrightness)) {
    status = *code;
  } else if (!valid_connection(l.m, cid)) {
    status = cg::error_invalid_connection;
  } else if (count < 0 || static_cast<std::size_t>(count) > windows.size() ||
             static_cast<std::size_t>(count) > brightness.size()) {
    status = cg::error_illegal_argument;
  } else {
    // Reached only once the count fits both lists, so bad arguments change no window at all.
    // Unknown ids are passed over and the call still succeeds.
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
      if (sim::WindowModel* w = l.m.window(windows[i])) w->brightness = brightness[i];
  }
  l.m.log(Call::SetWindowListBrightness, 0, {}, {}, status, detail);
  return status;
}

cg::Error get_front_process(carbon::ProcessSerialNumber& psn) {
  sim::Locked l;
  if (auto code = l.m.take_fault(Call::GetFrontProcess)) return *code;
  // The recorded front process may be gone; then the caller's number is left alone.
  if (l.m.process_by_psn(l.m.front_process) == nullptr) return cg::error_none_available;
  psn = l.m.front_process;
  return cg::error_success;
}

cg::Error set_front_process_with_options(const carbon::ProcessSerialNumber& psn, WindowId window,
                                         std::uint32_t options) {
  sim::Locked l;
  sim::ProcessModel* p = l.m.process_by_psn(psn);
  const std::int64_t subject = p ? p->pid : 0;
  cg::Error status = cg::error_success;
  if (auto code = l.m.take_fault(Call::SetFrontProcessWithOptions, subject)) {
    status = *code;
  } else if (p == nullptr) {
    status = cg::error_illegal_argument;
  } else {
    sim::WindowModel* w = l.m.window(window);
    const std::uint32_t delay = p->behaviour.answer_after_frames;
    const carbon::ProcessSerialNumber target = p->psn;
    // Captures the process number and window id instead of pointers, as it may run after either is
    // gone. It looks both up again, does nothing without the process, and gives focus only if the
    // window still belongs to it.
    auto apply = [&m = l.m, target, window] {
      sim::ProcessModel* q = m.process_by_psn(target);
      if (q == nullptr) return;
      q->hidden = false;
      m.make_frontmost(*q);
      if (sim::WindowModel* ww = m.window(window); ww != nullptr && ww->pid == q->pid) m.request_focus(*ww);
    };
    // A window of another process is refused, but an unknown id is accepted and just brings the
    // process forward. An injected delay, measured on the model's clock, comes before the
    // process's own delay in frames; without either the change happens at once. A queued change
    // also returns success, so success doesn't mean that it has happened.
    if (w != nullptr && w->pid != p->pid) status = cg::error_illegal_argument;
    else if (const auto late = l.m.take_delay(Call::SetFrontProcessWithOptions, subject))
      l.m.late_changes.emplace_back(l.m.monotonic_now() + *late, apply);
    else if (delay == 0) apply();
    else l.m.pending_changes.push_back(sim::PendingChange{delay, apply});
  }
  l.m.log(Call::SetFrontProcessWithOptions, subject, {}, cf::Value::integer(window), status,
          fmt::format("options=0x{:x}", options));
  return status;
}

cg::Error post_event_record_to(const carbon::ProcessSerialNumber& psn, const EventRecord& record) {
  sim::Locked l;
  sim::ProcessModel* p = l.m.process_by_psn(psn);
  const std::int64_t subject = p ? p->pid : 0;
  // The whole record goes into the log as hexadecimal, two digits per byte, whether or not it has
  // any effect.
  std::string bytes;
  for (std::uint8_t b : record) bytes += fmt::format("{:02x}", b);
  cg::Error status = cg::error_success;
  if (auto code = l.m.take_fault(Call::PostEventRecordTo, subject)) {
    status = *code;
  } else if (p == nullptr) {
    status = cg::error_illegal_argument;
  } else {
    // The window id is stored with its lowest byte first: the bytes 2a 01 00 00 give 0x12a, which
    // is 298.
    const WindowId window = static_cast<WindowId>(record[0x3c]) | static_cast<WindowId>(record[0x3d]) << 8 |
                            static_cast<WindowId>(record[0x3e]) << 16 | static_cast<WindowId>(record[0x3f]) << 24;
    sim::WindowModel* w = l.m.window(window);
    // The second key-window record, and a focus-change record that gives the focus, make the
    // window the process's key window.
    const bool key_window = record[0x08] == 0x02 && record[0x3a] == 0x10;
    // A focus-change record with another value at 0x8a takes the focus away or does something
    // else, and changes nothing here.
    const bool focus_gained = record[0x08] == 0x0d && record[0x8a] == 0x01;
    // Records of other kinds, or for a window of another process, are accepted and logged as
    // successes without an effect.
    if (w != nullptr && w->pid == p->pid && (key_window || focus_gained)) {
      // Holds the id and not the window, which may close before a delayed answer runs.
      auto apply = [&m = l.m, window] {
        if (sim::WindowModel* target = m.window(window)) m.request_focus(*target);
      };
      if (p->behaviour.answer_after_frames == 0) apply();
      else l.m.pending_changes.push_back(sim::PendingChange{p->behaviour.answer_after_frames, apply});
    }
  }
  l.m.log(Call::PostEventRecordTo, subject, {}, {}, status, bytes);
  return status;
}

}  // namespace drovik::macos::skylight
