#pragma once
// The script's reads of the window manager's state and its imperative edits of the arrangement:
// the six query functions, which give a state document as JSON text or as a table, and
// drovik.windows, which hands the current window set to a script function and queues the edits
// it returns as one layout command. All of them wait for the world.

#include <cstdint>
#include <memory>
#include <optional>

#include <lua.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lua/loaded_script.h"
#include "lua/world.h"
#include "types/state.h"

namespace drovik::lua::api {

// What a query function gives back: compact JSON text, or the table made from the JSON value.
enum class QueryForm : std::uint8_t { Text, Table };

// Pushes a query function. With a `fixed` kind the argument is converted but not looked at;
// without one the argument names the kind ("state" when absent). Runs where a Lua error is caught.
void query_function(lua_State* L, std::shared_ptr<world::DispatchWorld> dispatch,
                    std::optional<types::state::StateQueryKind> fixed, QueryForm form);

// Sets query, query_json, query_state, query_workspaces, query_active and query_on_screen on the
// table at `drovik` (an absolute index). Runs where a Lua error is caught.
void install_query(lua_State* L, int drovik, std::shared_ptr<world::DispatchWorld> dispatch);

// Sets drovik.windows on the table at `drovik` (an absolute index). Runs where a Lua error is
// caught.
void install_windows(lua_State* L, int drovik, std::shared_ptr<Outbox> outbox,
                     std::shared_ptr<world::DispatchWorld> dispatch);

// The part of `state` that `kind` selects, as compact JSON text in field order and as a JSON
// value.
std::string document_text(const types::state::QueryState& state, types::state::StateQueryKind kind);
nlohmann::json document_value(const types::state::QueryState& state, types::state::StateQueryKind kind);

// Pushes `value` as a table form: objects as tables with string keys, arrays as sequences with the
// array marker, null as the null value. Runs where a Lua error is caught.
void push_json(lua_State* L, const nlohmann::json& value);

}  // namespace drovik::lua::api
