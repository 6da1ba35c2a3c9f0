#pragma once
// The errors of the Lua side: what loading or running Lua code gave, and what our own functions
// raise in a script. A script sees an error as its display text, prefixed with its kind.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace drovik::lua::runtime {

class LuaError {
 public:
  enum class Kind : std::uint8_t {
    // Lua text that does not compile.
    Syntax,
    // Raised while running, by Lua code or by one of our functions.
    Runtime,
    // The Lua allocator gave up.
    Memory,
    // A Lua value that does not convert into the value wanted.
    Deserialize,
  };

  static LuaError syntax(std::string message) { return {Kind::Syntax, std::move(message)}; }
  static LuaError runtime(std::string message) { return {Kind::Runtime, std::move(message)}; }
  static LuaError memory(std::string message) { return {Kind::Memory, std::move(message)}; }
  static LuaError deserialize(std::string message) { return {Kind::Deserialize, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "syntax error: {}", "runtime error: {}", "memory error: {}", "deserialize error: {}"; a
  // message that already begins with one of these prefixes is shown as it is.
  std::string display() const;

  friend bool operator==(const LuaError&, const LuaError&) = default;

 private:
  LuaError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

template <class T>
using LuaResult = std::expected<T, LuaError>;

}  // namespace drovik::lua::runtime
