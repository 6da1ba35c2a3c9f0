/*
 * Answers requests queued by the script thread, using extractors and store pointers supplied by
 * the caller. World requests come as a batch and share one cached outcome per kind, while store
 * requests are taken and answered one by one. Failures travel back as error text in the reply, and
 * a reply that cannot be delivered is ignored.
 */
#include "lua/bridge/serve.h"

#include <memory>
#include <optional>
#include <utility>

namespace drovik::lua::serve {
namespace {

// `outcome` is the cache, and it keeps a failure as well as a success: after a failed extraction,
// later requests in the batch get the same error without a retry. A success is returned as another
// shared pointer to the one const snapshot.
template <class T, class Extract>
world::Reply<std::shared_ptr<const T>> extract_once(std::optional<world::Reply<std::shared_ptr<const T>>>& outcome,
                                                    const Extract& extract) {
  if (!outcome) {
    auto made = extract();
    if (made)
      outcome.emplace(std::make_shared<const T>(std::move(*made)));
    else
      outcome.emplace(std::unexpected(made.error().display()));
  }
  return *outcome;
}

}  // namespace

void answer_world_requests(std::vector<world::WorldRequest> requests, const StateExtract& extract_state,
                           const WindowSetExtract& extract_window_set) {
  // The caches live for one call, so the next batch gets fresh snapshots. For three State requests
  // and no WindowSet, extract_state runs once and extract_window_set not at all.
  std::optional<world::StateReply> state;
  std::optional<world::WindowSetReply> window_set;
  for (world::WorldRequest& request : requests) {
    if (auto* asked = std::get_if<world::WorldRequest::State>(&request.value))
      (void)std::move(asked->reply).send(extract_once<types::state::QueryState>(state, extract_state));
    else if (auto* asked_set = std::get_if<world::WorldRequest::WindowSet>(&request.value))
      (void)std::move(asked_set->reply)
          .send(extract_once<types::windowset::WindowSet>(window_set, extract_window_set));
  }
}

void serve_store_requests(util::Receiver<world::StoreRequest>& requests, ScriptStore store) {
  while (auto request = requests.try_recv()) {
    if (auto* get = std::get_if<world::StoreRequest::Get>(&request->value)) {
      // The reply is built from the state as it stands at this point in the queue, so a Get sees
      // the writes queued before it and none after.
      world::ScriptStateReply reply = store.state != nullptr ? world::ScriptStateReply(*store.state)
                                                             : std::unexpected(std::string(kStoreMissing));
      (void)std::move(get->reply).send(std::move(reply));
      continue;
    }
    // std::get throws on any other alternative, so a new kind of request needs its own branch
    // before this line.
    auto& write = std::get<world::StoreRequest::Write>(request->value);
    if (store.state == nullptr) {
      (void)std::move(write.reply).send(std::unexpected(std::string(kStoreMissing)));
      continue;
    }
    auto outcome = store.state->apply(write.write);
    if (outcome) {
      const auto* applied = std::get_if<world::WriteOutcome::Applied>(&outcome->value);
      if (applied != nullptr && applied->changed) {
        // A non-null `state` requires `revision` and `dirty` to be set too, as they are not
        // checked. The revision moves before the reply is sent, so a script that has its answer
        // can already observe the new revision.
        store.revision->fetch_add(1, std::memory_order_release);
        *store.dirty = true;
      }
    }
    (void)std::move(write.reply).send(std::move(outcome));
  }
}

std::vector<worker::FromLua> drain_from_lua(util::Receiver<worker::FromLua>& from_lua) {
  return from_lua.drain();
}

}  // namespace drovik::lua::serve
