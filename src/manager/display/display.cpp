/*
 * Converts between display ids and UUID text, with a Core Foundation UUID as the step between, and
 * writes the debug form of Display. Each conversion has two steps that can fail and stops at the
 * first that gives nothing. The text form is what the space lookup compares with the window
 * server's display identifiers.
 */
#include "manager/display/display.h"

#include <fmt/format.h>

#include "macos/coregraphics.h"
#include "macos/corefoundation.h"
#include "util/debug.h"

namespace drovik::manager::display {

namespace cf = macos::cf;
namespace cg = macos::cg;

Result<std::string> Display::uuid_from_id(DisplayId id) {
  static constexpr std::string_view kPath = "drovik::manager::display::Display::uuid_from_id";
  const cf::Uuid uuid = cg::display_create_uuid_from_display_id(id);
  if (!uuid) return fail(Error::invalid_input(fmt::format("{}: can not create uuid from {}.", kPath, id)));
  std::optional<std::string> text = cf::uuid_create_string(uuid);
  if (!text)
    return fail(Error::invalid_input(fmt::format("{}: can not create string from {}.", kPath, uuid->description())));
  // Moved because *text is an lvalue, which would otherwise be copied into the result.
  return std::move(*text);
}

Result<DisplayId> Display::id_from_uuid(std::string_view uuid) {
  static constexpr std::string_view kPath = "drovik::manager::display::Display::id_from_uuid";
  // Both failures share this error, so a caller cannot tell malformed text from the UUID of an
  // absent display.
  const auto not_found = [&] { return fail(Error::not_found(fmt::format("{}: can not convert from {}.", kPath, uuid))); };
  const cf::Uuid parsed = cf::uuid_create_from_string(uuid);
  if (!parsed) return not_found();
  const DisplayId id = cg::display_get_display_id_from_uuid(parsed);
  if (id == 0) return not_found();
  return id;
}

void debug_fmt(util::DebugWriter& w, const Display& d) {
  w.debug_struct("Display")
      .field("id", d.id)
      .field("bounds", d.bounds)
      .field("menubar_height", d.menubar_height)
      .field("menubar_height_override", d.menubar_height_override)
      .field("notch_height", d.notch_height)
      .finish();
}

}  // namespace drovik::manager::display
