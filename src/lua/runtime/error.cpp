/*
 * Renders a script error as text by putting its kind before the message, as in "syntax error: "
 * followed by the message.
 */
#include "lua/runtime/error.h"

namespace drovik::lua::runtime {

std::string LuaError::display() const {
  switch (kind_) {
    case Kind::Syntax: return "syntax error: " + message_;
    case Kind::Runtime: return "runtime error: " + message_;
    case Kind::Memory: return "memory error: " + message_;
    case Kind::Deserialize: return "deserialize error: " + message_;
  }
  // Reached only by a kind without a case above; the message then stands alone.
  return message_;
}

}  // namespace drovik::lua::runtime
