/*
 * Checks how a JSON text or file becomes a desktop description, and how a scope turns that
 * description into a desktop visible through the platform calls. Accepted input is put in a
 * DesktopScope and read back both from the scope and from calls such as those of cg, appkit and
 * skylight. Refused input is checked by error kind and by a message that gives the source name,
 * the line and the member path.
 */
#include "macos/sim/description.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "macos/accessibility.h"
#include "macos/appkit.h"
#include "macos/coregraphics.h"
#include "macos/skylight.h"

namespace drovik::macos::sim::description_test {
namespace {

TEST(DesktopDescription, BuiltInDefaultHasOneDisplayTwoSpacesAndThreeApplications) {
  DesktopScope scope(DesktopDescription::builtin());
  ASSERT_EQ(scope->displays().size(), 1u);
  EXPECT_EQ(cg::display_bounds(scope->displays()[0]), (cg::Rect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(scope->spaces(scope->displays()[0]).size(), 2u);
  std::vector<std::string> names;
  // Starts the enumeration before the first process; each call advances psn in place until a
  // status other than no_err ends the loop.
  carbon::ProcessSerialNumber psn = carbon::no_process;
  while (carbon::get_next_process(psn) == no_err) {
    std::optional<std::string> name;
    carbon::copy_process_name(psn, name);
    names.push_back(*name);
  }
  // The comparison includes order. Besides the three ordinary applications, the list holds drovik
  // itself and the Dock.
  EXPECT_EQ(names, (std::vector<std::string>{"drovik", "Terminal", "Safari", "Notes", "Dock"}));
  EXPECT_EQ(scope->frontmost(), 501);
  EXPECT_EQ(scope->focused_window(501), 101u);
  EXPECT_EQ(scope->windows().front(), 101u);
}

TEST(DesktopDescription, FileBuildsTheDesktopItDescribes) {
  // Leaves out many members on purpose, such as the frame of window 12 and the uuid of display 7,
  // so defaults are exercised along with given values.
  const std::string text = R"({
    "os_version": [14, 5], "dark": true, "keyboard": "french", "pointer": [5, 6],
    "displays": [
      {"id": 7, "bounds": [0, 0, 1512, 982], "menu_bar_height": 37, "safe_area_top": 32,
       "spaces": [40, 41], "current_space": 41},
      {"id": 9, "uuid": "12345678-9abc-def0-1234-56789abcdef0", "bounds": [-1920.5, 0, 1920, 1080], "dock": null}
    ],
    "applications": [
      {"pid": 800, "name": "Mail", "bundle_id": "com.apple.mail", "enhanced_user_interface": true,
       "windows": [{"id": 11, "space": 40, "frame": [0, 40, 700, 500], "max_size": [900, 900]},
                   {"id": 12, "space": 41, "title": "Inbox", "full_screen": true}]},
      {"pid": 801, "name": "Agent", "activation_policy": "accessory", "finished_launching": false, "hidden": true}
    ],
    "frontmost": 800
  })";
  // The second argument is only the name used in error messages; the text itself is the first.
  auto description = DesktopDescription::parse(text, "desk.json");
  ASSERT_TRUE(description) << description.error().display();
  DesktopScope scope(*description);
  EXPECT_EQ(scope->displays(), (std::vector<cg::DirectDisplayId>{7, 9}));
  // The file spells the uuid in lower case, while the string made from it is in upper case.
  EXPECT_EQ(*cf::uuid_create_string(cg::display_create_uuid_from_display_id(9)), "12345678-9ABC-DEF0-1234-56789ABCDEF0");
  EXPECT_EQ(scope->window(11)->space, 40u);
  EXPECT_TRUE(scope->window(12)->full_screen);
  // Window 12 has no frame in the file; being full screen it gets the whole bounds of display 7,
  // 1512 by 982, with nothing taken off for the menu bar height of 37.
  EXPECT_EQ(scope->window(12)->frame, (cg::Rect{{0, 0}, {1512, 982}}));
  // The file states no space type. It makes 41 the current space of display 7 and puts the
  // full-screen window 12 there, which is what gives the type.
  EXPECT_EQ(skylight::space_get_type(skylight::main_connection_id(), scope->current_space(7)), skylight::space_type_full_screen);
  EXPECT_EQ(scope->enhanced_user_interface(800), true);
  EXPECT_EQ(scope->frontmost(), 800);
  // No focused window is named either. Window 11 is listed first but sits on space 40, whereas 12
  // is on the current space 41.
  EXPECT_EQ(scope->focused_window(800), 12u);
  EXPECT_FALSE(appkit::RunningApplication::with_process_identifier(801).is_finished_launching());
  EXPECT_TRUE(appkit::RunningApplication::with_process_identifier(801).is_hidden());
  EXPECT_EQ(appkit::user_defaults_string_for_key("AppleInterfaceStyle"), "Dark");
  EXPECT_EQ(scope->keyboard_layout()->name(), "French");
  EXPECT_EQ(scope->pointer(), (cg::Point{5, 6}));
}

TEST(DesktopDescription, TheDockRunsUnlessTheFileSaysOtherwise) {
  // Deduction turns each literal into a const char*, so the pairs share one type although the
  // texts differ in length.
  for (const auto& [text, docks] : {std::pair{"{}", std::size_t{1}}, std::pair{"{\"dock_process\": true}", std::size_t{1}},
                                    std::pair{"{\"dock_process\": false}", std::size_t{0}}}) {
    SCOPED_TRACE(text);
    auto description = DesktopDescription::parse(text, "desk.json");
    ASSERT_TRUE(description) << description.error().text();
    DesktopScope scope(*description);
    const auto found = appkit::RunningApplication::running_applications_with_bundle_identifier("com.apple.dock");
    ASSERT_EQ(found.size(), docks);
    // With no Dock the list is empty, and found[0] below would be out of range.
    if (docks == 0) continue;
    EXPECT_EQ(found[0].process_identifier(), scope->dock_pid());
    EXPECT_NE(found[0].activation_policy(), appkit::ActivationPolicy::Regular);
  }
}

TEST(DesktopDescription, BadFilesAreRefusedNamingFileLineAndProblem) {
  // The message is a prefix of the expected error, so a case may leave out wording it does not
  // fix.
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"{\n  \"displays\": [\n    {\"bounds\": [0, 0, 100]}\n  ]\n}",
       "desk.json: line 3: displays[0].bounds: expected an array of 4 numbers"},
      {"{\n  \"displays\": [{\"bounds\": [0, 0, 10, 10]}],\n  \"dispalys\": []\n}",
       "desk.json: line 3: desktop: unknown member \"dispalys\""},
      {"{\"trusted\": true,\n \"trusted\": false}", "desk.json: line 2: member \"trusted\" appears twice"},
      {"{\n  \"displays\": [\n", "desk.json: line 3: "},
      {"{\"displays\": [{\"bounds\": [0, 0, 10, 10], \"spaces\": [1]}],\n"
       " \"applications\": [{\"windows\": [\n   {\"space\": 2}]}]}",
       "desk.json: line 3: applications[0].windows[0]: space 2 is not a space of any display"},
      {"{\"applications\": [{\"pid\": 4}, {\"pid\": 4}]}", "desk.json: line 1: applications[1]: pid 4 is used twice"},
      {"{\"frontmost\":\n 12}", "desk.json: line 2: frontmost: no application has pid 12"},
      {"{\"displays\": [{\"bounds\": [0, 0, 10, 10],\n \"dock\": {\"side\": \"top\"}}]}",
       "desk.json: line 2: displays[0].dock.side: expected \"bottom\", \"left\" or \"right\""},
      {"[1, 2]", "desk.json: line 1: desktop: expected an object"},
      {"{\"dock_process\": 1}", "desk.json: line 1: dock_process: "},
      {"{\"space_management_mode\": 2}", "desk.json: line 1: space_management_mode: expected an integer from 0 to 1"},
  };
  for (const Case& c : cases) {
    // Adds the input text to failure output, since all cases share the same assertions.
    SCOPED_TRACE(c.text);
    auto result = DesktopDescription::parse(c.text, "desk.json");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::InvalidInput);
    EXPECT_TRUE(result.error().text().starts_with(c.message)) << result.error().text();
  }
}

TEST(DesktopDescription, LoadReadsTheFileAndNamesItInErrors) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "drovik-desktop-test";
  // Succeeds as well when the folder already exists.
  std::filesystem::create_directories(dir);
  const std::filesystem::path good = dir / "good.json";
  const std::filesystem::path bad = dir / "bad.json";
  // Both temporary streams are flushed and closed at the end of their statements, before load
  // opens the files.
  std::ofstream(good) << R"({"displays": [{"bounds": [0, 0, 800, 600]}]})";
  std::ofstream(bad) << "{\n\"low_power\": \"yes\"}";
  auto loaded = DesktopDescription::load(good);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->displays.size(), 1u);
  auto refused = DesktopDescription::load(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), bad.string() + ": line 2: low_power: expected true or false");
  auto missing = DesktopDescription::load(dir / "missing.json");
  ASSERT_FALSE(missing);
  // An unreadable file has a kind of its own, apart from the InvalidInput of bad contents, and the
  // message still names it.
  EXPECT_EQ(missing.error().kind(), Error::Kind::IO);
  EXPECT_NE(missing.error().text().find("missing.json"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace drovik::macos::sim::description_test
