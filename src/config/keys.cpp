/*
 * Turns the text of a key chord into modifier bits and a virtual key code, and a mask back into
 * text. One splitter cuts a chord at its dashes and the modifier part at its plus signs; the key
 * name is then looked up in a layout map and two fixed tables. resolve_keybinding_str does both
 * steps at once, while read_keybinding leaves the code unset for a later pass to fill. The layout
 * map is either built afresh by generate_virtual_keymap or taken from the one copy that
 * process_keymap keeps.
 */
#include "config/keys.h"

#include <array>
#include <algorithm>

#include <fmt/format.h>

#include "config/literal_keycode.h"
#include "config/virtual_keycode.h"
#include "macos/carbon.h"
#include "macos/corefoundation.h"
#include "log/log.h"
#include "util/debug.h"
#include "util/unicode.h"

namespace drovik::config {
namespace {

constexpr log::Target kKeysLog{"drovik::config"};

using platform::Modifiers;

struct ModifierWord {
  std::string_view word;
  Modifiers mask;
};

// In the order format_modifiers walks: each side-less word ahead of its sides, so a group held
// on both sides prints as one word.
constexpr std::array<ModifierWord, 13> kModifierWords{{
    {"alt", Modifiers::ALT},
    {"lalt", Modifiers::LALT},
    {"ralt", Modifiers::RALT},
    {"shift", Modifiers::SHIFT},
    {"lshift", Modifiers::LSHIFT},
    {"rshift", Modifiers::RSHIFT},
    {"cmd", Modifiers::CMD},
    {"lcmd", Modifiers::LCMD},
    {"rcmd", Modifiers::RCMD},
    {"ctrl", Modifiers::CTRL},
    {"lctrl", Modifiers::LCTRL},
    {"rctrl", Modifiers::RCTRL},
    {"fn", Modifiers::FN},
}};

// A suffix counts only when the white space at its start fills it whole, so a wide space is
// removed as one character and never cut in the middle.
std::size_t trailing_space(std::string_view s) {
  // White space is at most three bytes long in UTF-8.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (util::leading_white_space(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (const std::size_t n = util::leading_white_space(s)) s.remove_prefix(n);
  while (const std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

// The result is never empty: a text without the separator gives one piece and an empty text one
// empty piece, so callers take back() unchecked. "cmd-" gives "cmd" and "". The pieces are views
// into the caller's text and must not outlive it.
std::vector<std::string_view> split_trimmed(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(trim(text.substr(0, at)));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

template <std::size_t N>
std::optional<std::uint8_t> table_code(const std::array<KeyCodeName, N>& table, std::string_view name) {
  for (const KeyCodeName& entry : table)
    if (entry.name == name) return entry.code;
  return std::nullopt;
}

}  // namespace

Result<Modifiers> parse_modifiers(std::string_view text) {
  Modifiers mask;
  for (const std::string_view piece : split_trimmed(text, '+')) {
    const auto* found = std::find_if(kModifierWords.begin(), kModifierWords.end(),
                                     [&](const ModifierWord& m) { return m.word == piece; });
    if (found == kModifierWords.end())
      return fail(Error::invalid_config(
          fmt::format("{}: Invalid modifier: {}", "drovik::config::parse_modifiers", piece)));
    // Joined by OR, so a repeated word changes nothing and "lalt + ralt" gives the same mask as
    // "alt".
    mask |= found->mask;
  }
  return mask;
}

std::string format_modifiers(Modifiers mask) {
  std::string text;
  for (const ModifierWord& m : kModifierWords) {
    if (!mask.contains(m.mask)) continue;
    if (!text.empty()) text += " + ";
    text += m.word;
    // Bits already printed are cleared so that the sides do not follow their group: 0x013 prints
    // "alt", which leaves 0x010, and that prints "lcmd".
    mask = Modifiers(static_cast<std::uint16_t>(mask.bits() & ~m.mask.bits()));
  }
  return text;
}

std::optional<std::uint8_t> keycode_for_key_name(std::string_view name, const KeyMap& keymap) {
  // A key that types nothing must not be bindable by a chord that names no key.
  if (name.empty()) return std::nullopt;
  for (const auto& [text, code] : keymap)
    if (text == name) return code;
  // Names the layout map lacks end up here, which is every name when the layout could not be read
  // and the map is empty.
  if (auto code = table_code(virtual_keycode::VIRTUAL_KEYCODE, name)) return code;
  return table_code(literal_keycode::LITERAL_KEYCODE, name);
}

Result<std::pair<std::uint8_t, Modifiers>> resolve_keybinding_str(std::string_view chord,
                                                                  const KeyMap& keymap) {
  const std::vector<std::string_view> pieces = split_trimmed(chord, '-');
  const std::string_view key = pieces.back();
  Modifiers mask;
  if (pieces.size() >= 2) {
    // Only the piece just before the key is parsed. "cmd - -" splits into "cmd", "" and "", so it
    // fails on the empty modifier word and not on its dashes.
    auto parsed = parse_modifiers(pieces[pieces.size() - 2]);
    if (!parsed) return fail(std::move(parsed.error()));
    if (pieces.size() >= 3)
      return fail(Error::invalid_config(
          fmt::format("Too many dashes in keybinding: {}", util::quote_debug(chord))));
    mask = *parsed;
  }
  const auto code = keycode_for_key_name(key, keymap);
  if (!code)
    return fail(Error::invalid_config(
        fmt::format("Unknown key '{}' in keybinding: {}", key, util::quote_debug(chord))));
  return std::pair{*code, mask};
}

KeyMap generate_virtual_keymap() {
  namespace carbon = macos::carbon;
  namespace cf = macos::cf;
  // Declared outside the block because bytes points into this data until the loop below is done.
  cf::Data layout;
  {
    carbon::InputSource source = carbon::copy_current_ascii_capable_keyboard_layout_input_source();
    if (source) layout = carbon::get_input_source_property(source, carbon::InputSourceProperty::UnicodeKeyLayoutData);
  }
  const std::uint8_t* bytes = cf::data_get_byte_ptr(layout);
  if (bytes == nullptr) {
    DROVIK_ERROR(kKeysLog, "{}: problem fetching current virtual keyboard layout.",
                 "drovik::config::generate_virtual_keymap");
    return {};
  }
  KeyMap keymap;
  const std::uint8_t keyboard_type = carbon::get_kbd_type();
  // Shared by all the calls below; the no-dead-keys option keeps an accent key from leaving a
  // state here that would change the text of the next key.
  std::uint32_t dead_key_state = 0;
  std::array<cf::UniChar, 256> buffer{};
  for (const KeyCodeName& key : virtual_keycode::VIRTUAL_KEYCODE) {
    std::size_t length = 0;
    const macos::OSStatus status =
        carbon::key_translate(bytes, key.code, carbon::key_action_down, 0, keyboard_type,
                              carbon::key_translate_no_dead_keys_mask, dead_key_state, buffer, length);
    if (status != macos::no_err || length == 0) continue;
    // Only the first length units belong to this key, as the buffer is reused. Two keys that type
    // the same text are both kept, and lookup takes the earlier one.
    keymap.emplace_back(cf::string_create_with_characters(std::span(buffer.data(), length)), key.code);
  }
  return keymap;
}

// A later change of layout is not seen here, and an empty map from a failed first read is kept
// too.
const KeyMap& process_keymap() {
  static const KeyMap keymap = generate_virtual_keymap();
  return keymap;
}

void debug_fmt(util::DebugWriter& w, const Keybinding& binding) {
  w.debug_struct("Keybinding")
      .field("key", binding.key)
      .field("code", binding.code)
      .field("modifiers", binding.modifiers)
      .field("command", binding.command)
      .finish();
}

// Dashes are counted before the modifiers are parsed, the reverse of resolve_keybinding_str. An
// empty key name is accepted at this stage and gets no code when keycode_for_key_name looks it up.
Result<Keybinding> read_keybinding(std::string_view chord) {
  const std::vector<std::string_view> pieces = split_trimmed(chord, '-');
  if (pieces.size() >= 3)
    return fail(Error::generic(fmt::format("Too many dashes: {}", util::quote_debug(chord))));
  Keybinding binding;
  binding.key = std::string(pieces.back());
  if (pieces.size() == 2) {
    auto parsed = parse_modifiers(pieces.front());
    if (!parsed) return fail(Error::generic(parsed.error().display()));
    binding.modifiers = *parsed;
  }
  return binding;
}

// The result points into the caller's chords, so it lasts only as long as they stay in place; null
// means no chord matched.
const Keybinding* find_keybinding(std::span<const Keybinding> chords, std::uint8_t key_code, Modifiers held) {
  for (const Keybinding& chord : chords)
    if (chord.matches(key_code, held)) return &chord;
  return nullptr;
}

// An absent value and an empty text differ: the first gives none, the second fails as an invalid
// modifier.
Result<std::optional<Modifiers>> deserialize_modifier(std::optional<std::string_view> text) {
  if (!text) return std::optional<Modifiers>();
  auto parsed = parse_modifiers(*text);
  if (!parsed) return fail(Error::generic(parsed.error().display()));
  return std::optional<Modifiers>(*parsed);
}

}  // namespace drovik::config
