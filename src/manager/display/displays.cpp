/*
 * Asks the window server which displays are active, what frames and spaces they have, and which
 * space is shown. The display's UUID text links the two sides: displays are listed by numeric id,
 * while the space calls take or report the UUID, so the functions convert through Display first.
 * Nothing is cached, so each call reflects the moment it is made.
 */
#include "manager/display/displays.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.h"
#include "macos/coregraphics.h"
#include "util/numbers.h"

namespace drovik::manager::display {

namespace cf = macos::cf;
namespace cg = macos::cg;
namespace skylight = macos::skylight;

namespace {

constexpr log::Target kDisplaysLog{"drovik::manager::display"};

// Rounded and saturated like every OS coordinate; the far corner is summed wide so that a huge
// frame saturates instead of wrapping.
IRect frame_of(const cg::Rect& r) {
  // Each value is limited to 32 bits but returned as 64, so the sums below cannot overflow: x
  // 2147483000 with width 1000 gives 2147484000, which clamp then brings down to 2147483647.
  const auto round = [](double v) { return static_cast<std::int64_t>(util::saturating_round<std::int32_t>(v)); };
  const std::int64_t x = round(r.origin.x), y = round(r.origin.y);
  const std::int64_t far_x = x + round(r.size.width), far_y = y + round(r.size.height);
  const auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  // Ordering the corners keeps min at or below max even for a negative size: x 100 with width -30
  // gives 70 to 100.
  return IRect{{clamp(std::min(x, far_x)), clamp(std::min(y, far_y))},
               {clamp(std::max(x, far_x)), clamp(std::max(y, far_y))}};
}

// The ids of the display's spaces, from the managed-space list; none when the display must be
// left out.
std::optional<std::vector<SpaceId>> display_space_list(skylight::ConnectionId connection, const std::string& uuid) {
  const cf::Value entries = skylight::copy_managed_display_spaces(connection);
  const cf::Array* list = entries.as_array();
  if (list == nullptr) return std::nullopt;
  const cf::Value* match = nullptr;
  for (const cf::Value& entry : *list) {
    const cf::Value* identifier = entry.find("Display Identifier");
    const std::string* text = identifier ? identifier->as_string() : nullptr;
    // "Main" stands for whichever display is asked about.
    if (text != nullptr && (*text == "Main" || *text == uuid)) {
      match = &entry;
      break;
    }
  }
  if (match == nullptr) return std::nullopt;
  DROVIK_DEBUG(kDisplaysLog, "found display with uuid '{}'", uuid);
  const cf::Value* spaces = match->find("Spaces");
  if (spaces == nullptr) return std::nullopt;
  std::vector<SpaceId> ids;
  // A value that is no array leaves ids empty; present_displays keeps a display with an empty list
  // but drops one with none.
  if (const cf::Array* items = spaces->as_array()) {
    for (const cf::Value& item : *items) {
      const cf::Value* id = item.find("id64");
      const std::optional<std::int64_t> value = id ? id->as_int64() : std::nullopt;
      // An entry without a usable id is skipped and the rest are kept; the sign is tested before
      // the cast.
      if (value && *value >= 0) ids.push_back(static_cast<SpaceId>(*value));
    }
  }
  DROVIK_DEBUG(kDisplaysLog, "spaces [{}]", fmt::join(ids, ", "));
  return ids;
}

}  // namespace

DisplaySpaces present_displays(skylight::ConnectionId connection) {
  DisplaySpaces out;
  std::uint32_t count = 0;
  // The first call passes no buffer and asks only for the count, which sizes the buffer for the
  // second.
  if (cg::get_active_display_list({}, count) != cg::error_success || count == 0) return out;
  std::vector<cg::DirectDisplayId> ids(count);
  if (cg::get_active_display_list(ids, count) != cg::error_success) return out;
  // The display set can change between the two calls. If 3 slots were made and 2 are now reported,
  // the unused zero id is cut off; a larger count is held to the buffer's size.
  ids.resize(std::min<std::size_t>(count, ids.size()));

  for (const cg::DirectDisplayId id : ids) {
    Display display;
    display.id = id;
    display.bounds = frame_of(cg::display_bounds(id));
    std::uint32_t menubar = 0;
    // A failed read leaves the height at 0, and the cap keeps the cast from turning a huge value
    // negative.
    if (skylight::get_display_menubar_height(id, menubar) == cg::error_success)
      display.menubar_height = static_cast<std::int32_t>(std::min<std::uint32_t>(menubar, INT32_MAX));
    DROVIK_DEBUG(kDisplaysLog, "menubar height: {}", display.menubar_height);
    const Result<std::string> uuid = Display::uuid_from_id(id);
    if (!uuid) continue;
    std::optional<std::vector<SpaceId>> spaces = display_space_list(connection, *uuid);
    if (!spaces) continue;
    out.emplace_back(display, std::move(*spaces));
  }
  DROVIK_DEBUG(kDisplaysLog, "present_displays: {}", util::debug_string(out));
  return out;
}

Result<DisplayId> active_display_id(skylight::ConnectionId connection) {
  const std::optional<std::string> uuid = skylight::copy_active_menu_bar_display_identifier(connection);
  if (!uuid) return fail(Error::not_found(fmt::format("can not find active display for connection {}.", connection)));
  Result<DisplayId> id = Display::id_from_uuid(*uuid);
  if (id) DROVIK_TRACE(kDisplaysLog, "active_display_id: {}", *id);
  return id;
}

Result<SpaceId> active_display_space(skylight::ConnectionId connection, DisplayId display) {
  Result<std::string> uuid = Display::uuid_from_id(display);
  if (!uuid) return fail(std::move(uuid.error()));
  return skylight::managed_display_get_current_space(connection, *uuid);
}

bool is_fullscreen_space(skylight::ConnectionId connection, DisplayId display) {
  const Result<SpaceId> space = active_display_space(connection, display);
  // The space is read only after the lookup succeeded, so a failure ends as false.
  return space && skylight::space_get_type(connection, *space) == skylight::space_type_full_screen;
}

}  // namespace drovik::manager::display
