// The tap's callback sits in the OS input path: a slow one is disabled by the OS. Targets on the
// simulated desktop: a pointer move within 1 us, a key that misses 40 bindings, 20 script chords
// and 10 pass-through chords within 2 us, a four-finger gesture event within 5 us.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "config/config.h"
#include "config/loader.h"
#include "events/event.h"
#include "events/sender.h"
#include "log/setup.h"
#include "macos/cg_event.h"
#include "macos/sim/desktop.h"
#include "macos/sim/event_tap.h"
#include "platform/input/key_lists.h"
#include "sources/input/input_handler.h"
#include "util/channel.h"

namespace {

using namespace drovik;
namespace cg = macos::cg;
using platform::input::InputHandler;

// A started handler on its own desktop; the world's end of the channel is drained now and then,
// as the frame pump would.
struct Tapped {
  explicit Tapped(const std::string& toml) : channel(util::channel<events::Event>()) {
    auto inner = config::load_inner_config(toml);
    if (!inner) std::abort();
    auto started = InputHandler::start(events::EventSender{channel.first, nullptr}, config::Config(std::move(*inner)));
    if (!started) std::abort();
    guard = std::move(*started);
  }
  void drain(std::size_t i) {
    if ((i & 1023) == 0)
      while (channel.second.try_recv()) {
      }
  }
  InputHandler& handler() { return *guard.get(); }

  macos::sim::DesktopScope desktop;
  std::pair<util::Sender<events::Event>, util::Receiver<events::Event>> channel;
  platform::Guard<InputHandler> guard;
};

cg::EventRef call(InputHandler& handler, cg::EventType type, cg::EventObject* event) {
  return InputHandler::callback(nullptr, type, event, &handler);
}

void BM_PointerMove(benchmark::State& state) {
  Tapped tapped("");
  const cg::Event event = cg::event_create();
  cg::event_set_type(event, cg::EventType::MouseMoved);
  cg::event_set_flags(event, 0x80020);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(tapped.handler(), cg::EventType::MouseMoved, event.get()));
    tapped.drain(++i);
  }
}
BENCHMARK(BM_PointerMove);

void BM_KeyMissingEveryList(benchmark::State& state) {
  // 40 chords with command held; the key is pressed with option.
  std::string toml = "[bindings]\n";
  const char* commands[] = {"window_focus_west", "window_focus_east", "window_center", "window_balance"};
  const char* keys[] = {"a", "s", "d", "f", "g", "h", "j", "k", "l", "q"};
  for (const char* command : commands) {
    toml += fmt::format("{} = [", command);
    for (const char* key : keys) toml += fmt::format("\"cmd - {}\", ", key);
    toml += "]\n";
  }
  Tapped tapped(toml);
  platform::input::LuaKeybindList script;
  for (std::uint32_t i = 0; i < 20; ++i) script.push_back({static_cast<std::uint8_t>(i), platform::Modifiers::CTRL, i});
  platform::input::set_lua_keybinds(std::move(script));
  platform::input::PassthroughList passthrough;
  for (std::uint8_t i = 0; i < 10; ++i) passthrough.push_back({i, platform::Modifiers::SHIFT});
  platform::input::set_focused_passthrough(std::move(passthrough));

  const cg::Event event = cg::event_create();
  cg::event_set_type(event, cg::EventType::KeyDown);
  cg::event_set_flags(event, 0x80020);
  cg::event_set_integer_value_field(event, cg::keyboard_event_keycode, 0x04);
  for (auto _ : state) benchmark::DoNotOptimize(call(tapped.handler(), cg::EventType::KeyDown, event.get()));
  platform::input::set_lua_keybinds({});
  platform::input::set_focused_passthrough({});
}
BENCHMARK(BM_KeyMissingEveryList);

void BM_FourFingerGesture(benchmark::State& state) {
  Tapped tapped("[swipe.gesture]\nfingers_count = 4\n");
  // Two positions of the same four fingers, so that every event measures a swipe.
  std::shared_ptr<cg::EventObject> events[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<macos::appkit::Touch> touches;
    for (int f = 0; f < 4; ++f) {
      macos::appkit::Touch& t = touches.emplace_back();
      t.identity = macos::cf::Value::integer(f);
      t.normalized_position = {0.4 + 0.01 * k, 0.2 + 0.1 * f};
      t.device_size = {400, 300};
      t.phase = macos::appkit::touch_phase_moved;
    }
    events[k] = macos::sim::make_gesture_event(macos::appkit::event_phase_changed, std::move(touches));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(tapped.handler(), cg::EventType::Gesture, events[i & 1].get()));
    tapped.drain(++i);
  }
}
BENCHMARK(BM_FourFingerGesture);

}  // namespace
