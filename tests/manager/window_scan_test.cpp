// The start-up scan for windows on spaces not shown, against the simulated accessibility server:
// elements probed by remote token until every id is found, within the deadline, holding a permit
// of the gate throughout.

#include "manager/window_scan.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop.h"
#include "log/filter.h"
#include "log/setup.h"

namespace drovik::manager::window_scan_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::vector<WindowId> ids_of(const std::vector<windows::Window>& windows) {
  std::vector<WindowId> ids;
  for (const auto& w : windows) ids.push_back(w->id());
  return ids;
}

// Both permits are free again: two can be taken without waiting.
void expect_gate_free(BruteforceGate& gate) {
  BruteforcePermit a = gate.acquire();
  BruteforcePermit b = gate.acquire();
  EXPECT_EQ(gate.waiting(), 0u);
}

class WindowScan : public ::testing::Test {
 protected:
  WindowScan() {
    hidden = d.scope->create_space(d.scope->displays().front());
    for (const WindowId id : {1234, 5678}) {
      macos::sim::WindowSpec wanted;
      wanted.id = static_cast<macos::cg::WindowId>(id);
      wanted.space = hidden;
      d.open(wanted);
    }
  }

  test_support::Desktop d;
  macos::sim::SpaceId hidden = 0;
  BruteforceGate gate{2};
};

TEST_F(WindowScan, FindsTheUnresolvedWindowsAndStopsWhenNoneIsLeft) {
  d.scope->clear_call_log();
  const auto found = bruteforce_windows(d.pid, "org.example.editor", {5678, 1234}, config::Config(), gate);
  std::vector<WindowId> ids = ids_of(found);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<WindowId>{1234, 5678}));
  // The editor's two windows are its first elements: probing ends right after them.
  EXPECT_LE(d.scope->call_log(macos::sim::Call::CreateWithRemoteToken).size(), 3u);
  expect_gate_free(gate);
}

TEST_F(WindowScan, GivesUpAtTheDeadlineWithWhatItFound) {
  log::Capture capture(*log::Filter::parse("warn"));
  // Each probe costs a millisecond: the clock is looked at before element 256, past 250 ms.
  d.scope->set_remote_token_cost(1ms);
  const auto found = bruteforce_windows(d.pid, std::nullopt, {4321, 1234, 8765}, config::Config(), gate);
  EXPECT_EQ(ids_of(found), (std::vector<WindowId>{1234}));
  EXPECT_THAT(capture.text(), HasSubstr(std::to_string(d.pid) +
                                        ": giving up the brute-force scan at element 256 with 2 window(s) "
                                        "unresolved: [4321, 8765]"));
  expect_gate_free(gate);
}

TEST_F(WindowScan, ABufferThatCannotBeMadeEndsWithNothingAndReturnsThePermit) {
  log::Capture capture(*log::Filter::parse("error"));
  d.scope->inject_fault(macos::sim::Call::DataCreateMutable, macos::sim::Fault::null());
  EXPECT_TRUE(bruteforce_windows(d.pid, std::nullopt, {1234}, config::Config(), gate).empty());
  EXPECT_THAT(capture.text(), HasSubstr("error creating mutable data"));
  expect_gate_free(gate);
}

TEST_F(WindowScan, AWindowTheRulesRefuseIsNotProbedForAgain) {
  log::Capture capture(*log::Filter::parse("warn"));
  macos::sim::WindowSpec odd;
  odd.id = 2222;
  odd.subrole = "AXUnknown";
  odd.space = hidden;
  d.open(odd);
  const auto found = bruteforce_windows(d.pid, std::nullopt, {2222, 1234}, config::Config(), gate);
  EXPECT_EQ(ids_of(found), (std::vector<WindowId>{1234}));
  EXPECT_THAT(capture.text(), ::testing::Not(HasSubstr("giving up")));
  EXPECT_THAT(capture.text(), HasSubstr("WARN"));
}

}  // namespace
}  // namespace drovik::manager::window_scan_test
