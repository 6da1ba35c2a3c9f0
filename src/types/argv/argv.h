#pragma once
// The command-word grammar: `window focus east` and the like, as written in key bindings, given to
// the client's send-cmd and in script command strings. Callers split their text into words; words
// compare byte for byte. Numbers in words count from 1; the values they give count from 0.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/commands.h"
#include "util/result.h"

namespace drovik::types::argv {

using commands::Command;
using commands::Direction;
using commands::Operation;
using commands::ParseError;
using commands::ParseResult;

// The whole word list as a command. Words past those a command reads are ignored, except after
// showmenu and hidemenu, which must stand alone.
ParseResult<Command> parse_command(std::span<const std::string> words);

// The words after `window`: the operation word, then its arguments.
ParseResult<Operation> parse_operation(std::span<const std::string> words);

// A one-based virtual workspace number (32-bit) as its zero-based index.
ParseResult<std::uint32_t> parse_virtual_workspace_number(std::string_view word);

// A decimal number of the type's width: at most one leading '+', then one or more ASCII digits
// (leading zeros allowed) whose value fits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view word);
std::optional<std::uint32_t> parse_decimal_u32(std::string_view word);

// The step shared by the operations that take a workspace number or a direction: a 32-bit number
// builds the numbered operation from its index, any other word is a direction name.
template <class FromDirection, class FromIndex>
ParseResult<Operation> virtual_target(std::string_view word, FromDirection&& from_direction,
                                      FromIndex&& from_index) {
  if (parse_decimal_u32(word)) {
    return util::map_value(parse_virtual_workspace_number(word),
                     [&](std::uint32_t index) { return Operation(from_index(index)); });
  }
  return util::map_value(Direction::parse(word), [&](Direction d) { return Operation(from_direction(d)); });
}

// A word list in list form, as error messages show it: ["a", "b\"c"].
std::string list_form(std::span<const std::string> words);

}  // namespace drovik::types::argv
