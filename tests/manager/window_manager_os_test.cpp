/*
 * Runs WindowManagerOS against a simulated macOS desktop and checks what it reads from the window
 * server and what it asks of it. The usual path is to build a Manager, arrange displays, spaces
 * and windows through the desktop scope, call the manager and compare its answer with the
 * simulator's state or a literal. Failures are staged with inject_fault: a fault marked once() is
 * used up by one matching call, another stays until clear_faults, so the order of faults and calls
 * matters within a test. Errors are compared whole, wording and OS code included, so a changed
 * message breaks these tests.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop.h"
#include "events/sender.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "manager/app/messaging_timeout.h"
#include "manager/display/display.h"
#include "manager/display/displays.h"
#include "manager/window_manager_os.h"
#include "support/bounded_wait.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"
#include "util/channel.h"

namespace drovik::manager::window_manager_os_test {
namespace {

namespace cf = macos::cf;
namespace cg = macos::cg;
namespace sim = macos::sim;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Return;

// The window manager over the test desktop, with the receiving end of its event channel.
struct Manager {
  // Splits one channel: the sending end moves into the window manager, the receiving end stays
  // here, so that a test can see what the manager sends.
  Manager() {
    auto [tx, rx] = util::channel<events::Event>();
    receiver = std::make_unique<events::EventReceiver>(std::move(rx));
    wm = WindowManagerOS::create(events::EventSender{std::move(tx), nullptr}).value();
    // Has to follow create, since the manager supplies what is waited for.
    threads.add(wm->resolver_finished());
  }
  test_support::Desktop d;
  // After the desktop, so that it goes before it and after the window manager.
  test_support::AwaitThreads threads;
  // Held by pointer so that a test can destroy it early and thereby close the channel, as the test
  // of quit does.
  std::unique_ptr<events::EventReceiver> receiver;
  std::unique_ptr<WindowManagerOS> wm;
};

// Gives a number of spaces and leaves their ids to the simulator. A test that needs fixed ids
// fills in space_ids itself.
sim::DisplaySpec display_spec(cg::Rect bounds, std::size_t spaces = 1) {
  sim::DisplaySpec wanted;
  wanted.bounds = bounds;
  wanted.spaces = spaces;
  return wanted;
}

// A window description with one field set.
template <class F>
sim::WindowSpec window_spec(F set) {
  // Starts from the defaults, so whatever set does not touch keeps its default value. Nothing
  // limits set to a single field: the full-screen test sets frame and space together.
  sim::WindowSpec wanted;
  set(wanted);
  return wanted;
}

// Rewrites the managed-space list the window server gives.
void replace_spaces(sim::Desktop& desktop, cf::Value entries) {
  // Captures the list by value because the filter runs later, when the window manager asks, after
  // this function has returned. The simulator's own list is overwritten whole.
  desktop.filter_results(sim::Call::CopyManagedDisplaySpaces, [entries](cf::Value& v) { v = entries; });
}

// Takes a signed id on purpose: one case below passes -1 to check that it is skipped.
cf::Value space(std::int64_t id) { return cf::Value::dictionary({{"id64", cf::Value::integer(id)}}); }
cf::Value entry(std::string identifier, std::optional<cf::Value> spaces) {
  cf::Dictionary d{{"Display Identifier", cf::Value::string(std::move(identifier))}};
  // Leaves the key out altogether for nullopt. The cases below tell that apart from an empty array
  // and from a value that is no array.
  if (spaces) d.emplace_back("Spaces", *spaces);
  return cf::Value::dictionary(std::move(d));
}

// Drops the display descriptions and keeps the space lists in display order, so that a case can
// state its expectation as plain nested vectors.
std::vector<std::vector<SpaceId>> spaces_of(const display::DisplaySpaces& displays) {
  std::vector<std::vector<SpaceId>> out;
  for (const auto& [d, s] : displays) out.push_back(s);
  return out;
}

TEST(WindowManagerCreate, BoundsTheMessagingTimeoutAndFailsWhenItCannot) {
  {
    // The inner block ends this manager and its desktop before the second desktop of the test is
    // built.
    Manager m;
    const auto calls = m.d.scope->call_log(sim::Call::SetMessagingTimeout);
    // Creating the manager must set the timeout exactly once, to a quarter of a second.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, cf::Value::real(0.25));
  }
  test_support::Desktop d;
  // Calls the function directly to see its own error: the code the OS call returned ends up in the
  // message behind the function's path.
  d.scope->inject_fault(sim::Call::SetMessagingTimeout, sim::Fault::error(-25200).once());
  EXPECT_EQ(app::bound_ax_messaging_timeout(),
            fail(Error::generic("drovik::manager::app::bound_ax_messaging_timeout: MacOS Error Code: -25200")));
  // Breaks an earlier step, the creation of the system-wide element. The null pointer is turned
  // into an error by the wrapper, and create has to hand that error on instead of returning a
  // manager.
  d.scope->inject_fault(sim::Call::CreateSystemWide, sim::Fault::null().once());
  auto [tx, rx] = util::channel<events::Event>();
  const auto created = WindowManagerOS::create(events::EventSender{std::move(tx), nullptr});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), Error::invalid_input("drovik::util::AXUIWrapper::from_ptr: nullptr passed."));
}

TEST(Displays, DescribeEachDisplayWithItsSpaces) {
  Manager m;
  sim::DisplaySpec second;
  // The edges are rounded, not origin and size: the left edge -1440.5 becomes -1441, and the right
  // edge, -1440.5 + 1440 = -0.5, becomes -1.
  second.bounds = {{-1440.5, 0}, {1440, 900}};
  second.menu_bar_height = 37;
  // Fixed ids let the expectation below be a literal, while the main display's spaces are compared
  // with what the simulator reports.
  second.space_ids = {40, 41};
  const auto id2 = m.d.scope->add_display(second);
  // The display the desktop starts with comes first in the list, ahead of those a test adds. The
  // other tests rely on this as well.
  const auto main = m.d.scope->displays().front();

  const display::DisplaySpaces displays = m.wm->present_displays();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].first, (display::Display{main, {{0, 0}, {1440, 900}}, 24, std::nullopt, 0}));
  EXPECT_EQ(displays[0].second, m.d.scope->spaces(main));
  // Halves round away from zero.
  EXPECT_EQ(displays[1].first, (display::Display{id2, {{-1441, 0}, {-1, 900}}, 37, std::nullopt, 0}));
  EXPECT_THAT(displays[1].second, ElementsAre(40, 41));
}

TEST(Displays, ReadTheManagedSpaceList) {
  struct Case {
    const char* name;
    // Builds the list from the two displays' UUIDs.
    std::function<cf::Value(const std::string&, const std::string&)> list;
    std::vector<std::vector<SpaceId>> spaces;  // of the displays kept, in order
    std::size_t kept_second = 1;               // 1: the second display is kept
  };
  const Case cases[] = {
      {"Main matches every display",
       [](auto&, auto&) { return cf::Value::array({entry("Main", cf::Value::array({space(7), space(9)}))}); },
       {{7, 9}, {7, 9}}},
      {"ids missing or negative are skipped, order kept",
       [](auto& a, auto& b) {
         // Of the five elements only 5 and 3 survive: the second has no id64 key, the third is
         // negative and the last is no dictionary. One bad element must not cost the display its
         // good ones.
         const cf::Value odd = cf::Value::array({space(5), cf::Value::dictionary({{"ManagedSpaceID", cf::Value::integer(6)}}),
                                                 space(-1), space(3), cf::Value::string("x")});
         return cf::Value::array({entry(a, odd), entry(b, cf::Value::array({}))});
       },
       {{5, 3}, {}}},
      {"no entry for a display leaves it out",
       [](auto& a, auto&) { return cf::Value::array({entry(a, cf::Value::array({space(1)}))}); },
       {{1}},
       0},
      {"an entry without Spaces leaves it out",
       [](auto& a, auto& b) {
         // The second entry exists but has no Spaces key, which counts the same as having no entry
         // at all.
         return cf::Value::array({entry(a, cf::Value::array({space(1)})), entry(b, std::nullopt)});
       },
       {{1}},
       0},
      {"unreadable Spaces keep the display without spaces",
       [](auto& a, auto& b) {
         // Here the key is present with a string in place of an array. The display stays in the
         // result with an empty list, unlike in the case above, where the key is absent.
         return cf::Value::array({entry(a, cf::Value::string("?")), entry(b, cf::Value::array({space(2)}))});
       },
       {{}, {2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desktop for each case, since nothing here takes the filter of replace_spaces off
    // again.
    Manager m;
    const auto second = m.d.scope->add_display(display_spec({{1440, 0}, {800, 600}}));
    const auto main = m.d.scope->displays().front();
    // The UUIDs are known only now that the case's desktop has both displays, which is why a case
    // holds a function and not a finished list.
    replace_spaces(m.d.scope.desktop(), c.list(*display::Display::uuid_from_id(main), *display::Display::uuid_from_id(second)));
    const display::DisplaySpaces displays = m.wm->present_displays();
    EXPECT_EQ(spaces_of(displays), c.spaces);
    // Compares two truth values, so a case with kept_second at 0 also fails if the second display
    // turns up after all.
    EXPECT_EQ(displays.size() == 2, c.kept_second == 1);
  }
}

TEST(Displays, LeaveOutWhatCannotBeIdentified) {
  Manager m;
  const auto second = m.d.scope->add_display(display_spec({{1440, 0}, {800, 600}}));
  // The fault is tied to the second display and lasts, so the main display can still be identified
  // and is the one that remains.
  m.d.scope->inject_fault(sim::Call::DisplayCreateUuidFromDisplayId, sim::Fault::null().about(second));
  ASSERT_EQ(m.wm->present_displays().size(), 1u);
  m.d.scope->clear_faults();
  // A missing space list, and below it a failing display list, give an empty result and not an
  // error, so a caller can't tell them from a desktop without displays.
  m.d.scope->inject_fault(sim::Call::CopyManagedDisplaySpaces, sim::Fault::null());
  EXPECT_THAT(m.wm->present_displays(), IsEmpty());
  m.d.scope->clear_faults();
  m.d.scope->inject_fault(sim::Call::GetActiveDisplayList, sim::Fault::error(1000));
  EXPECT_THAT(m.wm->present_displays(), IsEmpty());
}

TEST(Displays, ActiveDisplaySpaceAndFullScreenFollowTheDesktop) {
  Manager m;
  const auto main = m.d.scope->displays().front();
  const auto second = m.d.scope->add_display(display_spec({{1440, 0}, {800, 600}}, 2));
  EXPECT_EQ(m.wm->active_display_id(), main);
  m.d.scope->set_active_display(second);
  EXPECT_EQ(m.wm->active_display_id(), second);

  const std::vector<SpaceId> spaces = m.d.scope->spaces(second);
  EXPECT_EQ(m.wm->active_display_space(second), spaces[0]);
  // Switches the second display to its other space, so the answer must follow the current space
  // and not just be the first in the list.
  m.d.scope->switch_space(spaces[1]);
  EXPECT_EQ(m.wm->active_display_space(second), spaces[1]);
  EXPECT_FALSE(m.wm->is_fullscreen_space(second));

  // The frame starts at x 1500 and ends at 1900, inside the second display's 1440 to 2240, and the
  // space is the one that display shows now. Full screen therefore happens there and leaves the
  // main display alone.
  const auto window = m.d.scope->open_window(m.d.pid, window_spec([&](sim::WindowSpec& w) {
    w.frame = {{1500, 50}, {400, 300}};
    w.space = spaces[1];
  }));
  m.d.scope->enter_full_screen(window);
  EXPECT_TRUE(m.wm->is_fullscreen_space(second));
  // The id is taken from the simulator because the test does not know beforehand which space full
  // screen brings up.
  EXPECT_EQ(m.wm->active_display_space(second), m.d.scope->current_space(second));
  EXPECT_FALSE(m.wm->is_fullscreen_space(main));
  // A display that cannot be identified is no full-screen space, and has no current space.
  EXPECT_FALSE(m.wm->is_fullscreen_space(999));
  EXPECT_EQ(m.wm->active_display_space(999),
            fail(Error::invalid_input("drovik::manager::display::Display::uuid_from_id: can not create uuid from 999.")));
}

TEST(Displays, AnActiveDisplayThatIsNoDisplayIsAnError) {
  Manager m;
  const std::string path = "drovik::manager::display::Display::id_from_uuid";
  // No display has this UUID: not display 0.
  const std::string stranger = "68753A44-4D6F-1226-9C60-0050E4C00067";
  EXPECT_EQ(display::Display::id_from_uuid(stranger),
            fail(Error::not_found(fmt::format("{}: can not convert from {}.", path, stranger))));
  EXPECT_EQ(display::Display::id_from_uuid("Main"), fail(Error::not_found(path + ": can not convert from Main.")));
  const std::string uuid = *display::Display::uuid_from_id(m.d.scope->displays().front());
  // The active display is found in two steps: the window server names a UUID, then the UUID is
  // turned into a display id. This fault breaks the second step, so the message holds the UUID;
  // the next fault breaks the first, so the message can name just the connection.
  m.d.scope->inject_fault(sim::Call::DisplayGetDisplayIdFromUuid, sim::Fault::null().once());
  EXPECT_EQ(m.wm->active_display_id(), fail(Error::not_found(fmt::format("{}: can not convert from {}.", path, uuid))));
  m.d.scope->inject_fault(sim::Call::CopyActiveMenuBarDisplayIdentifier, sim::Fault::null().once());
  EXPECT_EQ(m.wm->active_display_id(), fail(Error::not_found("can not find active display for connection 1.")));
}

TEST(WindowServer, ListsTheWindowsTheWindowManagerTakes) {
  struct Case {
    std::uint64_t tags;
    std::uint64_t attributes;
    bool child;
    bool listed;
  };
  // The second and third rows differ only in tag bit 0x80000000, which turns a refused window into
  // a listed one. The fourth and fifth differ only in the attributes, 1 against 2, and there 2
  // keeps the child out.
  const Case cases[] = {
      {0x1, 0x2, false, true},
      {0x2, 0x2, false, false},
      {0x80000002, 0x2, false, true},
      {0x1000000000000001, 1, true, true},
      {0x1000000000000001, 2, true, false},
      {0x0400000000000001, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "tags 0x" << c.tags << " attributes 0x" << c.attributes);
    Manager m;
    // An ordinary window that must be listed in every row. Without it, a listing that came back
    // empty would satisfy the rows that expect a refusal.
    const auto parent = m.d.open({});
    sim::WindowSpec wanted;
    wanted.tags = c.tags;
    wanted.attributes = c.attributes;
    // Set only where the row asks for a child, so the other rows test a window that has no parent.
    if (c.child) wanted.parent = parent;
    const auto window = m.d.open(wanted);
    const SpaceId current = m.d.scope->current_space(m.d.scope->displays().front());
    const auto listed = m.wm->windows_in_workspace(current).value();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), static_cast<WindowId>(window)) != listed.end(), c.listed);
    EXPECT_NE(std::find(listed.begin(), listed.end(), static_cast<WindowId>(parent)), listed.end());
  }
}

TEST(WindowServer, SpaceListingErrors) {
  Manager m;
  // With a window in the space the listing has something to return, so the first error below comes
  // from the fault alone.
  m.d.open({});
  const std::vector<SpaceId> spaces{m.d.scope->current_space(m.d.scope->displays().front())};
  const std::string path = "drovik::manager::window_iterator_for_connection";
  m.d.scope->inject_fault(sim::Call::CopyWindowsWithOptionsAndTags, sim::Fault::null().once());
  EXPECT_EQ(space_window_list_for_connection(1, spaces, std::nullopt),
            fail(Error::invalid_input(path + ": nullptr returned from SLSCopyWindowsWithOptionsAndTags.")));
  // A space the server does not know is reported as not found, not as an empty list.
  EXPECT_EQ(space_window_list_for_connection(1, std::vector<SpaceId>{12345}, std::nullopt),
            fail(Error::not_found(path + ": zero windows returned")));
}

TEST(WindowServer, FindsTheWindowUnderThePointBelowOwnOverlays) {
  Manager m;
  // Covers 800 by 600 points, and the overlay covers its upper left 400 by 300. The point {500,
  // 500} meets this window directly, whereas {100, 100} meets the overlay first and needs the look
  // below it.
  const auto below = m.d.open(window_spec([](sim::WindowSpec& w) { w.frame = {{0, 0}, {800, 600}}; }));
  const auto overlay = m.d.scope->open_own_window({{0, 0}, {400, 300}});
  EXPECT_EQ(m.wm->find_window_at_point({500, 500}), static_cast<WindowId>(below));
  EXPECT_EQ(m.wm->find_window_at_point({100, 100}), static_cast<WindowId>(below));
  // Only one look below: a second overlay under the first is the answer.
  const auto second = m.d.scope->open_own_window({{0, 0}, {400, 300}});
  EXPECT_EQ(m.wm->find_window_at_point({100, 100}), static_cast<WindowId>(overlay));
  (void)second;
  // On the display but outside every window's frame. This is a different error from a failing
  // call, which the next check covers.
  EXPECT_EQ(m.wm->find_window_at_point({1000, 800}), fail(Error::invalid_window()));
  m.d.scope->inject_fault(sim::Call::FindWindowAndOwner, sim::Fault::error(1001).once());
  EXPECT_EQ(m.wm->find_window_at_point({500, 500}),
            fail(Error::generic("<drovik::manager::WindowManagerOS as drovik::manager::WindowManagerApi>::"
                                "find_window_at_point: MacOS Error Code: 1001")));
}

// An application that describes the given windows and owns the desktop application's windows.
std::unique_ptr<test_support::MockApplicationApi> application(Manager& m, std::vector<WindowId> described) {
  auto app = std::make_unique<test_support::MockApplicationApi>();
  macos::skylight::ConnectionId connection = 0;
  const auto psn = m.d.scope->psn(m.d.pid);
  // Looks up the connection that really owns the windows opened with d.open. With any other
  // connection id the server's list would not be that of this application.
  EXPECT_EQ(macos::skylight::get_connection_id_for_psn(1, psn, connection), 0);
  ON_CALL(*app, pid()).WillByDefault(Return(m.d.pid));
  ON_CALL(*app, psn()).WillByDefault(Return(platform::process::ProcessSerialNumber{psn.high, psn.low}));
  ON_CALL(*app, connection()).WillByDefault(Return(ConnectionId{connection}));
  // The ids are captured by value because the mock answers long after this function has returned,
  // and fresh windows are made for each call.
  ON_CALL(*app, window_list).WillByDefault([described](const config::Config&) {
    std::vector<windows::Window> out;
    for (WindowId id : described) out.push_back(test_support::FakeWindow::make(id));
    return out;
  });
  return app;
}

TEST(WindowServer, UnresolvedWindowsAreTheServerIdsNoDescribedWindowHas) {
  struct Case {
    const char* name;
    std::vector<int> described;   // indices of the desktop windows, or -1 for one the server lacks
    std::vector<int> unresolved;  // indices
  };
  // In the second row three windows are described and three are on the server, so comparing counts
  // would find nothing missing. Comparing ids does: 0 and 1 match, the unknown id matches nothing,
  // and window 2 is left over.
  const Case cases[] = {
      {"all described", {0, 1, 2}, {}},
      {"equal counts, one id differs", {0, 1, -1}, {2}},
      // The server lists front to back: the newest window first.
      {"fewer described", {1}, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manager m;
    const auto main = m.d.scope->displays().front();
    const SpaceId other = m.d.scope->create_space(main);
    // A braced list is evaluated from left to right, so the index is also the opening order, on
    // which the expected front-to-back order depends. The third window lies in the other space and
    // is found only because both spaces are passed.
    const std::vector<WindowId> ids{static_cast<WindowId>(m.d.open({})), static_cast<WindowId>(m.d.open({})),
                                    static_cast<WindowId>(m.d.open(window_spec([&](sim::WindowSpec& w) { w.space = other; })))};
    std::vector<WindowId> described;
    for (int i : c.described) described.push_back(i < 0 ? 9999 : ids[static_cast<std::size_t>(i)]);
    std::vector<WindowId> unresolved;
    for (int i : c.unresolved) unresolved.push_back(ids[static_cast<std::size_t>(i)]);
    auto app = application(m, described);
    const std::vector<SpaceId> spaces{m.d.scope->current_space(main), other};
    const auto found = m.wm->find_existing_application_windows(*app, spaces, config::Config()).value();
    // Described windows are returned even when the server does not know them: the second row still
    // yields three.
    EXPECT_EQ(found.first.size(), described.size());
    EXPECT_EQ(found.second, unresolved);
  }
}

TEST(WindowServer, ExistingWindowsNeedSpacesAndWindows) {
  Manager m;
  // The application describes no windows, so the outcome rests on the server's list alone.
  auto app = application(m, {});
  EXPECT_EQ(m.wm->find_existing_application_windows(*app, {}, config::Config()),
            fail(Error::not_found("drovik::manager::existing_application_window_list: no spaces returned")));
  // Only windows the window manager would not take: none found.
  m.d.open(window_spec([](sim::WindowSpec& w) { w.tags = 0x2; }));
  const std::vector<SpaceId> spaces{m.d.scope->current_space(m.d.scope->displays().front())};
  // Spaces were given this time, so the failure is about the application and names its pid, unlike
  // the error for missing spaces above.
  EXPECT_EQ(m.wm->find_existing_application_windows(*app, spaces, config::Config()),
            fail(Error::invalid_input(fmt::format("No windows found for app (pid {})", m.d.pid))));
}

TEST(WindowServer, OrderingBrightnessAssociatedAndOnScreenWindows) {
  Manager m;
  const auto window = m.d.open({});
  const auto child = m.d.open(window_spec([&](sim::WindowSpec& w) { w.parent = window; }));
  const auto hidden = m.d.open(window_spec([](sim::WindowSpec& w) { w.minimized = true; }));
  EXPECT_FALSE(m.wm->window_is_unordered(static_cast<WindowId>(window)));
  EXPECT_TRUE(m.wm->window_is_unordered(static_cast<WindowId>(hidden)));
  // The minimized window has just been reported as unordered. When the same question fails, the
  // answer falls back to false, so an error never makes a window look unordered.
  m.d.scope->inject_fault(sim::Call::WindowIsOrderedIn, sim::Fault::error(1000).once());
  EXPECT_FALSE(m.wm->window_is_unordered(static_cast<WindowId>(hidden)));

  EXPECT_THAT(m.wm->get_associated_windows(static_cast<WindowId>(window)), ElementsAre(static_cast<WindowId>(child)));
  // An id the server does not know has no associated windows; it is no error.
  EXPECT_THAT(m.wm->get_associated_windows(4242), IsEmpty());
  // Front to back, with the newer child first. The minimized window is left out although it was
  // opened last.
  EXPECT_THAT(m.wm->windows_on_screen(), ElementsAre(static_cast<WindowId>(child), static_cast<WindowId>(window)));
  m.d.scope->inject_fault(sim::Call::WindowListCopyWindowInfo, sim::Fault::null().once());
  EXPECT_THAT(m.wm->windows_on_screen(), IsEmpty());

  const std::vector<WindowId> dimmed{static_cast<WindowId>(window), static_cast<WindowId>(child)};
  m.wm->dim_windows(dimmed, 0.5f);
  EXPECT_EQ(m.d.scope->window(window)->brightness, 0.5f);
  EXPECT_EQ(m.d.scope->window(child)->brightness, 0.5f);
  // A refusal is only a debug line.
  log::Capture capture(*log::Filter::parse("drovik::manager=debug"));
  m.d.scope->inject_fault(sim::Call::SetWindowListBrightness, sim::Fault::error(1000).once());
  m.wm->dim_windows(dimmed, 1.0f);
  EXPECT_THAT(capture.text(), ::testing::HasSubstr("DEBUG drovik::manager"));
  EXPECT_THAT(capture.text(), ::testing::HasSubstr("dim_windows: MacOS Error Code: 1000"));
  // Still the value of the first dimming, which shows that the refused call changed nothing.
  EXPECT_EQ(m.d.scope->window(window)->brightness, 0.5f);
}

TEST(WindowServer, PointerWarpAndPosition) {
  Manager m;
  // Building the manager has already made calls, and the check below compares the complete log.
  m.d.scope->clear_call_log();
  m.wm->warp_mouse({300, 200});
  std::vector<sim::Call> calls;
  for (const sim::CallRecord& r : m.d.scope->call_log()) calls.push_back(r.call);
  // The order matters: the suppression interval is set to zero before the warp, as macOS otherwise
  // holds back local mouse events for a moment after it, and mouse and cursor are tied together
  // again afterwards.
  EXPECT_THAT(calls, ElementsAre(sim::Call::SetLocalEventsSuppressionInterval, sim::Call::WarpMouseCursorPosition,
                                 sim::Call::AssociateMouseAndMouseCursorPosition));
  EXPECT_EQ(m.d.scope->call_log(sim::Call::SetLocalEventsSuppressionInterval)[0].value, cf::Value::real(0.0));
  EXPECT_EQ(m.d.scope->call_log(sim::Call::AssociateMouseAndMouseCursorPosition)[0].value, cf::Value::boolean(true));
  EXPECT_EQ(m.wm->cursor_position(), (cg::Point{300, 200}));
  m.d.scope->inject_fault(sim::Call::GetCurrentCursorLocation, sim::Fault::error(1000).once());
  EXPECT_EQ(m.wm->cursor_position(), std::nullopt);
}

TEST(WindowServer, QuitSendsExitUntilTheWorldIsGone) {
  Manager m;
  ASSERT_TRUE(m.wm->quit());
  // Does not wait, so the event has to be in the channel by the time quit returns, and it has to
  // be the first one there.
  const auto event = m.receiver->try_recv();
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->is<events::Event::Exit>());
  // Destroying the receiver closes the channel. From then on quit reports the failed send instead
  // of dropping it.
  m.receiver.reset();
  EXPECT_EQ(m.wm->quit(), fail(Error::generic("sending on a closed channel")));
}

TEST(WindowServer, PrivilegeRequestPrompts) {
  // Needs no manager, as the request is a free function. The answer reflects the trust at the time
  // of the call: false along with a prompt at first, true once trust is granted.
  test_support::Desktop d;
  d.scope->set_trusted(false);
  EXPECT_FALSE(request_ax_privilege());
  EXPECT_TRUE(d.scope->prompt_shown());
  d.scope->set_trusted(true);
  EXPECT_TRUE(request_ax_privilege());
}

}  // namespace
}  // namespace drovik::manager::window_manager_os_test
