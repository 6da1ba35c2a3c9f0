/*
 * Times a log call in two cases: turned away by the filter, and let through to a sink that formats
 * the line and drops it. Each benchmark installs its own output and filter before its loop, so
 * neither relies on what the other left behind.
 */
#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

#include <memory>
#include <string>

#include "log/log.h"
#include "log/setup.h"

namespace {

constexpr drovik::log::Target kLogBenchLog{"drovik::bench::layout"};

// An argument whose formatting is costly and counted, to show that a record turned away by
// the filter never formats it.
struct Costly {
  // A pointer, because the formatter gets a const Costly& and copies must share one count; the int
  // must outlive them.
  int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Costly> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const Costly& c, Ctx& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format(std::string(4096, 'x'), ctx);
  }
};

namespace {

// Formats every line like the real output, then drops it.
class DiscardingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  // The base class locks a null mutex around this call, so the sink suits one logging thread only.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // Keeps the compiler from discarding the formatting as unused work.
    benchmark::DoNotOptimize(line.data());
  }
  void flush_() override {}
};

void FilteredOutTrace(benchmark::State& state) {
  drovik::log::set_output(std::make_shared<spdlog::sinks::null_sink_mt>(), false);
  drovik::log::set_filter(*drovik::log::Filter::parse("drovik::bench=info,warn"));
  int formatted = 0;
  const Costly costly{&formatted};
  for (auto _ : state) DROVIK_TRACE(kLogBenchLog, "window {} moved", costly).kv("frame", costly);
  // The argument is passed both in the message and as a field, so formatting either one, even
  // once, fails the run.
  if (formatted != 0) state.SkipWithError("a filtered-out record formatted its arguments");
}
BENCHMARK(FilteredOutTrace);

void EnabledIntoNullSink(benchmark::State& state) {
  drovik::log::set_output(std::make_shared<DiscardingSink>(), state.range(0) != 0);
  drovik::log::set_filter(*drovik::log::Filter::parse("trace"));
  int id = 0;
  for (auto _ : state) DROVIK_DEBUG(kLogBenchLog, "window {} moved", ++id).kv("x", 120).kv("title", "Terminal");
}
// Runs twice, with 0 for plain output and 1 for colour.
BENCHMARK(EnabledIntoNullSink)->ArgName("color")->Arg(0)->Arg(1);

}  // namespace
