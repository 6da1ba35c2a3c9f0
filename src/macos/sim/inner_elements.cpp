// The driver's elements inside windows and its queries of what the program has registered.

#include <stdexcept>

#include <fmt/format.h>

#include "macos/sim/desktop.h"
#include "macos/sim/model.h"

namespace drovik::macos::sim {

namespace {

// The caller must hold the model's mutex. Each call uses up the process's next element id, so two
// calls for one window give two different elements. An unknown window, or one whose process is
// gone, throws `std::invalid_argument`.
std::shared_ptr<const ax::ElementObject> new_inner(Model& m, WindowId id) {
  WindowModel* w = m.window(id);
  if (w == nullptr) throw std::invalid_argument(fmt::format("no window {}", id));
  ProcessModel* p = m.process_by_pid(w->pid);
  if (p == nullptr) throw std::invalid_argument(fmt::format("window {} has no running application", id));
  return std::make_shared<const ax::ElementObject>(ax::ElementObject::Kind::Inner, w->pid, id, p->next_element_id++);
}

}  // namespace

ax::Element Desktop::inner_element(WindowId window) {
  std::lock_guard lock(model_->mutex);
  return ax::Element(new_inner(*model_, window));
}

// Posts the change with a newly made element, not with one that `inner_element` returned earlier.
void Desktop::focus_element(WindowId window) {
  std::lock_guard lock(model_->mutex);
  model_->post_notification(new_inner(*model_, window), "AXFocusedUIElementChanged");
}

void Desktop::open_menu(WindowId window) {
  std::lock_guard lock(model_->mutex);
  model_->post_notification(new_inner(*model_, window), "AXMenuOpened");
}

// The element posted here has its own new id, different from the one `open_menu` posted.
void Desktop::close_menu(WindowId window) {
  std::lock_guard lock(model_->mutex);
  model_->post_notification(new_inner(*model_, window), "AXMenuClosed");
}

std::vector<AccessibilityRegistration> Desktop::accessibility_registrations(Pid pid) const {
  std::lock_guard lock(model_->mutex);
  std::vector<AccessibilityRegistration> out;
  // The model holds observers weakly; one already released is skipped here and stays in the list.
  for (const auto& weak : model_->observers) {
    std::shared_ptr<ax::ObserverObject> observer = weak.lock();
    if (!observer || observer->pid != pid) continue;
    for (const auto& r : observer->registrations) {
      // A registration on the application element belongs to no window and is reported with window
      // 0.
      const WindowId window = r.element->kind() == ax::ElementObject::Kind::Application ? 0 : r.element->window();
      out.push_back({window, r.notification, r.refcon});
    }
  }
  return out;
}

// An unknown pid gives an empty list, not an error.
std::vector<KeyValueObservation> Desktop::key_value_observations(Pid pid) const {
  std::lock_guard lock(model_->mutex);
  std::vector<KeyValueObservation> out;
  for (const auto& p : model_->processes) {
    if (p.pid != pid) continue;
    for (const auto& r : p.key_value_registrations) out.push_back({r.key_path, r.context});
  }
  return out;
}

}  // namespace drovik::macos::sim
