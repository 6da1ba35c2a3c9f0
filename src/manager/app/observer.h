#pragma once
// The Accessibility observer of one application. Notifications about the application's windows
// reach the world as events: those that name the window itself (destroyed, minimised, restored,
// retitled) and window creations are sent straight from the callback; those that name only an
// element (focus, moves, resizes, menus) go to the window resolver, which finds the window id
// off the main thread. The callback itself never calls into Accessibility.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "events/sender.h"
#include "macos/accessibility.h"
#include "manager/os_util/ax.h"
#include "manager/types.h"
#include "util/channel.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::manager::app {

// Whose notifications a registration receives: the application element's, or one window's.
struct ObserverType {
  enum class Kind : std::uint8_t { Application, Window };
  Kind kind = Kind::Application;
  WindowId window = 0;  // Window only

  static ObserverType application() { return {Kind::Application, 0}; }
  static ObserverType for_window(WindowId id) { return {Kind::Window, id}; }
  friend bool operator==(const ObserverType&, const ObserverType&) = default;
};
// Application, Window(42)
void debug_fmt(util::DebugWriter& w, const ObserverType& type);

// An application notification that still needs its window id.
enum class WindowNotification : std::uint8_t { Focused, Moved, Resized, MenuOpened, MenuClosed };
std::string_view name_of(WindowNotification kind);
void debug_fmt(util::DebugWriter& w, WindowNotification kind);

// One item of the resolver queue: the element the notification named, and what happened.
struct PendingNotification {
  util::AXUIWrapper element;
  WindowNotification kind;
};

using ResolverSender = util::Sender<PendingNotification>;
using ResolverReceiver = util::Receiver<PendingNotification>;

// The application notifications, in registration order.
inline constexpr std::array<std::string_view, 7> AX_NOTIFICATIONS{
    "AXCreated",       "AXFocusedWindowChanged", "AXFocusedUIElementChanged", "AXWindowMoved",
    "AXWindowResized", "AXMenuOpened",           "AXMenuClosed"};
// The notifications of one window, in registration order.
inline constexpr std::array<std::string_view, 4> AX_WINDOW_NOTIFICATIONS{
    "AXUIElementDestroyed", "AXWindowMiniaturized", "AXWindowDeminiaturized", "AXTitleChanged"};

// One registration record. Its address is the refcon the observer hands back with every
// notification registered under it, so it never moves.
struct ObserverContext {
  events::EventSender events;
  ResolverSender resolver;
  ObserverType type;

  void notify_window(std::string_view notification) const;
  void notify_app(const macos::ax::Element& element, std::string_view notification) const;
};

class AxObserverHandler {
 public:
  // The observer of application `pid`, its run-loop source on the main run loop in the common
  // modes. Registers nothing yet.
  static Result<std::unique_ptr<AxObserverHandler>> create(Pid pid, events::EventSender events,
                                                           ResolverSender resolver);

  // Takes the source off the run loop, releases the observer, drops the senders, then the
  // contexts (when this was the last reference to them).
  ~AxObserverHandler();
  AxObserverHandler(const AxObserverHandler&) = delete;
  AxObserverHandler& operator=(const AxObserverHandler&) = delete;

  // The context of that observer type, if one was made.
  const ObserverContext* get_context(const ObserverType& type) const;

  // Registers each name on the element under the type's context (made on first use and reused
  // from then on). The result lists the names the application could not take yet (-25204),
  // for the caller to try again; PermissionDenied when no name registered at all.
  Result<std::vector<std::string_view>> add_observer(const util::AXUIWrapper& element, const ObserverType& type,
                                                     std::span<const std::string_view> names) const;
  // Unregisters each name; a type never observed only gets a debug line.
  void remove_observer(const ObserverType& type, const util::AXUIWrapper& element,
                       std::span<const std::string_view> names) const;

  // The observer callback, on the main thread's run loop.
  static void callback(const macos::ax::Observer& observer, const macos::ax::Element& element,
                       std::string_view notification, void* refcon);

 private:
  // Contexts are never freed while the handler lives: a notification queued before an unobserve
  // may still carry a context's address. A window's context, once unobserved, waits in
  // `retired`; it is given to a new window only after `kRetiredKept` later ones, so a daemon that
  // sees windows come and go keeps a bounded list, and a late notification is never put down to
  // the wrong window.
  static constexpr std::size_t kRetiredKept = 64;
  struct Contexts {
    mutable std::shared_mutex mutex;
    std::vector<std::unique_ptr<ObserverContext>> list;
    std::deque<ObserverContext*> retired;  // oldest first
  };

  AxObserverHandler(events::EventSender events, ResolverSender resolver, macos::ax::Observer observer)
      : events_(std::move(events)), resolver_(std::move(resolver)), observer_(std::move(observer)),
        contexts_(std::make_shared<Contexts>()) {}

  std::optional<events::EventSender> events_;
  std::optional<ResolverSender> resolver_;
  macos::ax::Observer observer_;
  std::shared_ptr<Contexts> contexts_;
};

}  // namespace drovik::manager::app
