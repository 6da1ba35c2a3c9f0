/*
 * Checks how the window rules of a configuration combine into the properties of one window, and
 * how a grid text turns into ratios. Most tests build rules with rule(), put them in order with
 * config_of() and read the outcome through properties(), which matches them against a fake window
 * and application. Order matters: a field with a single value comes from the first matching rule
 * that sets it, while pass-through keys are gathered from all matching rules. A grid is chosen by
 * order too, but texts that do not parse are passed over. The parser is also tested directly.
 */
#include "ecs/window_properties.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/os_fakes.h"

namespace drovik::ecs::window_properties_test {
namespace {

using config::WindowParams;

// A rule matching titles that contain `title`.
WindowParams rule(std::string title = "") {
  WindowParams r;
  r.title = config::TitlePattern::compile(title).value();
  return r;
}

// A configuration whose rules come back in the given order.
config::Config config_of(std::vector<WindowParams> rules) {
  config::InnerConfig inner;
  inner.windows.emplace();
  // The map sorts rules by name as text, so the number is padded to two digits: rule02 comes
  // before rule10, whereas rule2 would come after it. The given order holds for up to 100 rules;
  // rule100 would sort before rule11.
  for (std::size_t i = 0; i < rules.size(); ++i) inner.windows->emplace(fmt::format("rule{:02}", i), rules[i]);
  return config::Config(std::move(inner));
}

// The properties of a fake window titled `title` of an application without bundle id.
WindowProperties properties(const config::Config& config, std::optional<std::string> title = "Editor") {
  std::shared_ptr<test_support::FakeWindowState> state;
  // The factory also hands out the state behind the window, through which the title is set. That
  // has to happen before WindowProperties is built, as the rules are matched against it.
  const manager::windows::Window window = test_support::FakeWindow::make(1, {}, &state);
  state->title = std::move(title);
  const manager::app::Application app = test_support::FakeApplication::make(100);
  // The window and the application are destroyed on return, so the result has to hold on its own
  // whatever it still needs from them.
  return WindowProperties(*app, *window, config);
}

TEST(WindowProperties, TheFirstRuleThatSetsAFieldDecidesIt) {
  struct Case {
    const char* what;
    std::function<void(WindowParams&)> first;
    std::function<void(WindowParams&)> second;
    std::function<void(const WindowProperties&)> check;
  };
  // Both rules of a case carry the same title pattern, so both match and only their order and the
  // fields they set differ. A false counts as set and hides a later true. Padding is chosen first
  // and then brought into 0 to 50: 80 becomes 50 instead of giving way to the second rule's 10,
  // and -3 becomes 0.
  const Case cases[] = {
      {"floating false before true", [](WindowParams& r) { r.floating = false; },
       [](WindowParams& r) { r.floating = true; }, [](const WindowProperties& p) { EXPECT_EQ(p.floating(), false); }},
      {"unset before set", [](WindowParams&) {}, [](WindowParams& r) { r.vertical_padding = 8; },
       [](const WindowProperties& p) { EXPECT_EQ(p.vertical_padding(), 8); }},
      {"padding above the range", [](WindowParams& r) { r.horizontal_padding = 80; },
       [](WindowParams& r) { r.horizontal_padding = 10; },
       [](const WindowProperties& p) { EXPECT_EQ(p.horizontal_padding(), 50); }},
      {"padding below the range", [](WindowParams& r) { r.vertical_padding = -3; }, [](WindowParams&) {},
       [](const WindowProperties& p) { EXPECT_EQ(p.vertical_padding(), 0); }},
      {"nothing set", [](WindowParams&) {}, [](WindowParams&) {},
       [](const WindowProperties& p) {
         // Fields that no rule sets stay empty, except the paddings, which fall back to 0.
         EXPECT_EQ(p.floating(), std::nullopt);
         EXPECT_EQ(p.index(), std::nullopt);
         EXPECT_EQ(p.dont_focus(), std::nullopt);
         EXPECT_EQ(p.width(), std::nullopt);
         EXPECT_EQ(p.border_radius(), std::nullopt);
         EXPECT_EQ(p.vertical_padding(), 0);
         EXPECT_EQ(p.horizontal_padding(), 0);
       }},
      {"each field on its own",
       [](WindowParams& r) {
         r.index = 2;
         r.border_radius = 6.0;
       },
       [](WindowParams& r) {
         r.index = 5;
         r.dont_focus = true;
         r.width = config::InitialWindowWidth{config::InitialWindowWidth::Ratio{0.5}};
       },
       [](const WindowProperties& p) {
         // The choice is made per field, not per rule: the index is the first rule's 2 rather than
         // 5, while focus and width come from the second rule because the first leaves them unset.
         EXPECT_EQ(p.index(), 2u);
         EXPECT_EQ(p.border_radius(), 6.0);
         EXPECT_EQ(p.dont_focus(), true);
         EXPECT_EQ(p.width(), (config::InitialWindowWidth{config::InitialWindowWidth::Ratio{0.5}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowParams first = rule();
    WindowParams second = rule();
    c.first(first);
    c.second(second);
    c.check(properties(config_of({first, second})));
  }
}

TEST(WindowProperties, GridTexts) {
  struct Case {
    const char* text;
    std::optional<GridRatios> grid;
  };
  // A grid needs exactly six numbers, of which the first two must be positive and divide the
  // others: 4:2:1:0:2:1 gives 1/4, 0/2, 2/4 and 1/2. Dropped pieces do not count, so " 3" leaves
  // six numbers and a valid grid, while dropping "1 " leaves five and none.
  const Case cases[] = {
      {"4:2:1:0:2:1", GridRatios{0.25, 0, 0.5, 0.5}},
      {"4:4:1:1:2:2", GridRatios{0.25, 0.25, 0.5, 0.5}},
      {"+4:2:1:0:2:1.5e0", GridRatios{0.25, 0, 0.5, 0.75}},
      {"4:2:1:0:2", std::nullopt},
      {"4:2:1:0:2:1:1", std::nullopt},
      {"0:2:1:0:2:1", std::nullopt},
      {"4:0:1:0:2:1", std::nullopt},
      {"-4:2:1:0:2:1", std::nullopt},
      // Pieces that are not numbers, written with spaces among them, are dropped.
      {"4:2:1:0:2:1:x", GridRatios{0.25, 0, 0.5, 0.5}},
      {"4:2: 3:1:0:2:1", GridRatios{0.25, 0, 0.5, 0.5}},
      {"4:2:1 :0:2:1", std::nullopt},
      {"", std::nullopt},
      // A number must be finite.
      {"inf:2:1:0:2:1", std::nullopt},
      {"4:2:nan:0:2:1", std::nullopt},
      {"4:2:1:0:2:1e400", std::nullopt},
      // Beyond a double's range a piece is still a number as written, so it counts: too large is
      // an infinity, which spoils the grid; too small is zero (or a denormal, as it reads).
      {"4:2:1:0:2:1:1e400", std::nullopt},
      {"4:2:1:0:2:1:-1e400", std::nullopt},
      {"4:2:1:0:2:1:1e-400", std::nullopt},
      {"4:2:1e-400:0:2:1", GridRatios{0, 0, 0.5, 0.5}},
      {"4:2:-1e-400:0:2:1", GridRatios{-0.0, 0, 0.5, 0.5}},
      {"4:2:1:0.0000e-99999999999999999999:2:1", GridRatios{0.25, 0, 0.5, 0.5}},
      {"4:2:1:2e-310:2:1", GridRatios{0.25, 1e-310, 0.5, 0.5}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_grid(c.text), c.grid) << c.text;
}

TEST(WindowProperties, TheFirstValidGridIsTaken) {
  // Five numbers make no grid, so this rule sets the field without deciding it.
  WindowParams five = rule();
  five.grid = "4:2:1:0:2";
  WindowParams none = rule();
  WindowParams valid = rule();
  valid.grid = "4:2:1:0:2:1";
  WindowParams later = rule();
  // This grid would read as 0, 0, 0.5, 0.5, so taking it by mistake would show in the result.
  later.grid = "2:2:0:0:1:1";
  EXPECT_EQ(properties(config_of({five, none, valid, later})).grid_ratios(), (GridRatios{0.25, 0, 0.5, 0.5}));
  EXPECT_EQ(properties(config_of({five, none})).grid_ratios(), std::nullopt);
}

TEST(WindowProperties, PassThroughKeysComeFromEveryRule) {
  const std::pair<std::uint8_t, platform::Modifiers> cmd_c{8, platform::Modifiers::CMD};
  const std::pair<std::uint8_t, platform::Modifiers> alt_v{9, platform::Modifiers::ALT};
  WindowParams first = rule();
  first.parsed_passthrough = {cmd_c, alt_v};
  WindowParams second = rule();
  second.parsed_passthrough = {cmd_c};
  // Keys are appended in rule order and repeats are kept, so the shared key appears twice.
  EXPECT_EQ(properties(config_of({first, second})).passthrough_keys(),
            (std::vector<std::pair<std::uint8_t, platform::Modifiers>>{cmd_c, alt_v, cmd_c}));
}

TEST(WindowProperties, UnreadableWindowDataMatchesAsEmpty) {
  // The two patterns exclude each other and set opposite values, so the result tells which rule
  // matched. A title that cannot be read has to select this one.
  WindowParams untitled = rule("^$");
  untitled.floating = true;
  WindowParams titled = rule("Editor");
  titled.floating = false;
  const config::Config config = config_of({untitled, titled});
  EXPECT_EQ(properties(config, std::nullopt).floating(), true);
  EXPECT_EQ(properties(config, "Editor").floating(), false);
  EXPECT_TRUE(properties(config_of({}), "Editor").rules().empty());
}

}  // namespace
}  // namespace drovik::ecs::window_properties_test
