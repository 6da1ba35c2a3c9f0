/*
 * Turns the Accessibility notifications of one application into events or into items for the
 * resolver queue. add_observer finds or makes the context of the application or of one window and
 * registers names with the context's address as refcon; the run loop later calls callback, which
 * reads the context's type and goes to notify_window or notify_app. The contexts and the queue of
 * retired ones are guarded by one reader-writer lock. The destructor must detach the observer
 * before the contexts go, because registrations still point at them.
 */
#include "manager/app/observer.h"

#include <algorithm>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "log/log.h"
#include "util/debug.h"

namespace drovik::manager::app {

namespace ax = macos::ax;

namespace {

constexpr log::Target kObserverLog{"drovik::manager::app"};

std::string describe(const util::AXUIWrapper& element) { return fmt::format("{}", element); }

}  // namespace

void debug_fmt(util::DebugWriter& w, const ObserverType& type) {
  if (type.kind == ObserverType::Kind::Application) {
    w.raw("Application");
  } else {
    w.debug_tuple("Window").field(type.window).finish();
  }
}

std::string_view name_of(WindowNotification kind) {
  switch (kind) {
    case WindowNotification::Focused: return "Focused";
    case WindowNotification::Moved: return "Moved";
    case WindowNotification::Resized: return "Resized";
    case WindowNotification::MenuOpened: return "MenuOpened";
    case WindowNotification::MenuClosed: return "MenuClosed";
  }
  return "Focused";
}

void debug_fmt(util::DebugWriter& w, WindowNotification kind) { w.raw(name_of(kind)); }

// Needs no element: the context already holds the window id, so the event is built from the
// notification's name and that id alone. A failed send is ignored.
void ObserverContext::notify_window(std::string_view notification) const {
  const WindowId id = type.window;
  if (notification == "AXUIElementDestroyed") {
    (void)events.send(events::Event::WindowDestroyed{id, events::DestroySource::Accessibility});
  } else if (notification == "AXWindowMiniaturized") {
    (void)events.send(events::Event::WindowMinimized{id});
  } else if (notification == "AXWindowDeminiaturized") {
    (void)events.send(events::Event::WindowDeminimized{id});
  } else if (notification == "AXTitleChanged") {
    (void)events.send(events::Event::WindowTitleChanged{id});
  } else {
    DROVIK_ERROR(kObserverLog, "unhandled window notification: {}", util::debug_string(std::string(notification)));
  }
}

void ObserverContext::notify_app(const ax::Element& element, std::string_view notification) const {
  // Stays empty for AXCreated, which returns before the queue is reached, while an unknown name
  // returns at once. The dereference of kind at the end therefore has a value to read.
  std::optional<WindowNotification> kind;
  const bool created = notification == "AXCreated";
  if (notification == "AXFocusedWindowChanged" || notification == "AXFocusedUIElementChanged") {
    kind = WindowNotification::Focused;
  } else if (notification == "AXWindowMoved") {
    kind = WindowNotification::Moved;
  } else if (notification == "AXWindowResized") {
    kind = WindowNotification::Resized;
  } else if (notification == "AXMenuOpened") {
    kind = WindowNotification::MenuOpened;
  } else if (notification == "AXMenuClosed") {
    kind = WindowNotification::MenuClosed;
  } else if (!created) {
    DROVIK_ERROR(kObserverLog, "unhandled application notification: {}", util::debug_string(std::string(notification)));
    return;
  }
  // The callback borrows the element; what goes on keeps a reference of its own.
  Result<util::AXUIWrapper> retained = util::AXUIWrapper::from_ptr(element);
  if (!retained) {
    DROVIK_ERROR(kObserverLog, "invalid element {}: {}", fmt::ptr(element.get()), retained.error());
    return;
  }
  // A new window goes out with its element and no id, so it has no need of the resolver.
  if (created) {
    (void)events.send(events::Event::WindowCreated{std::make_shared<const util::AXUIWrapper>(std::move(*retained))});
    return;
  }
  // A resolver that has ended takes nothing; the item and its element are dropped here.
  (void)resolver.send(PendingNotification{std::move(*retained), *kind});
}

Result<std::unique_ptr<AxObserverHandler>> AxObserverHandler::create(Pid pid, events::EventSender events,
                                                                     ResolverSender resolver) {
  ax::Observer observer;
  if (ax::observer_create(pid, &AxObserverHandler::callback, observer) != ax::error_success) {
    return fail(Error::permission_denied(
        fmt::format("{}: error creating observer.", "drovik::manager::app::AxObserverHandler::new")));
  }
  // A success code with an empty observer is still refused, so a handler that exists holds a real
  // one.
  if (!observer) return fail(Error::invalid_input("drovik::util::AXUIWrapper::from_ptr: nullptr passed."));
  if (Result<void> attached = util::add_run_loop(observer, macos::cf::run_loop_common_modes); !attached) {
    return fail(std::move(attached.error()));
  }
  return std::unique_ptr<AxObserverHandler>(
      new AxObserverHandler(std::move(events), std::move(resolver), std::move(observer)));
}

AxObserverHandler::~AxObserverHandler() {
  // The order matters: once the source is off the run loop and the observer is released, callback
  // gets no further notifications, so the contexts whose addresses serve as refcons can go last.
  util::remove_run_loop(observer_);
  observer_.reset();
  events_.reset();
  resolver_.reset();
  contexts_.reset();
}

const ObserverContext* AxObserverHandler::get_context(const ObserverType& type) const {
  // The lock covers the search alone. The returned pointer outlives it because list owns each
  // context through a unique_ptr and nothing here removes an entry: growth of the vector moves the
  // pointers, not the contexts.
  std::shared_lock lock(contexts_->mutex);
  for (const auto& context : contexts_->list)
    if (context->type == type) return context.get();
  return nullptr;
}

Result<std::vector<std::string_view>> AxObserverHandler::add_observer(const util::AXUIWrapper& element,
                                                                      const ObserverType& type,
                                                                      std::span<const std::string_view> names) const {
  const ObserverContext* context = get_context(type);
  if (context == nullptr) {
    {
      std::unique_lock lock(contexts_->mutex);
      std::deque<ObserverContext*>& retired = contexts_->retired;
      // With 64 contexts retired a new one is still allocated; with 65 the oldest is taken and 64
      // remain. Retyping happens in place, so the context stays in list and get_context now finds
      // it under the new window. Its senders already are this handler's.
      if (type.kind == ObserverType::Kind::Window && retired.size() > kRetiredKept) {
        retired.front()->type = type;
        retired.pop_front();
      } else {
        contexts_->list.push_back(std::make_unique<ObserverContext>(ObserverContext{*events_, *resolver_, type}));
      }
    }
    context = get_context(type);
    if (context == nullptr) {
      DROVIK_ERROR(kObserverLog, "inserted observer context must be present");
      std::abort();
    }
  } else {
    // Observed again: no longer retired.
    std::unique_lock lock(contexts_->mutex);
    // If it stayed in retired, the context could be handed to another window while this one's
    // registrations still use it as refcon.
    std::erase(contexts_->retired, context);
  }
  const std::string observer = fmt::format("{}", fmt::ptr(observer_.get()));
  std::vector<std::string_view> deferred;
  bool registered = false;
  for (std::string_view name : names) {
    DROVIK_DEBUG(kObserverLog, "adding {} {} {}", name, describe(element), observer);
    // The OS hands the refcon back as it was given; the callback only reads through it.
    void* refcon = const_cast<ObserverContext*>(context);
    const ax::Error code = ax::observer_add_notification(observer_, element.element(), name, refcon);
    // A name registered earlier counts as success, so a repeated call with the same names does not
    // fail for that reason.
    if (code == ax::error_success || code == ax::error_notification_already_registered) {
      registered = true;
    } else if (code == ax::error_cannot_complete) {
      deferred.push_back(name);
    } else {
      DROVIK_ERROR(kObserverLog, "error adding {} {} {}: {}", name, describe(element), observer, code);
    }
  }
  // If each name is deferred, nothing is registered, so the call fails and the deferred names are
  // not returned. If one of four registers and two are deferred, those two come back.
  if (!registered) {
    return fail(Error::permission_denied(fmt::format("{}: unable to register any observers!",
                                                     "drovik::manager::app::AxObserverHandler::add_observer")));
  }
  return deferred;
}

void AxObserverHandler::remove_observer(const ObserverType& type, const util::AXUIWrapper& element,
                                        std::span<const std::string_view> names) const {
  if (get_context(type) == nullptr) {
    DROVIK_DEBUG(kObserverLog, "{} ({}) already un-observed, skipping!", util::debug_string(type), describe(element));
    return;
  }
  const std::string observer = fmt::format("{}", fmt::ptr(observer_.get()));
  for (std::string_view name : names) {
    DROVIK_DEBUG(kObserverLog, "removing {} {} {}", name, describe(element), observer);
    const ax::Error code = ax::observer_remove_notification(observer_, element.element(), name);
    // A failed removal does not stop the loop, and a window's context is retired all the same.
    if (code != ax::error_success) DROVIK_DEBUG(kObserverLog, "error removing {} {} {}: {}", name, describe(element), observer, code);
  }
  if (type.kind != ObserverType::Kind::Window) return;
  std::unique_lock lock(contexts_->mutex);
  for (const auto& context : contexts_->list) {
    if (context->type != type) continue;
    // Unobserving the same window twice must not queue its context twice, or two later windows
    // would be given the same context and the second would retype the first's.
    if (std::find(contexts_->retired.begin(), contexts_->retired.end(), context.get()) == contexts_->retired.end())
      contexts_->retired.push_back(context.get());
    break;
  }
}

void AxObserverHandler::callback(const ax::Observer&, const ax::Element& element, std::string_view notification,
                                 void* refcon) {
  if (notification.data() == nullptr || refcon == nullptr) return;
  const auto* context = static_cast<const ObserverContext*>(refcon);
  if (context->type.kind == ObserverType::Kind::Window) {
    context->notify_window(notification);
  } else {
    context->notify_app(element, notification);
  }
}

}  // namespace drovik::manager::app
