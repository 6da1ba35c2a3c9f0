/*
 * Reads a TOML text into a document, then fills in what reading leaves open: the command and key
 * code of bound chords, and the resolved pass-through chords. load_inner_config runs these steps
 * in order and builds a layout map only when some chord needs one. A bad text or command name ends
 * the load, while an unknown key or an unresolved pass-through chord is logged and skipped.
 */
#include "config/loader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/toml_document.h"
#include "log/log.h"
#include "types/argv/argv.h"
#include "util/debug.h"

namespace drovik::config {
namespace {

constexpr log::Target kLoaderLog{"drovik::config"};

// "window_focus_west" names the words window, focus and west; an empty word stays.
std::vector<std::string> binding_words(std::string_view name) {
  std::vector<std::string> words;
  for (;;) {
    const std::size_t at = name.find('_');
    words.emplace_back(name.substr(0, at));
    if (at == std::string_view::npos) return words;
    name.remove_prefix(at + 1);
  }
}

bool needs_key_codes(const InnerConfig& document) {
  return !document.bindings.empty() || has_passthrough_chords(document);
}

}  // namespace

bool has_passthrough_chords(const InnerConfig& document) {
  return document.windows && std::ranges::any_of(*document.windows, [](const auto& entry) {
           return !entry.second.bindings_passthrough.empty();
         });
}

// Appends without clearing, so a second run over the same document would add every resolved chord
// again.
void resolve_passthrough_chords(InnerConfig& document, const KeyMap& keymap, std::string_view label) {
  if (!document.windows) return;
  for (auto& [name, rule] : *document.windows) {
    for (const std::string& chord : rule.bindings_passthrough) {
      auto resolved = resolve_keybinding_str(chord, keymap);
      if (resolved)
        rule.parsed_passthrough.push_back(*resolved);
      else
        DROVIK_ERROR(kLoaderLog, "{}: {}", label, resolved.error());
    }
  }
}

Result<types::commands::Command> parse_command(std::span<const std::string> words) {
  auto command = types::argv::parse_command(words);
  if (!command)
    return fail(Error::invalid_config(
        fmt::format("{}: {}", "drovik::config::parse_command::{{closure}}", command.error().message)));
  return std::move(*command);
}

Result<void> parse_config_with_virtual_keys(InnerConfig& document, const KeyMap& keymap) {
  for (auto& [name, binding] : document.bindings) {
    const std::vector<std::string> words = binding_words(name);
    for (Keybinding& chord : binding.chords()) {
      // Parsed once per chord because the result is moved into it. A binding without chords
      // therefore never has its name checked as a command.
      auto command = parse_command(words);
      // Chords handled before this point keep their values, so after a failure the document is
      // half filled; load_inner_config returns only the error.
      if (!command) return fail(std::move(command.error()));
      chord.command = std::move(*command);
      chord.code = keycode_for_key_name(chord.key, keymap);
      if (chord.code)
        DROVIK_INFO(kLoaderLog, "bind: {}", util::debug(chord));
      else
        DROVIK_ERROR(kLoaderLog, "{}: invalid key '{}'", "drovik::config::InnerConfig::parse_config_with_virtual_keys",
                     chord.key);
    }
  }
  resolve_passthrough_chords(document, keymap, "passthrough");
  return {};
}

Result<InnerConfig> load_inner_config(std::string_view text) {
  auto document = read_toml_document(text);
  if (!document) return document;
  // Without chords the layout is not read at all, so a layout that cannot be read logs nothing
  // here.
  if (!needs_key_codes(*document)) return document;
  // A fresh map for this load only: the layout may have changed since the last one.
  auto resolved = parse_config_with_virtual_keys(*document, generate_virtual_keymap());
  if (!resolved) return fail(std::move(resolved.error()));
  return document;
}

}  // namespace drovik::config
