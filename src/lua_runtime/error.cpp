#include "lua_runtime/error.h"

#include <string_view>

namespace drovik::lua::runtime {

namespace {

constexpr std::string_view kPrefixes[] = {"syntax error: ", "runtime error: ", "memory error: ",
                                          "deserialize error: "};

}  // namespace

std::string LuaError::display() const {
  // An error one of our functions raised reaches Lua as its display text; caught again at the
  // top of a call, it already says its kind.
  for (const std::string_view prefix : kPrefixes)
    if (message_.starts_with(prefix)) return message_;
  return std::string(kPrefixes[static_cast<std::size_t>(kind_)]) + message_;
}

}  // namespace drovik::lua::runtime
