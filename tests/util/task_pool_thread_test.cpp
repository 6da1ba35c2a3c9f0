#include "util/task_pool.h"

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/bounded_wait.h"
#include "util/semaphore.h"
#include "util/thread.h"

namespace drovik::util::task_pool_thread_test {
namespace {

TEST(TaskPool, SpawnedTasksRunOnNamedWorkersAndGiveTheirResults) {
  TaskPool pool("tp", 2);
  EXPECT_EQ(pool.threads(), 2u);
  std::vector<JoinHandle<std::optional<std::string>>> names;
  for (int i = 0; i < 8; ++i) names.push_back(pool.spawn([] { return current_thread_name(); }));
  auto boxed = pool.spawn([] { return std::make_unique<int>(9); });
  std::atomic<int> ran{0};
  auto nothing = pool.spawn([&ran] { ran.fetch_add(1); });

  for (auto& h : names) {
    const auto name = h.join();
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(*name == "tp-0" || *name == "tp-1") << *name;
  }
  EXPECT_EQ(*boxed.join(), 9);
  nothing.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(TaskPool, IsFinishedNeverBlocksAndTurnsTrueWhenTheTaskEnds) {
  TaskPool pool("tp", 1);
  Semaphore go;
  auto handle = pool.spawn([&go] {
    go.wait();
    return 3;
  });
  EXPECT_FALSE(handle.is_finished());
  go.post();
  ASSERT_TRUE(test_support::wait_until([&] { return handle.is_finished(); },
                                       [] { return std::string("the task never reported its end"); }));
  EXPECT_EQ(handle.join(), 3);
}

TEST(TaskPool, ADroppedHandleDetachesItsTask) {
  TaskPool pool("tp", 1);
  Semaphore go;
  Semaphore done;
  std::atomic<int> result{0};
  // Dropped while its task still waits: dropping must neither wait for the task nor cancel it.
  { auto dropped = pool.spawn([&] {
      go.wait();
      result.store(7);
      done.post();
    }); }
  go.post();
  ASSERT_TRUE(test_support::wait_until([&] { return done.try_wait(); },
                                       [] { return std::string("the detached task never ran to its end"); }));
  EXPECT_EQ(result.load(), 7);
  // The worker is free again for the next task.
  EXPECT_EQ(pool.spawn([] { return 5; }).join(), 5);
}

TEST(TaskPool, ParallelForVisitsEveryIndexOnce) {
  TaskPool pool("tp", 3);
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 1000u}) {
    std::vector<std::atomic<int>> visits(n);
    pool.parallel_for(n, [&visits](std::size_t i) { visits[i].fetch_add(1); });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(visits[i].load(), 1) << "index " << i << " of " << n;
  }
}

TEST(TaskPool, ParallelForBringsEveryWorkerIn) {
  // Items that only finish once four are in progress at once: the caller and all three workers
  // must take part, however the helpers are woken.
  TaskPool pool("tp", 3);
  std::atomic<int> inside{0};
  std::atomic<int> met{0};
  pool.parallel_for(4, [&](std::size_t) {
    inside.fetch_add(1);
    if (test_support::wait_until([&] { return inside.load() == 4; })) met.fetch_add(1);
  });
  EXPECT_EQ(met.load(), 4);
}

TEST(TaskPool, ParallelForCompletesWhileEveryWorkerIsBusy) {
  // The calling thread does the work itself, so a pool whose workers are all taken (or a call
  // made from inside one of its own tasks) does not stall.
  TaskPool pool("tp", 1);
  Semaphore release;
  auto blocker = pool.spawn([&release] { release.wait(); });
  std::atomic<int> sum{0};
  pool.parallel_for(100, [&sum](std::size_t i) { sum.fetch_add(static_cast<int>(i)); });
  EXPECT_EQ(sum.load(), 4950);

  auto nested = pool.spawn([&pool] {
    int count = 0;
    pool.parallel_for(10, [&count](std::size_t) { ++count; });
    return count;
  });
  release.post();
  blocker.join();
  EXPECT_EQ(nested.join(), 10);
}

TEST(TaskPool, DestructionRunsTheTasksStillQueued) {
  std::atomic<int> ran{0};
  {
    TaskPool pool("tp", 1);
    Semaphore release;
    pool.spawn([&release] { release.wait(); });
    for (int i = 0; i < 10; ++i) pool.spawn([&ran] { ran.fetch_add(1); });
    release.post();
  }
  EXPECT_EQ(ran.load(), 10);
}

TEST(TaskPool, ProgramPoolsAreNamedAndUsable) {
  const struct {
    TaskPool& pool;
    const char* prefix;
  } pools[] = {{compute_pool(), "compute-"}, {async_pool(), "async-"}, {io_pool(), "io-"}};
  for (const auto& p : pools) {
    EXPECT_GE(p.pool.threads(), 1u);
    const auto name = p.pool.spawn([] { return current_thread_name(); }).join();
    ASSERT_TRUE(name.has_value());
    EXPECT_TRUE(name->starts_with(p.prefix)) << *name;
  }
  EXPECT_EQ(&compute_pool(), &compute_pool());
}

}  // namespace
}  // namespace drovik::util::task_pool_thread_test
