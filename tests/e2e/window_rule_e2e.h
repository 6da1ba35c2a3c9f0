// A fixture for scenarios that change the desktop step by step on one running daemon and, after
// each step, wait until the window rule (window_rule.h) holds again together with what the step
// should have done.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "window_rule.h"

namespace drovik::e2e {

class WindowRuleE2E : public ::testing::Test {
 protected:
  using Expected = std::function<bool(const WindowRuleView&)>;

  // Starts the daemon on the desktop file, with a copy of the configuration file named if any,
  // and waits until start-up is over (a window focused) with the rule holding.
  void start(Daemon& d, const char* desktop, const char* config = nullptr) {
    if (config != nullptr) d.use_config(config);
    d.start({}, Daemon::desktop(desktop), {"DROVIK_LOG=drovik::ecs=debug,info"});
    ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() != 0; }));
  }

  // Waits until the rule holds and `expected` is met on the same view of the desktop and the
  // daemon.
  ::testing::AssertionResult settles(
      Daemon& d, const Expected& expected = [](const WindowRuleView&) { return true; }) {
    std::optional<WindowRuleView> view;
    std::string why;
    const bool met = eventually(
        [&] {
          if (!d.running()) return true;
          view = window_rule_view(d);
          why = view ? view->breaches() : "the desktop or the daemon does not answer\n";
          return why.empty() && expected(*view);
        },
        30s);
    if (met && d.running()) return ::testing::AssertionSuccess();
    const std::string log = d.stderr_text();
    return ::testing::AssertionFailure() << (d.running() ? "" : "the daemon ended\n")
                                         << (why.empty() ? "the expectation is not met\n" : why)
                                         << (view ? view->state.dump() : "") << "\n"
                                         << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  }

  // As settles, once the desktop's windows stand still too: two views in a row that meet it show
  // them alike, at least 300 ms apart. A swipe's glide goes on after the fingers lift, so a place
  // read at the first view that meets `expected` may be one the glide passes through.
  ::testing::AssertionResult rests(
      Daemon& d, const Expected& expected = [](const WindowRuleView&) { return true; }) {
    std::optional<nlohmann::json> last;
    auto last_at = std::chrono::steady_clock::now();
    return settles(d, [&](const WindowRuleView& v) {
      if (!expected(v)) {
        last.reset();
        return false;
      }
      const auto now = std::chrono::steady_clock::now();
      if (!last || *last != v.windows) {
        last = v.windows;
        last_at = now;
        return false;
      }
      return now - last_at >= std::chrono::milliseconds(300);
    });
  }

  void act(const Daemon& d, const std::vector<std::string>& args) {
    const auto [text, status] = d.sim(args);
    ASSERT_EQ(status, 0) << args.front() << ": " << text;
  }
  void command(const Daemon& d, std::vector<std::string> words) {
    words.insert(words.begin(), {"send-cmd", "window"});
    const auto run = d.run(words);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The user clicks the window; the daemon follows.
  ::testing::AssertionResult focus(Daemon& d, int window) {
    const auto [text, status] = d.sim({"focus_window", "id=" + std::to_string(window)});
    if (status != 0) return ::testing::AssertionFailure() << text;
    return settles(d, [window](const WindowRuleView& v) { return v.focused() == window; });
  }
};

}  // namespace drovik::e2e
