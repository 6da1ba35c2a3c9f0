// A configuration file that does not load stops the daemon at start: the report names the file
// before the place and the reason, the login agent is stopped so that it does not start the
// daemon again and again, and the process ends with status 1.

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::start_failure_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The launchctl calls the process made, from its exit call log.
std::vector<std::string> launchctl_verbs(const fs::path& calls) {
  std::vector<std::string> verbs;
  const auto answer = nlohmann::json::parse(read_file(calls), nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return verbs;
  for (const auto& call : answer["ok"]["calls"])
    if (call["call"] == "system::run_program" && call["name"] == "/bin/launchctl") {
      const std::string text = call["text"].get<std::string>();
      const auto open = text.find("(\"");
      verbs.push_back(open == std::string::npos ? text : text.substr(open + 2, text.find('"', open + 2) - open - 2));
    }
  return verbs;
}

struct BrokenConfiguration {
  const char* kind;
  const char* toml;
  // What follows "Error launching Drovik: " up to the file's path, and what follows the path.
  const char* head;
  std::vector<std::string> then;
};

// One daemon per kind, each a test of its own: a start under the sanitizers takes seconds.
class StartFailureTest : public ::testing::TestWithParam<BrokenConfiguration> {};

TEST_P(StartFailureTest, ABrokenConfigurationNamesItsFileStopsTheAgentAndEndsWithStatus1) {
  const BrokenConfiguration& c = GetParam();
  Daemon d;
  const fs::path toml = d.root() / "drovik.toml";
  std::ofstream(toml) << c.toml;
  const fs::path calls = d.root() / "exit-calls.json";
  d.start({}, Daemon::desktop("startup.json"),
          {"DROVIK_CONFIG=" + toml.string(), "DROVIK_SIM_EXIT_CALLS=" + calls.string()});
  EXPECT_EQ(d.wait(), 1);
  const std::string log = d.stderr_text();
  const std::string named = std::string("Error launching Drovik: ") + c.head + toml.string();
  const auto failed = log.find(named);
  ASSERT_NE(failed, std::string::npos) << log;
  for (const std::string& part : c.then) EXPECT_THAT(log.substr(failed + named.size()), HasSubstr(part)) << log;
  EXPECT_THAT(log, HasSubstr("Stopping the service for now. You can restart it again with 'drovik restart'."));
  // Stopped before the end: the failure report, then the agent's stop.
  const auto stopped = log.find("service stopped");
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(failed, stopped);
  EXPECT_EQ(launchctl_verbs(calls), (std::vector<std::string>{"print", "bootout"}));
  // The daemon's own report; no "Error: {}" line repeats it, and nothing torn down unused warns
  // in front of it.
  EXPECT_EQ(log.find("\nError: "), std::string::npos) << log;
  EXPECT_THAT(log, Not(HasSubstr("unobserving"))) << log;
}

const BrokenConfiguration kBrokenConfigurations[] = {
    {"Type", "[options]\nsliver_width = \"wide\"\n", "Generic error: ",
     {": TOML parse error at line 2, column 16\n", "2 | sliver_width = \"wide\"\n", "  |                ^^^^^^\n",
      "invalid type: string \"wide\", expected u16"}},
    {"Syntax", "[options]\nauto_center = \n", "Generic error: ", {": TOML parse error at line 2, column ", "^"}},
    {"BindingCommand", "[bindings]\nwindow_fly_away = \"alt - f\"\n", "Invalid configuration: ",
     {": drovik::config::parse_command::{{closure}}: invalid command '[\"fly\", \"away\"]'"}},
    {"Chord", "[bindings]\nwindow_balance = \"alt - - b\"\n", "Generic error: ",
     {": TOML parse error at line 2, column 18\n", "data did not match any variant of untagged enum OneOrMore"}},
    {"Title", "[windows.notes]\ntitle = \"(notes\"\n", "Generic error: ",
     {": TOML parse error at line 2, column 9\n", "missing ): (notes"}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, StartFailureTest, ::testing::ValuesIn(kBrokenConfigurations),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace drovik::e2e::start_failure_test
