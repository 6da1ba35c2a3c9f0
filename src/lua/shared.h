#pragma once
// Members of the drovik table shared with other scripting front ends: the command functions and
// drovik.match, the window-filter builder that drovik.on also uses for filter tables.

#include <memory>

#include <lua.hpp>

#include "lua/loaded_script.h"
#include "lua_runtime/error.h"
#include "types/commands.h"

namespace drovik::lua::shared {

// Where the command functions queue their commands: the runtime's outbox, sent when the running
// task finishes. Never sends anything itself.
class CommandSink {
 public:
  explicit CommandSink(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  bool push(types::commands::Command command) const {
    outbox_->commands.push_back(std::move(command));
    return true;
  }

 private:
  std::shared_ptr<Outbox> outbox_;
};

// Sets the shared members on the table at `drovik` (an absolute index): drovik.match, and the
// command functions over `sink`. Runs where a Lua error is caught.
void install(lua_State* L, int drovik, const CommandSink& sink);

// Builds the predicate of the filter table at `index` and pushes it. Fails with
// "drovik.match: {key}: {pattern error}", "drovik.match: unknown field '{}'" or a conversion
// error; nothing is pushed then.
runtime::LuaResult<void> matcher(lua_State* L, int index);

}  // namespace drovik::lua::shared
