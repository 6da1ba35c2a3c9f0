/*
 * Turns directive text into a list of target and level pairs and finds a target's level by
 * scanning that list. Parsing is all or nothing: the first bad directive ends it, and from_env
 * then uses plain info. The directives keep the order of the text, on which level_for relies when
 * two of them name the same target.
 */
#include "log/filter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "util/utf8.h"

namespace drovik::log {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only the letters A to Z, so the outcome does not depend on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::optional<LevelFilter> parse_level(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> kWords{{
      {"off", LevelFilter::Off},
      {"error", LevelFilter::Error},
      {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},
      {"debug", LevelFilter::Debug},
      {"trace", LevelFilter::Trace},
  }};
  for (const auto& [text, level] : kWords)
    if (equals_ignoring_case(word, text)) return level;
  return std::nullopt;
}

// A target is a module path: no blanks and none of the characters that have a meaning in
// the directive syntax.
bool valid_target(std::string_view target) {
  return !target.empty() && std::none_of(target.begin(), target.end(), [](char c) {
    return is_blank(c) || c == '=' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
  });
}

std::optional<Directive> parse_directive(std::string_view text) {
  const std::size_t eq = text.find('=');
  // Text without '=' must be a level word: a bare target such as "drovik::ecs" is refused.
  if (eq == std::string_view::npos) {
    const auto level = parse_level(text);
    if (!level) return std::nullopt;
    return Directive{{}, *level};
  }
  const std::string_view target = trim(text.substr(0, eq));
  // The split is at the first '=', so "a=b=info" fails here, "b=info" being no level word.
  const auto level = parse_level(trim(text.substr(eq + 1)));
  if (!valid_target(target) || !level) return std::nullopt;
  return Directive{std::string(target), *level};
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a further comma the count is npos, and substr gives the whole rest.
    const std::string_view one = trim(text.substr(0, comma));
    if (!one.empty()) {
      auto directive = parse_directive(one);
      if (!directive) return std::nullopt;
      directives.push_back(std::move(*directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return Filter(std::move(directives));
}

Filter Filter::from_env(const char* value) {
  if (value != nullptr && util::is_valid_utf8(value))
    if (auto filter = parse(value)) return std::move(*filter);
  return Filter({Directive{{}, LevelFilter::Info}});
}

LevelFilter Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // The "::" must follow at once: "drovik::ecs" covers "drovik::ecs::layout" but not
    // "drovik::ecs_extra".
    const bool matches = d.target.empty() || target == d.target ||
                         (target.starts_with(d.target) && target.substr(d.target.size()).starts_with("::"));
    // Two matching targets of equal length are the same text, both being a prefix of the target
    // asked for. With >= the later one wins, so "a=info,a=debug" gives debug.
    if (matches && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  return best != nullptr ? best->level : LevelFilter::Off;
}

LevelFilter Filter::max_level() const {
  LevelFilter max = LevelFilter::Off;
  // The enum values rise with verbosity, so the largest is the most verbose.
  for (const Directive& d : directives_) max = std::max(max, d.level);
  return max;
}

bool color_from_env(const char* no_color) {
  return no_color == nullptr || *no_color == '\0' || !util::is_valid_utf8(no_color);
}

}  // namespace drovik::log
