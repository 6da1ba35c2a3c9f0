#pragma once
// The events of a state subscription: one MessagePack message each, printed by the client as one
// flat JSON line whose "event" member names the kind.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/msgpack/forms.h"
#include "types/record.h"
#include "types/state.h"
#include "types/tagged.h"
#include "types/window_state.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::state {

struct StateEvent {
  // The active display, native workspace or virtual workspace number changed.
  struct VirtualWorkspaceChanged {
    ActiveState active;
    static constexpr std::string_view record_name = "StateEvent::VirtualWorkspaceChanged";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields = std::tuple{field("active", &VirtualWorkspaceChanged::active)};
  };
  // The virtual workspaces or the windows in them changed.
  struct WindowsChanged {
    std::optional<std::uint32_t> virtual_workspace_number;
    ActiveState active;
    static constexpr std::string_view record_name = "StateEvent::WindowsChanged";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields =
        std::tuple{field("virtual_workspace_number", &WindowsChanged::virtual_workspace_number),
                   field("active", &WindowsChanged::active)};
  };
  // The focused window, its bundle id, its title or the active virtual workspace changed.
  struct WindowFocused {
    std::optional<std::int32_t> window_id;
    std::optional<std::string> bundle_id;
    std::optional<std::string> title;
    std::optional<std::uint32_t> virtual_workspace_number;
    static constexpr std::string_view record_name = "StateEvent::WindowFocused";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields =
        std::tuple{field("window_id", &WindowFocused::window_id), field("bundle_id", &WindowFocused::bundle_id),
                   field("title", &WindowFocused::title),
                   field("virtual_workspace_number", &WindowFocused::virtual_workspace_number)};
  };
  // The windows on screen changed; in on-screen order.
  struct OnScreenChanged {
    std::vector<WindowState> windows;
    ActiveState active;
    static constexpr std::string_view record_name = "StateEvent::OnScreenChanged";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields =
        std::tuple{field("windows", &OnScreenChanged::windows), field("active", &OnScreenChanged::active)};
  };
  struct WindowTitleChanged {
    std::int32_t window_id = 0;
    std::string title;
    static constexpr std::string_view record_name = "StateEvent::WindowTitleChanged";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields =
        std::tuple{field("window_id", &WindowTitleChanged::window_id), field("title", &WindowTitleChanged::title)};
  };
  // Absent display: the active display, when the active state names none.
  struct DisplayChanged {
    std::optional<std::uint32_t> display_id;
    static constexpr std::string_view record_name = "StateEvent::DisplayChanged";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields = std::tuple{field("display_id", &DisplayChanged::display_id)};
  };

  using Value = std::variant<VirtualWorkspaceChanged, WindowsChanged, WindowFocused, OnScreenChanged,
                             WindowTitleChanged, DisplayChanged>;

  Value value;

  StateEvent() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  StateEvent(Alt alt) : value(std::move(alt)) {}
};

// MessagePack: a one-entry map from the variant name to the map of its fields. Read also with the
// variant's index or name bytes as the key, and the fields as an exact array or, where every field
// takes a small integer, as a byte string of at least as many bytes. A bare name is refused.
void msgpack_write(msgpack::Writer& w, const StateEvent& event);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, StateEvent& out);

// JSON value form: {"window_title_changed": {"title": .., "window_id": ..}}. The client prints
// it flattened with the tag key "event".
void to_json(nlohmann::json& j, const StateEvent& event);

// Diagnostic form: WindowTitleChanged { window_id: 5, title: "x" }.
void debug_fmt(util::DebugWriter& w, const StateEvent& event);

}  // namespace drovik::types::state

namespace drovik::types {

template <>
struct TaggedEnum<state::StateEvent::Value> {
  static constexpr std::string_view name = "StateEvent";
  static constexpr std::array<std::string_view, 6> names = {"virtual_workspace_changed", "windows_changed",
                                                            "window_focused",            "on_screen_changed",
                                                            "window_title_changed",      "display_changed"};
  static constexpr std::array<std::string_view, 6> labels = {"VirtualWorkspaceChanged", "WindowsChanged",
                                                             "WindowFocused",           "OnScreenChanged",
                                                             "WindowTitleChanged",      "DisplayChanged"};
  // Fields given as bytes: one small integer per field, bytes beyond the last one ignored.
  static constexpr msgpack::BinForm record_bin = msgpack::BinForm::Prefix;
};

}  // namespace drovik::types
