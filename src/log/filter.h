#pragma once
// Which records pass: the directives of DROVIK_LOG and the colour choice of NO_COLOR.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovik::log {

// Severity of a record, most severe first.
enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// The most verbose level a directive lets through; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

constexpr bool passes(Level level, LevelFilter filter) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// "info" (empty target: every target) or "drovik::ecs=debug".
struct Directive {
  std::string target;
  LevelFilter level = LevelFilter::Off;

  friend bool operator==(const Directive&, const Directive&) = default;
};

// The name of the variable the process reads its filter from.
inline constexpr const char* kFilterVariable = "DROVIK_LOG";

class Filter {
 public:
  // No directives: nothing passes.
  Filter() = default;
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // Directives joined by commas: a level word (error, warn, info, debug, trace or off, in any
  // case) or target=level. Blanks around a directive and empty directives are skipped. Any
  // other directive makes the whole text invalid.
  static std::optional<Filter> parse(std::string_view text);

  // The filter for a raw DROVIK_LOG value (nullptr when unset): the parsed directives, or
  // the single directive "info" when the value is unset, not UTF-8 or does not parse.
  static Filter from_env(const char* value);

  // The level for a target: the directive with the longest target that is the target itself
  // or one of its "::" parents; among equal targets the last one. Off when none matches.
  LevelFilter level_for(std::string_view target) const;

  // The most verbose level of any directive.
  LevelFilter max_level() const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// Colour codes are written unless NO_COLOR (nullptr when unset) is set, non-empty and UTF-8.
bool color_from_env(const char* no_color);

}  // namespace drovik::log
