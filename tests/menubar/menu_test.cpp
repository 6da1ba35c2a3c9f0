// The status item's menu: items built from the width presets, enabled states and check marks
// from the focused window, and the commands its items send.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/filter.h"
#include "log/setup.h"
#include "menubar/support.h"

namespace drovik::menubar::testing::menu_test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using types::commands::Command;
using types::commands::Operation;

// Separators become "---", so one list comparison covers both the order of the items and their
// grouping.
std::vector<std::string> titles(const StatusItemSnapshot& item) {
  std::vector<std::string> out;
  for (const auto& entry : item.menu) out.push_back(entry.separator ? "---" : entry.title);
  return out;
}

// The list is pasted between the brackets as it stands, so an empty string gives an empty array
// and not a missing key.
std::string presets(std::string_view list) { return fmt::format("[options]\npreset_column_widths = [{}]\n", list); }

class MenuTest : public StatusItemTest {
 protected:
  // The defaults stand for a managed, focused window at half the width. Nothing is invalidated
  // here, so a repeated call shows what the manager skips by itself.
  void update(const config::Config& config, bool has_focus = true, bool managed = true, double ratio = 0.5) {
    manager.update(0, {0}, config, has_focus, managed, ratio);
  }
  MenuBarManager manager{channel.sender, true};
};

// Each preset is rounded to a whole percent, then sorted and made unique: 0.5 and 0.502 both give
// 50, and 0.25 moves ahead of them. A positive value can still drop out, as 0.004 rounds to 0,
// while 0.005 rounds up to 1. Nothing caps the list at 100, so 1.5 gives 150%.
TEST_F(MenuTest, WidthItemsComeFromFinitePositivePresetsRoundedAndUnique) {
  struct Case {
    std::vector<double> list;
    std::vector<std::string> items;
    std::vector<std::int64_t> tags;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The configuration file refuses the unusable values; the menu still skips them, since a
  // document can also be built in code.
  const std::vector<Case> cases{
      {{0.5, 0.502, 0.25}, {"25%", "50%"}, {25, 50}},
      {{0.004, -1.0, 0.0, inf, nan}, {}, {}},
      {{0.005, 1.5}, {"1%", "150%"}, {1, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.list, ", ")));
    config::InnerConfig inner;
    inner.options.preset_column_widths = c.list;
    update(config::Config(std::move(inner)));
    std::vector<std::string> items;
    std::vector<std::int64_t> tags;
    // Width items are told apart by their action, as their titles vary with the presets. The tag
    // carries the whole percent.
    for (const auto& entry : item().menu)
      if (entry.action == "setWidth:") {
        items.push_back(entry.title);
        tags.push_back(entry.tag);
      }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(tags, c.tags);
  }
}

TEST_F(MenuTest, AnEmptyPresetListGivesTheLabelThenTheSeparator) {
  update(config_of(presets("")));
  const auto shot = item();
  // The "Window width" label stays without presets, and no placeholder takes the place of the
  // missing items.
  EXPECT_THAT(titles(shot), ElementsAre("Drovik \u2014 Running", "---", "Window width", "---", "Center Window",
                                        "Toggle Managed", "---", "Copy Window Rule", "---", "Hide Menu Bar",
                                        "Quit Drovik"));
  // With automatic enabling on, AppKit would decide the enabled states itself from the targets and
  // override those the manager sets.
  EXPECT_FALSE(shot.autoenables_items);
  for (const auto& entry : shot.menu) {
    EXPECT_EQ(entry.key_equivalent, "") << entry.title;
    // Headings and separators have no action, so only entries that can be chosen need the target.
    if (entry.action) {
      EXPECT_EQ(entry.target_class, "DrovikMenuActionTarget") << entry.title;
    }
  }
  // Once hidden, the item offers no menu to bring it back from, so the tip names the command that
  // does.
  EXPECT_EQ(menu_item(shot.menu, "Hide Menu Bar")->tool_tip, "Show again with: drovik showmenu");
  EXPECT_FALSE(menu_item(shot.menu, "Drovik \u2014 Running")->enabled);
}

// Width and centring need a managed window. Toggling and copying a rule need only a focused one,
// so that a floating window can be made managed again.
TEST_F(MenuTest, EnabledItemsFollowTheFocusedWindow) {
  struct Case {
    const char* name;
    bool has_focus;
    bool managed;
    bool width_and_centre;
    bool toggle_and_copy;
  };
  for (const Case& c : {Case{"managed", true, true, true, true}, Case{"floating", true, false, false, true},
                        Case{"none", false, false, false, false}}) {
    SCOPED_TRACE(c.name);
    update(config_of(presets("0.5")), c.has_focus, c.managed, 0.5);
    const auto menu = item().menu;
    EXPECT_EQ(menu_item(menu, "50%")->enabled, c.width_and_centre);
    // The ratio is 0.5 in all three cases and matches the preset, so the missing check mark comes
    // from the window not being managed and not from its width.
    EXPECT_EQ(menu_item(menu, "50%")->state, c.managed ? 1 : 0);
    EXPECT_EQ(menu_item(menu, "Center Window")->enabled, c.width_and_centre);
    EXPECT_EQ(menu_item(menu, "Toggle Managed")->enabled, c.toggle_and_copy);
    EXPECT_EQ(menu_item(menu, "Copy Window Rule")->enabled, c.toggle_and_copy);
    EXPECT_TRUE(menu_item(menu, "Quit Drovik")->enabled);
  }
}

// A preset is checked when it differs from the window's ratio by less than 0.01. At 0.335 both 33%
// and 34% are 0.005 away and both are checked; at 0.34 the 33% item is a full 0.01 away and isn't.
// At 0.6 no item is checked.
TEST_F(MenuTest, PresetsCloserThanOnePercentAreChecked) {
  const auto config = config_of(presets("0.33, 0.34, 0.5"));
  struct Case {
    double ratio;
    std::vector<std::int64_t> states;  // 33%, 34%, 50%
  };
  for (const Case& c : {Case{0.335, {1, 1, 0}}, Case{0.34, {0, 1, 0}}, Case{0.5, {0, 0, 1}}, Case{0.6, {0, 0, 0}}}) {
    SCOPED_TRACE(c.ratio);
    update(config, true, true, c.ratio);
    const auto menu = item().menu;
    EXPECT_THAT((std::vector<std::int64_t>{menu_item(menu, "33%")->state, menu_item(menu, "34%")->state,
                                           menu_item(menu, "50%")->state}),
                ElementsAreArray(c.states));
  }
}

TEST_F(MenuTest, AnUnchangedUpdateSendsNothingAndNewPresetsRebuild) {
  const auto config = config_of(presets("0.5"));
  update(config);
  desktop->clear_call_log();
  update(config);
  // The whole log is empty, not just the menu calls: an update with equal input doesn't touch the
  // desktop at all.
  EXPECT_THAT(desktop->call_log(), ::testing::IsEmpty());

  update(config_of(presets("0.25, 0.5")));
  // New presets empty the menu once and fill it again, so old width items can't remain beside the
  // new ones.
  EXPECT_EQ(desktop->call_log(macos::sim::Call::MenuRemoveAllItems).size(), 1u);
  EXPECT_NE(menu_item(item().menu, "25%"), nullptr);
}

TEST_F(MenuTest, ChosenItemsSendTheirCommands) {
  update(config_of(presets("0.5")));
  struct Case {
    const char* title;
    Command command;
  };
  // The width command carries a fraction again: the tag 50 of the "50%" item becomes 0.5.
  const std::vector<Case> cases{
      {"50%", Command::Window{Operation::SetWidth{0.5}}},
      {"Center Window", Command::Window{Operation::Center{}}},
      {"Toggle Managed", Command::Window{Operation::Manage{}}},
      {"Copy Window Rule", Command::Window{Operation::CopyRule{}}},
      {"Hide Menu Bar", Command::MenuBar{false}},
      {"Quit Drovik", Command::Quit{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    desktop->choose_menu_item(c.title);
    // The choice is delivered by the main run loop, so the channel has to be read after this turn
    // of it.
    run_main_loop_once();
    // Exactly one command is expected in each round, which also relies on commands() taking out
    // what it returns.
    EXPECT_THAT(channel.commands(), ElementsAre(c.command));
  }
}

// Uses the base fixture, so that the manager made here, on its own channel, is the only one whose
// menu can be chosen from.
TEST_F(StatusItemTest, AChoiceOnAClosedChannelIsLoggedAndLost) {
  auto ends = util::channel<events::Event>();
  events::EventSender sender{std::move(ends.first), std::make_shared<platform::EventLoopWaker>()};
  { const auto receiver_gone = std::move(ends.second); }
  // The receiver was moved into the block above and destroyed at its end, so the channel is
  // already closed when the manager gets its sender.
  MenuBarManager manager(sender, true);
  manager.update(0, {0}, config_of(""), true, true, 0);
  // Starts after the update, so the captured text comes from the choice alone.
  log::Capture capture(*log::Filter::parse("warn"));
  desktop->choose_menu_item("Quit Drovik");
  run_main_loop_once();
  EXPECT_THAT(capture.text(), AllOf(HasSubstr("WARN drovik::menubar: "), HasSubstr("unable to send menu bar command"),
                                    HasSubstr("sending on a closed channel")));
}

// The tag is 64 bits wide but has to fit 32. One past the maximum, 2147483648, must be dropped,
// since a plain narrowing would wrap it to a negative width.
TEST_F(MenuTest, AWidthTagPastTheIntegerRangeSendsNothing) {
  auto target = manager.action_target();
  auto item = macos::appkit::MenuItem::create("huge", "setWidth:", "");
  // The braces widen the maximum before the addition; in 32 bits the sum itself would overflow.
  item.set_tag(std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1);
  // Calls the action directly with an item that is in no menu, as no preset would produce such a
  // tag.
  target->perform("setWidth:", item);
  EXPECT_THAT(channel.commands(), ::testing::IsEmpty());
}

// An Objective-C class name can be registered only once in a process, so a second manager has to
// reuse the class the first one declared.
TEST_F(MenuTest, TheClassIsDeclaredOnceAndTheItemLeavesWithItsManager) {
  EXPECT_THAT(MenuActionTarget::selectors(),
              ElementsAre("dealloc", "setWidth:", "centerWindow:", "toggleManaged:", "copyWindowRule:",
                          "openAccessibilitySettings:", "showAccessibilityInstructions:",
                          "resetAccessibilityPermission:", "quitDrovik:", "hideMenuBar:"));
  {
    // Lives beside the fixture's manager until the block ends; its destructor is what takes the
    // second item out of the status bar.
    MenuBarManager second(channel.sender, false);
    EXPECT_EQ(desktop->status_items().size(), 2u);
    EXPECT_FALSE(desktop->status_items().back().visible);
  }
  EXPECT_EQ(desktop->status_items().size(), 1u);
  // The class outlives the manager that left, and the remaining item still depends on it.
  EXPECT_TRUE(macos::appkit::class_responds_to_selector("DrovikMenuActionTarget", "hideMenuBar:"));
}

}  // namespace
}  // namespace drovik::menubar::testing::menu_test
