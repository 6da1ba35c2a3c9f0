#pragma once
// Keyboard layouts of the simulated desktop: the text each virtual key types, by modifier level.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "macos/corefoundation.h"
#include "macos/status.h"

namespace drovik::macos::sim {

// What one key types, in UTF-8, at each modifier level. An empty text types nothing.
struct KeyTexts {
  std::string plain;
  std::string shift;
  std::string option;
  std::string shift_option;
};

class KeyboardLayout {
 public:
  // The US (ANSI) layout: letters, digits, punctuation and keypad keys.
  static KeyboardLayout us_ansi();
  // The French (AZERTY) layout: its digit row types "&é\"'(§è!çà" without Shift.
  static KeyboardLayout french();

  explicit KeyboardLayout(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  // Sets (or replaces) what a key types.
  KeyboardLayout& set_key(std::uint16_t code, KeyTexts texts);
  // Nothing for a key the layout does not define.
  const KeyTexts* key(std::uint16_t code) const;

  // The layout's key table as the bytes of its UnicodeKeyLayoutData.
  std::vector<std::uint8_t> to_layout_data() const;

 private:
  std::string name_;
  std::map<std::uint16_t, KeyTexts> keys_;
};

// What a key types according to layout data made by to_layout_data. `level` is 0 for no
// modifier, 1 Shift, 2 Option, 3 Shift and Option. Nothing when the bytes are not layout data;
// an empty text when the key is not defined.
std::optional<std::u16string> layout_data_key_text(const std::uint8_t* data, std::uint16_t code,
                                                   unsigned level);

}  // namespace drovik::macos::sim
