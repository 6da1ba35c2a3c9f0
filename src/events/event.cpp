/*
 * Holds the parts of Event that are compiled once, and its diagnostic form. No variant has
 * printing code of its own: debug_fmt visits the one held, walks the fields tuple its struct
 * declares, and passes each member through printable, which puts a fixed name in place of OS
 * objects, channel ends and handles.
 */
#include "events/event.h"

#include "util/debug.h"

namespace drovik::events {

namespace {

// A value shown by name only: an OS object, a channel end, a handle of another module.
struct Named {
  std::string_view text;
};
void debug_fmt(util::DebugWriter& w, Named n) { w.raw(n.text); }

// Most fields print in their own diagnostic form; these print as what they are.
template <class T>
const T& printable(const T& value) {
  return value;
}
// These plain overloads win over the template only on an exact type, the const of the pointee
// included. The pointer is not looked at, so a null one prints the same name.
Named printable(const ReplySender&) { return {"Sender { .. }"}; }
Named printable(const std::shared_ptr<config::Config>&) { return {"Config { .. }"}; }
Named printable(const std::shared_ptr<const manager::ConfigChange>&) { return {"ConfigChange { .. }"}; }
Named printable(const std::shared_ptr<const util::AXUIWrapper>&) { return {"AXUIWrapper { .. }"}; }
Named printable(const std::shared_ptr<macos::appkit::KeyValueObserver>&) { return {"WorkspaceObserver"}; }
Named printable(const std::shared_ptr<Subscriber>&) { return {"SubscriberPort { .. }"}; }

// A struct without an unnamed member counts as named, so only the tuple-like variants have to
// declare it.
template <class Alt>
constexpr bool is_unnamed() {
  if constexpr (requires { Alt::unnamed; }) return Alt::unnamed;
  else return false;
}

}  // namespace

// The moves below are noexcept, so an alternative that threw while moving would end the program;
// this stops such a type at compile time.
static_assert(std::is_nothrow_move_constructible_v<Event::Value> && std::is_nothrow_move_assignable_v<Event::Value>);
Event::Event() = default;
Event::Event(const Event&) = default;
Event::Event(Event&&) noexcept = default;
Event& Event::operator=(const Event&) = default;
Event& Event::operator=(Event&&) noexcept = default;
Event::~Event() = default;

void debug_fmt(util::DebugWriter& w, DestroySource source) {
  w.raw(source == DestroySource::Accessibility ? "Accessibility" : "SpaceNotification");
}

// The view points at static storage, so it outlives the event.
std::string_view Event::name() const {
  return std::visit([](const auto& alt) { return std::decay_t<decltype(alt)>::name; }, value);
}

bool Event::must_not_wait() const {
  return is<Exit>() || is<Command>() || is<MouseDown>() || is<MouseUp>() || is<TouchpadDown>();
}

void debug_fmt(util::DebugWriter& w, const Event& event) {
  std::visit(
      [&](const auto& alt) {
        using Alt = std::decay_t<decltype(alt)>;
        constexpr auto fields = Alt::fields;
        // The tuple decides, not the struct: TouchpadDown holds a point but lists no fields, and
        // prints as the bare name.
        if constexpr (std::tuple_size_v<decltype(fields)> == 0) {
          w.raw(Alt::name);
        } else if constexpr (is_unnamed<Alt>()) {
          auto t = w.debug_tuple(Alt::name);
          std::apply([&](auto... f) { (t.field(printable(alt.*(f.member))), ...); }, fields);
          t.finish();
        } else {
          auto s = w.debug_struct(Alt::name);
          std::apply([&](auto... f) { (s.field(f.name, printable(alt.*(f.member))), ...); }, fields);
          s.finish();
        }
      },
      event.value);
}

void debug_fmt(util::DebugWriter& w, const InputEvent& input) { w.debug_tuple("InputEvent").field(input.event).finish(); }

}  // namespace drovik::events
