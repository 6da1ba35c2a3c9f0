// The saved show/hide choice and the world systems that apply it: the file's forms, the
// commands that change it in the frame they arrive, and the save that is retried.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/fixture.h"
#include "log/filter.h"
#include "log/setup.h"
#include "menubar/support.h"
#include "menubar/visibility.h"
#include "support/temp_folder.h"

namespace drovik::menubar::testing::visibility_test {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;

using test_support::TempFolder;

// A file that cannot be opened gives an empty string, so a comparison with the expected JSON fails
// instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the next statement
// can read the whole text. Earlier contents are truncated, and the parent folder has to exist
// already.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

TEST(MenuBarPreferenceFile, FileForms) {
  TempFolder folder;
  const fs::path file = folder / "menu-bar.json";
  constexpr const char* kInvalid = "ignoring invalid menu bar preference";
  struct Case {
    const char* text;
    std::optional<bool> enabled;
    const char* warning;  // none: the read is silent
  };
  // An object and a one-element array are two spellings of the same record. A choice that is
  // absent inside an object, or null, is a silent "no choice", while a bare null, an empty array,
  // a wrong type or trailing text warns. A repeated key is refused rather than letting the last
  // one win. The byte 0xff is not valid UTF-8 and gets the other warning, that of a file that
  // could not be read.
  const std::vector<Case> cases{
      {"{\"enabled\": false}", false, nullptr},
      {"[true]", true, nullptr},
      {"{}", std::nullopt, nullptr},
      {"[null]", std::nullopt, nullptr},
      {"null", std::nullopt, kInvalid},
      {"[]", std::nullopt, kInvalid},
      {"{\"enabled\": \"no\"}", std::nullopt, kInvalid},
      {"{\"enabled\": true, \"other\": 1}", true, nullptr},
      {"{\"enabled\": true, \"enabled\": false}", std::nullopt, kInvalid},
      {"{\"enabled\": true} x", std::nullopt, kInvalid},
      {"{\"enabled\": \"\xff\"}", std::nullopt, "unable to read menu bar preference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write(file, c.text);
    // A new capture for each case, so the text checked below holds this read's output alone.
    log::Capture capture(*log::Filter::parse("warn"));
    EXPECT_EQ(MenuBarVisibility::read_file(file), (MenuBarVisibility{false, c.enabled}));
    if (c.warning == nullptr) {
      EXPECT_EQ(capture.text(), "");
      continue;
    }
    EXPECT_THAT(capture.text(), AllOf(HasSubstr(std::string("WARN drovik::menubar: ")), HasSubstr(c.warning),
                                      HasSubstr("path=\"" + file.string() + "\"")));
  }
  log::Capture capture(*log::Filter::parse("warn"));
  // A missing file must give the same value as a default-constructed record, and unlike a
  // malformed one it logs nothing.
  EXPECT_EQ(MenuBarVisibility::read_file(folder / "missing.json"), MenuBarVisibility{});
  EXPECT_EQ(capture.text(), "") << "a missing file is no fault";
}

TEST(MenuBarPreferenceFile, TextIsPrettyWithoutFinalNewline) {
  // Only the choice reaches the text: the first member differs between these two records and
  // appears in neither result. An unmade choice is written as null, which the reader accepts
  // without a warning.
  EXPECT_EQ((MenuBarVisibility{true, false}).to_text(), "{\n  \"enabled\": false\n}");
  EXPECT_EQ((MenuBarVisibility{false, std::nullopt}).to_text(), "{\n  \"enabled\": null\n}");
}

// The command world with the menu bar's systems, the status item and a preference file.
class VisibilityWorld : public ::testing::Test {
 protected:
  VisibilityWorld() {
    world.app.add_plugin(register_menu_bar_update);
    world.w.insert_resource(config::Config());
    world.w.insert_resource(MenuBarPreferenceFile{file});
  }
  // Both resources go in before the manager is created, because the item must have the right
  // visibility at creation, before any frame has run. A test may call this again after removing
  // the manager.
  void start(std::optional<bool> saved, std::string_view toml = "") {
    world.w.insert_resource(MenuBarVisibility{false, saved});
    world.w.insert_resource(config_of(toml));
    insert_menu_bar_manager(world.w, channel.sender, config::Config());
  }
  bool shown() { return desktop->status_items().at(0).visible; }

  // Order matters here: file is built from folder, so folder must come first. The world is
  // declared last and therefore destroyed first, while the desktop, the channel and the folder
  // still exist.
  macos::sim::DesktopScope desktop;
  Channel channel;
  TempFolder folder;
  // The inner "drovik" folder is not made by the fixture, so the first save has to create it.
  fs::path file = folder / "drovik" / "menu-bar.json";
  commands::testing::CommandWorld world;
};

TEST_F(VisibilityWorld, HideAndShowTakeEffectInTheSameFrameAndAreSaved) {
  start(std::nullopt);
  world.frame();
  EXPECT_TRUE(shown());
  EXPECT_FALSE(fs::exists(file)) << "a choice nobody made is not written";

  // One command and one frame: the item is hidden and the file written within that single frame,
  // with no second frame to finish the work.
  world.send(types::commands::Command::MenuBar{false});
  world.frame();
  EXPECT_FALSE(shown());
  EXPECT_EQ(read(file), "{\n  \"enabled\": false\n}");

  // A second hide changes nothing and writes nothing.
  fs::remove(file);
  // The file was removed just before, so any write, even of the same text, would bring it back and
  // be noticed.
  world.send(types::commands::Command::MenuBar{false});
  world.frame();
  EXPECT_FALSE(fs::exists(file));

  world.send(types::commands::Command::MenuBar{true});
  world.frame();
  EXPECT_TRUE(shown());
  EXPECT_EQ(read(file), "{\n  \"enabled\": true\n}");
  EXPECT_FALSE(world.w.get_resource<MenuBarVisibility>()->pending_save);
}

TEST_F(VisibilityWorld, TheSavedChoiceBeatsTheConfiguration) {
  struct Case {
    std::optional<bool> saved;
    const char* toml;
    bool shown;
  };
  // A saved choice wins in both directions, hiding an enabled item and showing a disabled one.
  // Only without a saved choice does the configuration decide.
  for (const Case& c : {Case{false, "[decorations.menu]\nenabled = true\n", false},
                        Case{true, "[decorations.menu]\nenabled = false\n", true},
                        Case{std::nullopt, "[decorations.menu]\nenabled = false\n", false}}) {
    SCOPED_TRACE(c.toml);
    start(c.saved, c.toml);
    // The last item listed is read, so the check does not rely on the list holding just one item
    // after several rounds.
    EXPECT_EQ(desktop->status_items().back().visible, c.shown) << "at creation";
    world.frame();
    EXPECT_EQ(desktop->status_items().back().visible, c.shown);
    // The world is shared by all rounds, so the manager is taken out for the next start to create
    // its own from the new resources.
    world.w.remove_main_thread_resource<MenuBarManager>();
  }
}

TEST_F(VisibilityWorld, AnUnwritableStateFolderIsReportedAndRetried) {
  start(std::nullopt);
  world.frame();
  // A file where the folder should be: the folder cannot be made.
  write(folder / "drovik", "in the way");
  {
    log::Capture capture(*log::Filter::parse("warn"));
    world.send(types::commands::Command::MenuBar{false});
    world.frame();
    EXPECT_THAT(capture.text(), AllOf(HasSubstr("WARN drovik::menubar: "), HasSubstr("unable to save menu bar preference"),
                                      HasSubstr("IO error: "), HasSubstr("path=\"" + file.string() + "\"")));
  }
  // The failed save does not undo the choice: the item is hidden anyway, and the pending flag
  // stays set so that the write is not forgotten.
  EXPECT_FALSE(shown());
  EXPECT_TRUE(world.w.get_resource<MenuBarVisibility>()->pending_save);

  fs::remove(folder / "drovik");
  world.send(types::commands::Command::MenuBar{true});
  world.frame();
  // The file holds true, the latest choice, and not the false whose save failed.
  EXPECT_EQ(read(file), "{\n  \"enabled\": true\n}");
  EXPECT_FALSE(world.w.get_resource<MenuBarVisibility>()->pending_save);
}

TEST_F(VisibilityWorld, TheMenuFollowsTheFocusedWindowAndTheRows) {
  start(std::nullopt, "[options]\npreset_column_widths = [0.25, 0.5]\n[decorations.menu.indicator]\nstyle = \"multi\"\n");
  world.frame();
  auto menu = desktop->status_items().at(0).menu;
  // w1 is 400 wide on a 1920-wide display: neither preset is within one percent.
  for (const auto& entry : menu)
    if (entry.action == "setWidth:") {
      EXPECT_EQ(entry.state, 0) << entry.title;
    }

  // 480 of 1920 points is exactly 0.25, so the "25%" entry must now be checked. Before, 400 of
  // 1920 was about 0.208.
  world.w.insert(world.win(1), ecs::Bounds{{480, 600}});
  world.frame();
  menu = desktop->status_items().at(0).menu;
  for (const auto& entry : menu)
    if (entry.title == "25%") {
      EXPECT_EQ(entry.state, 1);
    }

  // A floating window has no column, so the entries that size or center one have to be disabled.
  world.w.insert(world.win(1), ecs::Unmanaged::Floating);
  world.frame();
  menu = desktop->status_items().at(0).menu;
  for (const auto& entry : menu)
    if (entry.title == "25%" || entry.title == "Center Window") {
      EXPECT_FALSE(entry.enabled) << entry.title;
    }

  // A second row of the same space: labels 1 and 2, the first bold.
  world.w.spawn(ecs::layout::LayoutStrip(commands::testing::kSpace, 1));
  world.frame();
  // Only the image's own operations are read here; those nested inside a composited source are not
  // followed.
  std::vector<std::string> labels;
  const auto image = desktop->status_items().at(0).image;
  ASSERT_TRUE(image.has_value());
  for (const auto& op : image->drawing)
    if (op.kind == DrawOp::Kind::Label)
      labels.push_back(op.text + (op.font.weight == macos::appkit::Font::Weight::Bold ? " b" : ""));
  EXPECT_THAT(labels, ::testing::ElementsAre("1 b", "2"));

  // The log is cleared after the frame that drew the second row, so whatever it holds afterwards
  // was caused by the idle frame alone.
  desktop->clear_call_log();
  world.frame();
  EXPECT_THAT(desktop->call_log(), ::testing::IsEmpty()) << "nothing changed, nothing asked of the status bar";
}

}  // namespace
}  // namespace drovik::menubar::testing::visibility_test
