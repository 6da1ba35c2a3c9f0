#include "main/cli.h"

#include <deque>
#include <filesystem>
#include <ostream>
#include <string_view>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "main/version.h"
#include "types/argv/argv.h"
#include "types/state.h"
#include "util/utf8.h"

namespace drovik::main {

namespace {

// The command words, for the help of send-cmd; the manual describes each.
constexpr std::string_view kCommandWords =
    "Command words (CONFIGURATION.md, section \"Commands\", says what each does):\n"
    "  quit | restart | printstate | showmenu | hidemenu | mouse nextdisplay\n"
    "  window focus DIRECTION|N|managed|unmanaged     window swap DIRECTION\n"
    "  window center | grow | shrink | fullwidth | equalize | balance | manage\n"
    "  window resize [grow|shrink]                    window vertical [resize] [grow|shrink]\n"
    "  window nextdisplay | nextdisplaysend           window stack | unstack | tabbeddisplay\n"
    "  window snap | togglefloatlayer | copyrule      window raise floating\n"
    "  window virtual DIRECTION|N                     window virtualfocus DIRECTION\n"
    "  window virtualnum N | virtualadd\n"
    "  window virtualmove DIRECTION|N                 window virtualsend DIRECTION|N\n"
    "  window virtualmovenum N                        window virtualsendnum N\n"
    "DIRECTION is north, south, west, east, first or last; N counts from 1.\n"
    "Example: drovik send-cmd window focus east";

// The grammar, with the places the parse writes into.
struct Grammar {
  CLI::App root{"A sliding, tiling window manager for MacOS.", "drovik"};
  std::vector<std::pair<CLI::App*, SubCmd>> plain;  // subcommands without arguments
  CLI::App* send_cmd = nullptr;
  CLI::App* query = nullptr;
  CLI::App* subscribe = nullptr;
  CLI::App* state = nullptr;
  std::vector<std::pair<CLI::App*, QueryCmd::Kind>> query_kinds;
  CLI::App* state_get = nullptr;
  CLI::App* state_set = nullptr;
  CLI::App* state_remove = nullptr;
  CLI::App* state_cas = nullptr;
  // The help subcommands: the command each belongs to and the names asked for.
  std::vector<std::pair<CLI::App*, CLI::App*>> helps;
  std::deque<std::vector<std::string>> help_names;  // stable addresses: the parser writes into them

  std::vector<std::string> words;
  bool query_json = false;
  bool subscribe_json = false;
  StateCmd::Cas cas;  // every state subcommand's fields, read by position
  StateCmd::Set set;
  std::string get_key;
  std::string remove_key;

  Grammar() {
    root.set_version_flag("-V,--version", std::string("drovik ") + version_text());
    root.require_subcommand(0, 1);
    const auto add_plain = [&](const char* name, const char* about, SubCmd value) {
      plain.emplace_back(root.add_subcommand(name, about), std::move(value));
    };
    add_plain("launch", "Launches the `drovik` daemon directly in the console (default behavior)", Launch{});
    add_plain("install", "Installs the `drovik` daemon as a background service", Install{});
    add_plain("uninstall", "Uninstalls the `drovik` background service", Uninstall{});
    add_plain("reinstall", "Reinstalls the `drovik` background service", Reinstall{});
    add_plain("install-app", "Installs a Drovik app launcher to `~/Applications`", InstallApp{});
    add_plain("uninstall-app", "Uninstalls the Drovik app launcher from `~/Applications`", UninstallApp{});
    add_plain("start", "Starts the `drovik` background service", Start{});
    add_plain("stop", "Stops the `drovik` background service", Stop{});
    add_plain("restart", "Restarts the `drovik` background service", Restart{});
    add_plain("showmenu", "Shows the Drovik menu bar item and remembers the choice", Showmenu{});

    send_cmd = root.add_subcommand("send-cmd", "Sends a command via a Unix socket to the running `drovik` daemon");
    // The words themselves are split off before the parser sees them (see parse_command_line);
    // the argument is declared for help and usage.
    send_cmd->add_option("cmd", words)->type_name("CMD")->expected(1, -1);
    send_cmd->footer(std::string(kCommandWords));

    query = root.add_subcommand("query", "Queries structured state from the running daemon");
    const auto add_query = [&](const char* name, const char* about, QueryCmd::Kind kind) {
      CLI::App* sub = query->add_subcommand(name, about);
      sub->add_flag("--json", query_json)->disable_flag_override();
      query_kinds.emplace_back(sub, kind);
    };
    add_query("state", "Prints the complete state document", QueryCmd::Kind::State);
    add_query("virtual-workspaces", "Prints the virtual workspace list", QueryCmd::Kind::VirtualWorkspaces);
    add_query("active", "Prints the active focus/workspace state", QueryCmd::Kind::Active);
    add_query("on-screen", "Prints the windows currently visible on screen, slivers excluded", QueryCmd::Kind::OnScreen);
    query->require_subcommand(0, 1);

    subscribe = root.add_subcommand("subscribe", "Subscribes to structured state events from the running daemon");
    subscribe->add_flag("--json", subscribe_json)->disable_flag_override();

    state = root.add_subcommand("state",
                                "Reads and writes the script state store, the same one `drovik.state` gives a Lua script");
    const auto positional = [](CLI::App* sub, const char* name, const char* value_name, std::string& into) {
      sub->add_option(name, into)->required()->type_name(value_name);
    };
    state_get = state->add_subcommand("get", "Prints the value stored under a key, or `null`");
    positional(state_get, "key", "KEY", get_key);
    state_set = state->add_subcommand("set", "Stores a value, given as JSON");
    positional(state_set, "key", "KEY", set.key);
    positional(state_set, "value", "VALUE", set.value);
    state_remove = state->add_subcommand("remove", "Removes a key");
    positional(state_remove, "key", "KEY", remove_key);
    state_cas = state->add_subcommand(
        "cas",
        "Stores a value only if the key still holds what it was read as. Both values are JSON, or `-` for \"no "
        "value\": absent in `expected`, a removal in `value`");
    positional(state_cas, "key", "KEY", cas.key);
    positional(state_cas, "expected", "EXPECTED", cas.expected);
    positional(state_cas, "value", "VALUE", cas.value);
    state->require_subcommand(0, 1);

    for (CLI::App* owner : {&root, query, state}) add_help(owner);
  }

  // The help subcommand of a command with subcommands: its help, or that of the named subcommand.
  void add_help(CLI::App* owner) {
    help_names.emplace_back();
    CLI::App* help = owner->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("subcommand", help_names.back())->type_name("COMMAND");
    helps.emplace_back(owner, help);
  }
};

// The help page of `app` itself, whatever subcommand of it was selected, with the usage line
// naming the whole path from the program ("drovik query").
std::string help_page(const CLI::App* app) {
  std::string path;
  for (const CLI::App* at = app; at != nullptr; at = at->get_parent())
    path = path.empty() ? at->get_name() : at->get_name() + " " + path;
  return app->get_formatter()->make_help(app, path, CLI::AppFormatMode::Normal);
}

// The first argument that is not an option names the subcommand; for send-cmd, every argument
// from its first word on is a word, even one that looks like an option, so the words are taken
// out before the parser runs. A first word that begins with a hyphen is left to the parser.
std::vector<std::string> split_send_cmd_words(std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("-")) continue;
    if (args[i] != "send-cmd" || i + 1 >= args.size() || args[i + 1].starts_with("-")) return {};
    std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
    args.resize(i + 1);
    return words;
  }
  return {};
}

// The forms a key binding or a status-bar script runs, known without the grammar: building it
// costs more than the rest of such a command. Each gives what the grammar would.
std::optional<std::variant<Drovik, ParseExit>> quick_parse(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V")) {
    out << "drovik " << version_text() << '\n' << std::flush;
    return ParseExit{0};
  }
  if ((args.size() == 3 || (args.size() == 4 && args[3] == "--json")) && args[1] == "query") {
    // The query kinds are named in the order of QueryCmd::Kind.
    for (std::size_t i = 0; i < types::state::kQueryKindNames.size(); ++i) {
      if (args[2] != types::state::kQueryKindNames[i]) continue;
      Drovik result;
      result.command = Query{QueryCmd{static_cast<QueryCmd::Kind>(i), args.size() == 4}};
      return result;
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<Drovik, ParseExit> parse_command_line(const std::vector<std::string>& process_args, std::ostream& out,
                                                   std::ostream& err) {
  for (std::size_t i = 1; i < process_args.size(); ++i)
    if (!util::is_valid_utf8(process_args[i])) {
      Grammar g;
      err << fmt::format("error: argument {} is not valid UTF-8\n{}", i, g.root.help("", CLI::AppFormatMode::Normal))
          << std::flush;
      return ParseExit{2};
    }
  std::vector<std::string> args = process_args;
  std::vector<std::string> words = split_send_cmd_words(args);
  // `send-cmd` with its words and nothing before them, what key bindings run, is known without
  // the grammar: building it would cost more than the rest of the command.
  if (!words.empty() && args.size() == 2) {
    Drovik result;
    result.command = SendCmd{std::move(words)};
    return result;
  }
  if (auto quick = quick_parse(args, out)) return std::move(*quick);
  Grammar g;
  if (!args.empty()) g.root.name(std::filesystem::path(args[0]).filename().string());

  // CLI11 parses a reversed vector of the arguments after the program path.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  if (!reversed.empty()) reversed.pop_back();
  try {
    g.root.parse(reversed);
  } catch (const CLI::ParseError& e) {
    const int code = g.root.exit(e, out, err);
    // Help and version are successes; every real usage error is status 2.
    return ParseExit{code == 0 ? 0 : 2};
  }

  for (std::size_t i = 0; i < g.helps.size(); ++i) {
    auto [owner, help] = g.helps[i];
    if (!help->parsed()) continue;
    CLI::App* target = owner;
    for (const std::string& name : g.help_names[i]) {
      CLI::App* sub = nullptr;
      try {
        sub = target->get_subcommand(name);
      } catch (const CLI::OptionNotFound&) {
      }
      if (sub == nullptr) {
        err << fmt::format("error: unrecognized subcommand '{}'\n", name) << std::flush;
        return ParseExit{2};
      }
      target = sub;
    }
    out << help_page(target) << std::flush;
    return ParseExit{0};
  }

  Drovik result;
  for (auto& [sub, value] : g.plain)
    if (sub->parsed()) result.command = value;
  if (g.send_cmd->parsed()) result.command = SendCmd{std::move(words)};
  if (g.subscribe->parsed()) result.command = Subscribe{g.subscribe_json};
  if (g.query->parsed()) {
    for (auto& [sub, kind] : g.query_kinds)
      if (sub->parsed()) result.command = Query{QueryCmd{kind, g.query_json}};
    if (!result.command) {
      err << help_page(g.query) << std::flush;
      return ParseExit{2};
    }
  }
  if (g.state->parsed()) {
    if (g.state_get->parsed()) result.command = State{StateCmd{StateCmd::Get{g.get_key}}};
    if (g.state_set->parsed()) result.command = State{StateCmd{g.set}};
    if (g.state_remove->parsed()) result.command = State{StateCmd{StateCmd::Remove{g.remove_key}}};
    if (g.state_cas->parsed()) result.command = State{StateCmd{g.cas}};
    if (!result.command) {
      err << help_page(g.state) << std::flush;
      return ParseExit{2};
    }
  }
  return result;
}

std::optional<std::string> error_hint(const Drovik& command) {
  if (!command.command) return std::nullopt;
  const auto* send = std::get_if<SendCmd>(&*command.command);
  if (send == nullptr || types::argv::parse_command(send->cmd)) return std::nullopt;
  return "The command words are listed by `drovik send-cmd --help` and described in CONFIGURATION.md, section "
         "\"Commands\".";
}

}  // namespace drovik::main
