#pragma once
// Logging for every module.
//
// Each source file declares its target (its module path) once, under a name of its own (the
// file's), since build batches compile several files of one module as one unit:
//
//   constexpr drovik::log::Target kSystemsLog{"drovik::ecs::layout"};
//
// (in a header: `inline constexpr`, so that the whole program shares one cache).
//
// and logs with the macro of a level, an fmt format string and its arguments:
//
//   DROVIK_INFO(kSystemsLog, "placed {} windows", count);
//   DROVIK_WARN(kSystemsLog, "unable to read menu bar preference").kv("error", err).kv("path", path);
//
// `.kv(name, value)` attaches a field, written after the message as name=value in the value's
// diagnostic form (util/debug.h: texts quoted, Some(..)/None, ...) or, for a type without one,
// its fmt form; `.kv_display(name, value)` always uses the fmt form ("{}").
//
// A record whose level the filter turns away costs one cached check: neither the format
// arguments nor the fields are evaluated. The target caches its level and checks it again only
// after the filter changed. Set-up, filter and output are in log/setup.h.
//
// Lines look like (colour codes aside):
//   2024-05-01T12:34:56.123456Z  WARN drovik::menubar: src/menubar/prefs.cpp:42: unable to read menu bar preference error=IO("...") path="/x"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "log/filter.h"
#include "util/debug.h"

namespace drovik::log {

namespace detail {
// A target's cache: the generation of the filter it was computed for, then the level.
inline constexpr unsigned kLevelBits = 3;
inline constexpr std::uint32_t kLevelMask = (1u << kLevelBits) - 1;
inline constexpr std::uint32_t kGenerationMask = ~std::uint32_t{0} >> kLevelBits;
// Advanced on every change of the filter; never zero once masked, so a fresh cache (0)
// never looks current.
inline std::atomic<std::uint32_t> filter_generation{1};
}  // namespace detail

class Target {
 public:
  explicit constexpr Target(std::string_view name) : name_(name) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  std::string_view name() const { return name_; }

  bool enabled(Level level) const {
    const std::uint32_t cached = cache_.load(std::memory_order_relaxed);
    const std::uint32_t generation = detail::filter_generation.load(std::memory_order_relaxed);
    const auto max = (cached >> detail::kLevelBits) == (generation & detail::kGenerationMask)
                         ? static_cast<LevelFilter>(cached & detail::kLevelMask)
                         : refresh();
    return passes(level, max);
  }

 private:
  // Computes the level from the current filter and caches it.
  LevelFilter refresh() const;

  std::string_view name_;
  mutable std::atomic<std::uint32_t> cache_{0};
};

// One record on its way out: the message is formatted, fields are appended by kv(), and the
// whole record is written when the statement that made it ends.
class Record {
 public:
  Record(const Target& target, Level level, const char* file, int line, std::string message)
      : target_(target), level_(level), file_(file), line_(line), text_(std::move(message)) {}
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record();

  template <class T>
  Record& kv(std::string_view name, const T& value) {
    if constexpr (util::DebugFormattable<T>) return field(name, util::debug_string(value));
    else return field(name, fmt::format("{}", value));
  }

  template <class T>
  Record& kv_display(std::string_view name, const T& value) {
    return field(name, fmt::format("{}", value));
  }

 private:
  Record& field(std::string_view name, std::string_view value);

  const Target& target_;
  Level level_;
  const char* file_;
  int line_;
  std::string text_;
};

namespace detail {

template <class... Args>
Record make_record(const Target& target, Level level, const char* file, int line,
                   fmt::format_string<Args...> format, Args&&... args) {
  return Record(target, level, file, line, fmt::vformat(format, fmt::make_format_args(args...)));
}

// Gives the logging macros the type void, so that they are one expression with both branches.
struct Voidify {
  void operator&(const Record&) const {}
};

}  // namespace detail
}  // namespace drovik::log

// A record at a level chosen at run time; the five below fix the level.
#define DROVIK_LOG_AT(target, level, ...)                                                             \
  !(target).enabled(level) ? (void)0                                                                  \
                           : ::drovik::log::detail::Voidify() & ::drovik::log::detail::make_record( \
                                                                    (target), (level), __FILE__, __LINE__, __VA_ARGS__)

#define DROVIK_ERROR(target, ...) DROVIK_LOG_AT(target, ::drovik::log::Level::Error, __VA_ARGS__)
#define DROVIK_WARN(target, ...) DROVIK_LOG_AT(target, ::drovik::log::Level::Warn, __VA_ARGS__)
#define DROVIK_INFO(target, ...) DROVIK_LOG_AT(target, ::drovik::log::Level::Info, __VA_ARGS__)
#define DROVIK_DEBUG(target, ...) DROVIK_LOG_AT(target, ::drovik::log::Level::Debug, __VA_ARGS__)
#define DROVIK_TRACE(target, ...) DROVIK_LOG_AT(target, ::drovik::log::Level::Trace, __VA_ARGS__)
