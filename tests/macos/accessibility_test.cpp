/*
 * Drives the accessibility, run loop and data calls against a simulated desktop and checks the
 * values, error codes and notifications that come back. A test changes the desktop through its
 * scope, as a user or application would, and looks at the result through accessibility elements.
 * Notifications are queued by a change and reach the callback only when the main run loop turns in
 * a mode that holds the observer's source, so tests act, turn the loop, then compare. Behaviours
 * and faults have to be set before the call they are meant to affect; the call log is read after
 * it.
 */
#include "macos/accessibility.h"

#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "macos/sim/desktop.h"

namespace drovik::macos::accessibility_test {
namespace {

using testing::pump;

struct Seen {
  std::vector<std::string> items;
};

// Records "name window" for each notification; the element of a closed window still names it.
void record(const ax::Observer&, const ax::Element& element, std::string_view name, void* refcon) {
  // The refcon is the pointer given at registration. The cast holds because every registration
  // with this callback passes a Seen, which must stay at its address while registered.
  static_cast<Seen*>(refcon)->items.push_back(std::string(name) + " " + ax::element_description(element));
}

// Must match the text `record` builds, character for character: name "AXCreated", pid 5 and window
// 900 give "AXCreated <AXUIElement window pid=5 window=900>". It fits window elements only.
std::string item(std::string_view name, sim::Pid pid, cg::WindowId window) {
  return std::string(name) + " <AXUIElement window pid=" + std::to_string(pid) + " window=" + std::to_string(window) + ">";
}

// The small desktop with an observer of the application (its notifications) and of both
// windows (theirs), its source in the main run loop's common modes.
struct Observed : testing::SmallDesktop {
  Observed() {
    EXPECT_EQ(ax::observer_create(pid, record, observer), ax::error_success);
    cf::run_loop_add_source(cf::run_loop_get_main(), ax::observer_get_run_loop_source(observer),
                            cf::run_loop_common_modes);
    // These are registered on the application element, yet what arrives names the window
    // concerned. So they also cover windows opened later, which the "open" case depends on.
    for (const char* name : {"AXCreated", "AXFocusedWindowChanged", "AXWindowMoved", "AXWindowResized"})
      EXPECT_EQ(ax::observer_add_notification(observer, ax::create_application(pid), name, &seen), ax::error_success);
    observe_window(first);
    observe_window(second);
  }

  void observe_window(cg::WindowId id) {
    // These are registered window by window, so a window opened after construction sends none of
    // them until it is passed to this method.
    for (const char* name : {"AXUIElementDestroyed", "AXWindowMiniaturized", "AXWindowDeminiaturized", "AXTitleChanged"})
      EXPECT_EQ(ax::observer_add_notification(observer, window_element(id), name, &seen), ax::error_success);
  }

  ax::Observer observer;
  Seen seen;
};

TEST(Notifications, ArriveInOrderOnlyWhileTheMainRunLoopTurns) {
  using T = Observed;
  struct Case {
    const char* what;
    std::function<void(sim::Desktop&, T&)> act;
    // A function rather than a list, because the pid and window ids are known only once the case's
    // own desktop exists.
    std::function<std::vector<std::string>(T&)> expected;
  };
  const Case cases[] = {
      {"open",
       [](sim::Desktop& d, T& t) {
         sim::WindowSpec desc;
         desc.id = 900;
         d.open_window(t.pid, desc);
       },
       [](T& t) {
         return std::vector{item("AXCreated", t.pid, 900), item("AXFocusedWindowChanged", t.pid, 900)};
       }},
      {"move and resize",
       [](sim::Desktop& d, T& t) {
         d.move_window(t.first, {50, 60});
         d.resize_window(t.first, {300, 200});
         d.move_window(t.first, {50, 60});  // no change, no notification
       },
       [](T& t) {
         return std::vector{item("AXWindowMoved", t.pid, t.first), item("AXWindowResized", t.pid, t.first)};
       }},
      {"minimise and restore",
       [](sim::Desktop& d, T& t) {
         // The second window has the focus at the start. Minimising it hands the focus to the
         // first and restoring it takes the focus back, so each step gives two notifications.
         d.minimize_window(t.second);
         d.restore_window(t.second);
       },
       [](T& t) {
         return std::vector{item("AXWindowMiniaturized", t.pid, t.second),
                            item("AXFocusedWindowChanged", t.pid, t.first),
                            item("AXWindowDeminiaturized", t.pid, t.second),
                            item("AXFocusedWindowChanged", t.pid, t.second)};
       }},
      {"retitle and close",
       [](sim::Desktop& d, T& t) {
         d.retitle_window(t.second, "renamed");
         d.close_window(t.second);
       },
       [](T& t) {
         return std::vector{item("AXTitleChanged", t.pid, t.second), item("AXUIElementDestroyed", t.pid, t.second),
                            item("AXFocusedWindowChanged", t.pid, t.first)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new desktop and an empty record for each case, so no window change or notification leaks
    // into the next.
    T t;
    c.act(t.scope.desktop(), t);
    EXPECT_TRUE(t.seen.items.empty()) << "delivered before the run loop turned";
    pump();
    EXPECT_EQ(t.seen.items, c.expected(t));
  }
}

TEST(Notifications, WaitForARunLoopModeTheirSourceIsIn) {
  Observed t;
  // std::tie holds references, so these names are the members of `t` themselves and not copies.
  auto [observer, seen, scope, pid, first] = std::tie(t.observer, t.seen, t.scope, t.pid, t.first);
  cf::RunLoopSource source = ax::observer_get_run_loop_source(observer);
  // Only the mode of the source changes; the observer and its registrations stay. The move below
  // is therefore queued, but the ordinary turn of the loop does not serve the private mode.
  cf::run_loop_remove_source(cf::run_loop_get_main(), source, cf::run_loop_common_modes);
  cf::run_loop_add_source(cf::run_loop_get_main(), source, "drovik.private");
  scope->move_window(first, {0, 25});
  pump();
  EXPECT_TRUE(seen.items.empty());
  // Zero seconds means one pass without waiting. It delivers the move queued before the earlier
  // turn, so a notification is held, not lost, while its mode is not running.
  cf::run_loop_run_in_mode("drovik.private", 0.0, false);
  EXPECT_EQ(seen.items, std::vector{item("AXWindowMoved", pid, first)});

  // An invalidated source delivers nothing, also what was already queued.
  scope->move_window(first, {0, 50});
  cf::run_loop_source_invalidate(source);
  cf::run_loop_run_in_mode("drovik.private", 0.0, false);
  EXPECT_EQ(seen.items.size(), 1u);
  EXPECT_FALSE(cf::run_loop_contains_source(cf::run_loop_get_main(), source, "drovik.private"));
}

TEST(Notifications, RegistrationsAnswerWithTheOsErrorCodes) {
  Observed t;
  auto [observer, seen, scope, pid] = std::tie(t.observer, t.seen, t.scope, t.pid);
  const ax::Element app = ax::create_application(pid);
  EXPECT_EQ(ax::observer_add_notification(observer, app, "AXCreated", &seen), ax::error_notification_already_registered);
  EXPECT_EQ(ax::observer_remove_notification(observer, app, "AXMenuOpened"), ax::error_notification_not_registered);
  EXPECT_EQ(ax::observer_remove_notification(observer, app, "AXCreated"), ax::error_success);

  sim::ApplicationSpec launching;
  launching.finished_launching = false;
  const sim::Pid late = scope->launch_application(launching);
  ax::Observer other;
  // An observer can be created while the application is still launching, but adding a notification
  // answers error_cannot_complete until launching has finished. The same call succeeds then, so
  // that code means try again.
  ASSERT_EQ(ax::observer_create(late, record, other), ax::error_success);
  EXPECT_EQ(ax::observer_add_notification(other, ax::create_application(late), "AXCreated", &seen), ax::error_cannot_complete);
  // An observer is bound to the pid it was created for; an element of another application is an
  // illegal argument.
  EXPECT_EQ(ax::observer_add_notification(other, app, "AXCreated", &seen), ax::error_illegal_argument);
  scope->finish_launching(late);
  EXPECT_EQ(ax::observer_add_notification(other, ax::create_application(late), "AXCreated", &seen), ax::error_success);

  // The fault is narrowed by notification name, so AXWindowMoved fails while AXWindowResized, on
  // the same observer and element, goes through.
  scope->inject_fault(sim::Call::ObserverAddNotification, sim::Fault::error(ax::error_cannot_complete).named("AXWindowMoved"));
  EXPECT_EQ(ax::observer_add_notification(other, ax::create_application(late), "AXWindowMoved", &seen), ax::error_cannot_complete);
  EXPECT_EQ(ax::observer_add_notification(other, ax::create_application(late), "AXWindowResized", &seen), ax::error_success);
}

using Desk = testing::SmallDesktop;

TEST(AttributeReads, GiveValuesOrTheOsErrorCodes) {
  using Attributes = Desk;
  struct Case {
    const char* what;
    // Makes the element and then brings the desktop into the state under test. The order matters
    // for closed windows and quit applications: the element must exist before the thing it names
    // goes away.
    std::function<ax::Element(Attributes&)> element;
    const char* attribute;
    ax::Error code;
  };
  const Case cases[] = {
      {"title", [](Attributes& t) { return t.window_element(t.first); }, "AXTitle", ax::error_success},
      {"unsupported", [](Attributes& t) { return t.window_element(t.first); }, "AXColour", ax::error_attribute_unsupported},
      {"no identifier", [](Attributes& t) { return t.window_element(t.first); }, "AXIdentifier", ax::error_no_value},
      {"no enhanced interface", [](Attributes& t) { return ax::create_application(t.pid); }, "AXEnhancedUserInterface",
       ax::error_attribute_unsupported},
      {"closed window",
       [](Attributes& t) {
         ax::Element e = t.window_element(t.first);
         t.scope->close_window(t.first);
         return e;
       },
       "AXRole", ax::error_invalid_ui_element},
      {"quit application",
       [](Attributes& t) {
         ax::Element e = ax::create_application(t.pid);
         t.scope->quit_application(t.pid);
         return e;
       },
       "AXWindows", ax::error_invalid_ui_element},
      {"no focused window",
       [](Attributes& t) {
         // With no window left the application still answers, so the code is "no value" and not
         // "invalid element".
         t.scope->close_window(t.first);
         t.scope->close_window(t.second);
         return ax::create_application(t.pid);
       },
       "AXFocusedWindow", ax::error_no_value},
      {"untrusted",
       [](Attributes& t) {
         ax::Element e = t.window_element(t.first);
         t.scope->set_trusted(false);
         return e;
       },
       "AXTitle", ax::error_api_disabled},
      {"faulted",
       [](Attributes& t) {
         ax::Element e = t.window_element(t.first);
         t.scope->inject_fault(sim::Call::CopyAttributeValue,
                               sim::Fault::error(ax::error_cannot_complete).about(t.first).named("AXRole").once());
         return e;
       },
       "AXRole", ax::error_cannot_complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk t;
    // Starts out non-null, so the null check below proves that a failed read clears the output
    // instead of leaving the old value in it.
    cf::Value value = cf::Value::string("stale");
    EXPECT_EQ(ax::copy_attribute_value(c.element(t), c.attribute, value), c.code);
    EXPECT_EQ(value.is_null(), c.code != ax::error_success);
  }
}

// Joins the GoogleTest fixture with the desktop, so tests use `pid`, `first`, `second`, `spaces`
// and `scope` directly, on a new desktop each time.
class Attributes : public ::testing::Test, public testing::SmallDesktop {};

TEST_F(Attributes, ApplicationListsItsWindowsOnShownSpacesFrontToBack) {
  sim::WindowSpec elsewhere;
  elsewhere.space = spaces[1];
  // Opened on a space that is not shown, so the first read leaves it out; after the switch it is
  // the only window listed.
  const cg::WindowId hidden = scope->open_window(pid, elsewhere);
  cf::Value windows;
  ASSERT_EQ(ax::copy_attribute_value(ax::create_application(pid), "AXWindows", windows), ax::error_success);
  std::vector<cg::WindowId> ids;
  for (const auto& v : *windows.as_array()) {
    cg::WindowId id = 0;
    ASSERT_EQ(ax::get_window(ax::element_from_value(v), id), ax::error_success);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<cg::WindowId>{second, first}));

  scope->switch_space(spaces[1]);
  ASSERT_EQ(ax::copy_attribute_value(ax::create_application(pid), "AXWindows", windows), ax::error_success);
  ASSERT_EQ(windows.as_array()->size(), 1u);
  cg::WindowId only = 0;
  ax::get_window(ax::element_from_value(windows.as_array()->front()), only);
  EXPECT_EQ(only, hidden);
}

TEST_F(Attributes, SizeWritesAreGrantedAsTheApplicationAllowsAndAllLogged) {
  struct Case {
    const char* what;
    sim::WindowBehaviour behaviour;
    std::optional<cg::Size> max_size;
    std::vector<cg::Size> requests;
    std::vector<double> widths;  // after each request
  };
  sim::WindowBehaviour staged;
  // Each write uses up one grant: three requests for 1200 give 700, then 1000, then, with the
  // grants spent, the full 1200.
  staged.width_grants = {700, 1000};
  sim::WindowBehaviour refusing;
  refusing.refuse_resizes = true;
  const Case cases[] = {
      {"plain", {}, std::nullopt, {{1200, 500}}, {1200}},
      {"maximum width", {}, cg::Size{800, 10000}, {{1200, 500}, {700, 500}}, {800, 700}},
      {"partial grants", staged, std::nullopt, {{1200, 500}, {1200, 500}, {1200, 500}}, {700, 1000, 1200}},
      {"refused", refusing, std::nullopt, {{1200, 500}}, {600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::WindowSpec desc;
    desc.frame = {{0, 30}, {600, 400}};
    desc.max_size = c.max_size;
    desc.behaviour = c.behaviour;
    const cg::WindowId id = scope->open_window(pid, desc);
    const ax::Element element = window_element(id);
    // Drops the entries of earlier cases and of the setup, so that log entry i belongs to request
    // i.
    scope->clear_call_log();
    std::vector<double> widths;
    for (const cg::Size& request : c.requests) {
      // Success does not mean the size was granted: the refused case also gets it and keeps its
      // width of 600. Only reading the attribute back tells.
      EXPECT_EQ(ax::set_attribute_value(element, "AXSize", ax::value_create(request)), ax::error_success);
      cf::Value size;
      ASSERT_EQ(ax::copy_attribute_value(element, "AXSize", size), ax::error_success);
      cg::Size read;
      ASSERT_TRUE(ax::value_get_value(size, read));
      widths.push_back(read.width);
    }
    EXPECT_EQ(widths, c.widths);
    const auto log = scope->call_log(sim::Call::SetAttributeValue);
    ASSERT_EQ(log.size(), c.requests.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      cg::Size logged;
      EXPECT_EQ(log[i].subject, id);
      EXPECT_EQ(log[i].name, "AXSize");
      ASSERT_TRUE(ax::value_get_value(log[i].value, logged));
      // The log keeps the size asked for, not the one granted: 1200 is logged even where the
      // maximum cut it to 800.
      EXPECT_EQ(logged, c.requests[i]);
      EXPECT_EQ(log[i].status, ax::error_success);
    }
  }
}

TEST_F(Attributes, WritesOfTheWrongTypeOrToReadOnlyAttributesFail) {
  const ax::Element element = window_element(first);
  // A size is not accepted where a point belongs, although both hold two numbers. The frame check
  // at the end shows that none of the failed writes changed the window.
  EXPECT_EQ(ax::set_attribute_value(element, "AXPosition", ax::value_create(cg::Size{1, 2})), ax::error_illegal_argument);
  EXPECT_EQ(ax::set_attribute_value(element, "AXTitle", cf::Value::string("x")), ax::error_illegal_argument);
  EXPECT_EQ(ax::set_attribute_value(element, "AXColour", cf::Value::boolean(true)), ax::error_attribute_unsupported);
  EXPECT_EQ(ax::set_attribute_value(ax::create_application(pid), "AXEnhancedUserInterface", cf::Value::boolean(false)),
            ax::error_attribute_unsupported);
  EXPECT_EQ(scope->window(first)->frame, (cg::Rect{{10, 30}, {600, 400}}));
}

TEST_F(Attributes, ABusyApplicationCarriesWritesOutAfterItsFrames) {
  sim::ApplicationBehaviour busy;
  // The write reports success at once but is carried out later. Each turn of the loop counts as
  // one frame here, so the origin stays {10, 30} after the first and changes on the second.
  busy.answer_after_frames = 2;
  scope->set_application_behaviour(pid, busy);
  const ax::Element element = window_element(first);
  ASSERT_EQ(ax::set_attribute_value(element, "AXPosition", ax::value_create(cg::Point{200, 300})), ax::error_success);
  EXPECT_EQ(scope->window(first)->frame.origin, (cg::Point{10, 30}));
  pump();
  EXPECT_EQ(scope->window(first)->frame.origin, (cg::Point{10, 30}));
  pump();
  EXPECT_EQ(scope->window(first)->frame.origin, (cg::Point{200, 300}));
}

TEST_F(Attributes, RemoteTokensNameWindowsOnEverySpace) {
  sim::WindowSpec elsewhere;
  elsewhere.space = spaces[1];
  const cg::WindowId far = scope->open_window(pid, elsewhere);
  // The token buffer is made once and rewritten per probe, as a scan does.
  const cf::MutableData buffer = cf::data_create_mutable(20);
  // New mutable data has room for 20 bytes but a length of 0; it must be lengthened before bytes
  // are written through its pointer.
  cf::data_increase_length(buffer, 20);
  // Lays out 20 bytes, each field lowest byte first: the pid at 0 to 3, zeros at 4 to 7, `magic`
  // at 8 to 11 and the element number at 12 to 19. A pid of 0x1234 becomes 34 12 00 00. A length
  // below 20 gives data made of just the first bytes.
  const auto token = [&](sim::Pid p, std::uint32_t magic, std::uint64_t element, std::size_t length = 20) {
    std::uint8_t* bytes = cf::data_get_mutable_byte_ptr(buffer);
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(p) >> (8 * i));
    for (std::size_t i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(magic >> (8 * i));
    for (std::size_t i = 0; i < 8; ++i) bytes[12 + i] = static_cast<std::uint8_t>(element >> (8 * i));
    return length == 20 ? cf::Data(buffer) : cf::data_create(std::span(bytes, length));
  };
  std::vector<cg::WindowId> found;
  // Tries element numbers 0 to 63 in turn; those that yield no window are skipped. The scan also
  // finds `far`, whose space is not shown.
  for (std::uint64_t e = 0; e < 64; ++e) {
    ax::Element element = ax::create_with_remote_token(token(pid, 0x636f636f, e));
    cg::WindowId id = 0;
    if (element && ax::get_window(element, id) == ax::error_success) found.push_back(id);
  }
  EXPECT_EQ(found, (std::vector<cg::WindowId>{first, second, far}));
  // Each of the three tokens is wrong in one respect only: the magic number, a pid without an
  // application, or a length of 19.
  EXPECT_FALSE(ax::create_with_remote_token(token(pid, 0x636f636e, 1)));
  EXPECT_FALSE(ax::create_with_remote_token(token(pid + 1000, 0x636f636f, 1)));
  EXPECT_FALSE(ax::create_with_remote_token(token(pid, 0x636f636f, 1, 19)));
  scope->inject_fault(sim::Call::DataCreateMutable, sim::Fault::null().once());
  EXPECT_FALSE(cf::data_create_mutable(20));
}

TEST_F(Attributes, RaiseAndFocusFollowTheWindowsBehaviour) {
  sim::WindowBehaviour redirect;
  redirect.redirect_focus = second;
  sim::WindowBehaviour refuse;
  refuse.refuse_focus = true;
  struct Case {
    const char* what;
    sim::WindowBehaviour behaviour;
  };
  const Case cases[] = {{"plain", {}}, {"redirected", redirect}, {"refused", refuse}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the focus back on the second window every round; otherwise the first would keep it from
    // the "plain" round and a redirect or refusal would not show.
    scope->focus_window(second);
    scope->set_window_behaviour(first, c.behaviour);
    EXPECT_EQ(ax::perform_action(window_element(first), "AXRaise"), ax::error_success);
    EXPECT_EQ(scope->windows().front(), first);  // raised whatever the focus does
    const cg::WindowId expected = c.behaviour.redirect_focus || c.behaviour.refuse_focus ? second : first;
    EXPECT_EQ(scope->focused_window(pid), expected);
  }
  EXPECT_EQ(ax::perform_action(ax::create_application(pid), "AXRaise"), ax::error_action_unsupported);
  // Three raises in the loop plus the unsupported one on the application: a call that fails is
  // logged too.
  EXPECT_EQ(scope->call_log(sim::Call::PerformAction).size(), 4u);
}

// Trusted and asked, untrusted and not asked, then both: the order matters, because the prompt
// must still be unshown when the last combination is tried.
TEST(Trust, PromptIsShownOnlyWhenAskedAndUntrusted) {
  sim::DesktopScope scope;
  EXPECT_TRUE(ax::is_process_trusted_with_options(true));
  EXPECT_FALSE(scope->prompt_shown());
  scope->set_trusted(false);
  EXPECT_FALSE(ax::is_process_trusted_with_options(false));
  EXPECT_FALSE(scope->prompt_shown());
  EXPECT_FALSE(ax::is_process_trusted_with_options(true));
  EXPECT_TRUE(scope->prompt_shown());
  scope->set_trusted(true);
  EXPECT_TRUE(ax::is_process_trusted());
}

}  // namespace
}  // namespace drovik::macos::accessibility_test
