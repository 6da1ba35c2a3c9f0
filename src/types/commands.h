#pragma once
// Commands as values: the one `Command` enumeration every command source builds (key bindings,
// command words, the menu bar, gestures, scripts, client requests), the window `Operation` it
// carries, and their arguments `Direction`, `ResizeDirection`, `MoveFocus` and `MouseMove`.
//
// Each has a MessagePack form (written inside requests, read by the service), a diagnostic text
// form, and the small ones a JSON value form. Every enumeration's variant order is its wire index.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json_fwd.hpp>

#include "types/encoded.h"
#include "types/msgpack/forms.h"
#include "types/tagged.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::commands {

// The failure of the word parsers: one message, displayed unchanged.
struct ParseError {
  std::string message;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <class T>
using ParseResult = std::expected<T, ParseError>;

// Where a focus, swap or row switch goes. `Nth` holds a zero-based column position.
class Direction {
 public:
  enum Kind : std::uint8_t { North, South, West, East, First, Last, Nth };

  constexpr Direction(Kind kind = North) : kind_(kind) {}
  static constexpr Direction nth(std::uint64_t position) {
    Direction d(Nth);
    d.position_ = position;
    return d;
  }

  constexpr Kind kind() const { return kind_; }
  // The zero-based position of `Nth`; 0 for the others.
  constexpr std::uint64_t position() const { return position_; }

  // Exactly "north", "south", "west", "east", "first" or "last"; anything else fails with
  // "unhandled direction '{}'". There is no name for Nth.
  static ParseResult<Direction> parse(std::string_view text);
  // A one-based window number N of 1 or more as Nth(N - 1), else a name as by parse().
  static ParseResult<Direction> parse_positional(std::string_view word);
  // A one-based window number: 0 fails with "window numbers start at 1".
  static ParseResult<Direction> from_window_number(std::uint64_t number);

  friend constexpr bool operator==(const Direction&, const Direction&) = default;

 private:
  Kind kind_;
  std::uint64_t position_ = 0;
};

// Whether a resize steps to the next larger or smaller preset size.
class ResizeDirection {
 public:
  enum Kind : std::uint8_t { Grow, Shrink };

  constexpr ResizeDirection(Kind kind = Grow) : kind_(kind) {}
  constexpr operator Kind() const { return kind_; }

  // "grow" or "shrink"; anything else fails with "unhandled resize direction '{}'".
  static ParseResult<ResizeDirection> parse(std::string_view word);

 private:
  Kind kind_;
};

// Whether focus goes along with a window moved to another display or row.
enum class MoveFocus : std::uint8_t { Follow, Stay };

// What the pointer command does.
enum class MouseMove : std::uint8_t { ToNextDisplay };

// Serialized names of the three enumerations above, in variant order.
inline constexpr std::array<std::string_view, 2> kResizeNames = {"grow", "shrink"};
inline constexpr std::array<std::string_view, 2> kMoveFocusNames = {"follow", "stay"};
inline constexpr std::array<std::string_view, 1> kMouseMoveNames = {"to_next_display"};

// A window operation on the active display.
struct Operation {
  struct Focus {
    Direction direction;
    static constexpr auto fields = std::tuple{&Focus::direction};
  };
  struct Swap {
    Direction direction;
    static constexpr auto fields = std::tuple{&Swap::direction};
  };
  struct Center {};
  struct Resize {
    ResizeDirection direction;
    static constexpr auto fields = std::tuple{&Resize::direction};
  };
  struct ResizeVertical {
    ResizeDirection direction;
    static constexpr auto fields = std::tuple{&ResizeVertical::direction};
  };
  // A fraction of the display width; read unchecked, the handler acts on positive finite values.
  struct SetWidth {
    double ratio = 0;
    static constexpr auto fields = std::tuple{&SetWidth::ratio};
  };
  struct FullWidth {};
  struct ToNextDisplay {
    MoveFocus focus = MoveFocus::Follow;
    static constexpr auto fields = std::tuple{&ToNextDisplay::focus};
  };
  struct Equalize {};
  struct Balance {};
  struct Manage {};
  // true: stack with a neighbouring column; false: leave the stack.
  struct Stack {
    bool stack = false;
    static constexpr auto fields = std::tuple{&Stack::stack};
  };
  struct ToggleTabbedDisplay {};
  struct Snap {};
  struct Virtual {
    Direction direction;
    static constexpr auto fields = std::tuple{&Virtual::direction};
  };
  struct FocusOrVirtual {
    Direction direction;
    static constexpr auto fields = std::tuple{&FocusOrVirtual::direction};
  };
  // A zero-based row index.
  struct VirtualNumber {
    std::uint32_t index = 0;
    static constexpr auto fields = std::tuple{&VirtualNumber::index};
  };
  struct VirtualAdd {};
  struct VirtualMove {
    Direction direction;
    MoveFocus focus = MoveFocus::Follow;
    static constexpr auto fields = std::tuple{&VirtualMove::direction, &VirtualMove::focus};
  };
  struct VirtualMoveNumber {
    std::uint32_t index = 0;
    MoveFocus focus = MoveFocus::Follow;
    static constexpr auto fields = std::tuple{&VirtualMoveNumber::index, &VirtualMoveNumber::focus};
  };
  struct FocusUnmanaged {};
  struct FocusManaged {};
  struct RaiseFloating {};
  struct ToggleFloatingLayer {};
  struct CopyRule {};

  using Value = std::variant<Focus, Swap, Center, Resize, ResizeVertical, SetWidth, FullWidth, ToNextDisplay,
                             Equalize, Balance, Manage, Stack, ToggleTabbedDisplay, Snap, Virtual, FocusOrVirtual,
                             VirtualNumber, VirtualAdd, VirtualMove, VirtualMoveNumber, FocusUnmanaged, FocusManaged,
                             RaiseFloating, ToggleFloatingLayer, CopyRule>;

  Value value;

  Operation() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  Operation(Alt alt) : value(std::move(alt)) {}

  // The serialized name ("focus", "virtual_move"), also the operation's activity name.
  std::string_view name() const;

  friend bool operator==(const Operation& a, const Operation& b) { return tagged_equal(a.value, b.value); }
};

// A request of the user to the window manager.
struct Command {
  struct Window {
    Operation operation;
    static constexpr auto fields = std::tuple{&Window::operation};
  };
  struct Mouse {
    MouseMove move = MouseMove::ToNextDisplay;
    static constexpr auto fields = std::tuple{&Mouse::move};
  };
  struct Quit {};
  struct Restart {};
  struct PrintState {};
  // Runs the script key binding with this id (the position the script gave it).
  struct Lua {
    std::uint32_t id = 0;
    static constexpr auto fields = std::tuple{&Lua::id};
  };
  // Applies these layout edits, in list order.
  struct Layout {
    std::vector<LayoutOp> ops;
    static constexpr auto fields = std::tuple{&Layout::ops};
  };
  // Shows (true) or hides (false) the menu-bar item.
  struct MenuBar {
    bool show = false;
    static constexpr auto fields = std::tuple{&MenuBar::show};
  };

  using Value = std::variant<Window, Mouse, Quit, Restart, PrintState, Lua, Layout, MenuBar>;

  Value value;

  Command() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  Command(Alt alt) : value(std::move(alt)) {}

  // The serialized name ("window", "quit").
  std::string_view name() const;

  friend bool operator==(const Command& a, const Command& b) { return tagged_equal(a.value, b.value); }
};

// MessagePack forms.
void msgpack_write(msgpack::Writer& w, const Direction& d);
void msgpack_write(msgpack::Writer& w, ResizeDirection r);
void msgpack_write(msgpack::Writer& w, MoveFocus f);
void msgpack_write(msgpack::Writer& w, MouseMove m);
void msgpack_write(msgpack::Writer& w, const Operation& op);
void msgpack_write(msgpack::Writer& w, const Command& cmd);

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Direction& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ResizeDirection& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, MoveFocus& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, MouseMove& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Operation& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Command& out);

// JSON value forms (used to name the operation of a fired key binding): the name as a string,
// Nth as {"nth": n} with n zero-based.
void to_json(nlohmann::json& j, const Direction& d);
void to_json(nlohmann::json& j, ResizeDirection r);
void to_json(nlohmann::json& j, MoveFocus f);

// Diagnostic forms: East, Nth(2), Grow, Stay, ToNextDisplay, Window(VirtualMove(East, Stay)).
void debug_fmt(util::DebugWriter& w, const Direction& d);
void debug_fmt(util::DebugWriter& w, ResizeDirection r);
void debug_fmt(util::DebugWriter& w, MoveFocus f);
void debug_fmt(util::DebugWriter& w, MouseMove m);
void debug_fmt(util::DebugWriter& w, const Operation& op);
void debug_fmt(util::DebugWriter& w, const Command& cmd);

}  // namespace drovik::types::commands

namespace drovik::types {

template <>
struct TaggedEnum<commands::Operation::Value> {
  static constexpr std::string_view name = "Operation";
  static constexpr std::array<std::string_view, 25> names = {
      "focus",          "swap",          "center",         "resize",          "resize_vertical",
      "set_width",      "full_width",    "to_next_display", "equalize",        "balance",
      "manage",         "stack",         "toggle_tabbed_display", "snap",      "virtual",
      "focus_or_virtual", "virtual_number", "virtual_add",  "virtual_move",    "virtual_move_number",
      "focus_unmanaged", "focus_managed", "raise_floating", "toggle_floating_layer", "copy_rule"};
  static constexpr std::array<std::string_view, 25> labels = {
      "Focus",          "Swap",          "Center",         "Resize",          "ResizeVertical",
      "SetWidth",       "FullWidth",     "ToNextDisplay",  "Equalize",        "Balance",
      "Manage",         "Stack",         "ToggleTabbedDisplay", "Snap",       "Virtual",
      "FocusOrVirtual", "VirtualNumber", "VirtualAdd",     "VirtualMove",     "VirtualMoveNumber",
      "FocusUnmanaged", "FocusManaged",  "RaiseFloating",  "ToggleFloatingLayer", "CopyRule"};
};

template <>
struct TaggedEnum<commands::Command::Value> {
  static constexpr std::string_view name = "Command";
  static constexpr std::array<std::string_view, 8> names = {"window", "mouse", "quit",   "restart",
                                                            "print_state", "lua", "layout", "menu_bar"};
  static constexpr std::array<std::string_view, 8> labels = {"Window", "Mouse", "Quit",   "Restart",
                                                             "PrintState", "Lua", "Layout", "MenuBar"};
};

}  // namespace drovik::types

template <>
struct fmt::formatter<drovik::types::commands::ParseError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const drovik::types::commands::ParseError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
