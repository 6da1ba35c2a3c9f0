/*
 * Feeds lists of command words to parse_command and checks one string per list: the debug form of
 * the command that comes back, or the message of the error. Each test holds a table of rows,
 * expect_parses walks it, and parsed turns either outcome into text, so accepted and refused words
 * can stand side by side. list_form labels a failing row, and the last test checks its own output.
 */
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/argv/argv.h"
#include "util/debug.h"

namespace drovik::types::argv::argv_test {
namespace {

// The type does not record whether a row should succeed or fail; only the text shows it, as with
// `Quit` against `unhandled command '[]'`.
struct Case {
  std::vector<std::string> words;
  const char* expected;  // diagnostic form of the command, or the error message
};

// Folds success and failure into one string. A row therefore also fails when the parser accepts
// words that should be refused, since a command's debug form then meets an error text.
std::string parsed(const std::vector<std::string>& words) {
  auto c = parse_command(words);
  return c ? fmt::format("{}", util::debug(*c)) : c.error().message;
}

void expect_parses(std::span<const Case> cases) {
  // EXPECT_EQ does not stop the loop, so one run reports each wrong row, and the words in list
  // form tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.words), c.expected) << list_form(c.words);
}

// Words are matched with their case. Surplus words are ignored after `quit`, `restart` and `mouse
// nextdisplay` but refused after `showmenu` and `hidemenu`, even when the extra word is empty.
TEST(CommandWords, FirstWordSelectsTheCommand) {
  // No words at all and a single empty word stay distinct in the message: `[]` against `[""]`.
  // Errors below `mouse` and `window` quote only the words after the first, so `window fly away`
  // reports `["fly", "away"]`.
  const Case cases[] = {
      {{}, "unhandled command '[]'"},
      {{""}, "unhandled command '[\"\"]'"},
      {{"quit"}, "Quit"},
      {{"quit", "now", "please"}, "Quit"},
      {{"restart", "x"}, "Restart"},
      {{"printstate"}, "PrintState"},
      {{"showmenu"}, "MenuBar(true)"},
      {{"hidemenu"}, "MenuBar(false)"},
      {{"showmenu", "now"}, "unhandled command '[\"showmenu\", \"now\"]'"},
      {{"hidemenu", ""}, "unhandled command '[\"hidemenu\", \"\"]'"},
      {{"Quit"}, "unhandled command '[\"Quit\"]'"},
      {{"WINDOW", "focus", "east"}, "unhandled command '[\"WINDOW\", \"focus\", \"east\"]'"},
      {{"mouse"}, "invalid mouse command '[]'"},
      {{"mouse", "next"}, "invalid mouse command '[\"next\"]'"},
      {{"mouse", "nextdisplay", "now"}, "Mouse(ToNextDisplay)"},
      {{"window"}, "invalid command '[]'"},
      {{"window", "focus"}, "invalid command '[\"focus\"]'"},
      {{"window", "fly", "away"}, "invalid command '[\"fly\", \"away\"]'"},
  };
  expect_parses(cases);
}

// Window numbers are one-based in words and zero-based in the command, so `3` becomes Nth(2). Zero
// has no such position and gets its own message. One leading plus and leading zeros are accepted.
// 18446744073709551615, the largest 64-bit value, still fits; one more does not, and is reported
// as a direction instead.
TEST(CommandWords, OperationWordsAndTheirArguments) {
  // `focus` takes a number or a direction, `swap` a direction only. A missing resize word means
  // Grow, and `resize` after `vertical` may be left out: `vertical shrink` and `vertical resize
  // shrink` give the same command.
  const Case cases[] = {
      {{"window", "focus", "east"}, "Window(Focus(East))"},
      {{"window", "focus", "3"}, "Window(Focus(Nth(2)))"},
      {{"window", "focus", "+3"}, "Window(Focus(Nth(2)))"},
      {{"window", "focus", "003"}, "Window(Focus(Nth(2)))"},
      {{"window", "focus", "0"}, "window numbers start at 1"},
      {{"window", "focus", "+0"}, "window numbers start at 1"},
      {{"window", "focus", "-1"}, "unhandled direction '-1'"},
      {{"window", "focus", "+"}, "unhandled direction '+'"},
      {{"window", "focus", "++3"}, "unhandled direction '++3'"},
      {{"window", "focus", " 3"}, "unhandled direction ' 3'"},
      {{"window", "focus", "18446744073709551615"}, "Window(Focus(Nth(18446744073709551614)))"},
      {{"window", "focus", "18446744073709551616"}, "unhandled direction '18446744073709551616'"},
      {{"window", "focus", "managed"}, "Window(FocusManaged)"},
      {{"window", "focus", "unmanaged"}, "Window(FocusUnmanaged)"},
      {{"window", "focus", "Managed"}, "unhandled direction 'Managed'"},
      {{"window", "swap", "west"}, "Window(Swap(West))"},
      {{"window", "swap", "2"}, "unhandled direction '2'"},
      {{"window", "swap"}, "invalid command '[\"swap\"]'"},
      {{"window", "center", "extra"}, "Window(Center)"},
      {{"window", "resize"}, "Window(Resize(Grow))"},
      {{"window", "resize", "shrink"}, "Window(Resize(Shrink))"},
      {{"window", "resize", "up"}, "unhandled resize direction 'up'"},
      {{"window", "grow"}, "Window(Resize(Grow))"},
      {{"window", "shrink"}, "Window(Resize(Shrink))"},
      {{"window", "vertical"}, "Window(ResizeVertical(Grow))"},
      {{"window", "vertical", "grow"}, "Window(ResizeVertical(Grow))"},
      {{"window", "vertical", "resize"}, "Window(ResizeVertical(Grow))"},
      {{"window", "vertical", "resize", "grow"}, "Window(ResizeVertical(Grow))"},
      {{"window", "vertical", "resize", "shrink"}, "Window(ResizeVertical(Shrink))"},
      {{"window", "vertical", "shrink"}, "Window(ResizeVertical(Shrink))"},
      {{"window", "vertical", "resize", "up"}, "unhandled resize direction 'up'"},
      {{"window", "vertical", "taller"}, "unhandled resize direction 'taller'"},
      {{"window", "fullwidth"}, "Window(FullWidth)"},
      {{"window", "nextdisplay", "extra"}, "Window(ToNextDisplay(Follow))"},
      {{"window", "nextdisplaysend"}, "Window(ToNextDisplay(Stay))"},
      {{"window", "equalize"}, "Window(Equalize)"},
      {{"window", "balance"}, "Window(Balance)"},
      {{"window", "manage"}, "Window(Manage)"},
      {{"window", "stack"}, "Window(Stack(true))"},
      {{"window", "unstack"}, "Window(Stack(false))"},
      {{"window", "tabbeddisplay"}, "Window(ToggleTabbedDisplay)"},
      {{"window", "snap"}, "Window(Snap)"},
      {{"window", "virtualadd"}, "Window(VirtualAdd)"},
      {{"window", "togglefloatlayer"}, "Window(ToggleFloatingLayer)"},
      {{"window", "copyrule"}, "Window(CopyRule)"},
      {{"window", "raise"}, "invalid command '[\"raise\"]'"},
      {{"window", "raise", "window"}, "invalid command '[\"raise\", \"window\"]'"},
      {{"window", "raise", "floating"}, "Window(RaiseFloating)"},
  };
  expect_parses(cases);
}

// The limit here is 32 bits: 4294967295 becomes 4294967294, and 4294967296 is refused. The wording
// of that refusal depends on the command word, because `virtual` can also take a direction while
// `virtualnum` takes numbers only.
TEST(CommandWords, VirtualWorkspacesByNumberOrDirection) {
  // The `move` words give Follow and the `send` words give Stay. Without the `num` ending they
  // choose the command by argument: `virtualsend 1` yields VirtualMoveNumber(0, Stay),
  // `virtualsend last` yields VirtualMove(Last, Stay).
  const Case cases[] = {
      {{"window", "virtual", "2"}, "Window(VirtualNumber(1))"},
      {{"window", "virtual", "east"}, "Window(Virtual(East))"},
      {{"window", "virtual", "0"}, "virtual workspace numbers start at 1"},
      {{"window", "virtual", "4294967296"}, "unhandled direction '4294967296'"},
      {{"window", "virtual", "4294967295"}, "Window(VirtualNumber(4294967294))"},
      {{"window", "virtual"}, "invalid command '[\"virtual\"]'"},
      {{"window", "virtualnum", "4294967296"}, "unhandled virtual workspace '4294967296'"},
      {{"window", "virtualnum", "4294967295"}, "Window(VirtualNumber(4294967294))"},
      {{"window", "virtualnum", "0"}, "virtual workspace numbers start at 1"},
      {{"window", "virtualnum", "east"}, "unhandled virtual workspace 'east'"},
      {{"window", "virtualfocus", "south"}, "Window(FocusOrVirtual(South))"},
      {{"window", "virtualfocus", "2"}, "unhandled direction '2'"},
      {{"window", "virtualmove", "first"}, "Window(VirtualMove(First, Follow))"},
      {{"window", "virtualmove", "+1"}, "Window(VirtualMoveNumber(0, Follow))"},
      {{"window", "virtualsend", "1"}, "Window(VirtualMoveNumber(0, Stay))"},
      {{"window", "virtualsend", "last"}, "Window(VirtualMove(Last, Stay))"},
      {{"window", "virtualsend", "0"}, "virtual workspace numbers start at 1"},
      {{"window", "virtualmovenum", "3"}, "Window(VirtualMoveNumber(2, Follow))"},
      {{"window", "virtualsendnum", "3"}, "Window(VirtualMoveNumber(2, Stay))"},
      {{"window", "virtualsendnum", "north"}, "unhandled virtual workspace 'north'"},
      {{"window", "virtualmovenum", "0"}, "virtual workspace numbers start at 1"},
  };
  expect_parses(cases);
}

TEST(CommandWords, ListFormQuotesAndEscapesEachWord) {
  // A `\x` escape in C++ takes in all hex digits that follow it, so the word ends right after
  // `\x1b`.
  const std::vector<std::string> words = {"window", "a\"b", "c\\d", "tab\there", "cr\rlf\n", "esc\x1b", "é"};
  EXPECT_EQ(list_form(words),
            "[\"window\", \"a\\\"b\", \"c\\\\d\", \"tab\\there\", \"cr\\rlf\\n\", \"esc\\u{1b}\", \"é\"]");
  // Error messages use the same escaping inside their single quotes.
  EXPECT_EQ(parsed({"go", "a\"b"}), "unhandled command '[\"go\", \"a\\\"b\"]'");
}

}  // namespace
}  // namespace drovik::types::argv::argv_test
