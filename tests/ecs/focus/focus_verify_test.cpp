// A verified focus the application refuses, the repair of a lost focus marker, and the
// reactions to a new focus: size fix, strip slide, pointer warp and dimming.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/timeout.h"
#include "ecs/focus_world.h"
#include "log/filter.h"
#include "log/setup.h"

namespace drovik::ecs::focus::focus_verify_test {
namespace {

using namespace std::chrono_literals;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::FakeApp;
using testing::FakeWin;
using testing::FocusWorld;
using world::Entity;

// A world with one application and two tiled windows side by side, each 800 wide and 1055 high,
// where window 1 already holds the focus. The members after fw are built from it, so fw has to
// stay declared first. The constructor runs one frame so that the effects of the first focus are
// over before a test asks for window 2.
struct Verified {
  FocusWorld fw;
  FakeApp app = fw.application(100);
  FakeWin a = fw.window(app, 1, {{0, 25}, {800, 1080}});
  FakeWin b = fw.window(app, 2, {{800, 25}, {1600, 1080}});
  Verified() {
    fw.edit(fw.strip).columns = {layout::Single{a.entity}, layout::Single{b.entity}};
    fw.w.insert(a.entity, FocusedMarker{});
    fw.frame();
  }
  // What the verified move-focus command does.
  void focus_verified(const FakeWin& win) {
    // Both the check and its 300 ms timeout go in ahead of the focus request, in one batch, so
    // they are in place before anything reacts to the request. The false means that the focus has
    // not been asked for a second time yet.
    fw.command([&](world::Commands& cmd) {
      cmd.entity(win.entity).insert(VerifyFocus{false}, Timeout::for_component<VerifyFocus>(300ms));
      focus_entity(cmd, win.entity, true);
    });
  }
};

// Four answers that must end the check quietly: the request is not repeated and window 2 stays
// tiled. Only the two tab cases must also leave a message; a null logged asks for none.
TEST(FocusVerification, WhatTheApplicationDidWithTheFocus) {
  struct Case {
    const char* name;
    std::function<void(Verified&)> answer;
    const char* logged;
  };
  const Case cases[] = {
      {"honoured", [](Verified& v) { v.app.focused(2); }, nullptr},
      {"a sibling tab",
       [](Verified& v) {
         // Moves both windows into one tabs column, so window 1 shares its place in the strip with
         // the requested window 2.
         v.fw.edit(v.fw.strip).columns = {layout::Tabs{{v.b.entity, v.a.entity}}};
         v.app.focused(1);
       },
       "focus landed on tab sibling"},
      {"a native tab at the same frame within a pixel",
       [](Verified& v) {
         // The strip still holds two separate columns here, so only the frames can tell that these
         // are tabs. Window 2 is at (800, 25) with size 800 x 1055; window 1 at (801, 24) with 799
         // x 1056 is off by one pixel in each value.
         v.fw.w.insert(v.a.entity, Position{{801, 24}}, Bounds{{799, 1056}});
         v.app.focused(1);
       },
       "focus landed on tab sibling"},
      {"a background application",
       [](Verified& v) {
         v.app.focused(1);
         // Window 1 is the application's focused window, but the application is not in front, so
         // its answer must not count as a refusal.
         v.app.front(false);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    Verified v;
    // Starts after the fixture is built, so the log of the set-up stays out of the text that is
    // searched.
    log::Capture capture(*log::Filter::parse("drovik::ecs::focus=debug"));
    v.focus_verified(v.b);
    c.answer(v);
    v.fw.frame(300ms);  // the timer finishes
    // Without this the checks below would also pass if the marker had vanished early and nothing
    // had ever been judged.
    ASSERT_TRUE(v.fw.w.has<VerifyFocus>(v.b.entity)) << c.name;
    v.fw.frame(16ms);  // judged, then expired
    EXPECT_FALSE(v.fw.w.has<VerifyFocus>(v.b.entity)) << c.name;
    EXPECT_FALSE(v.fw.w.has<Unmanaged>(v.b.entity)) << c.name;
    EXPECT_THAT(capture.text(), Not(HasSubstr("asking again"))) << c.name;
    if (c.logged) {
      EXPECT_THAT(capture.text(), HasSubstr(c.logged)) << c.name;
    }
  }
}

// The application reports the requested window focused: the focus took. The user's click on
// another of its windows before the check is due is then the user's, not a refusal.
TEST(FocusVerification, AReportedFocusOnTheRequestedWindowEndsTheCheck) {
  Verified v;
  log::Capture capture(*log::Filter::parse("drovik::ecs::focus=debug"));
  v.focus_verified(v.b);
  // Two separate things: focused() sets what the application answers when asked, report_focus()
  // delivers the event. The check ends in the very next frame, well before its 300 ms are up.
  v.app.focused(2);
  v.fw.report_focus(2);
  v.fw.frame();
  EXPECT_FALSE(v.fw.w.has<VerifyFocus>(v.b.entity));
  v.app.focused(1);
  v.fw.report_focus(1);
  // Runs past the 300 ms of the first check and then past the 1 s a repeated request would get, so
  // a check that survived either way would show up in the log or as a floating window.
  v.fw.frame(300ms);
  v.fw.frame(16ms);
  v.fw.frame(1s);
  v.fw.frame(16ms);
  EXPECT_THAT(capture.text(), Not(HasSubstr("asking again")));
  EXPECT_FALSE(v.fw.w.has<Unmanaged>(v.b.entity));
  EXPECT_THAT(v.fw.focused(), ElementsAre(v.a.entity));
}

// The report names the requested window, but by the time it is read the application has another
// focused (the user clicked it meanwhile, a busy daemon reading both late): the daemon follows
// the application, and the requested focus took all the same: no refusal, nothing asked again.
TEST(FocusVerification, AReportOfTheRequestedWindowReadAfterTheUserMovedOnEndsTheCheck) {
  Verified v;
  log::Capture capture(*log::Filter::parse("drovik::ecs::focus=debug"));
  v.focus_verified(v.b);
  // Drops the calls of the request itself, so the IsEmpty below sees only a repeated one.
  v.b.take_calls();
  // The application already has window 1 focused when the report about window 2 is read in the
  // frame below, which is why the focus ends on window 1.
  v.app.focused(1);
  v.fw.report_focus(2);
  v.fw.frame();
  EXPECT_FALSE(v.fw.w.has<VerifyFocus>(v.b.entity));
  v.fw.frame(300ms);
  v.fw.frame(16ms);
  v.fw.frame(1s);
  v.fw.frame(16ms);
  EXPECT_THAT(capture.text(), Not(HasSubstr("asking again")));
  EXPECT_THAT(v.b.take_calls(), IsEmpty());
  EXPECT_FALSE(v.fw.w.has<Unmanaged>(v.b.entity));
  EXPECT_THAT(v.fw.focused(), ElementsAre(v.a.entity));
}

// The full course of a refusal: the first check finds window 3 focused and asks once more, the
// second finds the same and gives in, taking window 2 out of the strip and leaving the focus with
// the dialog.
TEST(FocusVerification, ADialogThatKeepsTheFocusFloatsTheRequestedWindow) {
  Verified v;
  FakeWin dialog = v.fw.window(v.app, 3, {{300, 300}, {600, 500}});
  v.fw.w.insert(dialog.entity, Unmanaged::Floating);
  log::Capture capture(*log::Filter::parse("drovik::ecs::focus=debug"));
  v.focus_verified(v.b);
  v.b.take_calls();
  v.app.focused(3);
  v.fw.frame(300ms);
  v.fw.frame(16ms);
  EXPECT_THAT(capture.text(), HasSubstr("app focused window 3 instead of 2; asking again."));
  // Exactly one new call, raising the window as the first request did.
  EXPECT_THAT(v.b.take_calls(), ElementsAre("focus_with_raise(100)"));
  // The marker stays for the second round and remembers that the request was repeated; that is
  // what makes the next mismatch a refusal and not another attempt.
  EXPECT_EQ(v.fw.w.get<VerifyFocus>(v.b.entity)->requested_again, true);
  // The fresh timer is a whole second, however long the frame that restarted it.
  v.fw.frame(990ms);
  EXPECT_FALSE(v.fw.w.has<Unmanaged>(v.b.entity));
  // 990 + 16 = 1006 ms, so the timer finishes in this frame, and the next one judges the result.
  // At 990 ms the window must still be tiled.
  v.fw.frame(16ms);
  v.fw.frame(16ms);
  EXPECT_THAT(capture.text(), HasSubstr(fmt::format("focus rejection detected: requested window 2 ({}), app focused "
                                                    "window 3 ({}) instead; floating {}.",
                                                    v.b.entity, dialog.entity, v.b.entity)));
  EXPECT_EQ(*v.fw.w.get<Unmanaged>(v.b.entity), Unmanaged::Floating);
  EXPECT_FALSE(v.fw.w.has<VerifyFocus>(v.b.entity));
  EXPECT_FALSE(v.fw.strip_of(v.fw.strip).contains(v.b.entity));
  EXPECT_THAT(v.fw.focused(), ElementsAre(dialog.entity));
}

// No window is given the focus marker here. The first window is found by descending into the first
// column, its top row and the first tab of that row, and it is focused without being raised.
TEST(FocusRecovery, FocusesTheFirstWindowOfTheActiveStrip) {
  FocusWorld fw;
  const FakeApp app = fw.application(100);
  FakeWin top_tab = fw.window(app, 1);
  FakeWin other_tab = fw.window(app, 2);
  FakeWin below = fw.window(app, 3);
  layout::Stack stack;  // row by row: GCC 12 at -O3 warns falsely on a braced list of rows
  stack.rows.emplace_back(layout::Tabs{{top_tab.entity, other_tab.entity}});
  stack.rows.emplace_back(layout::Single{below.entity});
  // Leaves exactly one column, whatever the strip held before.
  fw.edit(fw.strip).columns.assign(1, std::move(stack));
  log::Capture capture(*log::Filter::parse("drovik::ecs::focus=error"));
  fw.frame();
  fw.frame(1s);
  EXPECT_THAT(fw.focused(), ElementsAre(top_tab.entity));
  EXPECT_THAT(capture.text(), HasSubstr("Lost focus marker, recovering!"));
  EXPECT_THAT(top_tab.take_calls(), ElementsAre("focus_without_raise(100, 1, 100)"));
}

TEST(FocusRecovery, WithoutAnActiveStripLogsEachSecond) {
  FocusWorld fw;
  fw.w.remove<ActiveWorkspaceMarker>(fw.strip);
  log::Capture capture(*log::Filter::parse("drovik::ecs::focus=error"));
  fw.frame();
  // Five frames run in all, three of them a second long. Exactly three lines show that the message
  // follows the one-second beat and not the frame rate, and that the last 100 ms add none.
  for (int i = 0; i < 3; ++i) fw.frame(1s);
  fw.frame(100ms);
  const std::string text = capture.text();
  std::size_t lines = 0;
  for (std::size_t at = text.find("Unable to get current workspace: "); at != std::string::npos;
       at = text.find("Unable to get current workspace: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u);
  EXPECT_THAT(fw.focused(), IsEmpty());
}

// ---- Reactions

struct Reacting {
  explicit Reacting(config::Config config = config::Config()) : fw(std::move(config)) {
    fw.edit(fw.strip).columns = {layout::Single{a.entity}, layout::Single{b.entity}};
    fw.w.insert(a.entity, FocusedMarker{});
    fw.frame();
    // Clears what the set-up's own focus left pending on window 1, so that the reactions a test
    // sees come from the focus it asks for.
    fw.w.remove<PendingFocusLayout>(a.entity);
  }
  void focus(const FakeWin& win) {
    fw.command([&](world::Commands& cmd) { focus_entity(cmd, win.entity, false); });
  }
  FocusWorld fw;
  FakeApp app = fw.application(100);
  FakeWin a = fw.window(app, 1, {{0, 25}, {800, 1080}});
  FakeWin b = fw.window(app, 2, {{800, 25}, {1600, 1080}});
};

TEST(FocusReactions, SizeFixAndStripSlide) {
  // For window 2 after the focus: bounds is its size in the world, reshuffled whether the strip is
  // to slide around it, and verify_left whether the size check is still waiting.
  struct Case {
    const char* name;
    std::function<void(Reacting&)> set;
    IVec2 bounds;
    bool reshuffled;
    bool verify_left = false;
  };
  const Case cases[] = {
      {"plain focus", [](Reacting&) {}, {800, 1055}, true},
      {"size to verify", [](Reacting& r) { r.fw.w.insert(r.b.entity, VerifyWindowSize{}); }, {700, 1055}, true},
      // The fix leaves the size alone; the resize then reaches its target as usual.
      {"size to verify during a resize",
       [](Reacting& r) { r.fw.w.insert(r.b.entity, VerifyWindowSize{}, ResizeMarker{{900, 1055}}); },
       {900, 1055},
       true},
      // The OS frame of a window in full screen is its space's: the check waits until it is back.
      {"size to verify in full screen",
       [](Reacting& r) {
         // The OS width of 700 set below must not be taken over: the bounds stay at 800 x 1055 and
         // the marker remains for later.
         r.fw.w.insert(r.b.entity, VerifyWindowSize{});
         std::lock_guard lock(r.b.state->mutex);
         r.b.state->full_screen = true;
       },
       {800, 1055},
       true,
       true},
      {"a tab", [](Reacting& r) { r.fw.edit(r.fw.strip).columns = {layout::Tabs{{r.a.entity, r.b.entity}}}; },
       {800, 1055}, false},
      {"a workspace switch restores another window",
       [](Reacting& r) { r.fw.w.spawn(workspace::RestoreFocusMarker{r.a.entity}); }, {800, 1055}, false},
      {"a mouse press holds it", [](Reacting& r) { r.fw.w.spawn(MouseHeldMarker{r.b.entity}); }, {800, 1055}, false},
      // A process still being taken up keeps start-up from ending in this frame.
      {"start-up",
       [](Reacting& r) {
         r.fw.w.insert_resource(Initializing{});
         r.fw.w.spawn(ExistingMarker{});
       },
       {800, 1055}, false},
  };
  for (const Case& c : cases) {
    Reacting r;
    c.set(r);
    {
      // The OS gave the window another size than the world thinks.
      std::lock_guard lock(r.b.state->mutex);
      // The window starts at x = 800, so the OS width becomes 1500 - 800 = 700 while the world
      // still holds 800. Only a window marked for verification takes the 700. The lock ends with
      // this block, before the focus and the frame run.
      r.b.state->os_frame.max.x = 1500;
    }
    r.focus(r.b);
    r.fw.frame();
    EXPECT_EQ(static_cast<IVec2>(*r.fw.w.get<Bounds>(r.b.entity)), c.bounds) << c.name;
    EXPECT_EQ(r.fw.w.has<VerifyWindowSize>(r.b.entity), c.verify_left) << c.name;
    EXPECT_EQ(r.fw.w.has<ReshuffleAroundMarker>(r.b.entity), c.reshuffled) << c.name;
  }
}

// The pointer goes to the centre of the part of the window that is on the display. Window 2 spans
// x 800 to 1600 and y 25 to 1080, which gives (1200, 552) with the half pixel dropped.
TEST(FocusReactions, PointerWarp) {
  struct Case {
    const char* name;
    bool auto_center;
    std::function<void(Reacting&)> set;
    std::optional<IVec2> warp;
  };
  const Case cases[] = {
      {"the visible part's centre", false, [](Reacting&) {}, IVec2{1200, 552}},
      {"where the strip is heading", false,
       [](Reacting& r) { r.fw.w.insert(r.fw.strip, RepositionMarker{{-400, 0}}); }, IVec2{800, 552}},
      {"auto-centre: the window's own target", true,
       [](Reacting& r) {
         // The window's own target wins over the strip's: from x = 560 the centre is 560 + 400 =
         // 960, and the strip's -400 is not added. Without auto-centre the strip's target moves
         // the window to x = 400 and the pointer to 800.
         r.fw.w.insert(r.fw.strip, RepositionMarker{{-400, 0}});
         r.fw.w.insert(r.b.entity, RepositionMarker{{560, 25}});
       },
       IVec2{960, 552}},
      {"70 x 70 visible", false,
       [](Reacting& r) { r.fw.w.insert(r.b.entity, LayoutPosition{{1850, 1010}}); }, IVec2{1885, 1045}},
      {"a 70 x 10 sliver", false, [](Reacting& r) { r.fw.w.insert(r.b.entity, LayoutPosition{{1850, 1070}}); },
       std::nullopt},
      {"a pointer focus", false,
       [](Reacting& r) {
         // The id matches window 2, which marks the coming focus as one made by the pointer, so
         // the pointer is already there and must not be moved.
         r.fw.w.get_resource_mut<FocusFollowsMouse>()->get_mut().window_id = 2;
         r.fw.w.get_resource_mut<SkipReshuffle>()->get_mut().value = true;
       },
       std::nullopt},
      {"during a swipe", false, [](Reacting& r) { r.fw.w.insert(r.fw.strip, Scrolling{{}, 0, 0, true}); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    config::InnerConfig inner;
    inner.options.auto_center = c.auto_center;
    Reacting r{config::Config(std::move(inner))};
    // Comes before the case's own set-up, which may replace it. At (1850, 1010) a 70 x 70 corner
    // is visible up to (1920, 1080), with its centre at (1885, 1045); at y = 1070 only 10 rows are
    // left, too few for a warp.
    r.fw.w.insert(r.b.entity, LayoutPosition{{800, 25}});
    c.set(r);
    if (c.warp) {
      // gMock needs the expectation before the call, so it is set ahead of the focus.
      EXPECT_CALL(*r.fw.wm, warp_mouse(*c.warp)).Times(1);
    } else {
      EXPECT_CALL(*r.fw.wm, warp_mouse(_)).Times(0);
    }
    r.focus(r.b);
    r.fw.frame();
    ::testing::Mock::VerifyAndClearExpectations(r.fw.wm);
    // With SkipReshuffle set, the focus must not slide the strip around the window either.
    if (c.warp == std::nullopt && r.fw.w.get_resource<SkipReshuffle>()->value) {
      EXPECT_FALSE(r.fw.w.has<ReshuffleAroundMarker>(r.b.entity)) << c.name;
    }
  }
}

TEST(FocusReactions, DimmingFollowsTheMarker) {
  config::InnerConfig inner;
  inner.options.dim_inactive_windows = 0.6f;
  Reacting r{config::Config(std::move(inner))};
  FakeWin floating = r.fw.window(r.app, 3);
  r.fw.w.insert(floating.entity, Unmanaged::Floating);
  std::vector<std::pair<std::vector<manager::WindowId>, float>> dims;
  // Set after the fixture's first frame, so dimming done during set-up is not recorded. The ids
  // are copied because a span does not own what it points to.
  ON_CALL(*r.fw.wm, dim_windows).WillByDefault([&](std::span<const manager::WindowId> ids, float level) {
    dims.emplace_back(std::vector<manager::WindowId>(ids.begin(), ids.end()), level);
  });
  r.focus(r.b);  // b brightened, a (tiled) dimmed
  r.focus(floating);  // the floating window brightened, b (tiled) dimmed
  r.focus(r.a);  // a brightened, the floating window not dimmed
  using Dim = std::pair<std::vector<manager::WindowId>, float>;
  // Each focus brightens the new window first and then dims the old one if it is tiled. The third
  // focus leaves the floating window 3, so it adds one call and not two.
  EXPECT_THAT(dims, ElementsAre(Dim{{2}, 0.0f}, Dim{{1}, 0.6f}, Dim{{3}, 0.0f}, Dim{{2}, 0.6f}, Dim{{1}, 0.0f}));
}

// No ratio means no dimming. With a colour as well, the ratio no longer dims by brightness, as the
// last step of the test below shows.
config::Config dimmed_by(std::optional<float> ratio, bool colour = false) {
  config::InnerConfig inner;
  inner.options.dim_inactive_windows = ratio;
  if (colour) inner.options.dim_inactive_color.emplace("#000000");
  return config::Config(std::move(inner));
}

// Every window at once: the unfocused ones (floating too) dimmed in the first frame, then a new
// call only when a new configuration changes the brightness or ends dimming by brightness, which
// brings every window back to full brightness.
TEST(FocusReactions, EveryWindowFollowsTheDimmingSetting) {
  FocusWorld fw(dimmed_by(0.6f));
  const FakeApp app = fw.application(100);
  const FakeWin a = fw.window(app, 1), b = fw.window(app, 2), floating = fw.window(app, 3);
  fw.edit(fw.strip).columns = {layout::Single{a.entity}, layout::Single{b.entity}};
  fw.w.insert(floating.entity, Unmanaged::Floating);
  fw.w.insert(a.entity, FocusedMarker{});
  using Dims = std::vector<std::pair<std::vector<manager::WindowId>, float>>;
  Dims dims;
  // In place before the first frame, unlike in the test above, because the call made at start is
  // checked here.
  ON_CALL(*fw.wm, dim_windows).WillByDefault([&](std::span<const manager::WindowId> ids, float level) {
    dims.emplace_back(std::vector<manager::WindowId>(ids.begin(), ids.end()), level);
  });
  fw.frame();
  fw.frame();
  // The outer parentheses keep the preprocessor from splitting the braced list at its commas. The
  // second frame must add no call, since nothing changed.
  EXPECT_EQ(dims, (Dims{{{2, 3}, 0.6f}})) << "at start";

  // The steps run in order on one world, each starting from the setting the one before left.
  // "Still none" expects no call only because the step before it has already brought the windows
  // back to 0.0.
  const struct {
    const char* name;
    config::Config config;
    Dims expected;
  } steps[] = {
      {"the same brightness", dimmed_by(0.6f), {}},
      {"another brightness", dimmed_by(0.3f), {{{2, 3}, 0.3f}}},
      {"no dimming", dimmed_by(std::nullopt), {{{1, 2, 3}, 0.0f}}},
      {"still none", dimmed_by(std::nullopt), {}},
      {"dimming again", dimmed_by(0.6f), {{{2, 3}, 0.6f}}},
      {"a dim colour instead", dimmed_by(0.6f, true), {{{1, 2, 3}, 0.0f}}},
  };
  for (const auto& step : steps) {
    dims.clear();
    fw.w.get_resource_mut<config::Config>()->get_mut().replace_inner_from(step.config);
    // The first frame lets the new configuration take effect; the second would reveal a call that
    // is repeated without a change.
    fw.frame();
    fw.frame();
    EXPECT_EQ(dims, step.expected) << step.name;
  }
}

}  // namespace
}  // namespace drovik::ecs::focus::focus_verify_test
