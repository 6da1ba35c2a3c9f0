/*
 * Feeds argument lists to parse_command_line and checks what comes back: a parsed command or an
 * exit status, plus the text written for standard output and standard error. parse gathers these
 * in a Parsed, and two table tests, one for the grammar and one for the help pages, run it once
 * per row and compare. Two shorter tests cover the hint derived from an already parsed command and
 * the order of the subcommands in the help. The tests stop at the parsed value; no command is
 * carried out.
 */
#include "main/cli.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/release.h"

namespace drovik::main::cli_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Parsed {
  std::variant<Drovik, ParseExit> result;
  std::string out;
  std::string err;

  // Folds both outcomes into one number so that a table needs a single status column: -1 for a
  // parsed command, otherwise the status of the ParseExit, which the tables expect to be 0 or 2.
  int status() const { return std::holds_alternative<ParseExit>(result) ? std::get<ParseExit>(result).status : -1; }
  // Throws std::bad_variant_access when parsing ended in a ParseExit, so call it only for lines
  // that are meant to parse.
  const Drovik& command() const { return std::get<Drovik>(result); }
};

// Takes the list by value because the program path is inserted at its front; the lists in the
// tests therefore begin with the first word after the program name.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/local/bin/drovik");
  std::ostringstream out, err;
  auto result = parse_command_line(args, out, err);
  return Parsed{std::move(result), out.str(), err.str()};
}

// Status -1: parsed; then `check` looks at the command.
struct Case {
  std::vector<std::string> args;
  int status;
  // Left empty when the status is all that the row asserts.
  std::function<void(const Parsed&)> check;
};

TEST(CommandLineTest, Grammar) {
  // The pointer is there only to carry a type: sub_is((Launch*)nullptr) deduces T as Launch, and
  // the value is not used. The optional is asserted first because reading an empty one is
  // undefined.
  const auto sub_is = []<class T>(T*) {
    return [](const Parsed& p) {
      ASSERT_TRUE(p.command().command);
      EXPECT_TRUE(std::holds_alternative<T>(*p.command().command));
    };
  };
  const auto words = [](std::vector<std::string> expected) {
    // Captures a copy, since the returned check runs long after the argument of words is gone. A
    // failed ASSERT leaves just this check, and the row loop goes on.
    return [expected](const Parsed& p) {
      ASSERT_TRUE(p.command().command);
      ASSERT_TRUE(std::holds_alternative<SendCmd>(*p.command().command));
      EXPECT_EQ(std::get<SendCmd>(*p.command().command).cmd, expected);
    };
  };
  const auto stderr_has = [](std::string text) { return [text](const Parsed& p) { EXPECT_THAT(p.err, HasSubstr(text)); }; };
  // Position decides what an option means. After the first word of send-cmd the rest is kept as
  // typed, so `send-cmd window --help` parses to two words, while `send-cmd --help` prints help
  // with status 0 and `send-cmd -x` ends with 2. An option before the subcommand wins over what
  // follows: `-V send-cmd window focus` prints the release.
  const Case cases[] = {
      {{}, -1, [](const Parsed& p) { EXPECT_FALSE(p.command().command); }},
      {{"launch"}, -1, sub_is((Launch*)nullptr)},
      {{"showmenu"}, -1, sub_is((Showmenu*)nullptr)},
      {{"send-cmd", "window", "focus", "east"}, -1, words({"window", "focus", "east"})},
      {{"send-cmd", "window", "--help"}, -1, words({"window", "--help"})},
      {{"send-cmd", "window", "-V", "send-cmd"}, -1, words({"window", "-V", "send-cmd"})},
      {{"send-cmd"}, -1, words({})},
      {{"send-cmd", "--help"}, 0, [](const Parsed& p) { EXPECT_THAT(p.out, HasSubstr("Sends a command via a Unix socket")); }},
      {{"send-cmd", "-x"}, 2, nullptr},
      {{"-V", "send-cmd", "window", "focus"}, 0, [](const Parsed& p) { EXPECT_THAT(p.out, HasSubstr(DROVIK_RELEASE)); }},
      {{"--help", "send-cmd", "window"}, 0, [](const Parsed& p) { EXPECT_THAT(p.out, HasSubstr("Sends a command")); }},
      {{"query"}, 2, stderr_has("Queries structured state from the running daemon")},
      {{"state"}, 2, stderr_has("Reads and writes the script state store")},
      {{"query", "on-screen", "--json"}, -1,
       [](const Parsed& p) {
         EXPECT_EQ(std::get<Query>(*p.command().command).cmd.kind, QueryCmd::Kind::OnScreen);
       }},
      {{"query", "virtual-workspaces"}, -1,
       [](const Parsed& p) {
         EXPECT_EQ(std::get<Query>(*p.command().command).cmd.kind, QueryCmd::Kind::VirtualWorkspaces);
       }},
      {{"query", "active", "--json=1"}, 2, nullptr},
      {{"query", "active"}, -1,
       [](const Parsed& p) {
         const auto& q = std::get<Query>(*p.command().command).cmd;
         EXPECT_EQ(q.kind, QueryCmd::Kind::Active);
         EXPECT_FALSE(q.json);
       }},
      {{"query", "state", "--json"}, -1,
       [](const Parsed& p) {
         const auto& q = std::get<Query>(*p.command().command).cmd;
         EXPECT_EQ(q.kind, QueryCmd::Kind::State);
         EXPECT_TRUE(q.json);
       }},
      {{"query", "actives"}, 2, nullptr},
      {{"query", "active", "--jsonx"}, 2, nullptr},
      {{"subscribe", "--json"}, -1, [](const Parsed& p) { EXPECT_TRUE(std::get<Subscribe>(*p.command().command).json); }},
      {{"state", "cas", "k", "-", "1"}, -1,
       [](const Parsed& p) {
         const auto& cas = std::get<StateCmd::Cas>(std::get<State>(*p.command().command).cmd.cmd);
         EXPECT_EQ(cas.key, "k");
         // The dash stays plain text at this stage and is not turned into an absent value.
         EXPECT_EQ(cas.expected, "-");
         EXPECT_EQ(cas.value, "1");
       }},
      {{"state", "set", "k", "{\"a\":1}"}, -1,
       [](const Parsed& p) {
         const auto& set = std::get<StateCmd::Set>(std::get<State>(*p.command().command).cmd.cmd);
         EXPECT_EQ(set.value, "{\"a\":1}");
       }},
      {{"state", "cas", "k", "1"}, 2, nullptr},
      {{"state", "set", "k"}, 2, nullptr},
      {{"state", "get", "k", "surplus"}, 2, nullptr},
      {{"--version"}, 0, [](const Parsed& p) { EXPECT_EQ(p.out, "drovik " DROVIK_RELEASE " (LuaJIT)\n"); }},
      {{"-V"}, 0, [](const Parsed& p) { EXPECT_EQ(p.out, "drovik " DROVIK_RELEASE " (LuaJIT)\n"); }},
      {{"start", "--version"}, 2, nullptr},
      {{"launch", "--help"}, 0, [](const Parsed& p) { EXPECT_THAT(p.out, HasSubstr("Launches the `drovik` daemon")); }},
      {{"--help"}, 0, [](const Parsed& p) { EXPECT_THAT(p.out, HasSubstr("A sliding, tiling window manager for MacOS.")); }},
      {{"help", "state", "cas"}, 0, [](const Parsed& p) { EXPECT_THAT(p.out, HasSubstr("Both values are JSON, or `-` for \"no value\"")); }},
      {{"frobnicate"}, 2, nullptr},
      {{"send-cmd", "window", "\xff"}, 2, stderr_has("not valid UTF-8")},
      {{"state", "get", "k\xc3"}, 2, nullptr},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.status(), c.status) << p.err;
    if (c.check) c.check(p);
  }
}

// `help` as a subcommand, at the root or under a command with subcommands, and `--help` after a
// command: the page of the command named, its usage line naming the whole path from the program.
TEST(CommandLineTest, HelpInEveryPosition) {
  struct HelpCase {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;  // on standard output, or on standard error for status 2
  };
  const HelpCase cases[] = {
      {{"help"}, 0, {"A sliding, tiling window manager for MacOS.", "drovik [OPTIONS] [SUBCOMMAND]", "  send-cmd "}},
      {{"help", "query"}, 0, {"Queries structured state", "drovik query [OPTIONS] [SUBCOMMAND]", "  on-screen "}},
      {{"query", "help"}, 0, {"Queries structured state", "drovik query [OPTIONS] [SUBCOMMAND]", "  on-screen "}},
      {{"state", "help"}, 0, {"Reads and writes the script state store", "drovik state [OPTIONS] [SUBCOMMAND]", "  cas "}},
      {{"help", "query", "on-screen"}, 0, {"Prints the windows currently visible", "drovik query on-screen", "--json"}},
      {{"query", "help", "active"}, 0, {"Prints the active focus/workspace state", "drovik query active"}},
      {{"help", "state", "cas"}, 0, {"drovik state cas [OPTIONS] key expected value"}},
      {{"help", "send-cmd"}, 0, {"drovik send-cmd [OPTIONS] [cmd...]", "window focus DIRECTION", "CONFIGURATION.md"}},
      {{"send-cmd", "--help"}, 0, {"drovik send-cmd", "window virtualsendnum N", "CONFIGURATION.md"}},
      {{"query", "--help"}, 0, {"drovik query [OPTIONS] [SUBCOMMAND]"}},
      {{"query"}, 2, {"Queries structured state", "drovik query [OPTIONS] [SUBCOMMAND]"}},
      {{"state"}, 2, {"drovik state [OPTIONS] [SUBCOMMAND]"}},
      {{"help", "nope"}, 2, {"nope"}},
      {{"query", "help", "state", "extra"}, 2, {"extra"}},
  };
  for (const HelpCase& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.status(), c.status) << p.out << p.err;
    // Help that was asked for goes to standard output with status 0; the same page shown because a
    // subcommand is lacking, as for `query` alone, goes to standard error with status 2.
    const std::string& shown = c.status == 0 ? p.out : p.err;
    for (const std::string& part : c.out) EXPECT_THAT(shown, HasSubstr(part));
    // Never the page of the help subcommand itself.
    EXPECT_THAT(shown, Not(HasSubstr("help [OPTIONS] [COMMAND]")));
  }
}

// Words that are no command get a second line after the error, pointing at the list of words.
TEST(CommandLineTest, AnUnknownCommandWordPointsToTheCommandWords) {
  // Works on the parsed command, not on an error text, so the words must get through the parser
  // first; std::get throws if they do not.
  const auto hint = [](std::vector<std::string> args) {
    return error_hint(std::get<Drovik>(parse(std::move(args)).result));
  };
  // `window fly` parses, as send-cmd accepts words without judging them; the hint is where they
  // turn out to be no command.
  const auto shown = hint({"send-cmd", "window", "fly"});
  ASSERT_TRUE(shown);
  EXPECT_THAT(*shown, HasSubstr("drovik send-cmd --help"));
  EXPECT_THAT(*shown, HasSubstr("CONFIGURATION.md"));
  EXPECT_TRUE(hint({"send-cmd"}));
  EXPECT_FALSE(hint({"send-cmd", "window", "focus", "east"}));
  EXPECT_FALSE(hint({"query", "active"}));
  EXPECT_FALSE(hint({}));
}

// Help lists the subcommands in their declared order.
TEST(CommandLineTest, HelpListsSubcommandsInOrder) {
  const Parsed p = parse({"--help"});
  std::size_t at = 0;
  // The line break and two spaces before the name and the space after it pin the match to a list
  // entry: `start` is not found inside `restart`, nor `install` in `install-app`. Searching on
  // from the last hit makes an entry that stands too early come out as npos.
  for (const char* name : {"launch", "install", "uninstall", "reinstall", "install-app", "uninstall-app", "start",
                           "stop", "restart", "showmenu", "send-cmd", "query", "subscribe", "state"}) {
    const std::size_t found = p.out.find(std::string("\n  ") + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
}

}  // namespace
}  // namespace drovik::main::cli_test
