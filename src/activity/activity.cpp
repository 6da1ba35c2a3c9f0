/*
 * Writes activity lines to a stream and thins out repeated gestures. The free functions check the
 * hosted flag first and only then touch the shared Reporter, which is built on first use.
 */
#include "activity/activity.h"

#include <csignal>
#include <cstdlib>

#include <fmt/format.h>

namespace drovik::activity {
namespace {

constexpr auto kGestureQuiet = std::chrono::milliseconds(700);

// Only built in hosted mode.
Reporter& host() {
  static Reporter reporter(stdout);
  return reporter;
}

}  // namespace

bool enabled() {
  static const bool hosted = [] {
    const bool present = std::getenv("TESMOR_HOST") != nullptr;
    if (present) std::signal(SIGPIPE, SIG_IGN);
    return present;
  }();
  return hosted;
}

void record(bool mouse, std::string_view name) {
  if (enabled()) host().record(mouse, name);
}

void gesture(std::string_view name) {
  if (enabled()) host().gesture(name);
}

Reporter::Reporter(std::FILE* out, Clock now) : out_(out), now_(std::move(now)) {}

void Reporter::record(bool mouse, std::string_view name) {
  const std::string line = fmt::format("tesmor-activity {} {}\n", mouse ? "mouse" : "keyboard", name);
  // Held across write and flush, so lines from different threads never interleave.
  flockfile(out_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  funlockfile(out_);
}

void Reporter::gesture(std::string_view name) {
  const auto now = now_();
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = last_.try_emplace(std::string(name), now);
    if (!fresh) {
      // The stored time moves on even when nothing is written, so the quiet time counts from the
      // last call: calls at 0, 500 and 1000 ms write once, and one at 1800 ms writes again.
      report = now - it->second > kGestureQuiet;
      it->second = now;
    } else {
      report = true;
    }
  }
  if (report) record(true, name);
}

}  // namespace drovik::activity
