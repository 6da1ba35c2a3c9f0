/*
 * Writes log records as lines of text through one process-wide state: a filter, an output sink and
 * the mutex that guards both. Records of the logging macros meet the filter through their target's
 * cached level before they are built, so Record's destructor writes without asking again; library
 * records come in through LibrarySink, which asks the filter itself. Every change of the filter
 * goes through install_filter, which advances a generation number and so makes the cached levels
 * stale. A Capture puts back what it found, so overlapping ones must end in reverse order of their
 * start.
 */
#include "log/log.h"

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "log/setup.h"

namespace drovik::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::err;
}

spdlog::level::level_enum to_spdlog(LevelFilter filter) {
  // Off has no counterpart in Level and is handled first; the other five share their numbers with
  // Level, so the cast holds (Warn is 2 in both).
  return filter == LevelFilter::Off ? spdlog::level::off : to_spdlog(static_cast<Level>(filter));
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    // spdlog's critical ends up here too, as Level has nothing above Error.
    default: return Level::Error;
  }
}

std::string_view name_of(spdlog::string_view_t s) { return {s.data(), s.size()}; }

// Source paths are shown from the project root: the part of this file's own path before
// "src/log/log.cpp" is the root for every file of the build.
const char* relative_path(const char* file) {
  // Worked out once. If this file was compiled as "/x/src/log/log.cpp", the root is "/x/" and
  // "/x/src/lua/api.cpp" is shown as "src/lua/api.cpp". Compiled as "src/log/log.cpp", it gives an
  // empty root and paths stay as they are.
  static const std::string_view root = [] {
    constexpr std::string_view self = __FILE__;
    constexpr std::string_view tail = "src/log/log.cpp";
    return self.ends_with(tail) ? self.substr(0, self.size() - tail.size()) : std::string_view{};
  }();
  const std::string_view path = file;
  return !root.empty() && path.starts_with(root) ? file + root.size() : file;
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";

struct LevelStyle {
  std::string_view text;
  std::string_view color;
};

LevelStyle style_of(spdlog::level::level_enum level) {
  switch (from_spdlog(level)) {
    case Level::Error: return {"ERROR", "\x1b[31m"};
    case Level::Warn: return {" WARN", "\x1b[33m"};
    case Level::Info: return {" INFO", "\x1b[32m"};
    case Level::Debug: return {"DEBUG", "\x1b[34m"};
    case Level::Trace: return {"TRACE", "\x1b[35m"};
  }
  return {"ERROR", "\x1b[31m"};
}

// One line per record: time stamp (UTC, microseconds), level, target, file:line, then the
// message with its fields.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool color) : color_(color) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const auto since_epoch = msg.time.time_since_epoch();
    // Rounds down even before 1970, where a plain cast would round towards zero and leave a
    // negative rest that digits() cannot print.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    // Fills our own tm, where gmtime would use a buffer shared by all threads.
    gmtime_r(&t, &utc);
    paint(dest, kDim);
    digits(dest, utc.tm_year + 1900, 4);
    dest.push_back('-');
    digits(dest, utc.tm_mon + 1, 2);
    dest.push_back('-');
    digits(dest, utc.tm_mday, 2);
    dest.push_back('T');
    digits(dest, utc.tm_hour, 2);
    dest.push_back(':');
    digits(dest, utc.tm_min, 2);
    dest.push_back(':');
    digits(dest, utc.tm_sec, 2);
    dest.push_back('.');
    digits(dest, static_cast<int>(micros), 6);
    dest.push_back('Z');
    paint(dest, kReset);
    dest.push_back(' ');
    const LevelStyle style = style_of(msg.level);
    paint(dest, style.color);
    append(dest, style.text);
    paint(dest, kReset);
    dest.push_back(' ');
    // init() gives the default spdlog logger an empty name, so library records made through it
    // show no target.
    if (msg.logger_name.size() > 0) {
      paint(dest, kDim);
      append(dest, name_of(msg.logger_name));
      dest.push_back(':');
      paint(dest, kReset);
      dest.push_back(' ');
    }
    if (msg.source.filename != nullptr && *msg.source.filename != '\0') {
      paint(dest, kDim);
      append(dest, msg.source.filename);
      dest.push_back(':');
      fmt::format_int line(msg.source.line);
      append(dest, {line.data(), line.size()});
      dest.push_back(':');
      paint(dest, kReset);
      dest.push_back(' ');
    }
    append(dest, name_of(msg.payload));
    dest.push_back('\n');
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(color_); }

 private:
  // The last `width` decimal digits of a value that is not negative, zero-padded.
  static void digits(spdlog::memory_buf_t& dest, int value, int width) {
    char text[8];
    // Fills from the right: 42 at width 6 becomes 000042. The buffer limits the width to 8.
    for (int i = width - 1; i >= 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
    dest.append(text, text + width);
  }
  static void append(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
  }
  void paint(spdlog::memory_buf_t& dest, std::string_view code) const {
    if (color_) append(dest, code);
  }

  bool color_;
};

struct State {
  std::mutex mutex;
  Filter filter{{Directive{{}, LevelFilter::Info}}};
  std::shared_ptr<spdlog::sinks::sink> output;
  // Whether spdlog's default logger goes through us (after init()).
  bool routed = false;
};

// Until init() runs: "info" to standard error without colour codes.
State& state() {
  // Never destroyed: records written from other static destructors must still find it.
  static State* const s = [] {
    auto* st = new State;
    st->output = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    st->output->set_formatter(std::make_unique<LineFormatter>(false));
    return st;
  }();
  return *s;
}

// spdlog's default logger: records of libraries meet our filter (their logger name is the
// target) and our output.
class LibrarySink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    State& st = state();
    // Held while the output writes as well: a sink must not log from within its own write, since
    // std::mutex is not recursive.
    std::lock_guard lock(st.mutex);
    if (passes(from_spdlog(msg.level), st.filter.level_for(name_of(msg.logger_name)))) st.output->log(msg);
  }
  void flush() override {
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.output->flush();
  }
  // Ignored, so that a library setting a pattern cannot change the form of our lines.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

class StringSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    // base_sink calls sink_it_ with this same mutex held, so a reader never meets a half-written
    // line.
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    text_.append(line.data(), line.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// Called with the state locked.
void install_filter(State& st, Filter filter) {
  st.filter = std::move(filter);
  std::uint32_t next = detail::filter_generation.load(std::memory_order_relaxed);
  // Passes over values whose low 29 bits are zero: a fresh cache holds 0 and would then count as
  // current, with level Off.
  do ++next;
  while ((next & detail::kGenerationMask) == 0);
  detail::filter_generation.store(next, std::memory_order_relaxed);
  // spdlog checks this level before it calls a sink, so it must be as verbose as the most verbose
  // directive; LibrarySink then decides by target.
  if (st.routed) spdlog::set_level(to_spdlog(st.filter.max_level()));
}

}  // namespace

LevelFilter Target::refresh() const {
  State& st = state();
  std::lock_guard lock(st.mutex);
  // Read under the lock, so that generation and filter belong together. A change right after
  // leaves the cache with an old number, and the next check comes back here.
  const std::uint32_t generation = detail::filter_generation.load(std::memory_order_relaxed) & detail::kGenerationMask;
  const LevelFilter level = st.filter.level_for(name_);
  // Generation 5 with Info (3) is stored as 5 * 8 + 3 = 43.
  cache_.store((generation << detail::kLevelBits) | static_cast<std::uint32_t>(level), std::memory_order_relaxed);
  return level;
}

Record& Record::field(std::string_view name, std::string_view value) {
  text_ += ' ';
  text_ += name;
  text_ += '=';
  text_ += value;
  return *this;
}

Record::~Record() {
  // An exception that left a destructor would end the process.
  try {
    const spdlog::details::log_msg msg(spdlog::source_loc{relative_path(file_), line_, ""}, target_.name(),
                                       to_spdlog(level_), text_);
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.output->log(msg);
  } catch (...) {
    // Logging never fails its caller: a record that cannot be written is dropped.
  }
}

void set_filter(Filter filter) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  install_filter(st, std::move(filter));
}

void set_output(std::shared_ptr<spdlog::sinks::sink> sink, bool color) {
  // Done before the sink becomes the output, so that no record reaches it in another layout.
  sink->set_formatter(std::make_unique<LineFormatter>(color));
  State& st = state();
  std::lock_guard lock(st.mutex);
  st.output = std::move(sink);
}

void init() {
  set_output(std::make_shared<spdlog::sinks::stderr_sink_mt>(), color_from_env(std::getenv("NO_COLOR")));
  auto library = std::make_shared<spdlog::logger>("", std::make_shared<LibrarySink>());
  spdlog::set_default_logger(std::move(library));
  {
    State& st = state();
    std::lock_guard lock(st.mutex);
    st.routed = true;
    // Comes after the logger is replaced and routed is set, so that the level reaches the new
    // logger.
    install_filter(st, Filter::from_env(std::getenv(kFilterVariable)));
  }
  std::signal(SIGPIPE, SIG_IGN);
}

struct Capture::Saved {
  Filter filter;
  std::shared_ptr<spdlog::sinks::sink> output;
};

Capture::Capture(Filter filter, bool color) : sink_(std::make_shared<StringSink>()) {
  sink_->set_formatter(std::make_unique<LineFormatter>(color));
  State& st = state();
  std::lock_guard lock(st.mutex);
  // Copied before either is replaced, and under one lock, so the saved two belong together.
  saved_ = std::make_unique<Saved>(Saved{st.filter, st.output});
  st.output = sink_;
  install_filter(st, std::move(filter));
}

Capture::~Capture() {
  State& st = state();
  std::lock_guard lock(st.mutex);
  st.output = std::move(saved_->output);
  install_filter(st, std::move(saved_->filter));
}

// The cast holds because the constructor stores nothing but a StringSink.
std::string Capture::text() const { return std::static_pointer_cast<StringSink>(sink_)->text(); }

}  // namespace drovik::log
