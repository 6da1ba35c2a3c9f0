/*
 * Prints a modifier set by walking a name table once while collecting the bits already named, so
 * that whatever is left over can follow in hexadecimal.
 */
#include "platform/modifiers.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "util/debug.h"

namespace drovik::platform {

void debug_fmt(util::DebugWriter& w, Modifiers m) {
  static constexpr std::array<std::pair<std::string_view, Modifiers>, 13> kNames{{
      {"LALT", Modifiers::LALT},
      {"RALT", Modifiers::RALT},
      {"LSHIFT", Modifiers::LSHIFT},
      {"RSHIFT", Modifiers::RSHIFT},
      {"LCMD", Modifiers::LCMD},
      {"RCMD", Modifiers::RCMD},
      {"LCTRL", Modifiers::LCTRL},
      {"RCTRL", Modifiers::RCTRL},
      {"FN", Modifiers::FN},
      {"ALT", Modifiers::ALT},
      {"SHIFT", Modifiers::SHIFT},
      {"CMD", Modifiers::CMD},
      {"CTRL", Modifiers::CTRL},
  }};
  std::string text;
  Modifiers printed;
  for (const auto& [name, flag] : kNames) {
    // A flag is named only when it adds a bit that an earlier name did not already cover.
    if (!m.contains(flag) || printed.contains(flag)) continue;
    if (!text.empty()) text += " | ";
    text += name;
    printed |= flag;
  }
  // For 0x211 the names LALT and LCMD cover 0x011, so the rest is 0x200 and the text becomes LALT
  // | LCMD | 0x200.
  const auto rest = static_cast<std::uint16_t>(m.bits() & ~printed.bits());
  // The empty set has no rest but no text either; the second test makes it print 0x0 instead of
  // nothing.
  if (rest != 0 || text.empty()) {
    if (!text.empty()) text += " | ";
    text += fmt::format("{:#x}", rest);
  }
  w.raw("Modifiers(");
  w.raw(text);
  w.raw(")");
}

}  // namespace drovik::platform
