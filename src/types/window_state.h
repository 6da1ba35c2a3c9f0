#pragma once
// The window records of the state documents: `Frame`, an integer rectangle, and `WindowState`,
// one window as queries, subscriptions and scripts see it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/json/json_text.h"
#include "types/msgpack/forms.h"
#include "types/record.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::state {

// A rectangle in the global display coordinate space; nothing forbids negative sizes.
struct Frame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  static constexpr std::string_view record_name = "Frame";
  static constexpr auto record_fields = std::tuple{field("x", &Frame::x), field("y", &Frame::y),
                                                   field("width", &Frame::width), field("height", &Frame::height)};

  friend bool operator==(const Frame&, const Frame&) = default;
};

struct WindowState {
  std::int32_t window_id = 0;
  std::string bundle_id;  // empty when the application has none
  std::string app_name;
  std::string title;  // empty when the title cannot be read
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  bool focused = false;
  bool floating = false;
  // The display the window overlaps most; absent without a frame or an overlap.
  std::optional<std::uint32_t> display_id;
  // The layout's rectangle; absent without a layout position and size.
  std::optional<Frame> frame;
  // On screen: wider than a sliver on its display, neither minimised nor hidden.
  bool visible = false;
  // Zero-based column in its strip; absent when no column holds it (a floating window).
  std::optional<std::uint64_t> column;

  static constexpr std::string_view record_name = "WindowState";
  static constexpr auto record_fields = std::tuple{
      field("window_id", &WindowState::window_id), field("bundle_id", &WindowState::bundle_id),
      field("app_name", &WindowState::app_name),   field("title", &WindowState::title),
      field("role", &WindowState::role),           field("subrole", &WindowState::subrole),
      field("focused", &WindowState::focused),     field("floating", &WindowState::floating),
      field("display_id", &WindowState::display_id), field("frame", &WindowState::frame),
      field("visible", &WindowState::visible),     field("column", &WindowState::column)};

  // Every field compared exactly: texts byte for byte, an absent value differs from an empty one.
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// MessagePack: a map of the fields in order. Read as such a map, as an array of exactly the
// fields, or for a frame also as a byte string whose first four bytes are its fields.
void msgpack_write(msgpack::Writer& w, const Frame& frame);
void msgpack_write(msgpack::Writer& w, const WindowState& window);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Frame& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WindowState& out);

// JSON value form: an object whose members nlohmann keeps in name order.
void to_json(nlohmann::json& j, const Frame& frame);
void to_json(nlohmann::json& j, const WindowState& window);

// JSON text form: members in field order.
void json_write(json::TextWriter& w, const Frame& frame);
void json_write(json::TextWriter& w, const WindowState& window);

// Diagnostic forms: Frame { x: 0, y: 25, width: 800, height: 600 }, WindowState { window_id: .. }.
void debug_fmt(util::DebugWriter& w, const Frame& frame);
void debug_fmt(util::DebugWriter& w, const WindowState& window);

}  // namespace drovik::types::state
