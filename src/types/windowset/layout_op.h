#pragma once
// `LayoutOp`: one recorded change to the arrangement, named by window ids and workspace numbers
// only. Window-set edits record them; the world applies lists of them in order. The variant order
// is each variant's index wherever a reader takes a variant by number.
//
// MessagePack: a one-entry map from the variant's name to its payload: the id itself for focus and
// unstack, an array of the two ids for swap, a map of the named fields for the others. The reader
// also takes the variant by index, payloads as arrays or byte strings, field keys as name bytes or
// indexes, and skips unknown fields; see layout_op.cpp.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "types/msgpack/forms.h"
#include "types/record.h"
#include "types/tagged.h"
#include "types/window_state.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::windowset {

using Frame = state::Frame;

struct LayoutOp {
  // No member initialiser here: the variant's default constructor must be usable inside LayoutOp,
  // before initialisers of nested types are parsed; the variant value-initialises it anyway.
  struct Focus {
    std::int32_t window;
    static constexpr auto fields = std::tuple{&Focus::window};
  };
  // Exchange the places of windows a and b.
  struct Swap {
    std::int32_t a = 0;
    std::int32_t b = 0;
    static constexpr auto fields = std::tuple{&Swap::a, &Swap::b};
  };
  // With follow, the user's focus goes along.
  struct MoveToWorkspace {
    std::int32_t window = 0;
    std::uint32_t workspace = 0;
    bool follow = false;
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr std::string_view record_name = "LayoutOp::MoveToWorkspace";
    static constexpr auto record_fields =
        std::tuple{field("window", &MoveToWorkspace::window), field("workspace", &MoveToWorkspace::workspace),
                   field("follow", &MoveToWorkspace::follow)};
  };
  struct View {
    std::uint32_t workspace = 0;
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr std::string_view record_name = "LayoutOp::View";
    static constexpr auto record_fields = std::tuple{field("workspace", &View::workspace)};
  };
  // true takes the window out of the strip, false puts it back.
  struct SetFloating {
    std::int32_t window = 0;
    bool floating = false;
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr std::string_view record_name = "LayoutOp::SetFloating";
    static constexpr auto record_fields =
        std::tuple{field("window", &SetFloating::window), field("floating", &SetFloating::floating)};
  };
  struct SetManaged {
    std::int32_t window = 0;
    bool managed = false;
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr std::string_view record_name = "LayoutOp::SetManaged";
    static constexpr auto record_fields =
        std::tuple{field("window", &SetManaged::window), field("managed", &SetManaged::managed)};
  };
  // The window's column width as a fraction of the display width; not validated.
  struct SetWidth {
    std::int32_t window = 0;
    double ratio = 0;
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr std::string_view record_name = "LayoutOp::SetWidth";
    static constexpr auto record_fields =
        std::tuple{field("window", &SetWidth::window), field("ratio", &SetWidth::ratio)};
  };
  // Place a floating window at the frame.
  struct SetFrame {
    std::int32_t window = 0;
    Frame frame;
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr std::string_view record_name = "LayoutOp::SetFrame";
    static constexpr auto record_fields =
        std::tuple{field("window", &SetFrame::window), field("frame", &SetFrame::frame)};
  };
  // Move the window into the column holding `onto`, stacked or as tabs.
  struct Stack {
    std::int32_t window = 0;
    std::int32_t onto = 0;
    bool tabs = false;
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr std::string_view record_name = "LayoutOp::Stack";
    static constexpr auto record_fields =
        std::tuple{field("window", &Stack::window), field("onto", &Stack::onto), field("tabs", &Stack::tabs)};
  };
  // Give the window a column of its own.
  struct Unstack {
    std::int32_t window = 0;
    static constexpr auto fields = std::tuple{&Unstack::window};
  };

  using Value =
      std::variant<Focus, Swap, MoveToWorkspace, View, SetFloating, SetManaged, SetWidth, SetFrame, Stack, Unstack>;

  Value value;

  LayoutOp() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  LayoutOp(Alt alt) : value(std::move(alt)) {}

  // The external name ("focus", "move_to_workspace").
  std::string_view name() const;

  friend bool operator==(const LayoutOp& a, const LayoutOp& b) { return tagged_equal(a.value, b.value); }
};

void msgpack_write(msgpack::Writer& w, const LayoutOp& op);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, LayoutOp& out);
// A list of operations: an array of them, or a byte string, which holds none only when empty.
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, std::vector<LayoutOp>& out);

// Diagnostic form: Focus(5), Swap(3, -2), View { workspace: 1 }.
void debug_fmt(util::DebugWriter& w, const LayoutOp& op);

}  // namespace drovik::types::windowset

namespace drovik::types {

template <>
struct TaggedEnum<windowset::LayoutOp::Value> {
  static constexpr std::string_view name = "LayoutOp";
  static constexpr std::array<std::string_view, 10> names = {
      "focus",       "swap",      "move_to_workspace", "view",  "set_floating",
      "set_managed", "set_width", "set_frame",         "stack", "unstack"};
  static constexpr std::array<std::string_view, 10> labels = {
      "Focus",      "Swap",     "MoveToWorkspace", "View",  "SetFloating",
      "SetManaged", "SetWidth", "SetFrame",        "Stack", "Unstack"};
};

}  // namespace drovik::types
