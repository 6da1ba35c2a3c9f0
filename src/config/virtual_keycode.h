#pragma once
// Keys whose character depends on the keyboard layout, named after the US (ANSI) layout, with
// their macOS virtual key codes. A chord's key name falls back to this table when the layout key
// map does not know it.

#include <array>
#include <cstdint>
#include <string_view>

namespace drovik::config {

// One entry of a fixed key table: a key name and its macOS virtual key code.
struct KeyCodeName {
  std::string_view name;
  std::uint8_t code;
};

}  // namespace drovik::config

namespace drovik::config::virtual_keycode {

inline constexpr std::array<KeyCodeName, 66> VIRTUAL_KEYCODE{{
    {"a", 0x00},
    {"s", 0x01},
    {"d", 0x02},
    {"f", 0x03},
    {"h", 0x04},
    {"g", 0x05},
    {"z", 0x06},
    {"x", 0x07},
    {"c", 0x08},
    {"v", 0x09},
    {"section", 0x0A},
    {"b", 0x0B},
    {"q", 0x0C},
    {"w", 0x0D},
    {"e", 0x0E},
    {"r", 0x0F},
    {"y", 0x10},
    {"t", 0x11},
    {"1", 0x12},
    {"2", 0x13},
    {"3", 0x14},
    {"4", 0x15},
    {"6", 0x16},
    {"5", 0x17},
    {"equal", 0x18},
    {"9", 0x19},
    {"7", 0x1A},
    {"minus", 0x1B},
    {"8", 0x1C},
    {"0", 0x1D},
    {"rightbracket", 0x1E},
    {"o", 0x1F},
    {"u", 0x20},
    {"leftbracket", 0x21},
    {"i", 0x22},
    {"p", 0x23},
    {"l", 0x25},
    {"j", 0x26},
    {"quote", 0x27},
    {"k", 0x28},
    {"semicolon", 0x29},
    {"backslash", 0x2A},
    {"comma", 0x2B},
    {"slash", 0x2C},
    {"n", 0x2D},
    {"m", 0x2E},
    {"period", 0x2F},
    {"grave", 0x32},
    {"keypaddecimal", 0x41},
    {"keypadmultiply", 0x43},
    {"keypadplus", 0x45},
    {"keypadclear", 0x47},
    {"keypaddivide", 0x4B},
    {"keypadenter", 0x4C},
    {"keypadminus", 0x4E},
    {"keypadequals", 0x51},
    {"keypad0", 0x52},
    {"keypad1", 0x53},
    {"keypad2", 0x54},
    {"keypad3", 0x55},
    {"keypad4", 0x56},
    {"keypad5", 0x57},
    {"keypad6", 0x58},
    {"keypad7", 0x59},
    {"keypad8", 0x5B},
    {"keypad9", 0x5C},
}};

}  // namespace drovik::config::virtual_keycode
