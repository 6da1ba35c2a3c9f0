// Capturing the session record from the world, and saving it: what each strip, column and
// display becomes, and that a failed save leaves the previous file whole.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/plugin.h"
#include "ecs/state/files.h"
#include "ecs/state/state.h"
#include "events/event.h"
#include "log/setup.h"
#include "ecs/state_home.h"
#include "support/os_fakes.h"
#include "world/app.h"
#include "world/time.h"

namespace drovik::ecs::state::state_capture_test {
namespace {

using test_support::FakeApplication;
using test_support::FakeWindow;
using test_support::ScopedStateHome;
using world::Entity;

// Takes the session record from a hand-built world to the disk and back. The capture tests spawn
// entities through CaptureWorld, run the extraction inside a one-off system and compare the record
// it returns. The save tests drive StateApp frame by frame on a clock they move by hand, then look
// at the file and the log. The load test lays a file on disk, calls insert_saved_state on a bare
// world and checks both the resource and where the file ended up. A scoped state home must be set
// up before anything saves or loads, since it decides where the state path leads.
manager::display::Display display(manager::DisplayId id, manager::IRect bounds, std::int32_t menubar,
                                   std::optional<std::int32_t> override_height, std::int32_t notch) {
  manager::display::Display d;
  d.id = id;
  d.bounds = bounds;
  d.menubar_height = menubar;
  d.menubar_height_override = override_height;
  d.notch_height = notch;
  return d;
}

struct CaptureWorld {
  world::World w;
  std::shared_ptr<test_support::FakeApplicationState> app_state;
  // Declared after w and app_state on purpose: members are initialised in declaration order, and
  // this initialiser spawns into w and fills app_state.
  Entity app = w.spawn(FakeApplication::make(812, "Notes", "test.sample.Notes", &app_state));

  // The process serial number is set on the application alone, yet the window records expected
  // below carry it, so capture has to reach it through the window's parent.
  CaptureWorld() { app_state->psn = {0, 593058}; }

  // The fake's state is shared, so pid and title can still be set after the window has moved into
  // the world. The parent link matters: a window without an application above it is left out of
  // the record.
  Entity window(manager::WindowId id, std::string title = "") {
    std::shared_ptr<test_support::FakeWindowState> state;
    const Entity e = w.spawn(FakeWindow::make(id, {{0, 0}, {800, 600}}, &state));
    state->pid = 812;
    state->title = std::move(title);
    w.set_parent(e, app);
    return e;
  }
  // A window whose pid cannot be read.
  Entity pidless(manager::WindowId id) {
    std::shared_ptr<test_support::FakeWindowState> state;
    const Entity e = w.spawn(FakeWindow::make(id, {{0, 0}, {800, 600}}, &state));
    // The fake returns this error in place of a number, and such a window drops out of its column
    // when captured.
    state->pid = fail(Error::invalid_window());
    w.set_parent(e, app);
    return e;
  }
  // Gives an id that no longer resolves, as when a window closes while a column still lists it.
  Entity gone() {
    const Entity e = w.spawn();
    w.despawn(e);
    return e;
  }
  // Call order matters to the tests: they expect strips to be met in the order they were spawned.
  // Without a parent the strip belongs to no display, and active marks its row as the current one
  // of its space.
  Entity strip(std::uint64_t space, std::uint32_t row, std::optional<Entity> parent, std::vector<layout::Column> columns = {},
               bool active = false) {
    layout::LayoutStrip s{.id = space, .virtual_index = row};
    for (auto& c : columns) s.columns.push_back(std::move(c));
    const Entity e = w.spawn(std::move(s));
    if (parent) w.set_parent(e, *parent);
    if (active) w.insert(e, ActiveWorkspaceMarker{});
    return e;
  }

  // Queries are handed out to systems, so extraction runs inside one registered for this single
  // run. The system writes to the local record by reference and therefore must not be run after
  // this method returns.
  DrovikState capture() {
    DrovikState out;
    const world::SystemId id = w.register_system(
        [&out](StripQuery strips, DisplayQuery displays, params::Windows windows, ApplicationQuery apps) {
          out = DrovikState::extract(strips, displays, windows, apps);
        });
    // ASSERT cannot be used in a function that returns a value; after a failed run the caller gets
    // a default record along with the reported failure.
    EXPECT_TRUE(w.run_system(id).has_value());
    return out;
  }
};

// Looks a space up by id so that the tests need not depend on the order of workspaces. The result
// points into s, which must outlive it; a missing id throws and so fails the test.
const SavedWorkspace& space(const DrovikState& s, std::uint64_t id) {
  for (const auto& ws : s.workspaces) {
    if (ws.workspace_id == id) return ws;
  }
  throw std::runtime_error("no such space");
}

TEST(SessionCapture, DisplaysSpacesRowsAndColumns) {
  CaptureWorld cw;
  const Entity notch = cw.w.spawn(display(1, {{0, 0}, {1512, 982}}, 24, std::nullopt, 38), ActiveDisplayMarker{});
  const Entity side = cw.w.spawn(display(2, {{1512, 0}, {3000, 900}}, 24, 30, 0));
  const Entity a = cw.window(11, "a");
  const Entity b = cw.window(12);
  // Rows met in the order 2, 0, 1; row 1 active.
  cw.strip(3, 2, notch);
  // Row 0 mixes windows that can be recorded with ones that cannot: 13 and 14 have no readable
  // pid, and the two gone entities have no window at all. Just 11 and 12 should come through.
  cw.strip(3, 0, notch,
           {layout::Column{layout::Tabs{{a, cw.pidless(13), cw.gone()}}},
            layout::Column{layout::Stack{{layout::StackItem{layout::Single{cw.pidless(14)}},
                                          layout::StackItem{layout::Tabs{{cw.gone()}}}}}},
            layout::Column{layout::Single{b}}});
  // Empty but active: the row must survive in the record even though it has no columns.
  cw.strip(3, 1, notch, {}, true);
  // A strip without a parent takes the display of a later strip of its space.
  cw.strip(5, 0, std::nullopt);
  cw.strip(5, 1, side);
  // No strip of space 7 has a display, so the space is recorded without one and appears in neither
  // display's list.
  cw.strip(7, 0, std::nullopt);
  // A space under two displays takes the first one met and is listed under both.
  cw.strip(9, 0, side);
  cw.strip(9, 1, notch);

  const DrovikState s = cw.capture();
  EXPECT_EQ(s.version, 2u);
  // The fixture supplies no time, so the test can ask no more than that a timestamp was set.
  EXPECT_GT(s.timestamp, 0u);
  EXPECT_EQ(s.active_display_id, 1u);
  ASSERT_EQ(s.displays.size(), 2u);
  // The saved top edge leaves out the strip at the top of the screen. Here a menu bar of 24 and a
  // notch of 38 move it from 0 to 38; on the second display the override of 30 replaces 24 and
  // moves it to 30. The other edges stay as they were.
  EXPECT_EQ(s.displays[0], (SavedDisplay{1, SavedRect{0, 38, 1512, 982}, true, {3, 9}}));
  EXPECT_EQ(s.displays[1], (SavedDisplay{2, SavedRect{1512, 30, 3000, 900}, false, {5, 9}}));

  const SavedWorkspace& three = space(s, 3);
  EXPECT_EQ(three.display_id, 1u);
  EXPECT_EQ(three.active_virtual_index, 1u);
  ASSERT_EQ(three.strips.size(), 3u);
  // Spawned as 2, 0, 1, the rows must come out sorted by virtual index.
  EXPECT_EQ(three.strips[0].virtual_index, 0u);
  EXPECT_EQ(three.strips[1].virtual_index, 1u);
  EXPECT_EQ(three.strips[2].virtual_index, 2u);
  EXPECT_TRUE(three.strips[1].columns.empty());
  // The fixture sets pid and title; the two AX names are what the fake window reports when left
  // alone.
  const SavedWindow wa{11, 812, {0, 593058}, "test.sample.Notes", "a", "", "AXWindow", "AXStandardWindow"};
  SavedWindow wb = wa;
  wb.window_id = 12;
  wb.title = "";
  // The tab group keeps its one describable window as a list of one; the stack vanishes.
  EXPECT_EQ(three.strips[0].columns,
            (std::vector<SavedColumn>{SavedColumn{SavedColumn::Tabs{{wa}}}, SavedColumn{SavedColumn::Single{wb}}}));

  // Row 0 of space 5 has no parent, so display 2 comes from row 1. None of its rows is marked
  // active, hence no active index.
  EXPECT_EQ(space(s, 5).display_id, 2u);
  EXPECT_EQ(space(s, 5).active_virtual_index, std::nullopt);
  EXPECT_EQ(space(s, 7).display_id, std::nullopt);
  // Row 0, under the side display, was met before row 1, under the notched one.
  EXPECT_EQ(space(s, 9).display_id, 2u);
}

// An unreadable text costs that text alone, while a missing application costs the whole window: 21
// is kept with an empty title and role, and 22 disappears together with its column.
TEST(SessionCapture, UnreadableTextsAreEmptyAndWindowsOutsideAnApplicationAreLeftOut) {
  CaptureWorld cw;
  std::shared_ptr<test_support::FakeWindowState> state;
  const Entity mute = cw.w.spawn(FakeWindow::make(21, {{0, 0}, {800, 600}}, &state));
  // Without a readable pid this window would be dropped, and the empty texts could not be seen.
  state->pid = 812;
  state->title = std::nullopt;
  state->role = std::nullopt;
  cw.w.set_parent(mute, cw.app);
  // A live parent that carries no application, so having a parent is not enough to be recorded.
  const Entity orphan_app = cw.w.spawn();
  const Entity orphan = cw.w.spawn(FakeWindow::make(22));
  cw.w.set_parent(orphan, orphan_app);
  cw.strip(1, 0, std::nullopt, {layout::Column{layout::Single{mute}}, layout::Column{layout::Single{orphan}}});

  const DrovikState s = cw.capture();
  ASSERT_EQ(s.workspaces.size(), 1u);
  // A count of one shows that the orphan's column is removed and not kept as an empty one.
  ASSERT_EQ(s.workspaces[0].strips[0].columns.size(), 1u);
  const auto& saved = std::get<SavedColumn::Single>(s.workspaces[0].strips[0].columns[0].value).window;
  EXPECT_EQ(saved.title, "");
  EXPECT_EQ(saved.role, "");
  EXPECT_EQ(saved.subrole, "AXStandardWindow");
  EXPECT_EQ(saved.window_id, 21);
}

// The timestamp makes two states differ in their text, so a test can tell which save a file came
// from. The version keeps its default, the current one.
DrovikState small_state(std::uint64_t timestamp) {
  DrovikState s;
  s.timestamp = timestamp;
  return s;
}

TEST(SessionSave, CreatesTheFolderAndReplacesTheFile) {
  ScopedStateHome home;
  auto path = DrovikState::default_state_file_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.file("state.json"));
  // Checked before the first save; otherwise the test would not show that saving creates the
  // folder.
  EXPECT_FALSE(std::filesystem::exists(home.folder()));
  ASSERT_TRUE(small_state(1).save_to_file(*path));
  // The second save meets an existing file, and the text read below must be that of timestamp 2.
  ASSERT_TRUE(small_state(2).save_to_file(*path));
  EXPECT_EQ(ScopedStateHome::read(*path), small_state(2).to_text());
  EXPECT_FALSE(std::filesystem::exists(home.file("state.json.tmp")));
}

// An application with the world model's registration and a clock the test moves.
struct StateApp {
  // Shared with the clock's lambda, which copies the pointer and not the time, so a change made in
  // frame() is seen by the application.
  std::shared_ptr<world::Instant> now = std::make_shared<world::Instant>();
  world::App app;
  StateApp() {
    app.insert_resource(world::RealTime([now = now] { return *now; }));
    // The argument caps how much one update can add to virtual time: a step of a minute counts as
    // ten seconds.
    app.insert_resource(world::VirtualTime(std::chrono::seconds(10)));
    app.add_message<events::Event>();
    app.add_plugin(register_systems);
  }
  // The clock moves before the update, so the systems of this very frame see the new time.
  void frame(world::Duration real_delta) {
    *now += real_delta;
    app.update();
  }
};

// After the zero-length first frame, 29 frames of ten counted seconds make 290, still short of
// 300, and the thirtieth reaches it. Were real minutes counted, the file would appear in the
// fifth.
TEST(SessionSave, PeriodicSaveComesAtThreeHundredSecondsOfCappedVirtualTime) {
  ScopedStateHome home;
  StateApp s;
  s.frame(world::Duration::zero());
  // Each minute of real time counts ten seconds.
  for (int i = 1; i < 30; ++i) s.frame(std::chrono::minutes(1));
  EXPECT_FALSE(std::filesystem::exists(home.file("state.json"))) << "saved before 300 s";
  // Created just before the deciding frame; the filter passes the state module's lines from debug
  // upwards and silences the rest.
  log::Capture capture(*log::Filter::parse("drovik::ecs::state=debug,off"));
  s.frame(std::chrono::minutes(1));
  ASSERT_TRUE(std::filesystem::exists(home.file("state.json")));
  auto read = DrovikState::from_text(ScopedStateHome::read(home.file("state.json")));
  ASSERT_TRUE(read);
  EXPECT_NE(capture.text().find("State saved to " + home.file("state.json").string()), std::string::npos)
      << capture.text();
}

TEST(SessionSave, ExitSavesOnceAfterSayingSo) {
  ScopedStateHome home;
  StateApp s;
  s.frame(world::Duration::zero());
  log::Capture capture(*log::Filter::parse("drovik::ecs::state=info,off"));
  s.app.world().write_message(world::AppExit::success());
  // Sixteen milliseconds are far from the periodic 300 seconds, so a file found now must come from
  // the exit.
  s.frame(std::chrono::milliseconds(16));
  ASSERT_TRUE(std::filesystem::exists(home.file("state.json")));
  // With the file removed, a second exit save would show itself by bringing it back.
  std::filesystem::remove(home.file("state.json"));
  s.frame(std::chrono::milliseconds(16));
  EXPECT_FALSE(std::filesystem::exists(home.file("state.json"))) << "saved a second time";
  const std::string text = capture.text();
  EXPECT_NE(text.find("Exiting, saving state..."), std::string::npos) << text;
  // The first and last occurrence are the same, so the line was logged exactly once.
  EXPECT_EQ(text.find("Exiting, saving state..."), text.rfind("Exiting, saving state..."));
}

TEST(SessionSave, AFolderInPlaceOfTheTemporaryLeavesTheOldFileWhole) {
  ScopedStateHome home;
  ScopedStateHome::write(home.file("state.json"), "previous");
  // A folder under the temporary's name makes the save fail before it can replace state.json.
  std::filesystem::create_directories(home.file("state.json.tmp"));
  StateApp s;
  s.frame(world::Duration::zero());
  log::Capture capture(*log::Filter::parse("drovik::ecs::state=warn,off"));
  // Thirty steps of ten seconds stay within the cap and add up to the 300 at which the periodic
  // save runs.
  for (int i = 0; i < 30; ++i) s.frame(std::chrono::seconds(10));
  EXPECT_NE(capture.text().find("Failed to save state: "), std::string::npos) << capture.text();
  EXPECT_EQ(ScopedStateHome::read(home.file("state.json")), "previous");
  EXPECT_TRUE(std::filesystem::is_directory(home.file("state.json.tmp")));
}

TEST(SessionSave, WithoutAStateFolderEachSaveSaysWhyAndTheDaemonGoesOn) {
  test_support::ScopedNoStateHome none;
  EXPECT_FALSE(DrovikState::default_state_file_path());
  StateApp s;
  s.frame(world::Duration::zero());
  log::Capture capture(*log::Filter::parse("drovik::ecs::state=warn,off"));
  for (int i = 0; i < 30; ++i) s.frame(std::chrono::seconds(10));
  // The exit save is tried although the periodic one has already failed, and it reports with a
  // message of its own.
  s.app.world().write_message(world::AppExit::success());
  s.frame(std::chrono::milliseconds(16));
  const std::string text = capture.text();
  EXPECT_NE(text.find("Failed to save state: "), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to save state on exit: "), std::string::npos) << text;
  EXPECT_NE(text.find("XDG state directory should be available"), std::string::npos) << text;
}

// Only a good current file becomes the resource. One that is there but cannot be used is moved
// to state.json.bad with one warning saying why, before any save can replace it; a missing one is
// no news, and a good one stays where it is.
TEST(SessionLoad, OnlyAGoodCurrentFileBecomesTheResourceAndAnUnusableOneIsKeptAside) {
  const std::string good = small_state(9).to_text();
  DrovikState newer = small_state(9);
  newer.version = 3;
  // One byte past the cap, and all blanks: the expected complaint is about size and not about an
  // unexpected end, so size has to be judged before the text is parsed.
  const std::string too_large(kMaxSessionFileBytes + 1, ' ');
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    bool inserted = false;
    std::string why;  // empty: nothing is kept aside or logged
  };
  // Builds a prepare step that owns its contents, so the stored function does not depend on the
  // argument it was made from.
  auto text = [](std::string contents) {
    return [contents = std::move(contents)](const std::filesystem::path& p) { ScopedStateHome::write(p, contents); };
  };
  // Versions 1 and 3 are well-formed records that the loader turns down for their number; the
  // parser by itself accepts version 1, as the record tests show.
  const std::vector<Case> cases = {
      {"missing", [](const std::filesystem::path&) {}, false, ""},
      {"good", text(good), true, ""},
      {"empty", text(""), false, "unexpected end of text"},
      {"cut off", text(good.substr(0, good.size() / 2)), false, " at line "},
      {"version 1", text(R"({"version": 1, "timestamp": 1, "workspaces": []})"), false, "version 1, expected 2"},
      {"a newer version", text(newer.to_text()), false, "version 3, expected 2"},
      {"not UTF-8", text("{\"version\": 2, \"timestamp\": 1, \"workspaces\": [], \"x\": \"\xff\"}"), false,
       "stream did not contain valid UTF-8"},
      {"over the cap", text(too_large), false, "is larger than"},
      {"a FIFO",
       [](const std::filesystem::path& p) {
         // mkfifo does not create missing parents. A plain blocking open of a FIFO for reading
         // waits for a writer, so a loader that did not check the file's kind could hang here.
         std::filesystem::create_directories(p.parent_path());
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       false, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedStateHome home;
    const std::filesystem::path path = home.file("state.json");
    const std::filesystem::path bad = home.file("state.json.bad");
    c.prepare(path);
    // Looks at the entry itself without opening it, which matters for the FIFO. A missing file
    // gives the type not_found, so the same comparison serves that case too.
    const auto type_before = std::filesystem::symlink_status(path).type();
    world::World w;
    // Passes all levels from all targets, so an empty log really means that nothing was said.
    log::Capture capture(*log::Filter::parse("trace"));
    insert_saved_state(w);
    EXPECT_EQ(w.get_resource<DrovikState>() != nullptr, c.inserted);
    const std::string log = capture.text();
    if (c.why.empty()) {
      EXPECT_EQ(log, "");
      EXPECT_EQ(std::filesystem::symlink_status(path).type(), type_before);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(bad)));
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    // A FIFO must still be a FIFO under its new name, which a copy of its contents would not give.
    EXPECT_EQ(std::filesystem::symlink_status(bad).type(), type_before) << "the file itself was moved";
    EXPECT_NE(log.find("Kept unreadable session file " + path.string() + " as " + bad.string()), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    // One line break means one logged line: the reason belongs to the same warning as the two
    // paths.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

}  // namespace
}  // namespace drovik::ecs::state::state_capture_test
