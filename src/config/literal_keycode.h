#pragma once
// Keys whose meaning does not depend on the keyboard layout, with their macOS virtual key codes.
// The last place a chord's key name is looked up.

#include <array>

#include "config/virtual_keycode.h"

namespace drovik::config::literal_keycode {

inline constexpr std::array<KeyCodeName, 49> LITERAL_KEYCODE{{
    {"return", 0x24},
    {"tab", 0x30},
    {"space", 0x31},
    {"delete", 0x33},
    {"escape", 0x35},
    {"command", 0x37},
    {"shift", 0x38},
    {"capslock", 0x39},
    {"option", 0x3A},
    {"control", 0x3B},
    {"rightcommand", 0x36},
    {"rightshift", 0x3C},
    {"rightoption", 0x3D},
    {"rightcontrol", 0x3E},
    {"function", 0x3F},
    {"f17", 0x40},
    {"volumeup", 0x48},
    {"volumedown", 0x49},
    {"mute", 0x4A},
    {"f18", 0x4F},
    {"f19", 0x50},
    {"f20", 0x5A},
    {"f5", 0x60},
    {"f6", 0x61},
    {"f7", 0x62},
    {"f3", 0x63},
    {"f8", 0x64},
    {"f9", 0x65},
    {"f11", 0x67},
    {"f13", 0x69},
    {"f16", 0x6A},
    {"f14", 0x6B},
    {"f10", 0x6D},
    {"contextualmenu", 0x6E},
    {"f12", 0x6F},
    {"f15", 0x71},
    {"help", 0x72},
    {"home", 0x73},
    {"pageup", 0x74},
    {"forwarddelete", 0x75},
    {"f4", 0x76},
    {"end", 0x77},
    {"f2", 0x78},
    {"pagedown", 0x79},
    {"f1", 0x7A},
    {"leftarrow", 0x7B},
    {"rightarrow", 0x7C},
    {"downarrow", 0x7D},
    {"uparrow", 0x7E},
}};

}  // namespace drovik::config::literal_keycode
