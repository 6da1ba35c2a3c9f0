/*
 * Checks how a key code becomes text through the Carbon calls, on a simulated desktop whose layout
 * and faults each test sets. The path runs from input source to layout data to a byte pointer,
 * which key_translate reads to fill a buffer of UTF-16 units; those are then converted to a UTF-8
 * string. translate() runs the whole path, while the tests of bad arguments and of a layout switch
 * take the steps by hand. The last test covers the string conversions on their own, with malformed
 * input.
 */
#include "macos/carbon.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "macos/sim/desktop.h"

namespace drovik::macos::carbon_test {
namespace {

using carbon::InputSourceProperty;

// Translates one key the way the key-name table is built: key down, dead keys off.
OSStatus translate(std::uint16_t code, std::uint32_t modifiers, std::string& text) {
  carbon::InputSource source = carbon::copy_current_ascii_capable_keyboard_layout_input_source();
  cf::Data data = carbon::get_input_source_property(source, InputSourceProperty::UnicodeKeyLayoutData);
  // Dropped before the data is read, so the data has to stay valid without its source.
  source.reset();
  std::uint32_t dead_keys = 0;
  // Counted in UTF-16 units, not characters: one emoji fills two of the eight.
  std::array<cf::UniChar, 8> buffer{};
  std::size_t length = 0;
  const OSStatus status = carbon::key_translate(
      cf::data_get_byte_ptr(data), code, carbon::key_action_down, modifiers, carbon::get_kbd_type(),
      carbon::key_translate_no_dead_keys_mask, dead_keys, buffer, length);
  // Converts just the units that were written, so a key that types nothing gives an empty string.
  // This also runs after a failure, so the status must be checked before the text is used.
  text = cf::string_create_with_characters(std::span(buffer.data(), length));
  return status;
}

TEST(KeyTranslate, TypesTheTextOfTheCurrentLayout) {
  struct Case {
    bool french;
    std::uint16_t code;
    std::uint32_t modifiers;
    std::string text;
  };
  // The French rows use the same key codes as the US ones where they can: 0x00 is "a" on one and
  // "q" on the other, and 0x12 is "1" against "&". Command with Control leaves the plain letter.
  const Case cases[] = {
      {false, 0x00, 0, "a"},
      {false, 0x00, carbon::modifier_shift, "A"},
      {false, 0x00, carbon::modifier_option, "å"},
      {false, 0x00, carbon::modifier_cmd | carbon::modifier_control, "a"},
      {false, 0x12, 0, "1"},
      {false, 0x1B, 0, "-"},
      {false, 0x24, 0, "\r"},
      {false, 0x52, 0, "0"},
      {false, 0x7A, 0, ""},  // F1 types nothing
      {true, 0x12, 0, "&"},
      {true, 0x13, 0, "é"},
      {true, 0x13, carbon::modifier_shift, "2"},
      {true, 0x00, 0, "q"},
      {true, 0x0C, 0, "a"},
      {true, 0x10, 0, "y"},
  };
  for (const Case& c : cases) {
    // A new desktop for each case, so a French layout does not carry over into the next row.
    sim::DesktopScope scope;
    if (c.french) scope->set_keyboard_layout(sim::KeyboardLayout::french());
    std::string text;
    EXPECT_EQ(translate(c.code, c.modifiers, text), no_err) << c.code;
    EXPECT_EQ(text, c.text) << "code " << c.code << " modifiers " << c.modifiers << " french " << c.french;
  }
}

TEST(KeyTranslate, ALayoutAddedByATestIsUsed) {
  sim::DesktopScope scope;
  sim::KeyboardLayout layout("Test");
  // The first string of a key is its text without modifiers. The emoji lies outside the basic
  // plane, so it checks that a surrogate pair comes through whole.
  layout.set_key(0x10, {"z", "Z", "", ""}).set_key(0x01, {"\U0001F600", "", "", ""});
  scope->set_keyboard_layout(layout);
  std::string text;
  ASSERT_EQ(translate(0x10, 0, text), no_err);
  EXPECT_EQ(text, "z");
  ASSERT_EQ(translate(0x01, 0, text), no_err);
  EXPECT_EQ(text, "\U0001F600");
  // A key the layout does not define is a success with empty text, not an error.
  ASSERT_EQ(translate(0x00, 0, text), no_err);
  EXPECT_EQ(text, "");
}

TEST(KeyTranslate, ReportsBadArgumentsAndSmallBuffers) {
  sim::DesktopScope scope;
  // The byte pointer taken below belongs to this data, so `data` has to stay in scope for as long
  // as `bytes` is used. The source is a temporary and is gone after this statement.
  cf::Data data = carbon::get_input_source_property(
      carbon::copy_current_ascii_capable_keyboard_layout_input_source(), InputSourceProperty::UnicodeKeyLayoutData);
  const std::uint8_t* bytes = cf::data_get_byte_ptr(data);
  ASSERT_NE(bytes, nullptr);
  std::uint32_t dead_keys = 0;
  std::array<cf::UniChar, 4> buffer{};
  // Starts at a value no call here would write, so a 0 afterwards proves that the call reset it.
  std::size_t length = 99;
  const std::uint8_t junk[16] = {};

  EXPECT_EQ(carbon::key_translate(nullptr, 0, carbon::key_action_down, 0, 0, 0, dead_keys, buffer, length), param_err);
  EXPECT_EQ(length, 0u);
  // A pointer that is not null but does not lead to a layout is refused too.
  EXPECT_EQ(carbon::key_translate(junk, 0, carbon::key_action_down, 0, 0, 0, dead_keys, buffer, length), param_err);
  // The layout is valid this time, so the refusal is due to the action, 4.
  EXPECT_EQ(carbon::key_translate(bytes, 0, 4, 0, 0, 0, dead_keys, buffer, length), param_err);
  // Key 0 types "a", which needs one unit, and the buffer has room for none.
  EXPECT_EQ(carbon::key_translate(bytes, 0, carbon::key_action_down, 0, 0, 0, dead_keys, std::span(buffer.data(), 0),
                                  length),
            carbon::output_buffer_too_small);
  EXPECT_EQ(length, 0u);
}

TEST(KeyboardInputSource, IsNullWithoutALayoutOrWhenFaulted) {
  sim::DesktopScope scope;
  scope->set_keyboard_layout(std::nullopt);
  // With no layout, null passes down the chain: null source, null data, null pointer. The test
  // above shows that key_translate then answers param_err.
  EXPECT_FALSE(carbon::copy_current_ascii_capable_keyboard_layout_input_source());
  EXPECT_FALSE(carbon::get_input_source_property({}, InputSourceProperty::UnicodeKeyLayoutData));
  EXPECT_EQ(cf::data_get_byte_ptr({}), nullptr);

  scope->set_keyboard_layout(sim::KeyboardLayout::us_ansi());
  // once() makes the first copy fail and lets the second, just below, succeed.
  scope->inject_fault(sim::Call::CopyCurrentAsciiCapableKeyboardLayoutInputSource, sim::Fault::null().once());
  EXPECT_FALSE(carbon::copy_current_ascii_capable_keyboard_layout_input_source());
  carbon::InputSource source = carbon::copy_current_ascii_capable_keyboard_layout_input_source();
  ASSERT_TRUE(source);
  // This one has no once(), so it holds until clear_faults().
  scope->inject_fault(sim::Call::GetInputSourceProperty, sim::Fault::null());
  EXPECT_FALSE(carbon::get_input_source_property(source, InputSourceProperty::UnicodeKeyLayoutData));
  scope->clear_faults();
  EXPECT_TRUE(carbon::get_input_source_property(source, InputSourceProperty::UnicodeKeyLayoutData));

  // about() ties the fault to one key code: 0x12 fails with the given status while 0x13 still
  // translates.
  scope->inject_fault(sim::Call::KeyTranslate, sim::Fault::error(-25340).about(0x12));
  std::string text;
  EXPECT_EQ(translate(0x12, 0, text), -25340);
  EXPECT_EQ(translate(0x13, 0, text), no_err);
}

TEST(KeyboardInputSource, KeepsItsLayoutWhenTheUserSwitches) {
  sim::DesktopScope scope;
  carbon::InputSource us = carbon::copy_current_ascii_capable_keyboard_layout_input_source();
  scope->set_keyboard_layout(sim::KeyboardLayout::french());
  // The data is read after the switch but through the older source, so key 0x12 must give the US
  // "1" and not the French "&".
  cf::Data data = carbon::get_input_source_property(us, InputSourceProperty::UnicodeKeyLayoutData);
  std::uint32_t dead_keys = 0;
  std::array<cf::UniChar, 4> buffer{};
  std::size_t length = 0;
  ASSERT_EQ(carbon::key_translate(cf::data_get_byte_ptr(data), 0x12, carbon::key_action_down, 0, 0, 0, dead_keys,
                                  buffer, length),
            no_err);
  EXPECT_EQ(cf::string_create_with_characters(std::span(buffer.data(), length)), "1");
}

TEST(CoreFoundationStrings, ConvertBetweenUtf8AndUtf16) {
  // Built from single units because a string literal may not hold a lone surrogate. It becomes one
  // U+FFFD and its neighbours are kept.
  const std::u16string lone_surrogate = {u'a', 0xD800, u'b'};
  EXPECT_EQ(cf::string_create_with_characters(lone_surrogate), "a\uFFFDb");
  EXPECT_EQ(cf::string_get_characters("é\U0001F600"), u"é\U0001F600");
  // The literal is split so that the "b" is not read as part of the hex escape. The cut-off
  // sequence at the end gives one replacement for each of its two bytes.
  EXPECT_EQ(cf::string_get_characters("a\xff" "b\xe2\x82"), u"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(cf::string_get_characters("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong
}

}  // namespace
}  // namespace drovik::macos::carbon_test
