/*
 * Receives window-server notifications and turns a few of them into events. start() registers one
 * static callback for four codes with the handler's address as context; callback() casts that
 * address back and handle() looks the code up in kNames, reads ids from the front of the payload
 * and sends or logs the result. Events go out for destroyed spaces, for created spaces of the user
 * type and for windows leaving a space; other codes only reach the debug log. Because the address
 * stays registered, a finished or failed handler loses its sender and moves into a process-wide
 * list instead of being freed.
 */
#include "sources/notify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "log/log.h"
#include "util/debug.h"

namespace drovik::platform::notify {

namespace {

constexpr log::Target kNotifyLog{"drovik::platform::notify"};

using K = KnownCGSEvent;
// Both lookups below scan this table, so an enum value without a row here counts as unknown and
// has an empty name. The count must follow the rows: one row too many does not compile, while one
// too few leaves a zeroed row that would make code 0 count as known.
constexpr std::array<std::pair<K, std::string_view>, 42> kNames = {{
    {K::All, "All"},
    {K::DisplayWillSleep, "DisplayWillSleep"},
    {K::DisplayDidWake, "DisplayDidWake"},
    {K::WindowUpdated, "WindowUpdated"},
    {K::WindowClosed, "WindowClosed"},
    {K::WindowMoved, "WindowMoved"},
    {K::WindowResized, "WindowResized"},
    {K::WindowReordered, "WindowReordered"},
    {K::WindowLevelChanged, "WindowLevelChanged"},
    {K::WindowUnhidden, "WindowUnhidden"},
    {K::WindowHidden, "WindowHidden"},
    {K::MissionControlEntered, "MissionControlEntered"},
    {K::PackagesStatusBarSpaceChanged, "PackagesStatusBarSpaceChanged"},
    {K::WindowTitleChanged, "WindowTitleChanged"},
    {K::SpaceWindowCreated, "SpaceWindowCreated"},
    {K::SpaceWindowDestroyed, "SpaceWindowDestroyed"},
    {K::SpaceCreated, "SpaceCreated"},
    {K::SpaceDestroyed, "SpaceDestroyed"},
    {K::SpaceCurrentChanged, "SpaceCurrentChanged"},
    {K::WindowManagerActivatingClickOrdering, "WindowManagerActivatingClickOrdering"},
    {K::WindowManagerSpaceFrontConnectionChanged, "WindowManagerSpaceFrontConnectionChanged"},
    {K::WindowManagerGlobalFrontConnectionChanged, "WindowManagerGlobalFrontConnectionChanged"},
    {K::WindowOrderingGroupChanged, "WindowOrderingGroupChanged"},
    {K::SpaceWindowTransactionCommitted, "SpaceWindowTransactionCommitted"},
    {K::SpaceWindowBatchReassociated, "SpaceWindowBatchReassociated"},
    {K::SpaceWindowManagementCapabilitiesChanged, "SpaceWindowManagementCapabilitiesChanged"},
    {K::WindowParentChanged, "WindowParentChanged"},
    {K::ManagedSpaceMembershipUpdated, "ManagedSpaceMembershipUpdated"},
    {K::WorkspaceWillChange, "WorkspaceWillChange"},
    {K::WorkspaceDidChange, "WorkspaceDidChange"},
    {K::WorkspaceWindowIsViewable, "WorkspaceWindowIsViewable"},
    {K::WorkspaceWindowIsNotViewable, "WorkspaceWindowIsNotViewable"},
    {K::WorkspaceWindowDidMove, "WorkspaceWindowDidMove"},
    {K::WorkspacePrefsDidChange, "WorkspacePrefsDidChange"},
    {K::WorkspacesWindowDragDidStart, "WorkspacesWindowDragDidStart"},
    {K::WorkspacesWindowDragDidEnd, "WorkspacesWindowDragDidEnd"},
    {K::WorkspacesWindowDragWillEnd, "WorkspacesWindowDragWillEnd"},
    {K::WorkspacesShowSpaceForProcess, "WorkspacesShowSpaceForProcess"},
    {K::WorkspacesWindowDidOrderInOnNonCurrentManagedSpacesOnly, "WorkspacesWindowDidOrderInOnNonCurrentManagedSpacesOnly"},
    {K::WorkspacesWindowDidOrderOutOnNonCurrentManagedSpaces, "WorkspacesWindowDidOrderOutOnNonCurrentManagedSpaces"},
    {K::FrontmostApplicationChanged, "FrontmostApplicationChanged"},
    {K::TransitionDidFinish, "TransitionDidFinish"},
}};

// The codes registered, in this order.
constexpr std::array<std::uint32_t, 4> kRegistered = {1327, 1329, 1328, 1326};

// The codes whose payload starts with a window id, logged only.
constexpr std::array<K, 11> kWindowOnly = {K::SpaceWindowCreated,        K::WindowManagerActivatingClickOrdering,
                                           K::WindowOrderingGroupChanged, K::WindowParentChanged,
                                           K::WindowClosed,              K::WindowMoved,
                                           K::WindowResized,             K::WindowReordered,
                                           K::WindowLevelChanged,        K::WindowUnhidden,
                                           K::WindowHidden};

// Handlers the window server may still call: never freed. Reachable through this pointer, so
// they are not leaks.
struct Kept {
  // Guards `handlers`, both when keep() adds to it and when kept_notify_handlers() counts it.
  std::mutex mutex;
  // Holds pointers, so growth of the vector moves only those; the handlers stay at the addresses
  // the window server was given.
  std::vector<std::unique_ptr<NotifyHandler>> handlers;
};
// Made on first use, and the language runs that initialisation once even if threads race. It is
// allocated and never deleted, so no static destructor frees the handlers at exit while a callback
// could still arrive.
Kept& kept() {
  static Kept* const k = new Kept;
  return *k;
}

// Takes ownership for the rest of the process. The sender is released before the handler joins the
// list, so a kept handler is already inert, and its address does not change.
void keep(std::unique_ptr<NotifyHandler> handler) {
  handler->release();
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  k.handlers.push_back(std::move(handler));
}

// Copies the bytes because a payload pointer need not be aligned for T; a direct cast and read
// would need that. The value is taken in the machine's own byte order. The caller must first check
// that sizeof(T) bytes are there.
template <class T>
T read_native(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

// Compares the raw number with each row, so an arbitrary code is never cast to the enum unchecked:
// 1326 gives SpaceWindowDestroyed, 1330 gives nothing.
std::optional<KnownCGSEvent> known_cgs_event(std::uint32_t code) {
  for (const auto& [event, text] : kNames)
    if (static_cast<std::uint32_t>(event) == code) return event;
  return std::nullopt;
}

// A value without a row, such as one cast from an unlisted number, gives an empty string and no
// error.
std::string_view name(KnownCGSEvent event) {
  for (const auto& [e, text] : kNames)
    if (e == event) return text;
  return "";
}

void debug_fmt(util::DebugWriter& w, KnownCGSEvent event) { w.raw(name(event)); }

std::size_t kept_notify_handlers() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  return k.handlers.size();
}

NotifyHandler::NotifyHandler(events::EventSender events, macos::skylight::ConnectionId connection)
    : events_(std::move(events)), connection_(connection) {}

Result<Guard<NotifyHandler>> NotifyHandler::start(events::EventSender events, macos::skylight::ConnectionId connection) {
  DROVIK_DEBUG(kNotifyLog, "Registering notify handler");
  auto handler = std::make_unique<NotifyHandler>(std::move(events), connection);
  // The order decides what is live after a refusal. If 1328 is refused, 1327 and 1329 already hold
  // the handler's address and 1326 is not tried.
  for (std::uint32_t code : kRegistered) {
    const macos::cg::Error status =
        macos::skylight::register_connection_notify_proc(connection, &NotifyHandler::callback, code, handler.get());
    if (status != macos::cg::error_success) {
      // Letting the unique_ptr free the handler on this return would leave the earlier
      // registrations pointing at released memory.
      keep(std::move(handler));
      return fail(Error::generic(
          fmt::format("drovik::platform::notify::NotifyHandler::start: MacOS Error Code: {}", status)));
    }
  }
  return Guard<NotifyHandler>(std::move(handler), [](std::unique_ptr<NotifyHandler> h) {
    DROVIK_DEBUG(kNotifyLog, "Unregistering notify handler");
    keep(std::move(h));
  });
}

// Static because the registration takes a plain function pointer; the object comes back through
// `context`, the pointer start() passed as handler.get().
void NotifyHandler::callback(std::uint32_t code, const void* data, std::size_t length, void* context) {
  if (context == nullptr) {
    DROVIK_ERROR(kNotifyLog, "Zero passed to Notify Handler.");
    return;
  }
  static_cast<NotifyHandler*>(context)->handle(code, static_cast<const std::uint8_t*>(data), length);
}

void NotifyHandler::handle(std::uint32_t code, const std::uint8_t* payload, std::size_t length) {
  // A null payload counts as zero bytes, so the size checks below also protect against null. The
  // log lines still report `length` as it was delivered.
  const std::size_t size = payload == nullptr ? 0 : length;
  const std::optional<KnownCGSEvent> known = known_cgs_event(code);
  if (!known) {
    DROVIK_DEBUG(kNotifyLog, "Unknown event received: {}", code).kv("event_id", code).kv("len", length);
    return;
  }
  switch (*known) {
    case K::SpaceDestroyed:
      // The space id is the first 8 bytes; a shorter payload is dropped without a log line.
      if (size >= 8) send(events::Event::SpaceDestroyed{read_native<std::uint64_t>(payload)});
      return;
    case K::SpaceCreated:
    case K::SpaceCurrentChanged: {
      if (size < 8) return;
      const std::uint64_t space = read_native<std::uint64_t>(payload);
      // The payload carries no type that is read here, so the type is asked for over the handler's
      // connection. Only a created space of the user type becomes an event; other created spaces,
      // and each change of the current space, go on to the debug line.
      const std::int32_t type = macos::skylight::space_get_type(connection_, space);
      if (*known == K::SpaceCreated && type == macos::skylight::space_type_user) {
        send(events::Event::SpaceCreated{space});
        return;
      }
      DROVIK_DEBUG(kNotifyLog, "{} space = {}, space_type = {}", *known, space, type).kv("event_id", code).kv("len", length);
      return;
    }
    case K::SpaceWindowDestroyed: {
      // The layout read here is an 8-byte space id followed by a 4-byte window id at offset 8,
      // hence the minimum of 12.
      if (size < 12) return;
      const std::uint64_t space = read_native<std::uint64_t>(payload);
      const std::uint32_t window = read_native<std::uint32_t>(payload + 8);
      DROVIK_DEBUG(kNotifyLog, "{} space = {}, window_id = {}", *known, space, window).kv("event_id", code).kv("len", length);
      // The source tag tells the receiver that this report came from a space notification. Only
      // the window is passed on; the space id appears in the log alone.
      send(events::Event::WindowDestroyed{static_cast<std::int32_t>(window), events::DestroySource::SpaceNotification});
      return;
    }
    default: break;
  }
  if (std::find(kWindowOnly.begin(), kWindowOnly.end(), *known) != kWindowOnly.end()) {
    std::optional<std::uint32_t> window;
    // A payload under 4 bytes is still logged, with no window id, so the notification itself stays
    // visible.
    if (size >= 4) window = read_native<std::uint32_t>(payload);
    DROVIK_DEBUG(kNotifyLog, "{} window_id = {}", *known, util::debug_string(window)).kv("event_id", code).kv("len", length);
    return;
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  // The bytes are copied for the log. A null or zero-length payload leaves the optional empty
  // instead of giving an empty list.
  if (size > 0) bytes.emplace(payload, payload + size);
  DROVIK_DEBUG(kNotifyLog, "Unhandled event {}: {}", *known, util::debug_string(bytes)).kv("event_id", code).kv("len", length);
}

void NotifyHandler::send(events::Event event) const {
  // An inert handler sends nothing; a failed send is dropped without a line.
  if (events_) (void)events_->send(std::move(event));
}

}  // namespace drovik::platform::notify
