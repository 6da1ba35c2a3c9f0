#pragma once
// Activity lines for a host application. When the daemon runs hosted (TESMOR_HOST present in
// the environment, even empty), every keyboard, mouse or gesture action the user drives it
// with is written to standard output as "tesmor-activity <mouse|keyboard> <name>". Outside
// hosted mode nothing is written and each call costs one flag test.

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace drovik::activity {

// Hosted mode: TESMOR_HOST looked up once, on first use; later changes of the environment have
// no effect. Turning it on also ignores SIGPIPE process-wide, so a host that closed its end of
// the pipe never ends the process.
bool enabled();

// One line, mouse activity when `mouse` is true, keyboard activity otherwise.
void record(bool mouse, std::string_view name);

// A continuous gesture, reported as mouse activity once per burst: a name is written only when
// more than 0.7 s passed since the previous call with that name.
void gesture(std::string_view name);

// The writing behind record() and gesture(), apart from the environment and the clock.
class Reporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Reporter(std::FILE* out, Clock now = &std::chrono::steady_clock::now);

  // Writes the line whole under the stream's lock and flushes it; a failed write is ignored.
  void record(bool mouse, std::string_view name);
  void gesture(std::string_view name);

 private:
  std::FILE* out_;
  Clock now_;
  std::mutex mutex_;  // guards last_, never held while writing
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_;
};

}  // namespace drovik::activity
