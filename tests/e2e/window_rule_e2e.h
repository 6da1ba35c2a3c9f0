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

#include "desktop_view.h"
#include "fixture.h"
#include "window_rule.h"

namespace drovik::e2e {

// Added to the configuration of scenarios that compare a glide with the same glide alone: glides
// slow down a quarter as fast as by default. A loaded machine runs frames late, and a glide whose
// frames run late goes less far, so two glides meet exactly only at the row's end; a slow glide
// swiped to run well past the end gets there with room to spare.
inline constexpr const char* kLongGlides = "\n[swipe]\ndeceleration = 1.0\n";

class WindowRuleE2E : public ::testing::Test {
 protected:
  using Expected = std::function<bool(const WindowRuleView&)>;

  // Starts the daemon on the desktop file, with a copy of the configuration file named if any,
  // and waits until start-up is over and the windows are laid out (laid_out) with the rule
  // holding.
  void start(Daemon& d, const char* desktop, const char* config = nullptr) {
    if (config != nullptr) d.use_config(config);
    d.start({}, Daemon::desktop(desktop), {"DROVIK_LOG=drovik::ecs=debug,info"});
    std::string why;
    ASSERT_TRUE(laid_out(d, 30s, &why)) << why << "\n" << d.stderr_text();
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

  // Reads the desktop and the daemon again and again, each view given to `seen`, until the
  // desktop has come to rest: two views in a row show the windows alike, and one more does after
  // the daemon has asked the OS for nothing for 400 ms. A glide and what follows its rest are
  // seen through to their end however late a loaded machine runs the frames, where a watch of a
  // fixed length can end in the middle of them. The view at rest; none when the desktop or the
  // daemon does not answer, or does not come to rest within 30 s.
  static std::optional<WindowRuleView> watch_until_quiet(const Daemon& d,
                                                         const std::function<void(const WindowRuleView&)>& seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<nlohmann::json> last;
    bool waited = false;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<WindowRuleView> view = window_rule_view(d);
      if (!view) return std::nullopt;
      seen(*view);
      const bool still = last && *last == view->windows;
      if (still && waited) return view;
      waited = still && d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"}).second == 0;
      last = view->windows;
    }
    return std::nullopt;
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
