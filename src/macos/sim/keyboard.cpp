/*
 * Builds the two built-in layouts from tables, packs a layout into one block of bytes and reads a
 * single key's text back out of such a block. `us_ansi` and `french` fill their maps through
 * `add_keys` and `set_key`. `to_layout_data` writes the map and `layout_data_key_text` walks the
 * same format from the start, so a change to the field order or sizes on one side needs the same
 * change on the other.
 */
#include "macos/sim/keyboard.h"

#include <cstring>
#include <utility>

namespace drovik::macos::sim {

namespace {

// Layout data: "KLD1", u32 total length, u32 key count, then per key a u16 code and, for each of
// the four levels, a u16 unit count and that many UTF-16 units. All numbers little-endian.
constexpr std::uint8_t magic[4] = {'K', 'L', 'D', '1'};
// Four bytes of magic, four of total length at offset 4 and four of key count at offset 8.
constexpr std::size_t header_size = 12;

// Low byte first: 0x1234 is appended as 0x34, 0x12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Overwrites four bytes that must already be in `out`; it does not grow the vector.
void put32_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more would
// otherwise shift into the sign bit of an int.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// There is no column for Shift with Option: `add_keys` leaves that level empty for every key. A
// row without an option text types nothing at that level.
struct Key {
  std::uint16_t code;
  const char* plain;
  const char* shift;
  const char* option = "";
};

// Keys that type the same on both built-in layouts.
constexpr Key common_keys[] = {
    {0x24, "\r", "\r"},     {0x30, "\t", "\t"},     {0x31, " ", " ", "\u00a0"},
    {0x33, "\x08", "\x08"}, {0x35, "\x1b", "\x1b"}, {0x41, ".", "."},
    {0x43, "*", "*"},       {0x45, "+", "+"},       {0x47, "\x1b", "\x1b"},
    {0x4B, "/", "/"},       {0x4C, "\x03", "\x03"}, {0x4E, "-", "-"},
    {0x51, "=", "="},       {0x52, "0", "0"},       {0x53, "1", "1"},
    {0x54, "2", "2"},       {0x55, "3", "3"},       {0x56, "4", "4"},
    {0x57, "5", "5"},       {0x58, "6", "6"},       {0x59, "7", "7"},
    {0x5B, "8", "8"},       {0x5C, "9", "9"},
};

// No code here is also in `common_keys`, so the order of the two `add_keys` calls does not matter.
// A code in both would keep the text added last.
constexpr Key us_keys[] = {
    {0x00, "a", "A", "å"},  {0x01, "s", "S", "ß"},  {0x02, "d", "D", "∂"},  {0x03, "f", "F", "ƒ"},
    {0x04, "h", "H", "˙"},  {0x05, "g", "G", "©"},  {0x06, "z", "Z", "Ω"},  {0x07, "x", "X", "≈"},
    {0x08, "c", "C", "ç"},  {0x09, "v", "V", "√"},  {0x0A, "§", "±", "§"},  {0x0B, "b", "B", "∫"},
    {0x0C, "q", "Q", "œ"},  {0x0D, "w", "W", "∑"},  {0x0E, "e", "E", "´"},  {0x0F, "r", "R", "®"},
    {0x10, "y", "Y", "¥"},  {0x11, "t", "T", "†"},  {0x12, "1", "!", "¡"},  {0x13, "2", "@", "™"},
    {0x14, "3", "#", "£"},  {0x15, "4", "$", "¢"},  {0x16, "6", "^", "§"},  {0x17, "5", "%", "∞"},
    {0x18, "=", "+", "≠"},  {0x19, "9", "(", "ª"},  {0x1A, "7", "&", "¶"},  {0x1B, "-", "_", "–"},
    {0x1C, "8", "*", "•"},  {0x1D, "0", ")", "º"},  {0x1E, "]", "}", "‘"},  {0x1F, "o", "O", "ø"},
    {0x20, "u", "U", "¨"},  {0x21, "[", "{", "“"},  {0x22, "i", "I", "ˆ"},  {0x23, "p", "P", "π"},
    {0x25, "l", "L", "¬"},  {0x26, "j", "J", "∆"},  {0x27, "'", "\"", "æ"}, {0x28, "k", "K", "˚"},
    {0x29, ";", ":", "…"},  {0x2A, "\\", "|", "«"}, {0x2B, ",", "<", "≤"},  {0x2C, "/", "?", "÷"},
    {0x2D, "n", "N", "˜"},  {0x2E, "m", "M", "µ"},  {0x2F, ".", ">", "≥"},  {0x32, "`", "~", "`"},
};

// These rows give no option text, so only some common keys type anything with Option on this
// layout.
constexpr Key french_keys[] = {
    {0x00, "q", "Q"},  {0x01, "s", "S"},  {0x02, "d", "D"},  {0x03, "f", "F"},  {0x04, "h", "H"},
    {0x05, "g", "G"},  {0x06, "w", "W"},  {0x07, "x", "X"},  {0x08, "c", "C"},  {0x09, "v", "V"},
    {0x0A, "@", "#"},  {0x0B, "b", "B"},  {0x0C, "a", "A"},  {0x0D, "z", "Z"},  {0x0E, "e", "E"},
    {0x0F, "r", "R"},  {0x10, "y", "Y"},  {0x11, "t", "T"},  {0x12, "&", "1"},  {0x13, "é", "2"},
    {0x14, "\"", "3"}, {0x15, "'", "4"},  {0x16, "§", "6"},  {0x17, "(", "5"},  {0x18, "-", "_"},
    {0x19, "ç", "9"},  {0x1A, "è", "7"},  {0x1B, ")", "°"},  {0x1C, "!", "8"},  {0x1D, "à", "0"},
    {0x1E, "$", "*"},  {0x1F, "o", "O"},  {0x20, "u", "U"},  {0x21, "^", "¨"},  {0x22, "i", "I"},
    {0x23, "p", "P"},  {0x25, "l", "L"},  {0x26, "j", "J"},  {0x27, "ù", "%"},  {0x28, "k", "K"},
    {0x29, "m", "M"},  {0x2A, "`", "£"},  {0x2B, ";", "."},  {0x2C, "=", "+"},  {0x2D, "n", "N"},
    {0x2E, ",", "?"},  {0x2F, ":", "/"},  {0x32, "<", ">"},
};

template <std::size_t N>
void add_keys(KeyboardLayout& layout, const Key (&keys)[N]) {
  for (const Key& k : keys) layout.set_key(k.code, KeyTexts{k.plain, k.shift, k.option, ""});
}

}  // namespace

KeyboardLayout KeyboardLayout::us_ansi() {
  KeyboardLayout layout("U.S.");
  add_keys(layout, common_keys);
  add_keys(layout, us_keys);
  return layout;
}

KeyboardLayout KeyboardLayout::french() {
  KeyboardLayout layout("French");
  add_keys(layout, common_keys);
  add_keys(layout, french_keys);
  return layout;
}

KeyboardLayout& KeyboardLayout::set_key(std::uint16_t code, KeyTexts texts) {
  keys_[code] = std::move(texts);
  return *this;
}

// The pointer leads into the layout's own map: it lasts as long as the layout, and a later
// `set_key` for that code changes the texts behind it.
const KeyTexts* KeyboardLayout::key(std::uint16_t code) const {
  auto it = keys_.find(code);
  return it == keys_.end() ? nullptr : &it->second;
}

// A layout with one key typing "a" and "A" takes 26 bytes: 12 of header, 2 for the code, 8 for the
// four unit counts and 4 for the two units. The map is ordered, so keys are written by ascending
// code.
std::vector<std::uint8_t> KeyboardLayout::to_layout_data() const {
  std::vector<std::uint8_t> out(magic, magic + 4);
  out.resize(header_size);
  put32_at(out, 8, static_cast<std::uint32_t>(keys_.size()));
  for (const auto& [code, texts] : keys_) {
    put16(out, code);
    // This order is the level number the reader uses: 0 plain, 1 shift, 2 option, 3 both.
    for (const std::string* text : {&texts.plain, &texts.shift, &texts.option, &texts.shift_option}) {
      const std::u16string units = cf::string_get_characters(*text);
      // Counts UTF-16 units, not UTF-8 bytes: "å" is two bytes in the table but one unit here.
      put16(out, static_cast<std::uint16_t>(units.size()));
      for (char16_t u : units) put16(out, static_cast<std::uint16_t>(u));
    }
  }
  // The length is known only now, so it goes into the space the header kept for it.
  put32_at(out, 4, static_cast<std::uint32_t>(out.size()));
  return out;
}

std::optional<std::u16string> layout_data_key_text(const std::uint8_t* data, std::uint16_t code,
                                                   unsigned level) {
  if (data == nullptr || std::memcmp(data, magic, 4) != 0 || level > 3) return std::nullopt;
  const std::size_t total = get32(data + 4);
  const std::uint32_t count = get32(data + 8);
  std::size_t at = header_size;
  // The pointer brings no size, so every read past the header is checked against the total length
  // the header gives.
  auto have = [&](std::size_t n) { return at + n <= total; };
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!have(2)) return std::nullopt;
    const std::uint16_t key_code = get16(data + at);
    at += 2;
    // Texts vary in length, so the walk must step over every level of every earlier key to reach
    // the wanted one.
    for (unsigned l = 0; l < 4; ++l) {
      if (!have(2)) return std::nullopt;
      const std::size_t units = get16(data + at);
      at += 2;
      if (!have(2 * units)) return std::nullopt;
      if (key_code == code && l == level) {
        std::u16string text;
        for (std::size_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(get16(data + at + 2 * i)));
        return text;
      }
      at += 2 * units;
    }
  }
  // The whole table was read and the key is not in it: an empty text, as opposed to the `nullopt`
  // for bytes that cannot be read.
  return std::u16string();
}

}  // namespace drovik::macos::sim
