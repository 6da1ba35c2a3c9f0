#include "config/lua_config.h"

#include <string>
#include <utility>

#include "config/document.h"
#include "config/keys.h"
#include "config/loader.h"
#include "config/lua_source.h"
#include "lua_runtime/call.h"

namespace drovik::config {

namespace rt = lua::runtime;

namespace {

// A table has no lines to point at: the message names the key it was reading instead
// ("padding.top: invalid type: ...").
std::string with_key_path(const ReadError& error) {
  std::string text;
  for (const std::string& key : error.path) {
    if (!text.empty()) text += '.';
    text += key;
  }
  return text.empty() ? error.message : text + ": " + error.message;
}

}  // namespace

rt::LuaResult<Config> config_from_lua(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) return std::unexpected(rt::LuaError::runtime("drovik.setup: expected a table"));
  ReadResult<InnerConfig> document = std::unexpected(ReadError{});
  lua_pushvalue(L, index);
  auto read = rt::protect(L, 1, [&](lua_State* state) { document = read_lua_value(state, 1, deserialize_inner_config); });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!document) return std::unexpected(rt::LuaError::deserialize(with_key_path(document.error())));
  document->bindings.clear();
  // The layout is asked only when some chord needs it.
  if (has_passthrough_chords(*document))
    resolve_passthrough_chords(*document, process_keymap(), "drovik.setup passthrough");
  return Config(std::move(*document));
}

}  // namespace drovik::config
