#pragma once
// The session record: the arrangement of displays, spaces, rows and columns as last captured,
// and for each window the identity by which a later run finds it again. It holds no frames or
// widths. Its JSON form is "state.json": records as objects in field order (or arrays of their
// values when read), columns and stack rows as one-key objects naming their variant.

#include <array>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "errors/errors.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "platform/process/serial_number.h"
#include "types/json/json_text.h"
#include "types/json/record_json_read.h"
#include "types/record.h"
#include "types/record_json.h"
#include "types/tagged.h"
#include "world/query.h"

namespace drovik::platform::process {
// The session file's form of a process serial number: {"high": .., "low": ..}.
void json_write(types::json::TextWriter& w, const ProcessSerialNumber& psn);
types::json::DecodeResult<void> json_read(types::json::TextReader& r, ProcessSerialNumber& out);
}  // namespace drovik::platform::process

namespace drovik::ecs::state {

// What a capture reads of the world.
using StripQuery = world::Query<world::Entity, world::Ref<layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>,
                                world::Has<ActiveWorkspaceMarker>>;
using DisplayQuery = world::Query<world::Entity, world::Ref<manager::display::Display>, world::Has<ActiveDisplayMarker>>;
using ApplicationQuery = world::Query<world::Ref<manager::app::Application>>;

// A rectangle by its corners, y growing downwards.
struct SavedRect {
  std::int32_t min_x = 0;
  std::int32_t min_y = 0;
  std::int32_t max_x = 0;
  std::int32_t max_y = 0;

  static constexpr std::string_view record_name = "SavedRect";
  static constexpr auto record_fields =
      std::tuple{types::field("min_x", &SavedRect::min_x), types::field("min_y", &SavedRect::min_y),
                 types::field("max_x", &SavedRect::max_x), types::field("max_y", &SavedRect::max_y)};
  friend bool operator==(const SavedRect&, const SavedRect&) = default;
};

// The identity of one window. Bundle id, window id and pid identify it exactly; the texts
// recognise it again after its id or process changed. A text that could not be read is empty.
struct SavedWindow {
  std::int32_t window_id = 0;
  std::int32_t pid = 0;
  platform::process::ProcessSerialNumber psn;
  std::string bundle_id;
  std::string title;
  std::string identifier;
  std::string role;
  std::string subrole;

  static constexpr std::string_view record_name = "SavedWindow";
  static constexpr auto record_fields =
      std::tuple{types::field("window_id", &SavedWindow::window_id), types::field("pid", &SavedWindow::pid),
                 types::field("psn", &SavedWindow::psn),             types::field("bundle_id", &SavedWindow::bundle_id),
                 types::field("title", &SavedWindow::title),         types::field("identifier", &SavedWindow::identifier),
                 types::field("role", &SavedWindow::role),           types::field("subrole", &SavedWindow::subrole)};

  // The identity of one strip window; nothing when the entity is no window, its application is
  // not found or its pid cannot be read. A text that cannot be read is left empty.
  static std::optional<SavedWindow> from_entity(world::Entity entity, const params::Windows& windows,
                                                const ApplicationQuery& applications);
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

// One row of a stack.
struct SavedStackItem {
  struct Single {
    SavedWindow window;
    static constexpr auto fields = std::tuple{&Single::window};
    friend bool operator==(const Single&, const Single&) = default;
  };
  // The visible tab first.
  struct Tabs {
    std::vector<SavedWindow> windows;
    static constexpr auto fields = std::tuple{&Tabs::windows};
    friend bool operator==(const Tabs&, const Tabs&) = default;
  };
  using Value = std::variant<Single, Tabs>;
  Value value;
  friend bool operator==(const SavedStackItem&, const SavedStackItem&) = default;
};

// One column, mirroring the strip's column kinds.
struct SavedColumn {
  struct Single {
    SavedWindow window;
    static constexpr auto fields = std::tuple{&Single::window};
    friend bool operator==(const Single&, const Single&) = default;
  };
  // The top row first.
  struct Stack {
    std::vector<SavedStackItem> rows;
    static constexpr auto fields = std::tuple{&Stack::rows};
    friend bool operator==(const Stack&, const Stack&) = default;
  };
  struct Tabs {
    std::vector<SavedWindow> windows;
    static constexpr auto fields = std::tuple{&Tabs::windows};
    friend bool operator==(const Tabs&, const Tabs&) = default;
  };
  // The window of a native full-screen space.
  struct Fullscreen {
    SavedWindow window;
    static constexpr auto fields = std::tuple{&Fullscreen::window};
    friend bool operator==(const Fullscreen&, const Fullscreen&) = default;
  };
  using Value = std::variant<Single, Stack, Tabs, Fullscreen>;
  Value value;
  friend bool operator==(const SavedColumn&, const SavedColumn&) = default;
};

// One row of a space.
struct SavedStrip {
  std::uint32_t virtual_index = 0;
  std::vector<SavedColumn> columns;

  static constexpr std::string_view record_name = "SavedStrip";
  static constexpr auto record_fields = std::tuple{types::field("virtual_index", &SavedStrip::virtual_index),
                                                   types::field("columns", &SavedStrip::columns)};
  friend bool operator==(const SavedStrip&, const SavedStrip&) = default;
};

// One native space with its rows in ascending virtual_index.
struct SavedWorkspace {
  std::uint64_t workspace_id = 0;
  std::optional<std::uint32_t> display_id;
  // Set only on the space that held the active row.
  std::optional<std::uint32_t> active_virtual_index;
  std::vector<SavedStrip> strips;

  static constexpr std::string_view record_name = "SavedWorkspace";
  static constexpr auto record_fields =
      std::tuple{types::field("workspace_id", &SavedWorkspace::workspace_id),
                 types::field("display_id", &SavedWorkspace::display_id),
                 types::field("active_virtual_index", &SavedWorkspace::active_virtual_index),
                 types::field("strips", &SavedWorkspace::strips)};
  friend bool operator==(const SavedWorkspace&, const SavedWorkspace&) = default;
};

struct SavedDisplay {
  std::uint32_t display_id = 0;
  // Below the menu bar or notch.
  SavedRect bounds;
  bool active = false;
  // The spaces whose strips hung under this display, each once, in the order first met.
  std::vector<std::uint64_t> workspace_ids;

  static constexpr std::string_view record_name = "SavedDisplay";
  static constexpr auto record_fields =
      std::tuple{types::field("display_id", &SavedDisplay::display_id), types::field("bounds", &SavedDisplay::bounds),
                 types::field("active", &SavedDisplay::active),
                 types::field("workspace_ids", &SavedDisplay::workspace_ids)};
  friend bool operator==(const SavedDisplay&, const SavedDisplay&) = default;
};

// The root of "state.json", and the world resource holding the record read at start-up.
struct DrovikState {
  static constexpr std::uint32_t kVersion = 2;

  std::uint32_t version = kVersion;
  // Seconds since the Unix epoch at capture.
  std::uint64_t timestamp = 0;
  std::optional<std::uint32_t> active_display_id;
  std::vector<SavedDisplay> displays;
  std::vector<SavedWorkspace> workspaces;

  static constexpr std::string_view record_name = "DrovikState";
  static constexpr auto record_fields =
      std::tuple{types::field("version", &DrovikState::version), types::field("timestamp", &DrovikState::timestamp),
                 types::field("active_display_id", &DrovikState::active_display_id),
                 types::field("displays", &DrovikState::displays),
                 types::field("workspaces", &DrovikState::workspaces)};
  // A file without "displays" has none.
  static constexpr std::uint64_t record_defaulted = std::uint64_t{1} << 3;

  // The arrangement held by the strips, with the displays; windows outside strips are left out.
  static DrovikState extract(const StripQuery& strips, const DisplayQuery& displays, const params::Windows& windows,
                             const ApplicationQuery& applications);
  // The pretty text through a temporary sibling, the folders created first.
  Result<void> save_to_file(const std::filesystem::path& path) const;
  // "state.json" in the program's state folder; fails when there is no state folder.
  static Result<std::filesystem::path> default_state_file_path();

  // The pretty text (two spaces), without a line break at the end.
  std::string to_text() const;
  // Parses one record; the version is not checked here.
  static types::json::DecodeResult<DrovikState> from_text(std::string_view text);

  friend bool operator==(const DrovikState&, const DrovikState&) = default;
};

// Nesting the session file may reach, the root counting as one.
inline constexpr std::size_t kStateDepth = 127;

void json_write(types::json::TextWriter& w, const SavedColumn& column);
void json_write(types::json::TextWriter& w, const SavedStackItem& item);
void json_write(types::json::TextWriter& w, const SavedWindow& window);
void json_write(types::json::TextWriter& w, const SavedRect& rect);
void json_write(types::json::TextWriter& w, const SavedStrip& strip);
void json_write(types::json::TextWriter& w, const SavedWorkspace& workspace);
void json_write(types::json::TextWriter& w, const SavedDisplay& display);
types::json::DecodeResult<void> json_read(types::json::TextReader& r, SavedColumn& out);
types::json::DecodeResult<void> json_read(types::json::TextReader& r, SavedStackItem& out);

}  // namespace drovik::ecs::state

namespace drovik::types {

template <>
struct TaggedEnum<ecs::state::SavedColumn::Value> {
  static constexpr std::string_view name = "SavedColumn";
  static constexpr std::array<std::string_view, 4> names = {"Single", "Stack", "Tabs", "Fullscreen"};
  static constexpr std::array<std::string_view, 4> labels = names;
};

template <>
struct TaggedEnum<ecs::state::SavedStackItem::Value> {
  static constexpr std::string_view name = "SavedStackItem";
  static constexpr std::array<std::string_view, 2> names = {"Single", "Tabs"};
  static constexpr std::array<std::string_view, 2> labels = names;
};

}  // namespace drovik::types
