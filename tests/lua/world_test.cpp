// The script thread's access to the world, with a world thread answering through the serving
// functions.
#include "lua/world.h"

#include <time.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "lua/bridge/serve.h"
#include "support/bounded_wait.h"

namespace drovik::lua::world {
namespace {

using executor::Async;
using executor::Executor;
using executor::Slot;
using executor::Unit;

struct FakeWorld {
  FakeWorld(util::Receiver<WorldRequest> world, util::Receiver<StoreRequest> store_requests)
      : world_rx(std::move(world)), store_rx(std::move(store_requests)) {}
  util::Receiver<WorldRequest> world_rx;
  util::Receiver<StoreRequest> store_rx;
  std::shared_ptr<std::atomic<std::uint64_t>> revision = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<int> state_requests{0};
  std::atomic<int> store_gets{0};
  std::atomic<int> extractions{0};
  std::atomic<bool> fail_next{false};
  std::atomic<bool> answering{true};
  ScriptState store;
  bool dirty = false;

  // One serving point.
  void serve() {
    if (!answering) return;
    auto requests = [&] {
      std::vector<WorldRequest> out;
      while (auto r = world_rx.try_recv()) out.push_back(std::move(*r));
      return out;
    }();
    state_requests += static_cast<int>(requests.size());
    serve::answer_world_requests(
        std::move(requests),
        [&]() -> Result<QueryState> {
          ++extractions;
          if (fail_next.exchange(false)) return fail(Error::generic("cannot extract"));
          return QueryState{};
        },
        [] { return Result<WindowSet>(WindowSet{}); });
    std::vector<StoreRequest> store_requests;
    auto [tx, rx] = util::channel<StoreRequest>();
    while (auto r = store_rx.try_recv()) {
      store_gets += std::holds_alternative<StoreRequest::Get>(r->value);
      (void)tx.send(std::move(*r));
    }
    serve::serve_store_requests(rx, {&store, revision.get(), &dirty});
  }
};

class WorldAccessTest : public ::testing::Test {
 protected:
  WorldAccessTest() {
    auto [world_tx, world_rx] = util::channel<WorldRequest>();
    auto [store_tx, store_rx] = util::channel<StoreRequest>();
    world_ = std::make_unique<FakeWorld>(std::move(world_rx), std::move(store_rx));
    dispatch_ = std::make_shared<DispatchWorld>(WorldAccess{std::move(world_tx), std::move(store_tx)}, world_->revision);
    thread_ = std::thread([this] {
      while (!stop_) {
        world_->serve();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~WorldAccessTest() override { stop_world(); }

  void stop_world() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Runs `main` on an executor of this thread.
  void run(Async<Unit> main) {
    Executor ex;
    ex.run(std::move(main));
  }

  std::unique_ptr<FakeWorld> world_;
  std::shared_ptr<DispatchWorld> dispatch_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Async<Unit> read_state(std::shared_ptr<DispatchWorld> d, StateReply* out) {
  *out = co_await d->query_state();
  co_return Unit{};
}

Async<Unit> read_state_and_say_so(std::shared_ptr<DispatchWorld> d, StateReply* out, Slot<Unit>* done) {
  co_await read_state(std::move(d), out);
  done->fill(Unit{});
  co_return Unit{};
}

// Lets the world answer; spawned after a reader, it runs once that reader has started its read.
Async<Unit> let_the_world_answer(std::atomic<bool>* answering) {
  *answering = true;
  co_return Unit{};
}

Async<Unit> two_overlapping_then_one_more(std::shared_ptr<DispatchWorld> d, std::atomic<bool>* answering, StateReply* a,
                                          StateReply* b, StateReply* c) {
  Slot<Unit> b_read;
  {
    Dispatch first(d);
    Dispatch second(d);
    // The world keeps quiet until the spawned read has joined the fetch this task starts, so the
    // answer cannot arrive before that read has begun.
    Executor::current()->spawn(read_state_and_say_so(d, b, &b_read));
    Executor::current()->spawn(let_the_world_answer(answering));
    *a = co_await d->query_state();
    StateReply again = co_await d->query_state();
    EXPECT_EQ(again.value().get(), a->value().get());
  }
  Dispatch later(d);
  *c = co_await d->query_state();
  // The executor drops unfinished tasks when this one ends; the joined read may not have been
  // resumed yet.
  co_await b_read.wait();
  co_return Unit{};
}

TEST_F(WorldAccessTest, OneSnapshotUntilTheLastGuard) {
  world_->answering = false;
  StateReply a, b, c;
  run(two_overlapping_then_one_more(dispatch_, &world_->answering, &a, &b, &c));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(world_->state_requests.load(), 2);
}

// Two tasks queued together, the first ending before the second starts: the second still reads
// the first one's snapshot, while between the two no read gets past the refusal.
Async<Unit> queued_tasks_in_turn(std::shared_ptr<DispatchWorld> d, StateReply* a, StateReply* between, StateReply* b,
                                 StateReply* c) {
  {
    Queued first_task(d);
    Queued second_task(d);
    {
      Dispatch first(d);
      *a = co_await d->query_state();
    }
    *between = co_await d->query_state();
    Dispatch second(d);
    *b = co_await d->query_state();
  }
  Dispatch later(d);
  *c = co_await d->query_state();
  co_return Unit{};
}

TEST_F(WorldAccessTest, QueuedTasksShareTheSnapshotOfTheirPeriod) {
  StateReply a, between, b, c;
  run(queued_tasks_in_turn(dispatch_, &a, &between, &b, &c));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  ASSERT_FALSE(between);
  EXPECT_EQ(between.error(), "drovik.query is only available inside a drovik.on handler or a drovik.bind callback");
  EXPECT_EQ(world_->state_requests.load(), 2);
}

Async<Unit> read_twice(std::shared_ptr<DispatchWorld> d, StateReply* first, StateReply* second) {
  Dispatch guard(d);
  *first = co_await d->query_state();
  *second = co_await d->query_state();
  co_return Unit{};
}

TEST_F(WorldAccessTest, ErrorsAreNotCached) {
  world_->fail_next = true;
  StateReply first, second;
  run(read_twice(dispatch_, &first, &second));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Generic error: cannot extract");
  EXPECT_TRUE(second);
  EXPECT_EQ(world_->extractions.load(), 2);
}

TEST_F(WorldAccessTest, OutsideADispatchNothingIsSent) {
  StateReply got;
  run(read_state(dispatch_, &got));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "drovik.query is only available inside a drovik.on handler or a drovik.bind callback");
  EXPECT_EQ(world_->state_requests.load(), 0);
}

TEST_F(WorldAccessTest, AGoneWorldIsShuttingDown) {
  stop_world();
  world_->world_rx = util::channel<WorldRequest>().second;  // the world's end of the old channel is gone
  StateReply got;
  Dispatch guard(dispatch_);
  run(read_state(dispatch_, &got));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kShuttingDown);
}

Async<Unit> store_reads(std::shared_ptr<DispatchWorld> d, std::shared_ptr<std::atomic<std::uint64_t>> revision,
                        std::vector<ScriptStateReply>* out) {
  Dispatch guard(d);
  out->push_back(co_await d->script_state());
  out->push_back(co_await d->script_state());  // the revision has not moved: from the cache
  ScriptStateWrite write;
  write.key = "k";
  write.value = types::script_value::ScriptValue::integer(1);
  WriteReply written = co_await d->write_script_state(write);
  EXPECT_TRUE(written);
  out->push_back(co_await d->script_state());  // moved: asked again
  WriteReply same = co_await d->write_script_state(write);
  EXPECT_TRUE(same);
  out->push_back(co_await d->script_state());  // unchanged write: cache
  (void)revision;
  co_return Unit{};
}

TEST_F(WorldAccessTest, TheStoreCopyIsKeptByRevision) {
  std::vector<ScriptStateReply> got;
  run(store_reads(dispatch_, world_->revision, &got));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0] && got[0]->entries().empty());
  EXPECT_TRUE(got[2] && got[2]->entries().size() == 1);
  EXPECT_EQ(world_->store_gets.load(), 2);
  EXPECT_EQ(world_->revision->load(), 1u);
}

Async<Unit> start_fetch(std::shared_ptr<DispatchWorld> d, StateReply* out) {
  *out = co_await d->query_state();
  co_return Unit{};
}

TEST(ServeStoreRequests, WithoutAStoreEveryRequestFails) {
  auto [tx, rx] = util::channel<StoreRequest>();
  auto [get_reply, get] = util::oneshot<ScriptStateReply>();
  auto [write_reply, written] = util::oneshot<WriteReply>();
  ASSERT_TRUE(tx.send(StoreRequest{StoreRequest::Get{std::move(get_reply)}}));
  ASSERT_TRUE(tx.send(StoreRequest{StoreRequest::Write{ScriptStateWrite{}, std::move(write_reply)}}));
  serve::serve_store_requests(rx, {});
  EXPECT_EQ(get.try_recv()->error(), serve::kStoreMissing);
  EXPECT_EQ(written.try_recv()->error(), serve::kStoreMissing);
}

TEST(ServeStoreRequests, OnlyAChangingWriteMovesTheRevision) {
  ScriptState store;
  std::atomic<std::uint64_t> revision{0};
  bool dirty = false;
  auto [tx, rx] = util::channel<StoreRequest>();
  const auto write = [&](const char* key, std::optional<std::int64_t> value) {
    ScriptStateWrite w;
    w.key = key;
    if (value) w.value = types::script_value::ScriptValue::integer(*value);
    auto [reply, replies] = util::oneshot<WriteReply>();
    EXPECT_TRUE(tx.send(StoreRequest{StoreRequest::Write{w, std::move(reply)}}));
    serve::serve_store_requests(rx, {&store, &revision, &dirty});
    return *replies.try_recv();
  };
  EXPECT_TRUE(write("k", 1));
  EXPECT_EQ(revision.load(), 1u);
  EXPECT_TRUE(dirty);
  dirty = false;
  EXPECT_TRUE(write("k", 1));  // the same value: applied, unchanged
  EXPECT_FALSE(write("", 1));  // refused: empty key
  EXPECT_EQ(revision.load(), 1u);
  EXPECT_FALSE(dirty);
}

Async<Unit> nothing() { co_return Unit{}; }

TEST_F(WorldAccessTest, AnAbandonedFetchEnds) {
  world_->answering = false;
  StateReply leader, joiner;
  {
    Dispatch guard(dispatch_);
    Executor ex;
    ex.spawn(start_fetch(dispatch_, &leader));
    ex.spawn(start_fetch(dispatch_, &joiner));
    ex.run(nothing());  // both readers wait when it ends: the world keeps quiet
    EXPECT_TRUE(dispatch_->state_snapshot().fetching());
  }
  // Dropping the leader ended the fetch: a later read starts a new one instead of joining.
  EXPECT_FALSE(dispatch_->state_snapshot().fetching());
}

}  // namespace
}  // namespace drovik::lua::world

namespace drovik::lua::executor {
namespace {

Async<Unit> take_one(util::Receiver<int>* inbox, int* got) {
  auto value = co_await receive(*inbox);
  *got = value ? *value : -1;
  co_return Unit{};
}

// CPU time this thread has used, in milliseconds.
double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// An idle executor sleeps until a channel it waits on has something: at most one sleep, and no
// CPU spent on the wait.
TEST(Executor, SleepsUntilTheNotifierMoves) {
  Executor ex;
  auto [tx, rx] = util::channel<int>(ex.notifier());
  std::thread sender([tx = std::move(tx)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)tx.send(7);
  });
  int got = 0;
  const double before = thread_cpu_ms();
  ex.run(take_one(&rx, &got));
  const double spent = thread_cpu_ms() - before;
  sender.join();
  EXPECT_EQ(got, 7);
  // No sleep when a loaded machine ran the executor only after the value had come.
  EXPECT_LE(ex.sleeps(), 1u);
  // An executor that polled instead of sleeping would spend the wait.
  EXPECT_LT(spent, 25.0);
}

}  // namespace
}  // namespace drovik::lua::executor
