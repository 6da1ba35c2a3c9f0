#pragma once
// The events a script can subscribe to: the 44 names (a name's index is its bit in the
// subscribed-event mask), LuaEvent (what the world sends the worker for one of them), the mapping
// from the world's Event, and the Lua table each becomes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <lua.hpp>

#include "events/event.h"
#include "lua_runtime/error.h"
#include "types/window_state.h"

namespace drovik::lua::convert {

inline constexpr std::size_t kEventCount = 44;

// In bit order, from "exit" (0) to "theme_changed" (43).
extern const std::array<std::string_view, kEventCount> kEventNames;

// The index of the name equal to `name` byte for byte, or none.
std::optional<std::size_t> event_index(std::string_view name);

// The payload shapes.
struct NoPayload {};
struct PidPayload {
  std::int32_t pid = 0;
};
struct WindowIdPayload {
  std::int32_t window_id = 0;
};
struct DisplayIdPayload {
  std::uint32_t display_id = 0;
};
struct SpaceIdPayload {
  std::uint64_t space_id = 0;
};
struct DeltaPayload {
  double delta = 0;
};
struct GesturePayload {
  double delta = 0;
  std::uint64_t fingers = 0;
};
struct MousePayload {
  double x = 0;
  double y = 0;
  std::uint32_t modifiers = 0;
};
struct MessagePayload {
  std::string message;
};
struct SpawnedPayload {
  std::int32_t window_id = 0;
  std::int32_t pid = 0;
  std::string app_name;
  std::string bundle_id;
  std::string title;
  types::state::Frame frame;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  bool floating = false;
  bool managed = false;
};

struct LuaEvent {
  using Payload = std::variant<NoPayload, PidPayload, WindowIdPayload, DisplayIdPayload, SpaceIdPayload,
                               DeltaPayload, GesturePayload, MousePayload, MessagePayload, SpawnedPayload>;
  // The index of the event's name in kEventNames.
  std::size_t index = 0;
  Payload payload;

  std::string_view name() const { return kEventNames[index]; }
};

// The script's form of a world event; none for the events that never reach a script.
std::optional<LuaEvent> from_event(const events::Event& event);

// Pushes the event's table: `type`, then its payload keys. Runs where a Lua error is caught
// (it allocates).
void push_event_table(lua_State* L, const LuaEvent& event);
// The same, returning the error of an allocation that failed; nothing is pushed then.
runtime::LuaResult<void> to_lua(lua_State* L, const LuaEvent& event);

}  // namespace drovik::lua::convert
