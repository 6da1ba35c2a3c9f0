/*
 * Turns CoreGraphics display reconfiguration callbacks into world events. Starting registers a
 * static callback together with the address of a heap-allocated handler; each later call gets that
 * address back, picks one event from the change flags and sends it through the handler's own
 * sender. The handler must outlive its registration, so the returned guard holds both the handler
 * and the closure that ends the registration.
 */
#include "sources/display.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"

namespace drovik::platform::display {

namespace cg = macos::cg;

namespace {

constexpr log::Target kDisplayLog{"drovik::platform::display"};

}  // namespace

events::Event display_event(cg::DirectDisplayId display, cg::DisplayChangeSummaryFlags flags) {
  // The first hit wins, since one callback can carry several flags: added and moved together give
  // only DisplayAdded. With none of the four bits set, the result is DisplayConfigured.
  if (flags & cg::display_add_flag) return events::Event::DisplayAdded{display};
  if (flags & cg::display_remove_flag) return events::Event::DisplayRemoved{display};
  if (flags & cg::display_moved_flag) return events::Event::DisplayMoved{display};
  if (flags & cg::display_desktop_shape_changed_flag) return events::Event::DisplayResized{display};
  return events::Event::DisplayConfigured{display};
}

Result<Guard<DisplayHandler>> DisplayHandler::start(events::EventSender events) {
  DROVIK_INFO(kDisplayLog, " Registering display handler");
  auto handler = std::make_unique<DisplayHandler>(std::move(events));
  // The raw pointer stays good when the box moves into the guard, because moving a unique_ptr
  // leaves its object in place. On a refusal the box frees the handler on return.
  const cg::Error status = cg::display_register_reconfiguration_callback(&DisplayHandler::callback, handler.get());
  if (status != cg::error_success)
    return fail(Error::permission_denied(fmt::format("registering display handler callback: CGError({})", status)));
  return Guard<DisplayHandler>(std::move(handler), [](std::unique_ptr<DisplayHandler> h) {
    DROVIK_INFO(kDisplayLog, "Unregistering display handler");
    (void)cg::display_remove_reconfiguration_callback(&DisplayHandler::callback, h.get());
  });
}

void DisplayHandler::callback(cg::DirectDisplayId display, cg::DisplayChangeSummaryFlags flags, void* user_info) {
  if (user_info == nullptr) {
    DROVIK_ERROR(kDisplayLog, "Zero passed to Display Handler.");
    return;
  }
  DROVIK_DEBUG(kDisplayLog, "display change {}: {}", display, flags);
  const auto* handler = static_cast<const DisplayHandler*>(user_info);
  if (auto sent = handler->events_.send(display_event(display, flags)); !sent)
    DROVIK_WARN(kDisplayLog, "error sending event: {}", sent.error());
}

}  // namespace drovik::platform::display
