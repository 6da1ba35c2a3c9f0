/*
 * Turns what is known of the focused window into the text of a configuration rule and puts it on
 * the clipboard. copy_window_rule gathers the facts from the window and its application, and
 * window_rule_lines writes them in the chosen dialect, with rule_key naming the rule and
 * escape_regex making the title pattern. Facts written between quotes go through quote, those in
 * the free comment line through comment_safe.
 */
#include "commands/window_rule.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "ecs/commands_ext.h"
#include "log/log.h"
#include "pasteboard/pasteboard.h"
#include "util/unicode.h"

namespace drovik::commands {

namespace {

constexpr log::Target kWindowRuleLog{"drovik::commands"};

using config::snippet::quote;
using config::snippet::SnippetDialect;

// Indexed by the digit's value, so the order matters: '3' gives entry 3, "three".
constexpr std::array<std::string_view, 10> kDigitWords{"zero", "one", "two",   "three", "four",
                                                         "five", "six", "seven", "eight", "nine"};

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// The cast keeps only the low byte, so callers pass a code point only after checking that it is an
// ASCII letter or digit.
char lower_ascii(char32_t c) { return static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c); }

// A value of the comment line as it is, but for control characters: a line feed there would end
// the comment and turn the rest of the value into live configuration when pasted.
std::string comment_safe(std::string_view text) {
  std::string out(text);
  // The comparison goes through unsigned char because char may be signed: the bytes of a
  // multi-byte character would then be negative, count as below 0x20 and be blanked.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string or_unknown(std::string_view text) { return text.empty() ? std::string("?") : comment_safe(text); }

}  // namespace

std::string rule_key(std::string_view app_name) {
  std::string key;
  bool leading = true;
  // Leading characters that are neither letter nor digit are skipped. "3D Viewer 2!" starts with
  // "three", grows to "threed_viewer_2_" and loses the last underscore in the trim after the loop.
  for (const char32_t c : util::code_points(app_name)) {
    if (leading) {
      if (!util::is_alphanumeric(c)) continue;
      leading = false;
      if (is_ascii_digit(c))
        key += kDigitWords[static_cast<std::size_t>(c - U'0')];
      else if (is_ascii_letter(c))
        key += lower_ascii(c);
      continue;
    }
    if (is_ascii_letter(c) || is_ascii_digit(c))
      key += lower_ascii(c);
    else if (key.empty() || key.back() != '_')
      key += '_';
  }
  const auto first = key.find_first_not_of('_');
  // A name without an ASCII letter or digit leaves an empty key or a lone underscore, and the rule
  // still needs a name.
  if (first == std::string::npos) return "window";
  return key.substr(first, key.find_last_not_of('_') - first + 1);
}

std::string escape_regex(std::string_view text) {
  static constexpr std::string_view kSpecial = "#$&()*+-.?[\\]^{|}~";
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are 0x80 or above
  // and so never equal a special character. "a.b (1)" becomes "a\.b \(1\)".
  for (const char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> window_rule_lines(const RuleFacts& facts, SnippetDialect dialect) {
  const std::string key = rule_key(facts.app_name);
  // Escaping for the regular expression comes first and quoting for the string literal second, so
  // the backslashes that escape_regex adds go through quote as well. The anchors tie the pattern
  // to the whole title, while an empty title gives a pattern that accepts any.
  const std::string title = facts.title.empty() ? ".*" : quote(fmt::format("^{}$", escape_regex(facts.title)));
  const std::string info = fmt::format("app: {}  role: {}  subrole: {}", or_unknown(facts.app_name),
                                       or_unknown(facts.role), or_unknown(facts.subrole));
  const std::string bundle = quote(facts.bundle_id);
  std::vector<std::string> lines;
  if (dialect == SnippetDialect::Toml) {
    lines.push_back(fmt::format("[windows.{}]", key));
    lines.push_back(facts.bundle_id.empty() ? "# bundle_id = \"\"   # unknown; rule matches every app"
                                            : fmt::format("bundle_id = \"{}\"", bundle));
    lines.push_back(fmt::format("title = \"{}\"", title));
    if (!facts.title.empty()) lines.emplace_back("# title = \".*\"   # all windows of this app");
    if (!facts.role.empty()) lines.push_back(fmt::format("# role = \"{}\"", quote(facts.role)));
    if (!facts.subrole.empty()) lines.push_back(fmt::format("# subrole = \"{}\"", quote(facts.subrole)));
    lines.push_back(fmt::format("# {}", info));
    lines.emplace_back("# floating = true");
    lines.emplace_back("# manage = true");
    lines.emplace_back("# width = 0.5");
  } else {
    lines.emplace_back("windows = {");
    lines.push_back(fmt::format("  {} = {{", key));
    lines.push_back(facts.bundle_id.empty() ? "    -- bundle_id = \"\",   -- unknown; rule matches every app"
                                            : fmt::format("    bundle_id = \"{}\",", bundle));
    lines.push_back(fmt::format("    title = \"{}\",", title));
    if (!facts.title.empty()) lines.emplace_back("    -- title = \".*\",   -- all windows of this app");
    if (!facts.role.empty()) lines.push_back(fmt::format("    -- role = \"{}\",", quote(facts.role)));
    if (!facts.subrole.empty()) lines.push_back(fmt::format("    -- subrole = \"{}\",", quote(facts.subrole)));
    lines.push_back(fmt::format("    -- {}", info));
    lines.emplace_back("    -- floating = true,");
    lines.emplace_back("    -- manage = true,");
    lines.emplace_back("    -- width = 0.5,");
    lines.emplace_back("  },");
    lines.emplace_back("}");
  }
  lines.emplace_back();
  return lines;
}

std::string window_rule_snippet(const RuleFacts& facts, SnippetDialect dialect) {
  return fmt::format("{}", fmt::join(window_rule_lines(facts, dialect), "\n"));
}

void copy_window_rule(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                      RuleApplications applications, world::Res<SnippetDialect> dialect, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::CopyRule>)) return;
  const auto focused = windows.focused();
  // Each lookup hangs on the one before, so no focus, no parent and no Application on the parent
  // all end in an empty result, and one test covers them.
  const auto entry = focused ? windows.find_parent(focused->window->id()) : std::nullopt;
  const auto application = entry ? applications.get(entry->parent) : std::nullopt;
  if (!application) {
    DROVIK_DEBUG(kWindowRuleLog, "no focused window to copy a rule for");
    return;
  }
  const manager::app::Application& app = std::get<0>(*application).get();
  const manager::windows::Window& window = entry->window;
  // The fields are filled by position and all are strings, so a swapped pair would still compile
  // and give a wrong rule. A missing value becomes empty, which window_rule_lines handles for each
  // field.
  RuleFacts facts{app->name(), app->bundle_id().value_or(""), window->title().value_or(""),
                  window->role().value_or(""), window->subrole().value_or("")};
  if (!pasteboard::copy_to_clipboard(window_rule_snippet(facts, dialect.get()))) {
    DROVIK_ERROR(kWindowRuleLog, "unable to copy the window rule to the clipboard");
    return;
  }
  DROVIK_INFO(kWindowRuleLog, "copied window rule for {}", app->name());
  ecs::flash_message(commands, "Window rule copied", 1.5f);
}

}  // namespace drovik::commands
