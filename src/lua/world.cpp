/*
 * Carries a script's requests to the world and decides how long the answers are kept. WorldAccess
 * wraps a reply sender in a request and awaits the answer through ask(). DispatchWorld refuses
 * outside a dispatch, then answers from a shared snapshot or from a copy tied to a revision, and
 * asks through WorldAccess otherwise. Dispatch and Queued share its counters, and the snapshots go
 * once both reach zero.
 */
#include "lua/world.h"

#include <fmt/format.h>

namespace drovik::lua::world {

executor::Async<StateReply> WorldAccess::state() const {
  return ask<std::shared_ptr<const QueryState>>(
      world, [](util::OneshotSender<StateReply> reply) { return WorldRequest{WorldRequest::State{std::move(reply)}}; });
}

executor::Async<WindowSetReply> WorldAccess::window_set() const {
  return ask<std::shared_ptr<const WindowSet>>(world, [](util::OneshotSender<WindowSetReply> reply) {
    return WorldRequest{WorldRequest::WindowSet{std::move(reply)}};
  });
}

executor::Async<ScriptStateReply> WorldAccess::script_state() const {
  return ask<ScriptState>(
      store, [](util::OneshotSender<ScriptStateReply> reply) { return StoreRequest{StoreRequest::Get{std::move(reply)}}; });
}

executor::Async<WriteReply> WorldAccess::write_script_state(ScriptStateWrite write) const {
  // `mutable` lets the captured write be moved into the request. That leaves the lambda without
  // it, which is fine because ask() calls its wrap once.
  return ask<WriteOutcome>(store, [write = std::move(write)](util::OneshotSender<WriteReply> reply) mutable {
    return StoreRequest{StoreRequest::Write{std::move(write), std::move(reply)}};
  });
}

std::optional<std::string> DispatchWorld::refuse(std::string_view name) const {
  if (depth_ > 0) return std::nullopt;
  return fmt::format("{} is only available inside a drovik.on handler or a drovik.bind callback", name);
}

executor::Async<StateReply> DispatchWorld::query_state() {
  if (auto refused = refuse("drovik.query")) co_return std::unexpected(std::move(*refused));
  co_return co_await state_snapshot_.get([this] { return access_.state(); });
}

executor::Async<WindowSetReply> DispatchWorld::layout() {
  if (auto refused = refuse("the window set")) co_return std::unexpected(std::move(*refused));
  co_return co_await window_set_snapshot_.get([this] { return access_.window_set(); });
}

executor::Async<ScriptStateReply> DispatchWorld::script_state() {
  if (auto refused = refuse("drovik.state")) co_return std::unexpected(std::move(*refused));
  // The revision read before asking: a change landing meanwhile costs one more fetch later, and
  // a stale copy is never served.
  const std::uint64_t revision = revision_->load(std::memory_order_acquire);
  // A copy stored at revision 7 answers while the counter reads 7; once it reads 8 the store is
  // asked again.
  if (script_state_cache_ && script_state_cache_->first == revision) co_return script_state_cache_->second;
  ScriptStateReply reply = co_await access_.script_state();
  // A failed reply is not kept, so it cannot stand in for the script state on a later call.
  if (reply) script_state_cache_.emplace(revision, *reply);
  co_return reply;
}

executor::Async<WriteReply> DispatchWorld::write_script_state(ScriptStateWrite write) {
  if (auto refused = refuse("drovik.state")) co_return std::unexpected(std::move(*refused));
  co_return co_await access_.write_script_state(std::move(write));
}

Dispatch::Dispatch(std::shared_ptr<DispatchWorld> world) : world_(std::move(world)) { ++world_->depth_; }

// With two tasks queued, the first to end leaves queued_ at 1 and the snapshots stay for the
// second. The script-state copy is left alone, since its revision already guards it.
void DispatchWorld::end_period_if_idle() {
  if (depth_ > 0 || queued_ > 0) return;
  state_snapshot_.clear_cached();
  window_set_snapshot_.clear_cached();
}

Dispatch::~Dispatch() {
  if (world_->depth_ > 0) --world_->depth_;
  world_->end_period_if_idle();
}

// Moving a Queued nulls the source's pointer and leaves the count as it is, so each increment is
// given back once.
Queued::Queued(std::shared_ptr<DispatchWorld> world) : world_(std::move(world)) { ++world_->queued_; }

Queued::~Queued() {
  if (!world_) return;  // moved from
  if (world_->queued_ > 0) --world_->queued_;
  world_->end_period_if_idle();
}

}  // namespace drovik::lua::world
