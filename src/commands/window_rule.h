#pragma once
// CopyRule: a ready-to-edit window rule for the focused window, in the configuration's own
// language (a TOML table or an entry of the script's `windows` table), put on the general
// pasteboard. The rule matches by bundle id and title; role, subrole and the common options are
// there as comments to uncomment.

#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "config/snippet.h"
#include "ecs/params/windows.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "world/system.h"

namespace drovik::commands {

// What the rule is made from; an empty text where a value is missing or cannot be read.
struct RuleFacts {
  std::string app_name;
  std::string bundle_id;
  std::string title;
  std::string role;
  std::string subrole;
};

// The rule's name: lower-case ASCII letters, digits and single underscores from the application
// name; a leading digit spelled out ("3D" gives "threed"), other characters underscores, and
// "window" when nothing is left.
std::string rule_key(std::string_view app_name);

// The text as a regular expression matching exactly itself: a backslash before each of
// # $ & ( ) * + - . ? [ \ ] ^ { | } ~.
std::string escape_regex(std::string_view text);

// The rule's lines in the dialect, the last one empty.
std::vector<std::string> window_rule_lines(const RuleFacts& facts, config::snippet::SnippetDialect dialect);

// The lines joined with line feeds: the text ends with one.
std::string window_rule_snippet(const RuleFacts& facts, config::snippet::SnippetDialect dialect);

using RuleApplications = world::Query<world::Ref<manager::app::Application>>;

// CopyRule: copies the focused window's rule and flashes "Window rule copied".
void copy_window_rule(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                      RuleApplications applications, world::Res<config::snippet::SnippetDialect> dialect,
                      world::Commands commands);

}  // namespace drovik::commands
