#include "util/channel.h"

#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/oneshot.h"

namespace drovik::util::channel_thread_test {
namespace {

TEST(Channel, ManyProducersLoseNothingAndKeepEachProducersOrder) {
  constexpr int producers = 4;
  constexpr int per_producer = 20000;
  auto [tx, rx] = channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([p, sender = tx] {
      for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  }
  { auto drop = std::move(tx); }  // only the producers' copies remain

  std::vector<int> next(producers, 0);
  for (;;) {
    auto got = rx.recv();
    if (!got) {
      EXPECT_EQ(got.error(), RecvError::Closed);
      break;
    }
    auto [p, i] = *got;
    ASSERT_EQ(i, next[p]) << "producer " << p;
    ++next[p];
  }
  for (auto& t : threads) t.join();
  for (int p = 0; p < producers; ++p) EXPECT_EQ(next[p], per_producer);
}

TEST(Channel, ClosedIsToldApartFromEmpty) {
  auto [tx, rx] = channel<int>();
  auto second = tx;
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  { auto drop = std::move(tx); }
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty) << "a copy of the sender is still alive";
  ASSERT_TRUE(second.send(1));
  ASSERT_TRUE(second.send(2));
  { auto drop = std::move(second); }
  // Values sent before the last sender went are still delivered, in order.
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
  EXPECT_EQ(rx.recv().error(), RecvError::Closed);
}

// A drain takes what is queued now, in order, and leaves later values to the next one; values
// sent before the last sender went are still drained.
TEST(Channel, DrainTakesWhatIsQueuedInOrder) {
  auto [tx, rx] = channel<std::unique_ptr<int>>();
  EXPECT_TRUE(rx.drain().empty());
  ASSERT_TRUE(tx.send(std::make_unique<int>(1)));
  ASSERT_TRUE(tx.send(std::make_unique<int>(2)));
  auto first = rx.drain();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(*first[0], 1);
  EXPECT_EQ(*first[1], 2);
  ASSERT_TRUE(tx.send(std::make_unique<int>(3)));
  { auto drop = std::move(tx); }
  auto second = rx.drain();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(*second[0], 3);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, BlockedReceiveWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = channel<int>();
  auto second = tx;
  std::vector<std::expected<int, RecvError>> seen;
  std::thread receiver([&seen, r = std::move(rx)]() mutable {
    for (;;) {
      seen.push_back(r.recv());
      if (!seen.back()) return;
    }
  });
  { auto drop = std::move(tx); }
  ASSERT_TRUE(second.send(7));
  { auto drop = std::move(second); }
  receiver.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].value(), 7);
  EXPECT_EQ(seen[1].error(), RecvError::Closed);
}

// A request event carrying the sender of its reply channel, as the world receives them.
struct Request {
  OneshotSender<int> reply;
};

TEST(Channel, ValuesTheReceiverNeverTakesAreDestroyed) {
  // A failed send destroys its value, and a dropped receiver destroys what it left queued, so
  // a reply sender inside either is dropped and its waiter learns that no answer will come.
  auto [events, inbox] = channel<Request>();
  auto [queued_reply, queued_waiter] = oneshot<int>();
  ASSERT_TRUE(events.send(Request{std::move(queued_reply)}));
  { auto drop = std::move(inbox); }
  EXPECT_EQ(queued_waiter.recv().error(), RecvError::Closed);

  auto [late_reply, late_waiter] = oneshot<int>();
  EXPECT_EQ(events.send(Request{std::move(late_reply)}).error(), SendError::Closed);
  EXPECT_EQ(late_waiter.recv().error(), RecvError::Closed);
}

TEST(Channel, ValuesHoldingASenderOfTheSameChannelCanBeDropped) {
  // Destroying such a value releases a sender of the very channel being torn down.
  auto [tx, rx] = channel<std::function<void()>>();
  ASSERT_TRUE(tx.send([keep = tx] {}));
  { auto drop = std::move(rx); }
  EXPECT_EQ(tx.send([keep = tx] {}).error(), SendError::Closed);
}

TEST(BoundedChannel, TrySendReportsFullThenClosed) {
  auto [tx, rx] = bounded_channel<int>(2);
  auto other = tx;
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(other.try_send(2));
  EXPECT_EQ(tx.try_send(3).error(), SendError::Full);
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_TRUE(other.try_send(3));
  EXPECT_EQ(rx.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 3);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  { auto drop = std::move(rx); }
  EXPECT_EQ(tx.try_send(4).error(), SendError::Closed);
}

TEST(Oneshot, DeliversOneValueOrReportsTheSenderGone) {
  {
    auto [tx, rx] = oneshot<std::unique_ptr<int>>();
    ASSERT_TRUE(std::move(tx).send(std::make_unique<int>(5)));
    EXPECT_EQ(*rx.try_recv().value(), 5);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed) << "the sender is used up";
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    std::thread waiter([r = std::move(rx)]() mutable { EXPECT_EQ(r.recv().error(), RecvError::Closed); });
    { auto drop = std::move(tx); }
    waiter.join();
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto drop = std::move(rx); }
    EXPECT_EQ(std::move(tx).send(1).error(), SendError::Closed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    std::thread answerer([t = std::move(tx)]() mutable { EXPECT_TRUE(std::move(t).send(42)); });
    EXPECT_EQ(rx.recv().value(), 42);
    answerer.join();
  }
}

TEST(Channel, ErrorTexts) {
  EXPECT_EQ(to_error(SendError::Closed).display(), "Generic error: sending on a closed channel");
  EXPECT_EQ(to_error(SendError::Full).display(), "Generic error: sending on a full channel");
  EXPECT_EQ(to_error(RecvError::Closed).display(), "Generic error: receiving from an empty and closed channel");
  EXPECT_EQ(to_error(RecvError::Empty).display(), "Generic error: receiving from an empty channel");
}

}  // namespace
}  // namespace drovik::util::channel_thread_test
