// The door windows enter the world through, and the small pure rules of start-up.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/entity_events.h"
#include "ecs/systems/startup.h"
#include "ecs/systems/window_discovery.h"
#include "events/event.h"
#include "ecs/frame_world.h"
#include "support/os_fakes.h"
#include "world/message.h"

namespace drovik::ecs::window_door_test {
namespace {

using test_support::FakeApplication;
using test_support::FakeApplicationState;
using test_support::FakeWindow;
using test_support::FakeWindowState;

// Holds a world with one application of pid 100 and feeds windows to the door through send(). The
// trigger takes effect at once: tests read spawned() and window_ids() right after it, without
// running a frame. Focus reports are ordinary messages instead and need world.frame() before their
// effect shows. `app_state` is shared with the application entity, so changing it alters what the
// application answers and lists.
class DoorTest : public ::testing::Test {
 protected:
  DoorTest() {
    application = world.w.spawn(FakeApplication::make(100, "Editor", "com.example.editor", &app_state));
  }

  // Builds only the shared state. The title carries the id, so a message can be traced back to its
  // window.
  std::shared_ptr<FakeWindowState> window_state(manager::WindowId id, manager::IRect frame = {{0, 0}, {800, 600}}) {
    auto state = std::make_shared<FakeWindowState>(id, frame);
    state->title = "title " + std::to_string(id);
    return state;
  }

  // Keeps the order of the argument in the trigger, which matters because the door works from the
  // back. An empty list still fires the trigger.
  void send(std::vector<std::shared_ptr<FakeWindowState>> states) {
    SpawnWindowTrigger trigger;
    for (auto& state : states) trigger.windows.emplace_back(std::make_unique<FakeWindow>(state));
    world.w.trigger(trigger);
  }

  // The WindowSpawned messages written since the last call, in order.
  std::vector<events::Event::WindowSpawned> spawned() {
    std::vector<events::Event::WindowSpawned> out;
    world::MessageCursor<events::Event> cursor(world.w.message_store<events::Event>(), read_);
    while (const events::Event* e = cursor.next())
      if (const auto* s = std::get_if<events::Event::WindowSpawned>(&e->value)) out.push_back(*s);
    return out;
  }

  std::vector<manager::WindowId> window_ids() {
    std::vector<manager::WindowId> ids;
    for (auto [window] : world.w.query<world::Ref<manager::windows::Window>>()) ids.push_back((*window)->id());
    return ids;
  }

  testing::FrameWorld world;
  world::Entity application;
  std::shared_ptr<FakeApplicationState> app_state;
  // The place spawned() reads on from. It is kept between calls so that each case counts just its
  // own messages.
  std::uint64_t read_ = 0;
};

TEST_F(DoorTest, SpawnsFromTheBackOfTheListUnderTheApplicationWithItsFrame) {
  // The third frame is given by its corners (10, 20) and (970, 620), which makes a size of 960 by
  // 600. The message and the components below carry position and size.
  send({window_state(1), window_state(2), window_state(3, {{10, 20}, {970, 620}})});
  const auto messages = spawned();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].window_id, 3);
  EXPECT_EQ(messages[1].window_id, 2);
  EXPECT_EQ(messages[2].window_id, 1);
  EXPECT_EQ(messages[0].app_name, "Editor");
  EXPECT_EQ(messages[0].bundle_id, "com.example.editor");
  EXPECT_EQ(messages[0].title, "title 3");
  EXPECT_EQ(messages[0].frame, (types::state::Frame{10, 20, 960, 600}));
  EXPECT_TRUE(messages[0].managed);
  EXPECT_FALSE(messages[0].floating);

  // The query matches entities that have all of these components, so a window is checked here once
  // the door has given it the full set.
  for (auto [window, entity, parent, position, bounds, ratio] :
       world.w.query<world::Ref<manager::windows::Window>, world::Entity, world::Ref<world::Parent>,
                     world::Ref<Position>, world::Ref<Bounds>, world::Ref<WidthRatio>>()) {
    EXPECT_EQ(parent->get(), application);
    EXPECT_FALSE(world.w.has<Unmanaged>(entity));
    if ((*window)->id() == 3) {
      EXPECT_EQ(static_cast<IVec2>(*position), (IVec2{10, 20}));
      EXPECT_EQ(static_cast<IVec2>(*bounds), (IVec2{960, 600}));
      // 960 of the display's 1920 is a ratio of 0.5.
      EXPECT_DOUBLE_EQ(ratio->value, 0.5);
    }
  }
  // The door only brings windows into the world; no strip holds them yet, as no frame has run.
  EXPECT_TRUE(world.w.get<layout::LayoutStrip>(world.strip)->all_windows().empty());
  EXPECT_EQ(app_state->observed_windows, (std::vector<manager::WindowId>{3, 2, 1}));
}

TEST_F(DoorTest, DropsWhatCannotBeSpawnedAndKeepsTheRest) {
  struct Case {
    const char* name;
    void (*spoil)(FakeWindowState&, FakeApplicationState&);
    bool spawned;
  };
  // The first three cases lack something the entity needs, its frame, its pid or its owner, so the
  // window is dropped. A refused observation costs only the notifications, so that window still
  // enters.
  const Case cases[] = {
      {"unreadable frame", [](FakeWindowState& w, FakeApplicationState&) { w.frame_readable = false; }, false},
      {"no pid", [](FakeWindowState& w, FakeApplicationState&) { w.pid = fail(Error::not_found("gone")); }, false},
      {"no application with the pid", [](FakeWindowState& w, FakeApplicationState&) { w.pid = 999; }, false},
      {"observation refused",
       [](FakeWindowState&, FakeApplicationState& a) { a.refuse_window_observation = true; }, true},
  };
  // Each round takes two new ids, 10 and 11, then 12 and 13, so no window is turned away as one
  // already known.
  manager::WindowId id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = window_state(id++);
    auto good = window_state(id++);
    c.spoil(*bad, *app_state);
    // The bad window is last in the list and therefore handled first. The good one must get
    // through after the failure, which is why it is the last message in each case.
    send({good, bad});
    const auto messages = spawned();
    ASSERT_EQ(messages.size(), c.spawned ? 2u : 1u);
    EXPECT_EQ(messages.back().window_id, good->id);
    // The application is shared by all rounds, so the refusal has to be undone; the window states
    // are made anew.
    app_state->refuse_window_observation = false;
  }
}

TEST_F(DoorTest, TheSameWindowTwiceIsSpawnedOnce) {
  send({window_state(7)});
  // Covers both kinds of repeat: window 7 is already in the world, and it also occurs twice within
  // one trigger.
  send({window_state(7), window_state(7)});
  send({});
  EXPECT_EQ(spawned().size(), 1u);
  EXPECT_EQ(window_ids(), (std::vector<manager::WindowId>{7}));
}

TEST_F(DoorTest, FocusReportsDiscoverUnknownWindowsAndForgetUnmanageableOnes) {
  // Focus on an unknown id the application lists: discovered through its window list.
  app_state->windows = {window_state(40), window_state(41)};
  world.w.write_message(events::Event{events::Event::WindowFocused{41}});
  world.frame();
  // The application lists 40 as well, but only the reported window is brought in.
  EXPECT_EQ(window_ids(), (std::vector<manager::WindowId>{41}));

  // An id no application has is remembered; after more than 1000 such ids the memory is
  // emptied and the id is tried again, now successfully.
  for (std::int32_t id = 1000; id <= 2000; ++id)
    world.w.write_message(events::Event{events::Event::WindowFocused{id}});
  // The loop wrote 1001 different ids, 1000 to 2000 inclusive, one more than the memory holds
  // before it is emptied.
  world.frame();
  // Listed only now, after its first report had failed, so the second report succeeds only if the
  // id was forgotten.
  app_state->windows.push_back(window_state(1000));
  world.w.write_message(events::Event{events::Event::WindowFocused{1000}});
  world.frame();
  // Windows 41 and 1000.
  EXPECT_EQ(window_ids().size(), 2u);
}

TEST(AppShowsWindow, OnScreenAndNamedByTheApplication) {
  struct Case {
    std::vector<manager::WindowId> app;
    std::vector<manager::WindowId> on_screen;
    manager::WindowId window;
    bool shown;
  };
  // An empty application list sets no limit, so being on screen is enough: with {5, 7} on screen,
  // 5 is shown and 6 is not. A list that names windows narrows the choice, so {5} hides 7 although
  // it is on screen. With nothing on screen nothing is shown, whatever the application lists.
  const Case cases[] = {
      {{}, {5, 7}, 5, true}, {{}, {5, 7}, 6, false}, {{}, {}, 5, false},
      {{5}, {5, 7}, 7, false}, {{7}, {5, 7}, 7, true}, {{7}, {}, 7, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(systems::app_shows_window(c.app, c.on_screen, c.window), c.shown) << c.window;
}

TEST(WorkspaceCount, AbsentAndZeroMeanOneAndTheCountIsCapped) {
  // The last value is the largest the type can hold and is cut to 1000 like any other count above
  // the limit.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
      {std::nullopt, 1}, {0, 1}, {1, 1}, {3, 3}, {1000, 1000}, {5000, 1000}, {4294967295u, 1000}};
  for (const auto& [configured, rows] : cases) EXPECT_EQ(systems::workspace_count(configured), rows);
}

}  // namespace
}  // namespace drovik::ecs::window_door_test
