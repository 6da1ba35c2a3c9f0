#pragma once
// Loading a TOML configuration document: the document as read, with every bound chord given the
// command its binding names and the key code of its key, and every window rule's pass-through
// chords resolved. Each load reads the keyboard layout afresh, so a change of layout takes
// effect at the next load.

#include <span>
#include <string>
#include <string_view>

#include "config/document.h"
#include "config/keys.h"
#include "errors/errors.h"
#include "types/commands.h"

namespace drovik::config {

// The document of `text`, complete. A text that is not TOML or does not read as a document fails
// with Generic and the reader's report; a binding name that is not a command fails with the
// error of parse_command. A chord whose key is unknown binds no key, and a pass-through chord
// that does not resolve is left out; both are logged and the load goes on.
Result<InnerConfig> load_inner_config(std::string_view text);

// The pass that load_inner_config runs over a document read with bindings or pass-through
// chords: bindings first, in name order, then the rules in name order.
Result<void> parse_config_with_virtual_keys(InnerConfig& document, const KeyMap& keymap);

// Whether some window rule has pass-through chords to resolve.
bool has_passthrough_chords(const InnerConfig& document);

// Appends to each rule's parsed_passthrough, rules in name order, the resolution of each of its
// pass-through chords in turn. A chord that does not resolve is left out and logged as an error
// "{label}: {error}".
void resolve_passthrough_chords(InnerConfig& document, const KeyMap& keymap, std::string_view label);

// The command of a binding name's words; the grammar's message becomes InvalidConfig
// "drovik::config::parse_command::{{closure}}: {message}".
Result<types::commands::Command> parse_command(std::span<const std::string> words);

}  // namespace drovik::config
