#pragma once
// The world's half of the bridge to the Lua worker, as plain functions over the worker's ends:
// answer the queued world requests with one extraction per kind, apply the queued store requests
// one at a time, and take what the script sent. The world's systems wrap these.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "errors/errors.h"
#include "lua/worker.h"
#include "lua/world.h"

namespace drovik::lua::serve {

using StateExtract = std::function<Result<types::state::QueryState>()>;
using WindowSetExtract = std::function<Result<types::windowset::WindowSet>()>;

// Answers `requests` in order. Each kind is extracted at most once, only when asked for, and every
// request of that kind shares the outcome: one snapshot, or the error's display text.
void answer_world_requests(std::vector<world::WorldRequest> requests, const StateExtract& extract_state,
                           const WindowSetExtract& extract_window_set);

// The script-state store as the world holds it; `state` null when there is none.
struct ScriptStore {
  world::ScriptState* state = nullptr;
  std::atomic<std::uint64_t>* revision = nullptr;
  bool* dirty = nullptr;
};

// "the script state store is not available"
inline constexpr std::string_view kStoreMissing = "the script state store is not available";

// Takes and answers every queued store request, in arrival order; a write that changed the store
// moves the revision (release) and sets the dirty flag.
void serve_store_requests(util::Receiver<world::StoreRequest>& requests, ScriptStore store);

// Every FromLua message queued now, in order.
std::vector<worker::FromLua> drain_from_lua(util::Receiver<worker::FromLua>& from_lua);

}  // namespace drovik::lua::serve
