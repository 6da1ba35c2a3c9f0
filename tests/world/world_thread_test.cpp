// The kernel's use of other threads: parallel per-entity work on the compute pool, async
// tasks held in components, and main-thread-only resources.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "util/task_pool.h"
#include "world/world.h"

namespace drovik::world::world_thread_test {
namespace {

// Checks how a world works together with other threads. One test writes components from a parallel
// loop and reads back values and change marks; another has one system start pool tasks held in
// components and a second system join them. The death tests expect the process to end when a
// main-thread resource is reached or destroyed on another thread.
struct Work {
  int value = 0;
  int visits = 0;
};

TEST(ParallelQueries, VisitEachEntityOnceAndJoinBeforeTheSystemReturns) {
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 500; ++i) es.push_back(w.spawn(Work{i}));
  std::atomic<int> calls{0};
  const SystemId work = w.register_system([&calls](Query<Entity, Mut<Work>> q) {
    q.par_for_each([&calls](Entity, Mut<Work> work) {
      // Relaxed order is enough for a count that is read only after run_system has returned.
      calls.fetch_add(1, std::memory_order_relaxed);
      // Counting through the bypass leaves no mark; otherwise all 500 entities would show as
      // changed instead of the 250 even ones.
      ++work.bypass_change_detection().visits;
      // Entity 0 stays 0 after the multiplication but is still marked, so it belongs in evens.
      if (work->value % 2 == 0) work.get_mut().value *= 10;
    });
  });
  std::vector<Entity> changed;
  const SystemId probe = w.register_system([&changed](Query<Entity, Changed<Work>> q) {
    changed.clear();
    for (auto [e] : q) changed.push_back(e);
  });
  ASSERT_TRUE(w.run_system(probe));
  ASSERT_TRUE(w.run_system(work));
  ASSERT_TRUE(w.run_system(probe));

  EXPECT_EQ(calls.load(), 500);
  std::vector<Entity> evens;
  for (int i = 0; i < 500; ++i) {
    const Work& work_done = *w.get<Work>(es[static_cast<std::size_t>(i)]);
    EXPECT_EQ(work_done.visits, 1);
    EXPECT_EQ(work_done.value, i % 2 == 0 ? i * 10 : i);
    if (i % 2 == 0) evens.push_back(es[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(changed, evens);
}

TEST(AsyncTasks, HandlesHeldInComponentsAreJoinedOnTheMainThread) {
  struct Scan {
    util::JoinHandle<int> task;
  };
  World w;
  const auto main_thread = std::this_thread::get_id();
  const SystemId start = w.register_system([](Commands cmd) {
    for (int i = 0; i < 3; ++i) {
      cmd.spawn(Scan{util::async_pool().spawn([i] { return i * i; })});
    }
  });
  std::vector<int> results;
  const SystemId finish = w.register_system([&](Query<Entity, Mut<Scan>> scans, Commands cmd) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    for (auto [e, scan] : scans) {
      // join waits for the task, so results follow the query's order, 0, 1, 4, whichever task
      // finishes first.
      results.push_back(scan.bypass_change_detection().task.join());
      cmd.entity(e).despawn();
    }
  });
  ASSERT_TRUE(w.run_system(start));
  EXPECT_EQ(w.entity_count(), 3u);
  ASSERT_TRUE(w.run_system(finish));
  EXPECT_EQ(results, (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(w.entity_count(), 0u);
}

TEST(MainThreadResourcesDeathTest, RefuseOtherThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Callbacks {
    int n = 0;
  };
  EXPECT_DEATH(
      {
        World w;
        w.insert_main_thread_resource(Callbacks{});
        std::thread([&w] { w.get_main_thread_resource<Callbacks>(); }).join();
      },
      "off the main thread");
  // Moving the pointer into the lambda makes the world's destructor run on the new thread.
  EXPECT_DEATH(
      {
        auto w = std::make_unique<World>();
        w->insert_main_thread_resource(Callbacks{});
        std::thread([w = std::move(w)]() mutable { w.reset(); }).join();
      },
      "destroyed off the main thread");
}

}  // namespace
}  // namespace drovik::world::world_thread_test
