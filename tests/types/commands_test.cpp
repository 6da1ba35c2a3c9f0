/*
 * Checks the MessagePack form of commands and their arguments in both directions, together with
 * their debug and JSON text. Worked examples go from value to bytes, back to a value and on to
 * text. The reader tables start from bytes instead and pair them with the debug text or the error
 * message, because the reader takes more forms than the writer produces. Byte strings are given in
 * a notation that mixes hex pairs with quoted names.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"
#include "types/commands.h"
#include "util/debug.h"

namespace drovik::types::commands::commands_test {
namespace {

using testing::bytes;
using testing::expect_decodes;
using testing::hex;
using testing::ReadCase;

// Encodes to hex text, so that a mismatch shows readable bytes. T is deduced without conversions,
// so the argument's own type decides which writer runs; wrapping a value as
// Direction(Direction::East) fixes it to Direction.
template <class T>
std::string written(const T& value) {
  return hex(msgpack::encode(value).take());
}

struct Example {
  Command command;
  // Quoted text stands for its bytes alone, and the length prefix is written by hand: `a4 'quit'`
  // is a4 71 75 69 74. A short string's prefix is a0 plus its length, so renaming a variant means
  // changing both.
  const char* notation;
  // Serves both as the expected debug text and as the label of a failing example.
  const char* text;
};

// A variant without payload is written as its bare name, and one with a payload as a one-entry map
// from name to payload. Two fields become an array: VirtualMoveNumber{2, Follow} gives 81, its
// name, then 92 02 a6 'follow'.
TEST(CommandForms, WorkedExamplesWriteTheseBytesReadBackAndPrint) {
  // Integers take the shortest width that holds them: 3 is one byte, 300 is cd 01 2c, 4294967295
  // is ce and four bytes. Widths are written as eight-byte floats even when whole, so 1.0 is cb 3f
  // f0 followed by six zero bytes.
  const Example examples[] = {
      {Command::Quit{}, "a4 'quit'", "Quit"},
      {Command::Window{Operation::Focus{Direction::East}}, "81 a6 'window' 81 a5 'focus' a4 'east'",
       "Window(Focus(East))"},
      {Command::Window{Operation::SetWidth{0.5}}, "81 a6 'window' 81 a9 'set_width' cb 3f e0 00 00 00 00 00 00",
       "Window(SetWidth(0.5))"},
      {Command::Window{Operation::SetWidth{1.0}}, "81 a6 'window' 81 a9 'set_width' cb 3f f0 00 00 00 00 00 00",
       "Window(SetWidth(1.0))"},
      {Command::Window{Operation::VirtualMoveNumber{2, MoveFocus::Follow}},
       "81 a6 'window' 81 b3 'virtual_move_number' 92 02 a6 'follow'", "Window(VirtualMoveNumber(2, Follow))"},
      {Command::Lua{3}, "81 a3 'lua' 03", "Lua(3)"},
      {Command::MenuBar{true}, "81 a8 'menu_bar' c3", "MenuBar(true)"},
      {Command::MenuBar{false}, "81 a8 'menu_bar' c2", "MenuBar(false)"},
      {Command::Layout{}, "81 a6 'layout' 90", "Layout([])"},
      {Command::Window{Operation::Focus{Direction::nth(2)}}, "81 a6 'window' 81 a5 'focus' 81 a3 'nth' 02",
       "Window(Focus(Nth(2)))"},
      {Command::Window{Operation::Swap{Direction::nth(300)}}, "81 a6 'window' 81 a4 'swap' 81 a3 'nth' cd 01 2c",
       "Window(Swap(Nth(300)))"},
      {Command::Mouse{MouseMove::ToNextDisplay}, "81 a5 'mouse' af 'to_next_display'", "Mouse(ToNextDisplay)"},
      {Command::Window{Operation::VirtualMove{Direction::nth(0), MoveFocus::Stay}},
       "81 a6 'window' 81 ac 'virtual_move' 92 81 a3 'nth' 00 a4 'stay'", "Window(VirtualMove(Nth(0), Stay))"},
      {Command::Window{Operation::Resize{ResizeDirection::Grow}}, "81 a6 'window' 81 a6 'resize' a4 'grow'",
       "Window(Resize(Grow))"},
      {Command::Window{Operation::ResizeVertical{ResizeDirection::Shrink}},
       "81 a6 'window' 81 af 'resize_vertical' a6 'shrink'", "Window(ResizeVertical(Shrink))"},
      {Command::Window{Operation::ToNextDisplay{MoveFocus::Stay}}, "81 a6 'window' 81 af 'to_next_display' a4 'stay'",
       "Window(ToNextDisplay(Stay))"},
      {Command::Window{Operation::Stack{false}}, "81 a6 'window' 81 a5 'stack' c2", "Window(Stack(false))"},
      {Command::Window{Operation::VirtualNumber{4294967295}}, "81 a6 'window' 81 ae 'virtual_number' ce ff ff ff ff",
       "Window(VirtualNumber(4294967295))"},
      {Command::Window{Operation::ToggleFloatingLayer{}}, "81 a6 'window' b5 'toggle_floating_layer'",
       "Window(ToggleFloatingLayer)"},
      {Command::PrintState{}, "ab 'print_state'", "PrintState"},
  };
  for (const auto& e : examples) {
    const auto expected = bytes(e.notation);
    EXPECT_EQ(written(e.command), hex(expected)) << e.text;
    // Decodes the expected bytes rather than those just written, so the reader is tested on its
    // own even if the writer got this example wrong.
    auto back = msgpack::decode<Command>(expected);
    // This has to be an ASSERT, since the next line dereferences the result. A failure here ends
    // the test, and later examples are not run.
    ASSERT_TRUE(back) << e.text << ": " << back.error().text();
    EXPECT_EQ(*back, e.command) << e.text;
    EXPECT_EQ(fmt::format("{}", util::debug(e.command)), e.text);
  }
}

// The bytes are spelled out in plain hex, so these checks do not depend on the quoted notation
// that bytes() reads. For instance, 65 61 73 74 is `east`.
TEST(CommandForms, ArgumentsWriteTheseBytes) {
  EXPECT_EQ(written(Direction(Direction::East)), "a4 65 61 73 74");
  EXPECT_EQ(written(Direction::nth(2)), "81 a3 6e 74 68 02");
  // 300 is 0x012c, or 1 * 256 + 44. It does not fit in one byte, so cd announces two, high byte
  // first.
  EXPECT_EQ(written(Direction::nth(300)), "81 a3 6e 74 68 cd 01 2c");
  EXPECT_EQ(written(ResizeDirection(ResizeDirection::Grow)), "a4 67 72 6f 77");
  EXPECT_EQ(written(ResizeDirection(ResizeDirection::Shrink)), "a6 73 68 72 69 6e 6b");
  EXPECT_EQ(written(MoveFocus::Follow), "a6 66 6f 6c 6c 6f 77");
  EXPECT_EQ(written(MoveFocus::Stay), "a4 73 74 61 79");
  EXPECT_EQ(written(MouseMove::ToNextDisplay), "af 74 6f 5f 6e 65 78 74 5f 64 69 73 70 6c 61 79");
}

// A variant may be given by name as a string, by name as binary (c4 04), or by index, and one
// without payload may also be the key of a one-entry map whose value is nil. The index must use an
// unsigned encoding: cc 02 is Quit, while d0 02 carries the same number as a signed byte and is
// refused.
TEST(CommandReader, AcceptsTheLenientFormsAndRefusesTheRest) {
  // Too few fields give `invalid length`, too many give a mismatch naming the expected 2, the same
  // whether the third element is valid or the reserved byte c1. A payload number may use a signed
  // encoding if its value fits: d1 00 05 is Lua(5), ff is -1 and fails. A width also takes an
  // integer or a four-byte float. The last layout row claims 4294967295 elements and supplies
  // none, so it must end with the data running out.
  const ReadCase cases[] = {
      {"a4 'quit'", "Quit"},
      {"c4 04 'quit'", "Quit"},
      {"81 a4 'quit' c0", "Quit"},
      {"81 a4 'quit' c3", "invalid type: boolean `true`, expected unit"},
      {"02", "Quit"},
      {"cc 02", "Quit"},
      {"d0 02", "invalid type: integer `2`, expected variant identifier"},
      {"00", "invalid type: unit variant, expected newtype variant"},
      {"81 00 a6 'center'", "Window(Center)"},
      {"08", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {"a6 'Window'",
       "unknown variant `Window`, expected one of `window`, `mouse`, `quit`, `restart`, `print_state`, `lua`, "
       "`layout`, `menu_bar`"},
      {"ab 'print-state'", "unknown variant `print-state`, expected one of `window`, `mouse`, `quit`, `restart`, "
                           "`print_state`, `lua`, `layout`, `menu_bar`"},
      {"80", "array or map length mismatch: 0"},
      {"82 a4 'quit' c0 a7 'restart' c0", "array or map length mismatch: 2"},
      {"91 a4 'quit'", "invalid type: sequence, expected variant identifier"},
      {"81 a6 'window' a5 'focus'", "invalid type: unit variant, expected newtype variant"},
      {"81 a6 'window' a6 'center'", "Window(Center)"},
      {"81 a6 'window' 81 19 c0", "invalid value: integer `25`, expected variant index 0 <= i < 25"},
      {"81 a6 'window' 81 ac 'virtual_move' 91 a4 'east'",
       "invalid length 1, expected tuple variant Operation::VirtualMove with 2 elements"},
      {"81 a6 'window' 81 b3 'virtual_move_number' 90",
       "invalid length 0, expected tuple variant Operation::VirtualMoveNumber with 2 elements"},
      {"81 a6 'window' 81 ac 'virtual_move' 93 a4 'east' a4 'stay' a4 'stay'", "array or map length mismatch: 2"},
      {"81 a6 'window' 81 ac 'virtual_move' 93 a4 'east' a4 'stay' c1", "array or map length mismatch: 2"},
      {"81 a6 'window' 81 ac 'virtual_move' 92 a4 'east' a4 'stay'", "Window(VirtualMove(East, Stay))"},
      {"81 a6 'window' 81 ac 'virtual_move' 81 a4 'east' a4 'stay'",
       "invalid type: map, expected tuple variant Operation::VirtualMove with 2 elements"},
      {"81 a6 'window' 81 a9 'set_width' 01", "Window(SetWidth(1.0))"},
      {"81 a6 'window' 81 a9 'set_width' cb bf e0 00 00 00 00 00 00", "Window(SetWidth(-0.5))"},
      {"81 a6 'window' 81 a9 'set_width' ca 3f 00 00 00", "Window(SetWidth(0.5))"},
      {"81 a3 'lua' ff", "invalid value: integer `-1`, expected u32"},
      {"81 a3 'lua' cf 00 00 00 01 00 00 00 00", "invalid value: integer `4294967296`, expected u32"},
      {"81 a3 'lua' cb 3f f8 00 00 00 00 00 00", "invalid type: floating point `1.5`, expected u32"},
      {"81 a3 'lua' ce ff ff ff ff", "Lua(4294967295)"},
      {"81 a3 'lua' d1 00 05", "Lua(5)"},
      {"81 a8 'menu_bar' 01", "invalid type: integer `1`, expected a boolean"},
      {"81 a8 'menu_bar' c3", "MenuBar(true)"},
      {"81 a6 'window' 81 ae 'virtual_number' 00", "Window(VirtualNumber(0))"},
      {"81 a6 'layout' a0", "invalid type: string \"\", expected a sequence"},
      {"81 a6 'layout' 92 81 a5 'focus' 05 81 a7 'unstack' cd 01 2c",
       "Layout([Focus(5), Unstack(300)])"},
      {"81 a6 'layout' dd ff ff ff ff", "unexpected end of data"},
      {"81 a5 'mouse' 01", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"81 a5 'mouse' 00", "Mouse(ToNextDisplay)"},
  };
  expect_decodes<Command>(cases);
}

// Indices follow the order of the names in the error text, 0 for `north` to 6 for `nth`.
// Reordering the variants would change the meaning of stored indices: 03 reads as East, and 81 06
// 04 as Nth(4).
TEST(DirectionReader, ReadsTheMirrorForm) {
  // The position may use any integer encoding that yields an unsigned 64-bit value, so d0 02 is
  // accepted here although it is no valid index. A float is refused even when whole, as with 2.0.
  // In the last row d4 opens a one-byte extension value, which the message calls a newtype struct.
  const ReadCase cases[] = {
      {"a4 'east'", "East"},
      {"c4 04 'east'", "East"},
      {"03", "East"},
      {"81 a4 'east' c0", "East"},
      {"81 03 c0", "East"},
      {"81 a4 'east' c3", "invalid type: boolean `true`, expected unit"},
      {"81 a3 'nth' 00", "Nth(0)"},
      {"81 06 04", "Nth(4)"},
      {"81 a3 'nth' d0 02", "Nth(2)"},
      {"81 a3 'nth' cf ff ff ff ff ff ff ff ff", "Nth(18446744073709551615)"},
      {"a3 'nth'", "invalid type: unit variant, expected newtype variant"},
      {"06", "invalid type: unit variant, expected newtype variant"},
      {"81 a3 'nth' c0", "invalid type: unit value, expected u64"},
      {"81 a3 'nth' ff", "invalid value: integer `-1`, expected u64"},
      {"81 a3 'nth' cb 40 00 00 00 00 00 00 00", "invalid type: floating point `2.0`, expected u64"},
      {"07", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"a5 'North'",
       "unknown variant `North`, expected one of `north`, `south`, `west`, `east`, `first`, `last`, `nth`"},
      {"a2 'up'", "unknown variant `up`, expected one of `north`, `south`, `west`, `east`, `first`, `last`, `nth`"},
      {"80", "array or map length mismatch: 0"},
      {"82 a4 'east' c0 a4 'west' c0", "array or map length mismatch: 2"},
      {"92 a3 'nth' 02", "invalid type: sequence, expected variant identifier"},
      {"d4 00 00", "invalid type: newtype struct, expected variant identifier"},
  };
  expect_decodes<Direction>(cases);
}

TEST(ArgumentReaders, ReadUnitVariantsByNameBytesOrIndex) {
  // The wording of an unknown name depends on how many names exist: two are joined with `or`, as
  // here, a single one stands alone, and longer lists begin with `one of`.
  const ReadCase resize[] = {
      {"a6 'shrink'", "Shrink"},
      {"01", "Shrink"},
      {"81 a6 'shrink' c0", "Shrink"},
      {"02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"a4 'Grow'", "unknown variant `Grow`, expected `grow` or `shrink`"},
  };
  expect_decodes<ResizeDirection>(resize);
  // 00 and d0 00 both hold zero, but only the unsigned form counts as an index; the signed one is
  // treated as a value of the wrong kind.
  const ReadCase focus[] = {
      {"c4 04 'stay'", "Stay"},
      {"00", "Follow"},
      {"02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      // A whole MoveFocus of the wrong kind is refused by its name; a key of the wrong kind inside
      // a one-entry map is still an identifier.
      {"c3", "invalid type: boolean `true`, expected enum MoveFocus"},
      {"c0", "invalid type: unit value, expected enum MoveFocus"},
      {"d0 00", "invalid type: integer `0`, expected enum MoveFocus"},
      {"cb 00 00 00 00 00 00 00 00", "invalid type: floating point `0.0`, expected enum MoveFocus"},
      {"91 a4 'stay'", "invalid type: sequence, expected enum MoveFocus"},
      {"81 c3 c0", "invalid type: boolean `true`, expected variant identifier"},
  };
  expect_decodes<MoveFocus>(focus);
  // The same inside an operation's payload.
  const ReadCase in_operation[] = {
      {"81 b3 'virtual_move_number' 92 02 c2", "invalid type: boolean `false`, expected enum MoveFocus"},
      {"81 ac 'virtual_move' 92 a4 'east' c0", "invalid type: unit value, expected enum MoveFocus"},
  };
  // Operation is decoded directly, so these rows begin at its own map, without the outer `window`
  // entry that a Command would have.
  expect_decodes<Operation>(in_operation);
  // The other argument enumerations call a whole value of the wrong kind an identifier.
  const ReadCase others[] = {
      {"c3", "invalid type: boolean `true`, expected variant identifier"},
  };
  // The message names no type, so one row can serve all three enumerations.
  expect_decodes<ResizeDirection>(others);
  expect_decodes<MouseMove>(others);
  expect_decodes<Direction>(others);
  const ReadCase mouse[] = {
      {"00", "ToNextDisplay"},
      {"01", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"a4 'next'", "unknown variant `next`, expected `to_next_display`"},
  };
  expect_decodes<MouseMove>(mouse);
}

// Matching is exact, with no trimming or change of case. `nth` is refused too, because the bare
// name carries no position; such a value is built with Direction::nth instead.
TEST(DirectionParse, TakesExactlyTheSixNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"north", "North"}, {"south", "South"}, {"west", "West"}, {"east", "East"}, {"first", "First"},
      {"last", "Last"},   {"nth", "unhandled direction 'nth'"}, {"East", "unhandled direction 'East'"},
      {"", "unhandled direction ''"}, {" east", "unhandled direction ' east'"},
  };
  for (const auto& [text, expected] : cases) {
    auto d = Direction::parse(text);
    // The conditional yields a std::string, so its contents are compared with the expected text.
    // Two plain character pointers would be compared by address.
    EXPECT_EQ(d ? fmt::format("{}", util::debug(*d)) : d.error().message, expected) << text;
  }
}

// JSON has the same shape as the MessagePack form: a bare name, or an object from name to payload.
// Positions stay zero-based, so the third window appears as 2.
TEST(ArgumentJson, NamesTheValueAndNthByItsZeroBasedPosition) {
  EXPECT_EQ(nlohmann::json(Direction(Direction::West)).dump(), "\"west\"");
  EXPECT_EQ(nlohmann::json(Direction::nth(2)).dump(), "{\"nth\":2}");
  EXPECT_EQ(nlohmann::json(ResizeDirection(ResizeDirection::Shrink)).dump(), "\"shrink\"");
  EXPECT_EQ(nlohmann::json(MoveFocus::Follow).dump(), "\"follow\"");
  // name() gives only the variant's name in the written spelling; the payload, here South, does
  // not appear in it.
  EXPECT_EQ(Operation(Operation::FocusOrVirtual{Direction::South}).name(), "focus_or_virtual");
  EXPECT_EQ(Operation(Operation::CopyRule{}).name(), "copy_rule");
}

// Each nesting level indents by four spaces, each field ends with a comma, including the last one,
// and no newline follows the closing bracket.
TEST(CommandText, MultiLineFormPutsEachValueOnItsOwnLine) {
  const Command c = Command::Window{Operation::VirtualMove{Direction::East, MoveFocus::Stay}};
  EXPECT_EQ(fmt::format("{}", util::debug_pretty(c)),
            "Window(\n    VirtualMove(\n        East,\n        Stay,\n    ),\n)");
}

}  // namespace
}  // namespace drovik::types::commands::commands_test
