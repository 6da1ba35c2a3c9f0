/*
 * Turns a list of already split words into a command or operation value, or into an error text
 * that quotes the offending words. `parse_command` decides on the first word and hands what
 * follows `window` to `parse_operation`. That tries the table of argument-free words, then the
 * resize forms whose argument may be missing, then the operations that require one. Number parsing
 * sits underneath and fails without a message, so each caller can word its own error or try the
 * word as a direction.
 */
#include "types/argv/argv.h"

#include <charconv>
#include <limits>

#include "util/debug.h"

namespace drovik::types::argv {

using commands::MoveFocus;
using commands::MouseMove;
using commands::ResizeDirection;

std::optional<std::uint64_t> parse_decimal_u64(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  // `from_chars` would stop quietly at the first non-digit, so the whole word is checked
  // beforehand. A second '+' fails here too, and what remains for `from_chars` to refuse is
  // overflow, such as 18446744073709551616.
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view word) {
  const auto value = parse_decimal_u64(word);
  // 4294967296 fits the 64-bit parse but is refused here, not truncated to 0.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::string list_form(std::span<const std::string> words) {
  std::string out;
  util::DebugWriter w(out, false);
  w.debug_list().entries(words).finish();
  return out;
}

ParseResult<std::uint32_t> parse_virtual_workspace_number(std::string_view word) {
  const auto number = parse_decimal_u32(word);
  if (!number) return std::unexpected(ParseError{fmt::format("unhandled virtual workspace '{}'", word)});
  // Zero is refused before the subtraction, which would wrap it to 4294967295; "3" gives index 2.
  if (*number == 0) return std::unexpected(ParseError{"virtual workspace numbers start at 1"});
  return *number - 1;
}

}  // namespace drovik::types::argv

namespace drovik::types::commands {

ParseResult<Direction> Direction::parse_positional(std::string_view word) {
  // The number is read at 64 bits, so 4294967296 still counts as a window number here, whereas
  // `virtual_target` would take it for a direction name.
  if (const auto number = argv::parse_decimal_u64(word)) return from_window_number(*number);
  return parse(word);
}

ParseResult<ResizeDirection> ResizeDirection::parse(std::string_view word) {
  if (word == "grow") return ResizeDirection(Grow);
  if (word == "shrink") return ResizeDirection(Shrink);
  return std::unexpected(ParseError{fmt::format("unhandled resize direction '{}'", word)});
}

}  // namespace drovik::types::commands

namespace drovik::types::argv {

namespace {

using Words = std::span<const std::string>;

// The word at `i`, or nothing past the end.
std::optional<std::string_view> word_at(Words words, std::size_t i) {
  if (i < words.size()) return words[i];
  return std::nullopt;
}

ParseResult<Operation> invalid_command(Words words) {
  return std::unexpected(ParseError{fmt::format("invalid command '{}'", list_form(words))});
}

// A resize direction that may be left out (meaning Grow).
ParseResult<ResizeDirection> optional_resize(std::optional<std::string_view> word) {
  // Only a missing word means Grow; a misspelt one is still an error.
  if (!word) return ResizeDirection(ResizeDirection::Grow);
  return ResizeDirection::parse(*word);
}

// The operation words that take no argument.
struct Plain {
  std::string_view word;
  Operation operation;
};

// Searched before any other operation word, so an entry added here hides a branch of the same name
// in `parse_operation`. Words after a match are ignored.
const Plain kPlain[] = {
    {"center", Operation::Center{}},
    {"grow", Operation::Resize{ResizeDirection::Grow}},
    {"shrink", Operation::Resize{ResizeDirection::Shrink}},
    {"fullwidth", Operation::FullWidth{}},
    {"nextdisplay", Operation::ToNextDisplay{MoveFocus::Follow}},
    {"nextdisplaysend", Operation::ToNextDisplay{MoveFocus::Stay}},
    {"equalize", Operation::Equalize{}},
    {"balance", Operation::Balance{}},
    {"manage", Operation::Manage{}},
    {"stack", Operation::Stack{true}},
    {"unstack", Operation::Stack{false}},
    {"tabbeddisplay", Operation::ToggleTabbedDisplay{}},
    {"snap", Operation::Snap{}},
    {"virtualadd", Operation::VirtualAdd{}},
    {"togglefloatlayer", Operation::ToggleFloatingLayer{}},
    {"copyrule", Operation::CopyRule{}},
};

// The operation words whose argument is a workspace number or a direction, with the focus rule
// (the words with "send" leave focus where it was).
ParseResult<Operation> virtual_move(std::string_view word, MoveFocus focus) {
  // With Follow, "3" gives VirtualMoveNumber with index 2 and "east" gives VirtualMove. "0" is a
  // number, so it fails with the message about numbering and is not tried as a direction.
  return virtual_target(
      word, [&](Direction d) { return Operation::VirtualMove{d, focus}; },
      [&](std::uint32_t i) { return Operation::VirtualMoveNumber{i, focus}; });
}

ParseResult<Operation> numbered_move(std::string_view word, MoveFocus focus) {
  // Unlike `virtual_move`, there is no fallback to directions: "east" is an unhandled virtual
  // workspace.
  return util::map_value(parse_virtual_workspace_number(word),
                   [&](std::uint32_t i) { return Operation(Operation::VirtualMoveNumber{i, focus}); });
}

// Builds an operation from a direction read by `read`.
template <class Alt>
ParseResult<Operation> with_direction(ParseResult<Direction> read) {
  return util::map_value(std::move(read), [](Direction d) { return Operation(Alt{d}); });
}

}  // namespace

ParseResult<Operation> parse_operation(Words words) {
  const std::string_view op = word_at(words, 0).value_or("");
  // Index 1 here is the third word of the full command, as `window` has already been removed.
  const std::optional<std::string_view> third = word_at(words, 1);

  for (const Plain& plain : kPlain) {
    if (plain.word == op) return plain.operation;
  }
  if (op == "resize") {
    return util::map_value(optional_resize(third), [](ResizeDirection r) { return Operation(Operation::Resize{r}); });
  }
  if (op == "vertical") {
    // The word `resize` is optional: `vertical shrink` and `vertical resize shrink` mean the same,
    // and `vertical` or `vertical resize` alone grows.
    const auto word = third == "resize" ? word_at(words, 2) : third;
    return util::map_value(optional_resize(word),
                     [](ResizeDirection r) { return Operation(Operation::ResizeVertical{r}); });
  }

  // The remaining operations need their argument.
  const bool known = op == "focus" || op == "swap" || op == "virtual" || op == "virtualfocus" ||
                     op == "virtualnum" || op == "virtualmove" || op == "virtualsend" ||
                     op == "virtualmovenum" || op == "virtualsendnum" || op == "raise";
  // Past this test the argument exists, so `third` can be dereferenced. An operation handled below
  // must also be listed in `known`, or it is rejected here.
  if (!known || !third) return invalid_command(words);
  const std::string_view arg = *third;

  if (op == "focus") {
    // These two words are tested first because `parse_positional` would try them as direction
    // names.
    if (arg == "managed") return Operation::FocusManaged{};
    if (arg == "unmanaged") return Operation::FocusUnmanaged{};
    return with_direction<Operation::Focus>(Direction::parse_positional(arg));
  }
  if (op == "swap") return with_direction<Operation::Swap>(Direction::parse(arg));
  if (op == "virtualfocus") return with_direction<Operation::FocusOrVirtual>(Direction::parse(arg));
  if (op == "virtual") {
    return virtual_target(
        arg, [](Direction d) { return Operation::Virtual{d}; },
        [](std::uint32_t i) { return Operation::VirtualNumber{i}; });
  }
  if (op == "virtualnum") {
    return util::map_value(parse_virtual_workspace_number(arg),
                     [](std::uint32_t i) { return Operation(Operation::VirtualNumber{i}); });
  }
  if (op == "virtualmove") return virtual_move(arg, MoveFocus::Follow);
  if (op == "virtualsend") return virtual_move(arg, MoveFocus::Stay);
  if (op == "virtualmovenum") return numbered_move(arg, MoveFocus::Follow);
  if (op == "virtualsendnum") return numbered_move(arg, MoveFocus::Stay);
  // raise
  if (arg == "floating") return Operation::RaiseFloating{};
  return invalid_command(words);
}

ParseResult<Command> parse_command(Words words) {
  const std::string_view first = word_at(words, 0).value_or("");
  // `subspan(1)` on an empty span is undefined, hence the guard; an empty list then ends as an
  // unhandled command.
  const Words rest = words.empty() ? words : words.subspan(1);

  if (first == "quit") return Command::Quit{};
  if (first == "restart") return Command::Restart{};
  if (first == "printstate") return Command::PrintState{};
  // With extra words this test fails, and the command falls through to the unhandled error at the
  // end.
  if ((first == "showmenu" || first == "hidemenu") && rest.empty()) return Command::MenuBar{first == "showmenu"};
  if (first == "mouse") {
    if (word_at(rest, 0) == "nextdisplay") return Command::Mouse{MouseMove::ToNextDisplay};
    return std::unexpected(ParseError{fmt::format("invalid mouse command '{}'", list_form(rest))});
  }
  if (first == "window") {
    // The operation sees only `rest`, so its "invalid command" text lists the words without
    // `window`.
    return util::map_value(parse_operation(rest), [](Operation op) { return Command(Command::Window{std::move(op)}); });
  }
  return std::unexpected(ParseError{fmt::format("unhandled command '{}'", list_form(words))});
}

}  // namespace drovik::types::argv
