/*
 * Checks how a filter text becomes a level for each target, and how the NO_COLOR value decides on
 * colour. Tables of raw environment values, null for an unset variable, go through
 * Filter::from_env or color_from_env, and the answers are compared case by case. Filter::parse is
 * tested directly as well, because it reports a bad text where from_env falls back to info.
 */
#include "log/filter.h"

#include <ostream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace drovik::log {

// gtest looks these overloads up by the argument's type, so they must stand in drovik::log and not
// in the unnamed namespace below.
void PrintTo(LevelFilter level, std::ostream* os) {
  // Indexed by the enumerator's value: the names must follow the order of LevelFilter, and a new
  // level needs one here or the index runs off the end.
  static constexpr const char* kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  *os << kNames[static_cast<int>(level)];
}
void PrintTo(const Directive& d, std::ostream* os) {
  *os << '"' << d.target << "\"=";
  PrintTo(d.level, os);
}

namespace {

using L = LevelFilter;

struct EnvCase {
  const char* value;  // nullptr: unset
  std::vector<std::pair<const char*, LevelFilter>> levels;
};

// A target matches a directive only at a `::` boundary: `drovik::ecs=trace,info` gives
// drovik::ecs::layout Trace but drovik::ecsx Info.
TEST(Filter, LevelsGivenByTheEnvironmentValue) {
  const EnvCase cases[] = {
      {nullptr, {{"drovik", L::Info}, {"drovik::reader", L::Info}}},
      {"debug", {{"drovik::ecs", L::Debug}, {"anything", L::Debug}}},
      {"drovik::ecs=trace,info",
       {{"drovik::ecs", L::Trace}, {"drovik::ecs::layout", L::Trace}, {"drovik::ecsx", L::Info},
        {"drovik", L::Info}, {"drovik::reader", L::Info}}},
      // One bad directive spoils the whole value, the good one included.
      {"drovik::ecs=trace,drovik::lua=verbose", {{"drovik::ecs", L::Info}, {"drovik::lua", L::Info}}},
      {"info,bogus", {{"drovik", L::Info}}},
      {"=debug", {{"drovik", L::Info}}},
      {"drovik::ecs=", {{"drovik::ecs", L::Info}}},
      {"drovik=debug=trace", {{"drovik", L::Info}}},
      {"drovik::ecs[span]=debug", {{"drovik::ecs", L::Info}}},
      {"\xff\xfe", {{"drovik", L::Info}}},
      {"drovik\xc0\xaf=trace", {{"drovik", L::Info}}},  // overlong form
      // An empty value has no directives: nothing passes.
      {"", {{"drovik", L::Off}, {"drovik::ecs", L::Off}}},
      {" , ", {{"drovik", L::Off}}},
      // Only targets under a directive pass when there is no bare level.
      {"drovik::ecs=debug", {{"drovik::ecs::focus", L::Debug}, {"drovik::reader", L::Off}}},
      {" WARN , drovik::lua=off ,drovik::lua::worker = Debug,",
       {{"drovik", L::Warn}, {"drovik::lua", L::Off}, {"drovik::lua::api", L::Off},
        {"drovik::lua::worker", L::Debug}, {"drovik::luax", L::Warn}}},
      // The longest matching target wins wherever it stands; among equal ones the last.
      {"drovik::lua::worker=error,drovik=trace,drovik=warn,info",
       {{"drovik::lua::worker::x", L::Error}, {"drovik::lua", L::Warn}, {"other", L::Info}}},
  };
  for (const auto& c : cases) {
    const Filter filter = Filter::from_env(c.value);
    for (const auto& [target, level] : c.levels)
      EXPECT_EQ(filter.level_for(target), level) << "value " << (c.value ? c.value : "(unset)") << ", target " << target;
  }
}

TEST(Filter, ParseKeepsTheDirectivesInOrderOrRefusesTheWholeText) {
  const auto parsed = Filter::parse("drovik::ecs=TRACE, info,,drovik::menubar=off");
  ASSERT_TRUE(parsed.has_value());
  // A bare level is kept as a directive with an empty target, and the empty piece between two
  // commas adds nothing.
  EXPECT_EQ(parsed->directives(), (std::vector<Directive>{{"drovik::ecs", L::Trace}, {"", L::Info}, {"drovik::menubar", L::Off}}));
  EXPECT_EQ(parsed->max_level(), L::Trace);

  EXPECT_FALSE(Filter::parse("info,drovik=loud").has_value());
  EXPECT_FALSE(Filter::parse("info drovik").has_value());
  EXPECT_EQ(Filter::parse("")->max_level(), L::Off);
  // The maximum is taken over all directives, so `error` counts although `drovik=off` stands
  // first.
  EXPECT_EQ(Filter::from_env("drovik=off,error").max_level(), L::Error);
}

// Only emptiness and valid UTF-8 matter, not the meaning: "0" turns colour off, while the invalid
// byte "\xff" leaves it on.
TEST(Filter, ColourUnlessNoColorIsSetNonEmptyAndUtf8) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"", true}, {"1", false}, {"0", false}, {"yes please", false}, {"\xff", true}, {"\xe2\x9c\x93", false},
  };
  for (const auto& [value, color] : cases) EXPECT_EQ(color_from_env(value), color) << (value ? value : "(unset)");
}

}  // namespace
}  // namespace drovik::log
