#pragma once
// Where log records go and which pass: the process set-up, and the hooks tests and benchmarks
// use to install a filter and an output of their own.

#include <memory>
#include <string>

#include "log/filter.h"

namespace spdlog::sinks {
class sink;
}

namespace drovik::log {

// The process set-up, done first thing in main: the filter from DROVIK_LOG, colour codes
// unless NO_COLOR says otherwise, lines to standard error, and spdlog's default logger (what
// libraries log through) routed into the same output and filter, its logger name taken as
// the target. SIGPIPE is ignored from then on: a closed standard error must not end the
// process.
void init();

// Replaces the filter; every target checks its level again on its next record.
void set_filter(Filter filter);

// Replaces the output. The sink writes each record as one line of ours, with or without
// colour codes (it gets our formatter).
void set_output(std::shared_ptr<spdlog::sinks::sink> sink, bool color);

// For tests: while it lives, records that pass `filter` are kept in memory instead of being
// written to the output; the filter and output in place before come back when it goes.
class Capture {
 public:
  explicit Capture(Filter filter, bool color = false);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Every line written since the capture started.
  std::string text() const;

 private:
  struct Saved;
  std::shared_ptr<spdlog::sinks::sink> sink_;
  std::unique_ptr<Saved> saved_;
};

}  // namespace drovik::log
