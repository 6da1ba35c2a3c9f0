// The end of a paging step: the tick when the asked-for window took the focus, the reset when it
// did not within 0.3 s, and the ticks played through the macOS layer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <variant>

#include "ecs/commands_ext.h"
#include "ecs/scroll/gestures.h"
#include "events/sender.h"
#include "macos/sim/desktop.h"
#include "ecs/mouse_world.h"
#include "platform/waker.h"
#include "sources/callbacks.h"
#include "util/channel.h"

namespace drovik::ecs::focus::page_focus_test {
namespace {

using namespace std::chrono_literals;
using scroll::PageAwaiting;
using scroll::PageGestureState;
using scroll::PageIdle;
using scroll::PageRequested;
using testing::FocusWorld;
using testing::PointerWorld;

class PagingWorld {
 public:
  explicit PagingWorld(const std::string& options = "") : p(options) {
    p.fw.w.insert_resource(PageGestureState{});
    state().travel_cm = 1.5;
    state().serial = 7;
  }
  PageGestureState& state() { return p.fw.w.get_resource_mut<PageGestureState>()->get_mut(); }
  // The haptic requests written in the last frame or the one before, not yet counted.
  std::size_t ticks() {
    world::MessageCursor<PageHapticRequest> reader(p.fw.w.message_store<PageHapticRequest>(), cursor);
    std::size_t n = 0;
    while (reader.next()) ++n;
    return n;
  }
  void focus_b() {
    p.fw.command([&](world::Commands& cmd) { focus_entity(cmd, p.b.entity, true); });
  }

  PointerWorld p;
  std::uint64_t cursor = 0;
};

TEST(PageFocus, AStepEndsWithATickOrAResetAfterTheWait) {
  struct Case {
    const char* name;
    std::string options;
    // Per frame, after which the frame clock moves on by 100 ms.
    std::function<void(PagingWorld&, int frame)> step;
    int frames;
    bool idle;
    std::size_t ticks;
    bool reset;
  };
  const auto await_b = [](PagingWorld& w) { w.state().pending = PageAwaiting{w.p.b.entity, std::nullopt}; };
  for (const Case& c : {
           Case{"focused in the same frame", "",
                [&](PagingWorld& w, int f) {
                  if (f == 0) await_b(w), w.focus_b();
                },
                1, true, 1, false},
           Case{"focused two frames later", "",
                [&](PagingWorld& w, int f) {
                  if (f == 0) await_b(w);
                  if (f == 2) w.focus_b();
                },
                3, true, 1, false},
           Case{"haptics off", "[swipe.gesture]\nhaptics = false",
                [&](PagingWorld& w, int f) {
                  if (f == 0) await_b(w), w.focus_b();
                },
                1, true, 0, false},
           // The deadline is set at 0 ms; runs at 100 and 200 ms wait, the one at 300 ms resets.
           Case{"never focused", "", [&](PagingWorld& w, int f) { if (f == 0) await_b(w); }, 4, true, 0, true},
           Case{"not yet at the deadline", "", [&](PagingWorld& w, int f) { if (f == 0) await_b(w); }, 3, false, 0,
                false},
           Case{"another window focused", "",
                [&](PagingWorld& w, int f) {
                  if (f == 0) await_b(w);
                  if (f == 1) w.p.fw.command([&](world::Commands& cmd) { focus_entity(cmd, w.p.a.entity, true); });
                },
                4, true, 0, true},
           Case{"requested, no target yet", "",
                [&](PagingWorld& w, int f) {
                  if (f == 0) w.state().pending = PageRequested{};
                },
                5, false, 0, false},
       }) {
    PagingWorld w(c.options);
    for (int f = 0; f < c.frames; ++f) {
      c.step(w, f);
      w.p.frame(f == 0 ? 0ms : 100ms);
    }
    const PageGestureState& st = w.state();
    EXPECT_EQ(st.idle(), c.idle) << c.name;
    EXPECT_EQ(w.ticks(), c.ticks) << c.name;
    // A reset drops the travel and makes a request still in flight stale.
    EXPECT_EQ(st.travel_cm, c.reset ? 0.0 : 1.5) << c.name;
    EXPECT_EQ(st.serial, c.reset ? 8u : 7u) << c.name;
  }
}

TEST(PageFocus, EachRequestPlaysOneTickInOrderOnlyWithThePlatformHolder) {
  macos::sim::DesktopScope desktop;
  PagingWorld w;
  // Without the holder the requests are consumed silently.
  w.p.fw.w.write_message(PageHapticRequest{});
  w.p.frame();
  EXPECT_TRUE(desktop->call_log(macos::sim::Call::PerformFeedbackPattern).empty());

  auto [tx, rx] = util::channel<events::Event>();
  auto waker = std::make_shared<platform::EventLoopWaker>();
  w.p.fw.w.insert_main_thread_resource(platform::PlatformCallbacks::create(events::EventSender{std::move(tx), waker}));
  w.p.fw.w.write_message(PageHapticRequest{});
  w.p.fw.w.write_message(PageHapticRequest{});
  w.p.frame();
  w.p.frame();
  const auto ticks = desktop->call_log(macos::sim::Call::PerformFeedbackPattern);
  ASSERT_EQ(ticks.size(), 2u);
  for (const auto& tick : ticks) {
    EXPECT_EQ(tick.value.as_int64(), 0);  // the generic pattern
    EXPECT_EQ(tick.detail, "1");          // played now
  }
}

}  // namespace
}  // namespace drovik::ecs::focus::page_focus_test
