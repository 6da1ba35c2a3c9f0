#include "config/lua_config.h"

#include <utility>

#include "config/document.h"
#include "config/keys.h"
#include "config/loader.h"
#include "config/lua_source.h"
#include "lua/runtime/call.h"

namespace drovik::config {

namespace rt = lua::runtime;

rt::LuaResult<Config> config_from_lua(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) return std::unexpected(rt::LuaError::runtime("drovik.setup: expected a table"));
  ReadResult<InnerConfig> document = std::unexpected(ReadError{});
  lua_pushvalue(L, index);
  auto read = rt::protect(L, 1, [&](lua_State* state) { document = read_lua_value(state, 1, deserialize_inner_config); });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!document) return std::unexpected(rt::LuaError::deserialize(std::move(document.error().message)));
  document->bindings.clear();
  // The layout is asked only when some chord needs it.
  if (has_passthrough_chords(*document))
    resolve_passthrough_chords(*document, process_keymap(), "drovik.setup passthrough");
  return Config(std::move(*document));
}

}  // namespace drovik::config
