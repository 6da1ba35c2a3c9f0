#pragma once
// Key chords as users write them ("alt - h", "cmd + shift - return", "lcmd-1"): the modifier
// words, the text form of a mask, and the turning of a key name into a macOS virtual key code
// through the current keyboard layout and the two fixed key tables.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "platform/modifiers.h"
#include "types/commands.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::config {

// An ordered list of (typed text, virtual key code) pairs; the first pair with a text wins.
using KeyMap = std::vector<std::pair<std::string, std::uint8_t>>;

// The modifier part of a chord: words joined by "+", each trimmed and matched exactly (lower
// case) against alt, lalt, ralt, shift, lshift, rshift, cmd, lcmd, rcmd, ctrl, lctrl, rctrl and
// fn. Anything else, an empty word included, fails with InvalidConfig
// "drovik::config::parse_modifiers: Invalid modifier: {word}".
Result<platform::Modifiers> parse_modifiers(std::string_view text);

// The chord form of a mask: "alt + lcmd" for 0x013. Both sides of a group print as the
// side-less word; bits above FN are dropped; an empty mask gives an empty text.
std::string format_modifiers(platform::Modifiers mask);

// The code of a key name, looked up byte for byte in `keymap` first, then in the layout-dependent
// table, then in the literal table. An empty name is never a key.
std::optional<std::uint8_t> keycode_for_key_name(std::string_view name, const KeyMap& keymap);

// A whole chord resolved at once: (virtual key code, modifiers). The modifier part is parsed
// before the dashes are counted, so its error comes first. Fails with InvalidConfig
// "Too many dashes in keybinding: {chord}" or "Unknown key '{key}' in keybinding: {chord}",
// the chord quoted.
Result<std::pair<std::uint8_t, platform::Modifiers>> resolve_keybinding_str(std::string_view chord,
                                                                               const KeyMap& keymap);

// The text that each key of the layout-dependent table types on the current keyboard layout
// (no modifiers held), paired with its code, in table order. Keys that type nothing are left
// out. Empty, with an error logged, when the layout cannot be read.
KeyMap generate_virtual_keymap();

// The process-wide layout key map: generated on the first call, from whichever thread makes it,
// and kept unchanged for the life of the process.
const KeyMap& process_keymap();

// One chord of a [bindings] entry and the command it runs.
struct Keybinding {
  // The key name as written in the chord, trimmed.
  std::string key;
  // The key's virtual key code, once the loader has resolved the name; a chord whose name did
  // not resolve has none and never matches a key press.
  std::optional<std::uint8_t> code;
  platform::Modifiers modifiers;
  // Quit until the loader gives the chord the command of its binding.
  types::commands::Command command{types::commands::Command::Quit{}};

  // Whether a key-down of `key_code` with `held` modifiers runs this chord (the side and FN
  // rules of Modifiers::satisfied_by).
  bool matches(std::uint8_t key_code, platform::Modifiers held) const {
    return code == key_code && modifiers.satisfied_by(held);
  }

  friend bool operator==(const Keybinding&, const Keybinding&) = default;
};

// Keybinding { key: "h", code: Some(4), modifiers: Modifiers(LALT | RALT), command: Quit }
void debug_fmt(util::DebugWriter& w, const Keybinding& binding);

// Reader of one bound chord: the key name and the modifiers, without looking the name up. On
// failure the error's text() is the reader's message ("Too many dashes: {chord}", or the display
// of the modifier error), whatever value source reports it.
Result<Keybinding> read_keybinding(std::string_view chord);

// The first of `chords`, in order, that a key-down of `key_code` with `held` modifiers runs; what
// the configuration's key-binding lookup asks of each binding's chords.
const Keybinding* find_keybinding(std::span<const Keybinding> chords, std::uint8_t key_code,
                                  platform::Modifiers held);

// Reader of a modifier option (mouse_resize_modifier, swipe.scroll.modifier, ...): no value gives
// none; a text is parsed with parse_modifiers. On failure the error's text() is the reader's
// message (the display of the parse error), whatever value source reports it.
Result<std::optional<platform::Modifiers>> deserialize_modifier(std::optional<std::string_view> text);

}  // namespace drovik::config
