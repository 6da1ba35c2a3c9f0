/*
 * Answers accessibility calls from an in-memory model of processes, windows and displays instead
 * of real applications. A public call that needs the model holds it through sim::Locked, may be
 * handed an injected fault, and then uses the element's kind, pid and window id to find the live
 * process or window. Reads and writes then go to helpers that take the Model by reference and rely
 * on the caller's lock. Writes, actions and changes to observer registrations are logged with
 * their status, while attribute reads are not. Observers keep their registrations in a list that
 * matches elements by shared pointer, so lookups must hand out the model's own element objects.
 */
#include "macos/accessibility.h"

#include <cstring>

#include <fmt/format.h>

#include "macos/sim/model.h"
#include "util/debug.h"

namespace drovik::macos::ax {

using sim::Call;
using Kind = ElementObject::Kind;

namespace {

// AXValueRef: a point, a size or a rectangle.
class ValueObject final : public cf::Object {
 public:
  // The caller passes a whole rectangle even for a point or a size and leaves the unused half
  // zero; type records which half counts.
  ValueObject(ValueType value_type, cg::Rect value) : type(value_type), rect(value) {}
  std::string description() const override {
    switch (type) {
      case ValueType::CGPoint: return fmt::format("<AXValue {}>", util::debug_string(rect.origin));
      case ValueType::CGSize: return fmt::format("<AXValue {}>", util::debug_string(rect.size));
      default: return fmt::format("<AXValue {}>", util::debug_string(rect));
    }
  }
  const ValueType type;
  // A CGPoint value uses only origin and a CGSize value only size. The getters check type before
  // they read, so the zero half never passes for data.
  const cg::Rect rect;
};

// Null when the value holds no object or holds an object of another class, such as an element. The
// raw pointer takes no reference, so use it only while the value lives.
const ValueObject* value_object(const cf::Value& value) {
  const auto* object = value.as_object();
  return object == nullptr ? nullptr : dynamic_cast<const ValueObject*>(object->get());
}

// Takes the model itself, so that a ValueCreate fault can make the creation fail with an empty
// value. Helpers that already run under the lock build a ValueObject directly instead.
cf::Value make_value(ValueType type, cg::Rect rect) {
  sim::Locked l;
  if (l.m.take_fault(Call::ValueCreate)) return {};
  return cf::Value::object(std::make_shared<const ValueObject>(type, rect));
}

// The id that faults and log records name: the window of a window element, else the pid.
std::int64_t subject_of(const ElementObject& e) {
  // A window and the elements inside it give the same subject, so a fault set for a window id also
  // meets calls on its inner elements.
  return e.kind() == Kind::Window || e.kind() == Kind::Inner ? static_cast<std::int64_t>(e.window())
                                                             : static_cast<std::int64_t>(e.pid());
}

// Wraps the shared element without copying it, so pointer comparison still works on what the
// caller gets back.
cf::Value element_of(const std::shared_ptr<const ElementObject>& e) { return cf::Value::object(e); }

// The focused application is looked up from front_process at each read; when that names no known
// process the attribute has no value, which differs from being unsupported.
Error read_system_wide(sim::Model& m, std::string_view attribute, cf::Value& out) {
  if (attribute == "AXRole") {
    out = cf::Value::string("AXSystemWide");
    return error_success;
  }
  if (attribute == "AXFocusedApplication") {
    sim::ProcessModel* p = m.process_by_psn(m.front_process);
    if (p == nullptr) return error_no_value;
    out = element_of(p->element);
    return error_success;
  }
  return error_attribute_unsupported;
}

// Expects a live process, which copy_attribute_value has looked up under the same lock. Sets out
// only on success.
Error read_application(sim::Model& m, sim::ProcessModel& p, std::string_view attribute, cf::Value& out) {
  if (attribute == "AXRole") {
    out = cf::Value::string("AXApplication");
  } else if (attribute == "AXTitle") {
    out = cf::Value::string(p.name);
  } else if (attribute == "AXWindows") {
    cf::Array list;
    // The ids from ax_windows must all be present in m.windows, because at throws for one that is
    // not.
    for (cg::WindowId id : m.ax_windows(p.pid)) list.push_back(element_of(m.windows.at(id).element));
    out = cf::Value::array(std::move(list));
  } else if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
    // The window is looked up by id because focused_window may name none, or one that is gone; the
    // answer is then no value.
    sim::WindowModel* w = m.window(p.focused_window);
    if (w == nullptr) return error_no_value;
    out = element_of(w->element);
  } else if (attribute == "AXEnhancedUserInterface") {
    // An empty optional means that the application does not have this attribute at all; a held
    // false is a real answer.
    if (!p.enhanced_user_interface) return error_attribute_unsupported;
    out = cf::Value::boolean(*p.enhanced_user_interface);
  } else if (attribute == "AXFrontmost") {
    out = cf::Value::boolean(m.front_process == p.psn);
  } else if (attribute == "AXHidden") {
    out = cf::Value::boolean(p.hidden);
  } else {
    return error_attribute_unsupported;
  }
  return error_success;
}

// Answers from the window's current model state, so a write still waiting in pending_changes is
// not visible here yet.
Error read_window(sim::Model& m, sim::WindowModel& w, std::string_view attribute, cf::Value& out) {
  // May be null. The focus attributes then read false and the parent has no value, while the
  // others need only the window.
  sim::ProcessModel* p = m.process_by_pid(w.pid);
  if (attribute == "AXRole") {
    out = cf::Value::string(w.role);
  } else if (attribute == "AXSubrole") {
    out = cf::Value::string(w.subrole);
  } else if (attribute == "AXTitle") {
    out = cf::Value::string(w.title);
  } else if (attribute == "AXIdentifier") {
    // An empty identifier stands for a window without one, so the caller gets no value rather than
    // an empty string.
    if (w.identifier.empty()) return error_no_value;
    out = cf::Value::string(w.identifier);
  } else if (attribute == "AXMinimized") {
    out = cf::Value::boolean(w.minimized);
  } else if (attribute == "AXFullScreen") {
    out = cf::Value::boolean(w.full_screen);
  } else if (attribute == "AXPosition") {
    // Built in place because make_value would take the model a second time and could use up a
    // fault meant for value_create.
    out = cf::Value::object(std::make_shared<const ValueObject>(ValueType::CGPoint, cg::Rect{w.frame.origin, {}}));
  } else if (attribute == "AXSize") {
    out = cf::Value::object(std::make_shared<const ValueObject>(ValueType::CGSize, cg::Rect{{}, w.frame.size}));
  } else if (attribute == "AXMain" || attribute == "AXFocused") {
    out = cf::Value::boolean(p != nullptr && p->focused_window == w.id);
  } else if (attribute == "AXParent") {
    if (p == nullptr) return error_no_value;
    out = element_of(p->element);
  } else {
    return error_attribute_unsupported;
  }
  return error_success;
}

// An element inside a window knows only its window.
Error read_inner(sim::WindowModel& w, std::string_view attribute, cf::Value& out) {
  if (attribute != "AXWindow" && attribute != "AXTopLevelUIElement") return error_attribute_unsupported;
  out = element_of(w.element);
  return error_success;
}

// A window the program moved or sized so that the larger part of it lies on another display goes
// to the space that display shows; a window parked at an edge, most of it on its own display or
// on none, keeps its space.
void follow_display(sim::Model& m, sim::WindowModel& w) {
  if (const sim::DisplayModel* d = m.display_drawing(w.frame)) m.join_shown_space(w, *d);
}

// What the application does with a write; runs now or, for a busy application, later.
Error write_window(sim::Model& m, sim::WindowModel& w, std::string_view attribute, const cf::Value& value) {
  sim::ProcessModel* p = m.process_by_pid(w.pid);
  // The number of frames the change waits; 0 applies it before the call returns.
  const std::uint32_t delay = p == nullptr ? 0 : p->behaviour.answer_after_frames;
  // With the enhanced user interface on, the application takes moves and resizes over.
  const bool animates = p != nullptr && p->enhanced_user_interface == true;
  // Copied out so that a delayed change can find the window again without keeping a reference to
  // it.
  const cg::WindowId id = w.id;
  // Runs a change at once or queues it. Either way the caller gets success now, so checks on the
  // value must come before this call. What apply captures has to be held by value, apart from the
  // model, since it may run long after write_window has returned.
  const auto later = [&](std::function<void(sim::WindowModel&)> apply) {
    if (delay == 0) {
      apply(w);
      return;
    }
    // With a delay of 3 the change is queued with a count of 3 and w stays untouched for now. The
    // window is looked up by id when the change runs, because it may have closed meanwhile; the
    // change is then dropped.
    m.pending_changes.push_back(sim::PendingChange{delay, [&m, id, apply] {
                                                     if (sim::WindowModel* target = m.window(id)) apply(*target);
                                                   }});
  };
  if (attribute == "AXPosition") {
    cg::Point origin;
    // The type is checked before the behaviour, so a size given as a position is an error even for
    // a window that ignores moves.
    if (!value_get_value(value, origin)) return error_illegal_argument;
    // The application accepts the write but the frame does not change, so a caller learns of it
    // only by reading the position back.
    if (w.behaviour.ignore_moves || animates) return error_success;
    // Decided at the time of the write, so a later change of the behaviour does not affect a move
    // already queued. A window without a known process announces its moves.
    const bool announce = p == nullptr || p->behaviour.announces_moves;
    later([&m, origin, announce](sim::WindowModel& target) {
      m.apply_frame(target, origin, std::nullopt, announce);
      follow_display(m, target);
    });
    return error_success;
  }
  if (attribute == "AXSize") {
    cg::Size size;
    if (!value_get_value(value, size)) return error_illegal_argument;
    if (w.behaviour.refuse_resizes || animates) return error_success;
    later([&m, size](sim::WindowModel& target) {
      cg::Size granted = size;
      // Each applied resize uses up one grant, which caps the width and leaves the height alone.
      // With a single grant of 500, a request for 800 by 600 gives 500 by 600, and the same
      // request repeated gives 800 by 600. A request for 400 stays 400 but still consumes the
      // grant. Taking the grant here, not at the time of the write, keeps grants in step with
      // delayed resizes.
      if (!target.behaviour.width_grants.empty()) {
        granted.width = std::min(granted.width, target.behaviour.width_grants.front());
        target.behaviour.width_grants.pop_front();
      }
      m.apply_frame(target, std::nullopt, granted);
      follow_display(m, target);
    });
    return error_success;
  }
  if (attribute == "AXMinimized") {
    const std::optional<bool> flag = value.as_bool();
    if (!flag) return error_illegal_argument;
    later([&m, flag](sim::WindowModel& target) { m.set_minimized(target, *flag); });
    return error_success;
  }
  if (attribute == "AXFullScreen") {
    const std::optional<bool> flag = value.as_bool();
    if (!flag) return error_illegal_argument;
    later([&m, flag](sim::WindowModel& target) { m.set_full_screen(target, *flag); });
    return error_success;
  }
  if (attribute == "AXMain" || attribute == "AXFocused") {
    const std::optional<bool> flag = value.as_bool();
    if (!flag) return error_illegal_argument;
    // Writing false succeeds and changes nothing: focus leaves a window only when something else
    // takes it.
    if (*flag) later([&m](sim::WindowModel& target) { m.request_focus(target); });
    return error_success;
  }
  // These attributes can be read but not written, so they give a different error from names the
  // window does not know.
  if (attribute == "AXRole" || attribute == "AXSubrole" || attribute == "AXTitle" || attribute == "AXIdentifier")
    return error_illegal_argument;
  return error_attribute_unsupported;
}

// Application writes take effect at once; answer_after_frames delays only writes to windows.
Error write_application(sim::Model& m, sim::ProcessModel& p, std::string_view attribute, const cf::Value& value) {
  // Read once here but judged in each branch, so an unknown attribute is reported as unsupported
  // even when the value is not a boolean.
  const std::optional<bool> flag = value.as_bool();
  if (attribute == "AXEnhancedUserInterface") {
    // Checked before the value: a write cannot give the attribute to an application that lacks it.
    if (!p.enhanced_user_interface) return error_attribute_unsupported;
    if (!flag) return error_illegal_argument;
    p.enhanced_user_interface = *flag;
    // The new state is stored before this result is chosen, so a configured error is returned
    // although the write took effect. Callers can be tested against an application that reports
    // failure but obeys.
    return p.behaviour.enhanced_ui_write_error.value_or(error_success);
  }
  if (attribute == "AXFrontmost") {
    if (!flag) return error_illegal_argument;
    // Writing false is accepted without effect, since no other process is named to come forward.
    if (*flag) m.make_frontmost(p);
    return error_success;
  }
  if (attribute == "AXHidden") {
    if (!flag) return error_illegal_argument;
    p.hidden = *flag;
    return error_success;
  }
  return error_attribute_unsupported;
}

// What every call into an application meets first: trust, an injected fault, a dead element.
std::optional<Error> refused(sim::Model& m, Call call, const ElementObject& e, std::string_view name = {}) {
  // The order matters: without trust the fault is not taken and stays for a later call, and an
  // injected fault wins over the error for a dead element. An empty result means that the call may
  // go on.
  if (!m.trusted) return error_api_disabled;
  if (auto code = m.take_fault(call, subject_of(e), name)) return *code;
  if (e.destroyed()) return error_invalid_ui_element;
  return std::nullopt;
}

}  // namespace

// Shares the element rather than copying it; element_from_value gets the same object back. A null
// element becomes an empty value.
cf::Value element_value(const Element& element) {
  if (!element) return {};
  return cf::Value::object(element.shared());
}

// Null for a value that holds no object, and also for an object that is not an element, because
// the dynamic cast then yields null.
Element element_from_value(const cf::Value& value) {
  const auto* object = value.as_object();
  if (object == nullptr) return {};
  return Element(std::dynamic_pointer_cast<const ElementObject>(*object));
}

std::string element_description(const Element& element) {
  return element ? element->description() : std::string("(null)");
}

Element create_system_wide() {
  sim::Locked l;
  if (l.m.take_fault(Call::CreateSystemWide)) return {};
  return Element(l.m.system_wide);
}

Element create_application(Pid pid) {
  sim::Locked l;
  if (l.m.take_fault(Call::CreateApplication, pid)) return {};
  // Returns the process's own element rather than a new one, since observer registrations compare
  // elements by pointer.
  if (sim::ProcessModel* p = l.m.process_by_pid(pid)) return Element(p->element);
  // Made for any pid; it answers nothing while no such process runs.
  auto e = std::make_shared<ElementObject>(Kind::Application, pid, 0, 0);
  // Marked destroyed from the start, so calls that go through refused report an invalid element,
  // while get_pid still answers with the pid. It stays dead even if a process with that pid starts
  // later; the caller has to create a new one.
  e->destroy();
  return Element(std::move(e));
}

Error set_messaging_timeout(const Element& element, float seconds) {
  if (!element) return error_illegal_argument;
  sim::Locked l;
  Error status = error_success;
  // The timeout is logged but not stored, so it has no influence on later calls. The negated
  // comparison rejects NaN as well as negative numbers; zero is accepted.
  if (auto code = l.m.take_fault(Call::SetMessagingTimeout, subject_of(*element))) status = *code;
  else if (!(seconds >= 0)) status = error_illegal_argument;
  l.m.log(Call::SetMessagingTimeout, subject_of(*element), {}, cf::Value::real(seconds), status);
  return status;
}

// Skips refused on purpose of its result: the pid is held by the element itself, so neither trust
// nor a living process is needed. On failure pid is left as it was.
Error get_pid(const Element& element, Pid& pid) {
  if (!element) return error_illegal_argument;
  sim::Locked l;
  if (auto code = l.m.take_fault(Call::GetPid, subject_of(*element))) return *code;
  pid = element->pid();
  return error_success;
}

Error copy_attribute_value(const Element& element, std::string_view attribute, cf::Value& value) {
  // Cleared before any check, so a caller that ignores the error finds an empty value and not the
  // result of an earlier read.
  value = {};
  if (!element) return error_illegal_argument;
  sim::Locked l;
  if (auto code = refused(l.m, Call::CopyAttributeValue, *element, attribute)) return *code;
  cf::Value out;
  Error status = error_attribute_unsupported;
  switch (element->kind()) {
    case Kind::SystemWide: status = read_system_wide(l.m, attribute, out); break;
    case Kind::Application: {
      // The element can outlive its process in the caller's hands, so the process is looked up
      // again for each read.
      sim::ProcessModel* p = l.m.process_by_pid(element->pid());
      if (p == nullptr) return error_invalid_ui_element;
      status = read_application(l.m, *p, attribute, out);
      break;
    }
    case Kind::Window: {
      sim::WindowModel* w = l.m.window(element->window());
      if (w == nullptr) return error_invalid_ui_element;
      status = read_window(l.m, *w, attribute, out);
      break;
    }
    case Kind::Inner: {
      sim::WindowModel* w = l.m.window(element->window());
      if (w == nullptr) return error_invalid_ui_element;
      status = read_inner(*w, attribute, out);
      break;
    }
  }
  // The helpers fill a local, and only a successful read reaches the caller.
  if (status == error_success) value = std::move(out);
  return status;
}

// Refusals and failures set status instead of returning, so they too reach the log; only a null
// element leaves earlier, having no subject to log. For a delayed write, success in the log means
// accepted, not yet applied.
Error set_attribute_value(const Element& element, std::string_view attribute, const cf::Value& value) {
  if (!element) return error_illegal_argument;
  sim::Locked l;
  const std::int64_t subject = subject_of(*element);
  Error status = error_success;
  if (auto code = refused(l.m, Call::SetAttributeValue, *element, attribute)) {
    status = *code;
  } else if (element->kind() == Kind::Window) {
    sim::WindowModel* w = l.m.window(element->window());
    status = w == nullptr ? error_invalid_ui_element : write_window(l.m, *w, attribute, value);
  } else if (element->kind() == Kind::Application) {
    sim::ProcessModel* p = l.m.process_by_pid(element->pid());
    status = p == nullptr ? error_invalid_ui_element : write_application(l.m, *p, attribute, value);
  } else {
    // System-wide elements and elements inside a window accept no writes.
    status = error_attribute_unsupported;
  }
  l.m.log(Call::SetAttributeValue, subject, std::string(attribute), value, status);
  return status;
}

Error perform_action(const Element& element, std::string_view action) {
  if (!element) return error_illegal_argument;
  sim::Locked l;
  const std::int64_t subject = subject_of(*element);
  Error status = error_success;
  if (auto code = refused(l.m, Call::PerformAction, *element, action)) {
    // A refused action is logged like a performed one, so the log shows attempts as well as
    // effects.
    status = *code;
  } else if (element->kind() != Kind::Window || action != "AXRaise") {
    status = error_action_unsupported;
  } else if (sim::WindowModel* w = l.m.window(element->window()); w == nullptr) {
    status = error_invalid_ui_element;
  } else {
    // Raising changes the window order and request_focus asks for the focus; the action does both,
    // in this order. The pointer declared in the condition above is still in scope here and is not
    // null.
    l.m.raise(w->id);
    l.m.request_focus(*w);
  }
  l.m.log(Call::PerformAction, subject, std::string(action), {}, status);
  return status;
}

// For an inner element this gives the window that contains it. The output is written only on
// success.
Error get_window(const Element& element, cg::WindowId& window) {
  if (!element) return error_illegal_argument;
  sim::Locked l;
  if (auto code = refused(l.m, Call::GetWindow, *element)) return *code;
  if (element->kind() != Kind::Window && element->kind() != Kind::Inner) return error_illegal_argument;
  // A window element has already passed the destroyed check in refused; an inner element also
  // needs its containing window to be in the model still.
  if (element->kind() == Kind::Inner && l.m.window(element->window()) == nullptr) return error_invalid_ui_element;
  window = element->window();
  return error_success;
}

// The token is 20 bytes, little-endian: the pid at 0, a zero word at 4, a fixed word at 8 and the
// 64-bit element id at 12. Only elements that stand for windows themselves can be found this way;
// anything else gives null.
Element create_with_remote_token(const cf::Data& token) {
  // Must come before the reads below, the last of which reaches byte 19.
  if (cf::data_get_length(token) != 20) return {};
  const std::uint8_t* b = cf::data_get_byte_ptr(token);
  // Assembles the bytes one by one, so neither alignment nor the host's byte order matters. The
  // bytes 2c 01 00 00 give 0x12c, which is 300.
  const auto u32 = [b](std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  };
  const auto pid = static_cast<Pid>(u32(0));
  // The low half comes first: words of 5 and 1 give 0x100000005. The high word is widened before
  // the shift, as shifting a 32-bit value by 32 is undefined.
  const std::uint64_t element_id = static_cast<std::uint64_t>(u32(12)) | static_cast<std::uint64_t>(u32(16)) << 32;
  sim::Locked l;
  // Charged before the checks that follow, so under a manual clock a token that leads nowhere
  // costs as much time as one that finds a window. A token of the wrong length costs nothing.
  if (l.m.manual_clock) l.m.advance_manual_clock(l.lock, l.m.remote_token_cost);
  if (!l.m.trusted) return {};
  if (l.m.take_fault(Call::CreateWithRemoteToken, pid)) return {};
  if (u32(4) != 0 || u32(8) != 0x636f636f) return {};
  if (l.m.process_by_pid(pid) == nullptr) return {};
  // Both pid and element id must match, so an id that belongs to another process's window is not
  // accepted.
  for (const auto& [id, w] : l.m.windows)
    if (w.pid == pid && w.element->element_id() == element_id) return Element(w.element);
  return {};
}

cf::Value value_create(const cg::Point& point) { return make_value(ValueType::CGPoint, {point, {}}); }
cf::Value value_create(const cg::Size& size) { return make_value(ValueType::CGSize, {{}, size}); }
cf::Value value_create(const cg::Rect& rect) { return make_value(ValueType::CGRect, rect); }

// Illegal covers empty values, plain values such as strings, and objects of other classes.
ValueType value_get_type(const cf::Value& value) {
  const ValueObject* v = value_object(value);
  return v == nullptr ? ValueType::Illegal : v->type;
}

// The three overloads succeed only for their own type, without conversion: a rectangle does not
// yield its origin here. On failure out is untouched. They do not take the model, which lets
// write_window call them under its lock.
bool value_get_value(const cf::Value& value, cg::Point& out) {
  const ValueObject* v = value_object(value);
  if (v == nullptr || v->type != ValueType::CGPoint) return false;
  out = v->rect.origin;
  return true;
}

bool value_get_value(const cf::Value& value, cg::Size& out) {
  const ValueObject* v = value_object(value);
  if (v == nullptr || v->type != ValueType::CGSize) return false;
  out = v->rect.size;
  return true;
}

bool value_get_value(const cf::Value& value, cg::Rect& out) {
  const ValueObject* v = value_object(value);
  if (v == nullptr || v->type != ValueType::CGRect) return false;
  out = v->rect;
  return true;
}

// Leaves observer null on failure. The pid is not checked against running processes here; a
// missing process shows up when a notification is added.
Error observer_create(Pid pid, ObserverCallback callback, Observer& observer) {
  observer = {};
  if (callback == nullptr) return error_illegal_argument;
  sim::Locked l;
  if (!l.m.trusted) return error_api_disabled;
  if (auto code = l.m.take_fault(Call::ObserverCreate, pid)) return *code;
  auto source = std::make_shared<cf::RunLoopSourceObject>(fmt::format("AXObserver pid {}", pid));
  auto object = std::make_shared<ObserverObject>(pid, callback, cf::RunLoopSource(std::move(source)));
  // The model gets its reference before the object is moved into the caller's handle on the next
  // line.
  l.m.observers.push_back(object);
  observer = Observer(std::move(object));
  return error_success;
}

Error observer_add_notification(const Observer& observer, const Element& element, std::string_view notification,
                                void* refcon) {
  if (!observer || !element) return error_illegal_argument;
  sim::Locked l;
  // The checks run inside a lambda so that each early return still passes through the log below.
  const auto status = [&]() -> Error {
    if (auto code = refused(l.m, Call::ObserverAddNotification, *element, notification)) return *code;
    // An observer serves one process, so an element of another pid is refused.
    if (element->pid() != observer->pid) return error_illegal_argument;
    const sim::ProcessModel* p = l.m.process_by_pid(element->pid());
    if (p == nullptr) return error_invalid_ui_element;
    // A process that is still launching gives a different error from one that is gone, so the
    // caller can tell that a later attempt may work.
    if (!p->finished_launching) return error_cannot_complete;
    // Elements are compared by pointer and the refcon is not compared, so adding the same pair
    // with other user data is a duplicate and the first refcon stays.
    for (const auto& r : observer->registrations)
      if (r.element == element.shared() && r.notification == notification)
        return error_notification_already_registered;
    observer->registrations.push_back({element.shared(), std::string(notification), refcon});
    return error_success;
  }();
  l.m.log(Call::ObserverAddNotification, subject_of(*element), std::string(notification), {}, status);
  return status;
}

Error observer_remove_notification(const Observer& observer, const Element& element, std::string_view notification) {
  if (!observer || !element) return error_illegal_argument;
  sim::Locked l;
  const auto status = [&]() -> Error {
    // Takes only the fault and does not go through refused, so a registration can be removed after
    // its element was destroyed or trust was withdrawn.
    if (auto code = l.m.take_fault(Call::ObserverRemoveNotification, subject_of(*element), notification)) return *code;
    auto& regs = observer->registrations;
    for (auto it = regs.begin(); it != regs.end(); ++it)
      if (it->element == element.shared() && it->notification == notification) {
        // Erasing invalidates the iterator, so the loop has to end here. One removal is enough
        // because adding refuses duplicates.
        regs.erase(it);
        return error_success;
      }
    return error_notification_not_registered;
  }();
  l.m.log(Call::ObserverRemoveNotification, subject_of(*element), std::string(notification), {}, status);
  return status;
}

// Hands out the source made in observer_create, the same one each time; null for a null observer
// or an injected fault.
cf::RunLoopSource observer_get_run_loop_source(const Observer& observer) {
  if (!observer) return {};
  sim::Locked l;
  if (l.m.take_fault(Call::ObserverGetRunLoopSource, observer->pid)) return {};
  return observer->source;
}

bool is_process_trusted() {
  sim::Locked l;
  return l.m.trusted;
}

bool is_process_trusted_with_options(bool prompt) {
  sim::Locked l;
  // The prompt is only recorded. The call does not wait for an answer and returns the trust as it
  // stands.
  if (prompt && !l.m.trusted) l.m.prompt_shown = true;
  // The status field holds the answer here, 1 for trusted and 0 for not, rather than an error
  // code.
  l.m.log(Call::IsProcessTrustedWithOptions, 0, {}, cf::Value::boolean(prompt), l.m.trusted ? 1 : 0);
  return l.m.trusted;
}

}  // namespace drovik::macos::ax
