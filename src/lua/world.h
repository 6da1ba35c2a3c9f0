#pragma once
// The script thread's way into the world: the requests it sends (a state snapshot, the window
// set, a read or a write of the script-state store), the per-thread DispatchWorld that sends them
// and keeps what a dispatch period already fetched, and the Dispatch guard that marks a handler
// or bind run in progress.
//
// Everything here but the requests lives on the worker thread. The requests cross to the world,
// which answers them into the reply sender each carries.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lua/executor.h"
#include "types/script_state.h"
#include "types/state.h"
#include "types/windowset/window_set.h"
#include "util/channel.h"
#include "util/oneshot.h"

namespace drovik::lua::world {

using types::script_state::ScriptState;
using types::script_state::ScriptStateWrite;
using types::script_state::WriteOutcome;
using types::state::QueryState;
using types::windowset::WindowSet;

// A value from the world, or the text of why there is none.
template <class T>
using Reply = std::expected<T, std::string>;

using StateReply = Reply<std::shared_ptr<const QueryState>>;
using WindowSetReply = Reply<std::shared_ptr<const WindowSet>>;
using ScriptStateReply = Reply<ScriptState>;
using WriteReply = Reply<WriteOutcome>;

// "the window manager is shutting down": the world's end is gone, or it dropped a request.
inline constexpr std::string_view kShuttingDown = "the window manager is shutting down";

struct WorldRequest {
  struct State {
    util::OneshotSender<StateReply> reply;
  };
  struct WindowSet {
    util::OneshotSender<WindowSetReply> reply;
  };
  std::variant<State, WindowSet> value;
};

struct StoreRequest {
  struct Get {
    util::OneshotSender<ScriptStateReply> reply;
  };
  struct Write {
    ScriptStateWrite write;
    util::OneshotSender<WriteReply> reply;
  };
  std::variant<Get, Write> value;
};

// The reply channel of one request: on the running executor's wake-up when there is one.
template <class T>
std::pair<util::OneshotSender<T>, util::Receiver<T>> reply_channel() {
  executor::Executor* const ex = executor::Executor::current();
  return util::oneshot<T>(ex != nullptr ? ex->notifier() : nullptr);
}

// One request and its reply. `wrap` turns the reply sender into the request.
template <class T, class Request, class Wrap>
executor::Async<Reply<T>> ask(util::Sender<Request> requests, Wrap wrap) {
  auto channel = reply_channel<Reply<T>>();
  util::Receiver<Reply<T>> replies = std::move(channel.second);
  if (!requests.send(wrap(std::move(channel.first)))) co_return std::unexpected(std::string(kShuttingDown));
  auto got = co_await executor::receive(replies);
  if (!got) co_return std::unexpected(std::string(kShuttingDown));
  co_return std::move(*got);
}

// The two request channels' sending ends.
struct WorldAccess {
  util::Sender<WorldRequest> world;
  util::Sender<StoreRequest> store;

  executor::Async<StateReply> state() const;
  executor::Async<WindowSetReply> window_set() const;
  executor::Async<ScriptStateReply> script_state() const;
  executor::Async<WriteReply> write_script_state(ScriptStateWrite write) const;
};

// A snapshot shared by every task of one dispatch period, with the fetch in flight that tasks
// asking meanwhile join.
template <class T>
class SharedRead {
 public:
  using Outcome = Reply<std::shared_ptr<const T>>;

  // The cached snapshot, the outcome of the fetch in flight, or a new fetch (`fetch()` gives the
  // Async that asks the world). The owner must outlive every call.
  template <class Fetch>
  executor::Async<Outcome> get(Fetch fetch) {
    if (cached_) co_return cached_;
    if (waiters_) {
      auto joined = std::make_shared<executor::Slot<Outcome>>();
      waiters_->push_back(joined);
      co_return co_await joined->wait();
    }
    waiters_.emplace();
    // Ends the fetch whatever becomes of this task: joiners hear the shutdown text when it is
    // dropped before the answer.
    struct Leader {
      SharedRead& read;
      ~Leader() { read.finish(std::unexpected(std::string(kShuttingDown))); }
    } leader{*this};
    Outcome outcome = co_await fetch();
    if (outcome) cached_ = *outcome;
    finish(outcome);
    co_return outcome;
  }

  bool fetching() const { return waiters_.has_value(); }
  const std::shared_ptr<const T>& cached() const { return cached_; }
  void clear_cached() { cached_.reset(); }

 private:
  // Hands `outcome` to every joiner, in the order they joined, and ends the fetch.
  void finish(const Outcome& outcome) {
    if (!waiters_) return;
    std::vector<std::shared_ptr<executor::Slot<Outcome>>> joined = std::move(*waiters_);
    waiters_.reset();
    for (const auto& slot : joined) slot->fill(outcome);
  }

  std::optional<std::vector<std::shared_ptr<executor::Slot<Outcome>>>> waiters_;
  std::shared_ptr<const T> cached_;
};

// One per worker thread, shared by every runtime, task and script function of it.
class DispatchWorld {
 public:
  DispatchWorld(WorldAccess access, std::shared_ptr<std::atomic<std::uint64_t>> revision)
      : access_(std::move(access)), revision_(std::move(revision)) {}

  // The refusal of an operation named `name` when no dispatch is in progress:
  // "{} is only available inside a drovik.on handler or a drovik.bind callback".
  std::optional<std::string> refuse(std::string_view name) const;

  // Each checks for a dispatch in progress first and fails at once, sending nothing, outside one.
  executor::Async<StateReply> query_state();
  executor::Async<WindowSetReply> layout();
  executor::Async<ScriptStateReply> script_state();
  executor::Async<WriteReply> write_script_state(ScriptStateWrite write);

  std::size_t depth() const { return depth_; }
  const SharedRead<QueryState>& state_snapshot() const { return state_snapshot_; }

 private:
  friend class Dispatch;
  friend class Queued;

  // Drops the period's snapshots once no dispatch runs and none is queued.
  void end_period_if_idle();

  WorldAccess access_;
  std::shared_ptr<std::atomic<std::uint64_t>> revision_;
  std::size_t depth_ = 0;
  std::size_t queued_ = 0;
  SharedRead<QueryState> state_snapshot_;
  SharedRead<WindowSet> window_set_snapshot_;
  std::optional<std::pair<std::uint64_t, ScriptState>> script_state_cache_;
};

// Marks a handler or bind run in progress; the snapshots of a period are dropped when its last
// guard goes and no task is queued.
class Dispatch {
 public:
  explicit Dispatch(std::shared_ptr<DispatchWorld> world);
  ~Dispatch();
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

 private:
  std::shared_ptr<DispatchWorld> world_;
};

// Held by a handler or bind task from its spawn to its end. The tasks spawned for one message
// belong to one period even when the first ends before the next starts, as it does when the
// world answers its fetch before it had to suspend. Unlike Dispatch it does not let a script
// function past the only-inside-a-handler refusal.
class Queued {
 public:
  explicit Queued(std::shared_ptr<DispatchWorld> world);
  ~Queued();
  Queued(Queued&& other) noexcept = default;
  Queued(const Queued&) = delete;
  Queued& operator=(const Queued&) = delete;
  Queued& operator=(Queued&&) = delete;

 private:
  std::shared_ptr<DispatchWorld> world_;
};

}  // namespace drovik::lua::world
