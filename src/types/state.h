#pragma once
// The state document: what is active and every virtual workspace of every native space with its
// windows, as a query answers it, a subscription compares it and a script reads it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/json/json_text.h"
#include "types/msgpack/forms.h"
#include "types/record.h"
#include "types/tagged.h"
#include "types/window_state.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::state {

// What is active at snapshot time; every field absent when there is no such thing.
struct ActiveState {
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint64_t> native_workspace_id;
  std::optional<std::uint32_t> virtual_workspace_number;
  std::optional<std::int32_t> focused_window_id;
  std::optional<std::string> focused_bundle_id;
  std::optional<std::string> focused_app_name;
  std::optional<std::string> focused_window_title;

  static constexpr std::string_view record_name = "ActiveState";
  static constexpr auto record_fields = std::tuple{
      field("display_id", &ActiveState::display_id),
      field("native_workspace_id", &ActiveState::native_workspace_id),
      field("virtual_workspace_number", &ActiveState::virtual_workspace_number),
      field("focused_window_id", &ActiveState::focused_window_id),
      field("focused_bundle_id", &ActiveState::focused_bundle_id),
      field("focused_app_name", &ActiveState::focused_app_name),
      field("focused_window_title", &ActiveState::focused_window_title)};

  friend bool operator==(const ActiveState&, const ActiveState&) = default;
};

// One virtual workspace (row) of a native space.
struct VirtualWorkspaceState {
  std::uint32_t number = 0;  // counted from 1
  std::uint64_t native_workspace_id = 0;
  bool active = false;
  std::vector<WindowState> windows;

  static constexpr std::string_view record_name = "VirtualWorkspaceState";
  static constexpr auto record_fields =
      std::tuple{field("number", &VirtualWorkspaceState::number),
                 field("native_workspace_id", &VirtualWorkspaceState::native_workspace_id),
                 field("active", &VirtualWorkspaceState::active), field("windows", &VirtualWorkspaceState::windows)};

  friend bool operator==(const VirtualWorkspaceState&, const VirtualWorkspaceState&) = default;
};

struct QueryState {
  std::uint32_t version = 1;
  // Whole seconds since the Unix epoch.
  std::uint64_t timestamp = 0;
  ActiveState active;
  // In ascending order of (native_workspace_id, number).
  std::vector<VirtualWorkspaceState> virtual_workspaces;

  static constexpr std::string_view record_name = "QueryState";
  static constexpr auto record_fields =
      std::tuple{field("version", &QueryState::version), field("timestamp", &QueryState::timestamp),
                 field("active", &QueryState::active), field("virtual_workspaces", &QueryState::virtual_workspaces)};

  // The visible windows of every virtual workspace, sorted stably by display (none first), then
  // by frame x (none first), then by window id. Each points into this document.
  std::vector<const WindowState*> on_screen() const;

  friend bool operator==(const QueryState&, const QueryState&) = default;
};

// What a state query asks for.
enum class StateQueryKind : std::uint8_t { State, VirtualWorkspaces, Active, OnScreen };

// The kinds' serialized names, in variant order.
inline constexpr std::array<std::string_view, 4> kQueryKindNames = {"state", "virtual-workspaces", "active",
                                                                    "on-screen"};

// The answer to a state query.
struct QueryPayload {
  struct State {
    QueryState state;
    static constexpr auto fields = std::tuple{&State::state};
    friend bool operator==(const State&, const State&) = default;
  };
  struct VirtualWorkspaces {
    std::vector<VirtualWorkspaceState> workspaces;
    static constexpr auto fields = std::tuple{&VirtualWorkspaces::workspaces};
    friend bool operator==(const VirtualWorkspaces&, const VirtualWorkspaces&) = default;
  };
  struct Active {
    ActiveState active;
    static constexpr auto fields = std::tuple{&Active::active};
    friend bool operator==(const Active&, const Active&) = default;
  };
  struct OnScreen {
    std::vector<WindowState> windows;
    static constexpr auto fields = std::tuple{&OnScreen::windows};
    friend bool operator==(const OnScreen&, const OnScreen&) = default;
  };

  using Value = std::variant<State, VirtualWorkspaces, Active, OnScreen>;

  Value value;

  QueryPayload() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  QueryPayload(Alt alt) : value(std::move(alt)) {}

  friend bool operator==(const QueryPayload&, const QueryPayload&) = default;
};

// MessagePack forms. Records as maps of their fields; the kind as its serialized name
// ("state", "virtual-workspaces", "active", "on-screen"); the payload as a one-entry map from its
// variant name ("State", ...) to its value.
void msgpack_write(msgpack::Writer& w, const ActiveState& active);
void msgpack_write(msgpack::Writer& w, const VirtualWorkspaceState& workspace);
void msgpack_write(msgpack::Writer& w, const QueryState& state);
void msgpack_write(msgpack::Writer& w, StateQueryKind kind);
void msgpack_write(msgpack::Writer& w, const QueryPayload& payload);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ActiveState& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, VirtualWorkspaceState& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, QueryState& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, StateQueryKind& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, QueryPayload& out);

// JSON value forms (members in name order). The kind and the payload have none: consumers print
// the payload's value alone.
void to_json(nlohmann::json& j, const ActiveState& active);
void to_json(nlohmann::json& j, const VirtualWorkspaceState& workspace);
void to_json(nlohmann::json& j, const QueryState& state);

// JSON text forms (members in field order).
void json_write(json::TextWriter& w, const ActiveState& active);
void json_write(json::TextWriter& w, const VirtualWorkspaceState& workspace);
void json_write(json::TextWriter& w, const QueryState& state);

// The compact text of the payload's value as the client prints it: the JSON value form's text
// (members in name order), written without building the value.
std::string value_text(const QueryPayload& payload);

// Diagnostic forms: record name and fields; the kind by its variant name (VirtualWorkspaces);
// the payload as State(QueryState { .. }).
void debug_fmt(util::DebugWriter& w, const ActiveState& active);
void debug_fmt(util::DebugWriter& w, const VirtualWorkspaceState& workspace);
void debug_fmt(util::DebugWriter& w, const QueryState& state);
void debug_fmt(util::DebugWriter& w, StateQueryKind kind);
void debug_fmt(util::DebugWriter& w, const QueryPayload& payload);

}  // namespace drovik::types::state

namespace drovik::types {

template <>
struct TaggedEnum<state::QueryPayload::Value> {
  static constexpr std::string_view name = "QueryPayload";
  static constexpr std::array<std::string_view, 4> names = {"State", "VirtualWorkspaces", "Active", "OnScreen"};
  static constexpr std::array<std::string_view, 4> labels = names;
};

}  // namespace drovik::types
