#pragma once
// The command-test world made ready for the commands that move focus, windows and the pointer:
// a configuration, the paging gesture's state and messages, the focus history, and recorders
// for what the handlers trigger (focus requests, raises, follow-up events) in trigger order.
// A focus request also moves FocusedMarker to its window, as the focus side does, so that a
// following command starts from there.

#include <string>
#include <utility>
#include <vector>

#include "commands/fixture.h"
#include "config/config.h"
#include "ecs/entity_events.h"
#include "ecs/focus/focus.h"
#include "ecs/focus/focus_window.h"
#include "ecs/scroll/gestures.h"
#include "log/setup.h"

namespace drovik::commands::testing {

// What the handlers triggered, in order: "focus w3 raise", "raise w2", "raise w5 others",
// "event"; window numbers as the fixture gives them, other entities as they print.
struct Triggered {
  std::vector<std::string> order;
  std::vector<events::Event> events;
  int haptics = 0;
  // The fixture's windows, by number.
  std::vector<world::Entity> numbered;

  std::string name(world::Entity e) const {
    for (std::size_t i = 0; i < numbered.size(); ++i)
      if (numbered[i] == e) return fmt::format("w{}", i + 1);
    return fmt::format("{}", e);
  }
};

// Page requests for the next frame, written in its Pump set as the paging gesture would write
// them in that frame.
struct ArrivingPages {
  std::vector<ecs::scroll::PageFocusRequest> requests;
};
inline void pump_pages(world::ResMut<ArrivingPages> arriving,
                       world::MessageWriter<ecs::scroll::PageFocusRequest> writer) {
  if (arriving->requests.empty()) return;
  for (auto& request : std::exchange(arriving.get_mut().requests, {})) writer.write(request);
}

class MoveWorld : public CommandWorld {
 public:
  explicit MoveWorld(Options options = {}) : CommandWorld(options) {
    w.insert_resource(*config::Config::defaults());
    w.insert_resource(ecs::scroll::PageGestureState{});
    w.insert_resource(ecs::focus::FocusHistory{});
    w.insert_resource(Triggered{{}, {}, 0, windows});
    app.add_message<ecs::scroll::PageFocusRequest>();
    app.add_message<ecs::scroll::RowStepRequest>();
    app.add_message<ecs::focus::PageHapticRequest>();
    w.insert_resource(ArrivingPages{});
    app.add_systems(world::Schedule::PreUpdate, world::SystemConfigs(pump_pages).in_set(ecs::PreUpdateSet::Pump));
    app.add_systems(world::Schedule::PostUpdate, world::SystemConfigs(count_haptics));
    app.add_observer(record_focus);
    app.add_observer(record_raise);
    app.add_observer(record_event);
  }

  void focus(world::Entity e) {
    std::vector<world::Entity> focused;
    for (const auto& [other] : w.query<world::Entity, world::With<ecs::FocusedMarker>>()) focused.push_back(other);
    for (const world::Entity other : focused) w.remove<ecs::FocusedMarker>(other);
    w.insert(e, ecs::FocusedMarker{});
  }
  void focus(int n) { focus(win(n)); }
  // A page request of the gesture `serial`, made on the strip's display, in the next frame, the
  // state waiting for it (or, with `requested` false, not).
  void page(types::commands::Direction direction, std::uint64_t serial, bool requested = true) {
    if (requested)
      w.get_resource_mut<ecs::scroll::PageGestureState>()->get_mut().pending = ecs::scroll::PageRequested{};
    w.get_resource_mut<ArrivingPages>()->get_mut().requests.push_back({direction, serial, strip});
  }
  const ecs::scroll::PageFocusState& pending() { return w.get_resource<ecs::scroll::PageGestureState>()->pending; }
  void run(Operation operation) {
    send(window(std::move(operation)));
    frame();
  }
  const Triggered& triggered() const { return *w.get_resource<Triggered>(); }
  std::vector<std::string> order() const { return triggered().order; }
  void clear() {
    Triggered& record = w.get_resource_mut<Triggered>()->get_mut();
    record = Triggered{{}, {}, 0, std::move(record.numbered)};
  }

  // The one window whose focus request is being verified.
  std::optional<world::Entity> verified() {
    const auto found = w.query<world::Entity, world::With<ecs::VerifyFocus>>().single();
    if (!found) return std::nullopt;
    return std::get<0>(*found);
  }

  // The strip's columns as a list.
  std::vector<layout::Column> columns() const { return {row().columns.begin(), row().columns.end()}; }
  // Single-window columns of these windows.
  void set_columns(const std::vector<layout::Column>& columns) {
    auto& edited = w.get_mut<layout::LayoutStrip>(strip)->get_mut();
    edited.columns.assign(columns.begin(), columns.end());
  }
  layout::Column single(int n) const { return layout::Column(layout::Single{win(n)}); }

  // A floating window of the application at that frame.
  world::Entity floating(manager::WindowId id, ecs::IVec2 origin, ecs::IVec2 size) {
    std::shared_ptr<test_support::FakeWindowState> state;
    const manager::IRect frame{origin, {origin.x + size.x, origin.y + size.y}};
    const world::Entity e = ecs::testing::spawn_window_now(w, test_support::FakeWindow::make(id, frame, &state), frame,
                                                           {.width_ratio = 0.2, .application = application});
    w.insert(e, ecs::Unmanaged::Floating);
    extra_states.push_back(std::move(state));
    return e;
  }

  std::vector<std::shared_ptr<test_support::FakeWindowState>> extra_states;

 private:
  static void count_haptics(world::MessageReader<ecs::focus::PageHapticRequest> haptics,
                            world::ResMut<Triggered> triggered) {
    while (haptics.next()) ++triggered.get_mut().haptics;
  }
  static void record_focus(world::Trigger<ecs::focus::FocusWindow> trigger,
                           world::Query<world::Entity, world::With<ecs::FocusedMarker>> focused,
                           world::ResMut<Triggered> triggered, world::Commands commands) {
    triggered.get_mut().order.push_back("focus " + triggered->name(trigger->entity) + (trigger->raise ? " raise" : ""));
    for (const auto& [other] : focused)
      if (other != trigger->entity) commands.entity(other).remove<ecs::FocusedMarker>();
  }
  static void record_raise(world::Trigger<ecs::RaiseWindow> trigger, world::ResMut<Triggered> triggered) {
    triggered.get_mut().order.push_back("raise " + triggered->name(trigger->entity) +
                                        (trigger->raise_others ? " others" : ""));
  }
  static void record_event(world::Trigger<ecs::SendMessageTrigger> trigger, world::ResMut<Triggered> triggered) {
    triggered.get_mut().order.push_back("event");
    triggered.get_mut().events.push_back(trigger->event);
  }
};

// The command an event carries, when it carries one.
inline std::optional<Command> carried(const events::Event& event) {
  if (const auto* command = event.get_if<events::Event::Command>()) return command->command;
  return std::nullopt;
}

}  // namespace drovik::commands::testing
