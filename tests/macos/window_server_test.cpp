/*
 * Checks the simulated window server from two sides: through the system calls a program makes, and
 * through the scope that drives the desktop, so that both have to agree. Each test starts from a
 * fresh small desktop with one display of 1440 by 900, two spaces and an application with the
 * windows `first` and `second`. It then adds displays, applications, spaces or windows, changes
 * something, and compares the ids, frames, spaces and error codes it reads back. Added displays
 * have their left edge at x 1440, where the main one ends. Steps within a test build on each
 * other, so their order matters.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "macos/accessibility.h"
#include "macos/coregraphics.h"
#include "macos/skylight.h"

namespace drovik::macos::window_server_test {
namespace {

using skylight::ConnectionId;

// The members must stay public. The fault table further down reaches `cid`, `first`, `spaces` and
// `display_id` through a WindowServer reference from inside a derived test class, which protected
// access would not allow.
class WindowServer : public ::testing::Test, public testing::SmallDesktop {
 public:
  // Base classes are constructed before members, so the connection is asked for once the simulated
  // desktop exists.
  ConnectionId cid = skylight::main_connection_id();

  // Finds the connection of a process by way of its serial number. The check is a non-fatal one
  // because a fatal assertion cannot be used in a function that returns a value.
  ConnectionId owner_of(sim::Pid p) {
    ConnectionId owner = 0;
    EXPECT_EQ(skylight::get_connection_id_for_psn(cid, scope->psn(p), owner), cg::error_success);
    return owner;
  }

  // One row of the window-list query. The defaulted comparison lets a test compare whole vectors,
  // so the stacking order is checked together with the values.
  struct Listed {
    cg::WindowId id;
    std::uint64_t tags;
    std::uint64_t attributes;
    cg::WindowId parent;
    friend bool operator==(const Listed&, const Listed&) = default;
  };

  // A window at [1500,100,600,400] on the space the display shows, put in full screen.
  cg::WindowId film_in_full_screen(cg::DirectDisplayId display, sim::Pid owner) {
    // Opens an ordinary window first and only then puts it in full screen, so that it has a frame
    // of its own to come back to. The frame starts at x 1500, so `display` has to be one that
    // begins at x 1440.
    sim::WindowSpec desc;
    desc.title = "film";
    desc.space = scope->current_space(display);
    desc.frame = {{1500, 100}, {600, 400}};
    const cg::WindowId film = scope->open_window(owner, desc);
    scope->enter_full_screen(film);
    return film;
  }

  // The windows of some spaces as the window-list query walks them.
  std::vector<Listed> listed(std::vector<std::int64_t> space_ids, ConnectionId owner = 0) {
    // Works in two steps, as the real query does: the spaces, and optionally an owner, give a list
    // of window ids, and a query over that list gives the details. With the default owner 0,
    // windows of the application are listed without naming its connection.
    std::uint64_t set_tags = 0;
    std::uint64_t clear_tags = 0;
    cf::Value ids = skylight::copy_windows_with_options_and_tags(cid, owner, cf::integer_array(space_ids), 7, set_tags,
                                                                 clear_tags);
    EXPECT_TRUE(ids.as_array());
    auto query = skylight::window_query_windows(cid, ids, static_cast<std::int32_t>(ids.as_array()->size()));
    auto iterator = skylight::window_query_result_copy_windows(query);
    std::vector<Listed> out;
    // The iterator stands before the first window at the start, so it has to be advanced before
    // the getters are read, and a false return ends the list.
    while (skylight::window_iterator_advance(iterator))
      out.push_back({skylight::window_iterator_get_window_id(iterator), skylight::window_iterator_get_tags(iterator),
                     skylight::window_iterator_get_attributes(iterator),
                     skylight::window_iterator_get_parent_id(iterator)});
    return out;
  }
};

// Builds one window for each reason to be listed or left out: `far` on a space that is not shown,
// `sheet` as a child of `first`, and `first` itself minimised.
TEST_F(WindowServer, WindowListsFollowTheSpacesAndTheStackingOrder) {
  sim::ApplicationSpec other_app;
  other_app.name = "Other";
  const sim::Pid other = scope->launch_application(other_app);
  sim::WindowSpec desc;
  desc.space = spaces[1];
  // Opened before the parent, tags and attributes are set on the shared `desc`, so this window
  // shows the defaults: tags 0x1, attributes 0x2 and parent 0.
  const cg::WindowId far = scope->open_window(other, desc);
  desc.space = spaces[0];
  desc.parent = first;
  desc.tags = 0x1000000000000001;
  desc.attributes = 1;
  const cg::WindowId sheet = scope->open_window(pid, desc);
  scope->minimize_window(first);

  // Minimising does not take `first` off the list of its space; it shows in the tags, 0x80000002
  // against 0x1 for `second`. The sheet, opened last, comes first and carries the tags, attributes
  // and parent it was given.
  EXPECT_EQ(listed({static_cast<std::int64_t>(spaces[0])}),
            (std::vector<Listed>{{sheet, 0x1000000000000001, 1, first}, {second, 0x1, 0x2, 0},
                                 {first, 0x80000002, 0x2, 0}}));
  // Both spaces are asked for, but the owner narrows the result to the other application's single
  // window.
  EXPECT_EQ(listed({static_cast<std::int64_t>(spaces[0]), static_cast<std::int64_t>(spaces[1])}, owner_of(other)),
            (std::vector<Listed>{{far, 0x1, 0x2, 0}}));

  // Starts as the opposite of the expected answer, so that a call which reports success without
  // writing the result is noticed. The false left by the first call does the same for the second.
  bool ordered_in = true;
  ASSERT_EQ(skylight::window_is_ordered_in(cid, first, ordered_in), cg::error_success);
  EXPECT_FALSE(ordered_in);
  ASSERT_EQ(skylight::window_is_ordered_in(cid, far, ordered_in), cg::error_success);
  EXPECT_TRUE(ordered_in);  // ordered in on a space that is not shown
  EXPECT_EQ(skylight::window_is_ordered_in(cid, 4242, ordered_in), cg::error_illegal_argument);

  // The list holds the child windows without the window asked about, while an unknown window gives
  // no value at all instead of an empty list.
  cf::Value associated = skylight::copy_associated_windows(cid, first);
  EXPECT_EQ(associated, cf::integer_array(std::vector<std::int64_t>{sheet}));
  EXPECT_FALSE(skylight::copy_associated_windows(cid, 4242));

  // On screen: shown windows only, front to back.
  cf::Value info = cg::window_list_copy_window_info(
      cg::window_list_option_on_screen_only | cg::window_list_exclude_desktop_elements, cg::null_window_id);
  std::vector<std::int64_t> on_screen;
  for (const auto& entry : *info.as_array()) on_screen.push_back(*entry.find(cg::window_number_key)->as_int64());
  // `first` is missing because it is minimised. `far` is missing because its space is not shown,
  // although it counted as ordered in above.
  EXPECT_EQ(on_screen, (std::vector<std::int64_t>{sheet, second}));
}

// A window the application moves wholly onto another display joins the space that display
// shows; the menu bar goes along only with the key window of the front application.
TEST_F(WindowServer, AWindowMovedOntoAnotherDisplayJoinsItsSpaceAndTheKeyWindowTakesTheMenuBar) {
  sim::DisplaySpec right;
  right.bounds = {{1440, 0}, {1920, 1080}};
  const cg::DirectDisplayId other = scope->add_display(right);
  // Turns a display id into the identifier string in which the menu bar query answers, so that the
  // two can be compared directly.
  const auto menu_bar_on = [](cg::DirectDisplayId display) {
    return cf::uuid_create_string(cg::display_create_uuid_from_display_id(display));
  };
  const struct {
    const char* what;
    bool key;
  } cases[] = {{"a window behind the key window", false}, {"the key window", true}};
  // The window behind goes first, while the menu bar is still on the main display; once the key
  // window has moved, the bar has moved too and that case could no longer show anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cg::WindowId moved = c.key ? second : first;
    // At x 1500 the 600 wide `first` reaches from 1500 to 2100, wholly inside the added display,
    // which spans 1440 to 3360.
    ASSERT_EQ(ax::set_attribute_value(window_element(moved), "AXPosition", ax::value_create(cg::Point{1500, 100})),
              ax::error_success);
    EXPECT_EQ(scope->window(moved)->space, scope->current_space(other));
    EXPECT_EQ(skylight::copy_active_menu_bar_display_identifier(cid), menu_bar_on(c.key ? other : display_id));
  }
}

// A display that shows another application's window in full screen takes no other window: one
// moved onto it, by its application or by the user, keeps its space.
TEST_F(WindowServer, AWindowMovedOntoAFullScreenSpaceKeepsItsSpace) {
  sim::DisplaySpec right;
  right.bounds = {{1440, 0}, {1920, 1080}};
  const cg::DirectDisplayId other = scope->add_display(right);
  sim::ApplicationSpec player;
  player.name = "Player";
  const cg::WindowId film = film_in_full_screen(other, scope->launch_application(player));
  // Without this the test would prove nothing: on an ordinary space the windows moved below would
  // simply join it.
  ASSERT_TRUE(scope->window(film)->full_screen);
  // Both windows start on this space, so one value serves for the two checks.
  const sim::SpaceId home = scope->window(first)->space;
  ASSERT_EQ(ax::set_attribute_value(window_element(first), "AXPosition", ax::value_create(cg::Point{1500, 100})),
            ax::error_success);
  EXPECT_EQ(scope->window(first)->space, home);
  // The same target as above, but moved by the user instead of through the application's
  // accessibility element.
  scope->move_window(second, {1500, 100});
  EXPECT_EQ(scope->window(second)->space, home);
}

// With separate Spaces a window is drawn only on the display that holds the larger part of it, cut
// at that display's edges: only there does a point find it, and moved with its larger part onto
// another display it joins the space that display shows.
TEST_F(WindowServer, AWindowIsDrawnOnTheDisplayHoldingMostOfIt) {
  sim::DisplaySpec right;
  right.bounds = {{1440, 0}, {1920, 1080}};
  const cg::DirectDisplayId other = scope->add_display(right);
  // The window is 600 wide; the displays meet at x 1440.
  const struct {
    const char* what;
    double x;
    bool over;
  } cases[] = {
      {"1 px short of half over", 1139, false}, {"exactly half over", 1140, false}, {"1 px past half", 1141, true}};
  // The cases go from left to right, so the window is still on the main display when each begins.
  // At x 1139 it reaches 1739, with 299 of its 600 px across the edge; at 1140 it is 300 on each
  // side, and the tie leaves it where it is; at 1141 the 301 px beyond the edge win.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ax::set_attribute_value(window_element(first), "AXPosition", ax::value_create(cg::Point{c.x, 100})),
              ax::error_success);
    EXPECT_EQ(scope->window(first)->space == scope->current_space(other), c.over);
    cg::Point local;
    cg::WindowId window = 0;
    ConnectionId owner = 0;
    // The point lies inside the window's frame in all three cases, since the frame reaches at
    // least x 1739 and covers y 100 to 500. What decides whether it is found is therefore where
    // the window is drawn, not where its frame lies.
    ASSERT_EQ(skylight::find_window_and_owner(cid, 0, 1, 0, {1450, 150}, local, window, owner), cg::error_success);
    EXPECT_EQ(window == first, c.over);
    const std::optional<cg::Rect> drawn = scope->window(first)->drawn;
    ASSERT_TRUE(drawn);
    // The part on the losing side is cut off. At x 1141 what is left starts at 1440 and is 1141 +
    // 600 - 1440 = 301 wide; at x 1139 it starts at 1139 and is 1440 - 1139 = 301 wide.
    const cg::Rect shown =
        c.over ? cg::Rect{{1440, 100}, {c.x + 600 - 1440, 400}} : cg::Rect{{c.x, 100}, {1440 - c.x, 400}};
    EXPECT_EQ(*drawn, shown);
  }
}

// A window brought back from the Dock is shown: its display leaves the space it went to meanwhile.
TEST_F(WindowServer, ARestoredWindowBringsItsDisplayBackToItsSpace) {
  const skylight::SpaceId home = scope->current_space(display_id);
  scope->minimize_window(second);
  // Shows a new, empty space while the window is in the Dock, so that restoring it has to choose
  // between the space it came from and the one now shown.
  scope->switch_space(scope->create_space(display_id));
  scope->restore_window(second);
  EXPECT_EQ(scope->current_space(display_id), home);
  EXPECT_EQ(scope->window(second)->space, home);
}

// The windows of a destroyed space, and a window leaving full screen after its space went, go to a
// desktop of the display, never into the space a window fills in full screen.
TEST_F(WindowServer, WindowsOfAGoneSpaceGoToADesktop) {
  const skylight::SpaceId home = scope->current_space(display_id);
  // Leaves `home` as the one space of the display, so that the desktop created further down is the
  // only one its windows can go to.
  for (const skylight::SpaceId s : scope->spaces(display_id))
    if (s != home) scope->destroy_space(s);
  // The display's spaces: home, the full-screen one, then another desktop.
  scope->enter_full_screen(second);
  // Created after the full-screen space on purpose: a rule that simply took the next space in the
  // list would put the windows of `home` into the full-screen one.
  const skylight::SpaceId other = scope->create_space(display_id);
  scope->destroy_space(home);
  EXPECT_EQ(scope->window(first)->space, other);
  // The space this window came from is gone by now, so it cannot go back there. It joins the
  // remaining desktop, and the display shows that desktop in place of the full-screen space.
  scope->leave_full_screen(second);
  EXPECT_EQ(scope->window(second)->space, other);
  EXPECT_EQ(scope->current_space(display_id), other);
}

// The windows drawn on an unplugged display, minimised ones too, move onto the remaining display
// at the same place relative to it, kept whole below its menu bar; so do those of a space handed
// over before the display went.
TEST_F(WindowServer, TheWindowsOfAnUnpluggedDisplayMoveOntoTheRemainingOne) {
  // Two spaces on the display to be unplugged: one goes down with it, the other is handed over
  // first.
  sim::DisplaySpec right;
  right.bounds = {{1440, 0}, {1920, 1080}};
  right.spaces = 2;
  const cg::DirectDisplayId other = scope->add_display(right);
  const std::vector<skylight::SpaceId> other_spaces = scope->spaces(other);
  const struct {
    const char* what;
    cg::Rect frame;
    bool minimized;
    bool handed_over;  // its space goes to the remaining display first
    // The place relative to the old display is kept, then fitted into 1440 by 900. A window at x
    // 1500 lands at 1500 - 1440 = 60. One at 3000, 800 would land at 1560, 800 and is pulled back
    // to 1440 - 300 = 1140 and 900 - 200 = 700. One too large is cut to 1440 by 900 - 24 = 876,
    // below the menu bar.
    cg::Rect moved;
  } cases[] = {
      {"minimised", {{1500, 100}, {600, 400}}, true, false, {{60, 100}, {600, 400}}},
      {"near the far corner", {{3000, 800}, {300, 200}}, false, false, {{1140, 700}, {300, 200}}},
      {"larger than the remaining display", {{1440, 0}, {1920, 1080}}, false, false, {{0, 24}, {1440, 876}}},
      {"minimised on a space handed over", {{1600, 300}, {500, 300}}, true, true, {{160, 300}, {500, 300}}},
  };
  std::vector<cg::WindowId> ids;
  for (const auto& c : cases) {
    sim::WindowSpec desc;
    desc.title = c.what;
    desc.frame = c.frame;
    desc.space = other_spaces[c.handed_over ? 1 : 0];
    desc.minimized = c.minimized;
    ids.push_back(scope->open_window(pid, desc));
  }
  // The hand-over has to come before the removal, or this space would be lost with its display and
  // the last case would be the same as the first.
  scope->move_space_to_display(other_spaces[1], display_id);
  scope->remove_display(other);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto window = scope->window(ids[i]);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame, cases[i].moved);
    EXPECT_EQ(window->minimized, cases[i].minimized);
    // A window on the space handed over stays on it; the others lose their space and join the one
    // the remaining display shows.
    EXPECT_EQ(window->space, cases[i].handed_over ? other_spaces[1] : scope->current_space(display_id));
  }
  // A window of the remaining display stays where it was.
  EXPECT_EQ(scope->window(first)->frame, (cg::Rect{{10, 30}, {600, 400}}));
}

// A window in full screen on the unplugged display leaves full screen at the frame it had before,
// moved onto the remaining display.
TEST_F(WindowServer, AWindowInFullScreenOnAnUnpluggedDisplayComesBackAtItsOwnFrame) {
  sim::DisplaySpec right;
  right.bounds = {{1440, 0}, {1920, 1080}};
  const cg::DirectDisplayId other = scope->add_display(right);
  const cg::WindowId film = film_in_full_screen(other, pid);
  // Shows that the full-screen frame differs from the window's own. Had that frame been the one
  // carried over, the window would have ended at 0, 24 with 1440 by 876, like the oversized window
  // in the test above.
  ASSERT_EQ(scope->window(film)->frame, right.bounds);
  scope->remove_display(other);
  const auto window = scope->window(film);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->full_screen);
  EXPECT_EQ(window->frame, (cg::Rect{{60, 100}, {600, 400}}));
  EXPECT_EQ(window->space, scope->current_space(display_id));
}

// Reads one desktop through several queries and checks that they agree, first with separate spaces
// for each display and then with shared ones.
TEST_F(WindowServer, DisplaysAndSpacesAreDescribedAsTheWindowServerDoes) {
  sim::DisplaySpec right;
  // A negative origin with a fraction shows that the bounds come back neither rounded nor clamped.
  right.bounds = {{1440, -100.5}, {1920, 1080}};
  // Differs from the safe area below, so that the height query is seen to report the menu bar, 37,
  // and not the 32 of the safe area.
  right.menu_bar_height = 37;
  right.safe_area_top = 32;
  const cg::DirectDisplayId second_display = scope->add_display(right);
  const skylight::SpaceId right_space = scope->current_space(second_display);

  std::array<cg::DirectDisplayId, 4> ids{};
  std::uint32_t count = 0;
  // Asked with an empty buffer, the call still gives the number of displays. The second call then
  // fills the array, of which only the first `count` entries mean anything.
  ASSERT_EQ(cg::get_active_display_list({}, count), cg::error_success);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(cg::get_active_display_list(ids, count), cg::error_success);
  EXPECT_EQ(std::vector(ids.begin(), ids.begin() + count), (std::vector<cg::DirectDisplayId>{display_id, second_display}));
  EXPECT_EQ(cg::display_bounds(second_display), right.bounds);

  std::uint32_t height = 0;
  ASSERT_EQ(skylight::get_display_menubar_height(second_display, height), cg::error_success);
  EXPECT_EQ(height, 37u);

  const std::string uuid = *cf::uuid_create_string(cg::display_create_uuid_from_display_id(second_display));
  EXPECT_EQ(cg::display_get_display_id_from_uuid(cf::uuid_create_from_string(uuid)), second_display);

  // Full screen adds a space to the display and shows it, so the main display now has three
  // spaces, the new one last and current.
  scope->enter_full_screen(first);
  const skylight::SpaceId full = scope->current_space(display_id);
  const cf::Value managed = skylight::copy_managed_display_spaces(cid);
  ASSERT_EQ(managed.as_array()->size(), 2u);
  const cf::Value& main_entry = managed.as_array()->at(0);
  EXPECT_EQ(*main_entry.find("Display Identifier")->as_string(),
            *cf::uuid_create_string(cg::display_create_uuid_from_display_id(display_id)));
  std::vector<std::pair<std::int64_t, std::int64_t>> main_spaces;
  for (const auto& s : *main_entry.find("Spaces")->as_array())
    main_spaces.emplace_back(*s.find("id64")->as_int64(), *s.find("type")->as_int64());
  EXPECT_EQ(main_spaces, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                             {spaces[0], 0}, {spaces[1], 0}, {full, skylight::space_type_full_screen}}));
  EXPECT_EQ(*main_entry.find("Current Space")->find("id64")->as_int64(), static_cast<std::int64_t>(full));
  EXPECT_EQ(skylight::space_get_type(cid, full), skylight::space_type_full_screen);
  EXPECT_EQ(skylight::space_get_type(cid, spaces[0]), skylight::space_type_user);
  // A display can be named by its identifier or, for the main one, by the word "Main"; the two
  // calls ask about different displays and so give different spaces.
  EXPECT_EQ(skylight::managed_display_get_current_space(cid, uuid), right_space);
  EXPECT_EQ(skylight::managed_display_get_current_space(cid, "Main"), full);
  EXPECT_EQ(skylight::copy_active_menu_bar_display_identifier(cid),
            cf::uuid_create_string(cg::display_create_uuid_from_display_id(display_id)));

  // In this mode the displays share their spaces: the list shrinks from one entry for each display
  // to a single one named "Main".
  scope->set_space_management_mode(0);
  const cf::Value shared = skylight::copy_managed_display_spaces(cid);
  ASSERT_EQ(shared.as_array()->size(), 1u);
  EXPECT_EQ(*shared.as_array()->at(0).find("Display Identifier")->as_string(), "Main");
  EXPECT_EQ(skylight::get_space_management_mode(cid), 0);

  scope->leave_full_screen(first);
  EXPECT_EQ(scope->current_space(display_id), spaces[0]);
  // The full-screen space goes away with the window's full screen, and its id then answers 0
  // instead of the -1 that a failed call gives.
  EXPECT_EQ(skylight::space_get_type(cid, full), 0);
  EXPECT_EQ(scope->window(first)->frame, (cg::Rect{{10, 30}, {600, 400}}));
}

// Runs each call twice with one fault in place, so the first run must fail in the way that call
// reports failure and the second must succeed.
TEST_F(WindowServer, InjectedFaultsGiveTheOsErrorCodesOrNull) {
  struct Case {
    sim::Call call;
    // The error code to inject. Calls that report failure through an empty result have 0 here, and
    // their check looks at the result instead.
    std::int32_t code;
    // Makes the call and returns true if it failed as expected. It must return false on a healthy
    // desktop, because it is run again after the fault is spent.
    std::function<bool(WindowServer&)> failed;
  };
  const Case cases[] = {
      {sim::Call::GetActiveDisplayList, cg::error_failure,
       [](WindowServer&) {
         std::uint32_t n = 0;
         return cg::get_active_display_list({}, n) == cg::error_failure;
       }},
      {sim::Call::CopyManagedDisplaySpaces, 0, [](WindowServer& t) { return skylight::copy_managed_display_spaces(t.cid).is_null(); }},
      {sim::Call::CopyActiveMenuBarDisplayIdentifier, 0,
       [](WindowServer& t) { return !skylight::copy_active_menu_bar_display_identifier(t.cid); }},
      {sim::Call::GetDisplayMenubarHeight, cg::error_cannot_complete,
       [](WindowServer& t) {
         // A value no call here would give by chance, so the check also shows that a failed call
         // leaves the output alone.
         std::uint32_t h = 99;
         return skylight::get_display_menubar_height(t.display_id, h) == cg::error_cannot_complete && h == 99;
       }},
      {sim::Call::GetCurrentCursorLocation, cg::error_failure,
       [](WindowServer& t) {
         cg::Point p;
         return skylight::get_current_cursor_location(t.cid, p) == cg::error_failure;
       }},
      {sim::Call::FindWindowAndOwner, cg::error_illegal_argument,
       [](WindowServer& t) {
         cg::Point local;
         cg::WindowId w = 0;
         ConnectionId o = 0;
         return skylight::find_window_and_owner(t.cid, 0, 1, 0, {700, 100}, local, w, o) == cg::error_illegal_argument;
       }},
      {sim::Call::WindowIsOrderedIn, cg::error_failure,
       [](WindowServer& t) {
         bool in = true;
         return skylight::window_is_ordered_in(t.cid, t.first, in) == cg::error_failure;
       }},
      {sim::Call::GetFrontProcess, cg::error_none_available,
       [](WindowServer&) {
         carbon::ProcessSerialNumber psn;
         return skylight::get_front_process(psn) == cg::error_none_available;
       }},
      {sim::Call::WindowListCopyWindowInfo, 0,
       [](WindowServer&) { return cg::window_list_copy_window_info(cg::window_list_option_on_screen_only, 0).is_null(); }},
      {sim::Call::DisplayCreateUuidFromDisplayId, 0,
       [](WindowServer& t) { return !cg::display_create_uuid_from_display_id(t.display_id); }},
      {sim::Call::SpaceGetType, -1, [](WindowServer& t) { return skylight::space_get_type(t.cid, t.spaces[0]) == -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sim::call_name(c.call)));
    // Injected for a single use and inside the loop, so that no fault is left over to disturb the
    // next case.
    scope->inject_fault(c.call, sim::Fault::error(c.code).once());
    EXPECT_TRUE(c.failed(*this));
    EXPECT_FALSE(c.failed(*this)) << "the fault was for one call";
  }
}

TEST_F(WindowServer, FindsTheWindowUnderAPointAndBelowTheProgramsOwn) {
  // The program's own window covers the whole main display and therefore hides the application's
  // windows from a plain search.
  const cg::WindowId overlay = scope->open_own_window({{0, 0}, {1440, 900}});
  cg::Point local;
  cg::WindowId window = 0;
  ConnectionId owner = 0;
  ASSERT_EQ(skylight::find_window_and_owner(cid, 0, 1, 0, {700, 100}, local, window, owner), cg::error_success);
  EXPECT_EQ(window, overlay);
  EXPECT_EQ(owner, cid);
  // Passing the overlay with -1 starts the search below it. The answer comes with the point
  // relative to the window found: 700 - 620 = 80 and 100 - 30 = 70.
  ASSERT_EQ(skylight::find_window_and_owner(cid, overlay, -1, 0, {700, 100}, local, window, owner), cg::error_success);
  EXPECT_EQ(window, second);
  EXPECT_EQ(owner, owner_of(pid));
  EXPECT_EQ(local, (cg::Point{80, 70}));
  ASSERT_EQ(skylight::find_window_and_owner(cid, second, -1, 0, {700, 100}, local, window, owner), cg::error_success);
  // Finding nothing is a success with window 0, not an error. `first` is no candidate, since it
  // spans x 10 to 610 and the point is at 700.
  EXPECT_EQ(window, 0u);  // nothing below
}

TEST_F(WindowServer, FrontProcessSwitchesAndEventRecordsMoveTheFocus) {
  sim::ApplicationSpec other_app;
  const sim::Pid other = scope->launch_application(other_app);
  const cg::WindowId lone = scope->open_window(other, {});
  // Gives the focus to the window the records below do not name, so that a change of focus can be
  // seen.
  scope->focus_window(second);
  // Drops what the setup logged, so that the counts at the end cover the calls made from here on.
  scope->clear_call_log();

  ASSERT_EQ(skylight::set_front_process_with_options(scope->psn(other), lone, skylight::set_front_options_user_generated),
            cg::error_success);
  carbon::ProcessSerialNumber front;
  ASSERT_EQ(skylight::get_front_process(front), cg::error_success);
  EXPECT_EQ(front, scope->psn(other));

  // Key-window records for the first window of the application: the second one gives the focus.
  skylight::EventRecord record{};
  record[0x04] = 0xf8;
  record[0x08] = 0x01;
  for (std::size_t i = 0x20; i < 0x30; ++i) record[i] = 0xff;
  record[0x3a] = 0x10;
  // The window id goes in with its low byte first, so 0x0123 would be stored as 0x23, 0x01. Two
  // bytes are written, which is enough for ids below 65536.
  record[0x3c] = static_cast<std::uint8_t>(first & 0xff);
  record[0x3d] = static_cast<std::uint8_t>(first >> 8);
  ASSERT_EQ(skylight::post_event_record_to(scope->psn(pid), record), cg::error_success);
  EXPECT_EQ(scope->focused_window(pid), second);
  // The same record is sent a second time with this byte changed. The first one left the focus on
  // `second`; this one moves it to `first`.
  record[0x08] = 0x02;
  ASSERT_EQ(skylight::post_event_record_to(scope->psn(pid), record), cg::error_success);
  EXPECT_EQ(scope->focused_window(pid), first);

  const auto posted = scope->call_log(sim::Call::PostEventRecordTo);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].subject, pid);
  // The log keeps the record as hex text with two characters for each byte, so byte 0x08 is found
  // at characters 16 and 17.
  EXPECT_EQ(posted[0].detail.substr(0x08 * 2, 2), "01");
  EXPECT_EQ(posted[1].detail.substr(0x08 * 2, 2), "02");
  const auto switched = scope->call_log(sim::Call::SetFrontProcessWithOptions);
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].detail, "options=0x200");
  // No process has this serial number. The call comes after the log was read, so it does not
  // disturb the count of one above.
  EXPECT_EQ(skylight::set_front_process_with_options({7, 7}, 0, 0), cg::error_illegal_argument);
}

TEST_F(WindowServer, PointerWarpsAndBrightnessAreAppliedAndLogged) {
  cg::set_local_events_suppression_interval(0.0);
  cg::warp_mouse_cursor_position({12.5, 40});
  cg::associate_mouse_and_mouse_cursor_position(true);
  cg::Point where;
  ASSERT_EQ(skylight::get_current_cursor_location(cid, where), cg::error_success);
  EXPECT_EQ(where, (cg::Point{12.5, 40}));

  const std::vector<cg::WindowId> ids{first, second};
  // Matched with `ids` by position. 0.5 is exact in a float, so the comparison below and the text
  // in the log need no tolerance.
  const std::vector<float> levels{0.5f, 0.5f};
  EXPECT_EQ(skylight::set_window_list_brightness(cid, ids, levels, 2), cg::error_success);
  EXPECT_EQ(scope->window(first)->brightness, 0.5f);
  // An empty list is accepted and still logged, as the last entry with no detail.
  EXPECT_EQ(skylight::set_window_list_brightness(cid, {}, {}, 0), cg::error_success);

  std::vector<std::string> log;
  // Compares the whole log in order. The cursor query above does not appear in it, so a read that
  // began to be logged would break this test as well.
  for (const auto& r : scope->call_log()) log.push_back(std::string(sim::call_name(r.call)) + " " + r.detail);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "cg::set_local_events_suppression_interval ",
                     "cg::warp_mouse_cursor_position Point { x: 12.5, y: 40.0 }",
                     "cg::associate_mouse_and_mouse_cursor_position ",
                     "skylight::set_window_list_brightness " + std::to_string(first) + "=0.5 " + std::to_string(second) + "=0.5",
                     "skylight::set_window_list_brightness ",
                 }));
}

// Follows windows through changes made by the driver: which tab of a group is shown, hiding the
// application, and where a window goes as its space and then its display disappear.
TEST_F(WindowServer, DriverChangesKeepWindowsOnLiveSpacesAndShowOnlyFrontTabs) {
  const auto on_screen = [] {
    std::vector<std::int64_t> ids;
    cf::Value info = cg::window_list_copy_window_info(cg::window_list_option_on_screen_only, cg::null_window_id);
    for (const auto& entry : *info.as_array()) ids.push_back(*entry.find(cg::window_number_key)->as_int64());
    return ids;
  };
  sim::WindowSpec tab;
  tab.tab_group = 1;
  tab.frame = {{10, 30}, {600, 400}};
  const cg::WindowId tab_a = scope->open_window(pid, tab);
  // Reuses the same group number, so this window becomes a second tab. Being the newest, it is in
  // front and takes `tab_a` off the screen.
  tab.frame = {{99, 99}, {10, 10}};
  const cg::WindowId tab_b = scope->open_window(pid, tab);
  EXPECT_EQ(on_screen(), (std::vector<std::int64_t>{tab_b, second, first}));
  scope->select_tab(tab_a);
  EXPECT_EQ(on_screen(), (std::vector<std::int64_t>{tab_a, second, first}));
  EXPECT_EQ(scope->window(tab_a)->frame, (cg::Rect{{99, 99}, {10, 10}}));  // takes the group's place
  EXPECT_FALSE(scope->window(tab_b)->visible);

  scope->hide_application(pid);
  // The windows on this desktop belong to one application, so hiding it leaves nothing to list.
  EXPECT_TRUE(on_screen().empty());
  EXPECT_TRUE(appkit::RunningApplication::with_process_identifier(pid).is_hidden());
  scope->unhide_application(pid);

  sim::DisplaySpec right;
  right.bounds = {{1440, 0}, {1920, 1080}};
  right.spaces = 2;
  const cg::DirectDisplayId other = scope->add_display(right);
  const std::vector<skylight::SpaceId> other_spaces = scope->spaces(other);
  // Takes `first` through two fallbacks: its space is destroyed and it moves to the display's
  // other space, then the display is removed and it lands on the shown space of the main one.
  scope->move_window_to_space(first, other_spaces[1]);
  scope->destroy_space(other_spaces[1]);
  EXPECT_EQ(scope->window(first)->space, other_spaces[0]);
  scope->remove_display(other);
  EXPECT_EQ(scope->window(first)->space, spaces[0]);
  EXPECT_EQ(scope->displays(), (std::vector<cg::DirectDisplayId>{display_id}));
  EXPECT_EQ(skylight::space_get_type(cid, other_spaces[0]), 0);
  // Removes the second to last space, which is allowed, so that the next call meets the display's
  // last one and has to throw.
  scope->destroy_space(spaces[1]);
  EXPECT_THROW(scope->destroy_space(spaces[0]), std::invalid_argument);  // a display keeps one space
}

}  // namespace
}  // namespace drovik::macos::window_server_test
