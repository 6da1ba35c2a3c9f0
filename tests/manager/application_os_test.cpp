/*
 * Runs ApplicationOS against a simulated desktop and checks what it reads from the accessibility
 * and window server calls, and where each notification goes. Subject owns the two outlets handed
 * to create: the event channel and the resolver queue, which takes elements whose window id is
 * still to be looked up. The plain tests build their own Subject and inject faults into single
 * calls; the Observed fixture starts with one window observed and both outlets empty. Its tests
 * act on the desktop, pump the run loop so that notifications are delivered, and then drain the
 * outlets.
 */
#include "manager/app/application_os.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "log/filter.h"
#include "log/setup.h"
#include "manager/process/process_os.h"
#include "manager/windows/window_os.h"
#include "support/os_fakes.h"
#include "util/debug.h"

namespace drovik::manager::app::application_os_test {
namespace {

namespace appkit = macos::appkit;
namespace ax = macos::ax;
namespace cg = macos::cg;
namespace sim = macos::sim;
using events::Event;

// The application of the test desktop, built as the window manager builds it, with both of its
// outlets open for inspection.
struct Subject {
  explicit Subject(test_support::Desktop& desktop) : d(desktop) {
    const macos::carbon::ProcessSerialNumber psn = d.scope->psn(d.pid);
    process = process::Process::create({psn.high, psn.low}, nullptr);
  }

  // For setups that are meant to work: a failed create is recorded as a test failure and comes
  // back as null. Tests of failing creation call ApplicationOS::create themselves.
  std::unique_ptr<ApplicationOS> make(const process::ProcessApi& p) {
    auto app = ApplicationOS::create(p, events, resolver, macos::skylight::main_connection_id());
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().display());
    return app ? std::move(*app) : nullptr;
  }
  std::unique_ptr<ApplicationOS> make() { return make(*process); }

  // Empties the channel, so a second call returns only what has arrived since. Tests also call it
  // for that effect alone, before the action they want to look at.
  std::vector<Event> sent() {
    std::vector<Event> out;
    while (auto e = event_rx.try_recv()) out.push_back(std::move(*e));
    return out;
  }
  std::vector<PendingNotification> queued() {
    std::vector<PendingNotification> out;
    while (auto item = resolver_rx.try_recv()) out.push_back(std::move(*item));
    return out;
  }

  static void pump() {
    // A deadline in the distant past makes the call return without waiting, after the run loop has
    // had its chance to deliver pending notifications.
    appkit::Application::shared().next_event_matching_mask(appkit::event_mask_any, appkit::Date::distant_past(),
                                                           appkit::default_run_loop_mode, true);
  }

  test_support::Desktop& d;
  std::unique_ptr<process::ProcessOS> process;
  // Order matters from here on: events copies the sender out of this pair, and event_rx refers
  // into it, so both must follow it. The references also tie a Subject to its place; a moved one
  // would still refer to the old channels.
  std::pair<util::Sender<Event>, util::Receiver<Event>> event_channel = util::channel<Event>();
  events::EventSender events{event_channel.first, nullptr};
  util::Receiver<Event>& event_rx = event_channel.second;
  std::pair<ResolverSender, ResolverReceiver> resolver_channel = util::channel<PendingNotification>();
  ResolverSender& resolver = resolver_channel.first;
  ResolverReceiver& resolver_rx = resolver_channel.second;
};

WindowId open(test_support::Desktop& d, sim::WindowSpec wanted = {}) { return static_cast<WindowId>(d.open(wanted)); }

// Names in the order they were registered. Window 0 selects the registrations made on the
// application itself.
std::vector<std::string> registered(test_support::Desktop& d, WindowId window) {
  std::vector<std::string> out;
  for (const sim::AccessibilityRegistration& r : d.scope->accessibility_registrations(d.pid))
    if (static_cast<WindowId>(r.window) == window) out.push_back(r.name);
  return out;
}

std::vector<std::string> all_of(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }

TEST(ApplicationOS, CreationTakesIdentityFromTheProcessAndTheWindowServer) {
  test_support::Desktop d;
  Subject s(d);
  auto app = s.make();
  EXPECT_EQ(app->pid(), d.pid);
  EXPECT_EQ(app->psn(), s.process->psn());
  EXPECT_TRUE(app->connection().has_value());
  EXPECT_EQ(app->bundle_id(), "org.example.editor");
  EXPECT_EQ(app->name(), "Editor");
  // Nothing is registered before observe.
  EXPECT_TRUE(d.scope->accessibility_registrations(d.pid).empty());
  const auto timeouts = d.scope->call_log(sim::Call::SetMessagingTimeout);
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0].subject, d.pid);
  EXPECT_EQ(timeouts[0].value.as_double(), 0.25);

  struct Row {
    const char* name;
    sim::Call call;
    sim::Fault fault;
    // Gets the whole Result, because half of the rows expect an application with something missing
    // and the other half an error.
    std::function<void(const Result<std::unique_ptr<ApplicationOS>>&)> check;
  };
  // A missing connection or running application only leaves an optional empty. Without an element
  // or an observer nothing could be watched, so create fails: the missing element gives
  // invalid_input, the observer permission_denied.
  const Row rows[] = {
      {"no connection", sim::Call::GetConnectionIdForPsn, sim::Fault::error(1000),
       [](const auto& r) { EXPECT_FALSE(r.value()->connection().has_value()); }},
      {"no running application", sim::Call::RunningApplicationWithProcessIdentifier, sim::Fault::null(),
       [](const auto& r) { EXPECT_FALSE(r.value()->bundle_id().has_value()); }},
      {"no element", sim::Call::CreateApplication, sim::Fault::null(),
       [](const auto& r) {
         EXPECT_EQ(r.error(), Error::invalid_input("drovik::util::AXUIWrapper::from_ptr: nullptr passed."));
       }},
      {"no observer", sim::Call::ObserverCreate, sim::Fault::error(-25200),
       [](const auto& r) {
         EXPECT_EQ(r.error(), Error::permission_denied(
                                  "drovik::manager::app::AxObserverHandler::new: error creating observer."));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    d.scope->clear_faults();
    d.scope->inject_fault(row.call, row.fault);
    // The process is read afresh, so that a missing running application shows.
    const macos::carbon::ProcessSerialNumber psn = d.scope->psn(d.pid);
    auto p = process::Process::create({psn.high, psn.low}, nullptr);
    row.check(ApplicationOS::create(*p, s.events, s.resolver, macos::skylight::main_connection_id()));
  }
}

TEST(ApplicationOS, WindowListsAndFocus) {
  test_support::Desktop d;
  Subject s(d);
  const WindowId standard = open(d);
  sim::WindowSpec odd;
  // An unknown subrole keeps the window out of window_list, while ax_window_ids still reports it.
  odd.subrole = "AXUnknown";
  const WindowId unknown = open(d, odd);
  // Brings the older window to the front, which is why it leads the ids below.
  d.scope->focus_window(standard);
  auto app = s.make();

  const std::vector<windows::Window> listed = app->window_list({});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->id(), standard);
  EXPECT_EQ(app->ax_window_ids(), (std::vector<WindowId>{standard, unknown}));  // front to back
  EXPECT_EQ(app->focused_window_id(), standard);
  EXPECT_EQ(app->focused_window({}).value()->id(), standard);

  // Windows that cannot be read are none, and no error.
  d.scope->inject_fault(sim::Call::CopyAttributeValue, sim::Fault::error(ax::error_attribute_unsupported).named("AXWindows"));
  EXPECT_TRUE(app->window_list({}).empty());
  EXPECT_TRUE(app->ax_window_ids().empty());
  d.scope->clear_faults();

  // A window without an id is left out of the ids.
  d.scope->inject_fault(sim::Call::GetWindow, sim::Fault::error(ax::error_failure).about(unknown));
  EXPECT_EQ(app->ax_window_ids(), (std::vector<WindowId>{standard}));
  d.scope->clear_faults();

  // Unlike the lists, which turn a failed read into an empty result, the focus queries pass the
  // failure on.
  d.scope->inject_fault(sim::Call::CopyAttributeValue,
                        sim::Fault::error(ax::error_cannot_complete).named("AXFocusedWindow"));
  EXPECT_EQ(app->focused_window_id().error().kind(), Error::Kind::Generic);
  EXPECT_EQ(app->focused_window({}).error().kind(), Error::Kind::Generic);
}

TEST(ApplicationOS, FrontmostComparesBothHalvesOfTheSerialNumber) {
  test_support::Desktop d;
  Subject s(d);
  d.scope->activate_application(d.pid);
  EXPECT_TRUE(s.make()->is_frontmost());

  // A process whose serial number agrees with the front one in its low half only.
  auto state = std::make_shared<test_support::FakeProcessState>();
  state->pid = d.pid;
  // The process id and the low half match the front process, so only the high half can tell the
  // two apart.
  state->psn = {7, s.process->psn().low};
  test_support::FakeProcess other(state);
  EXPECT_FALSE(s.make(other)->is_frontmost());

  // If the front process cannot be read, the answer is simply no.
  d.scope->inject_fault(sim::Call::GetFrontProcess, sim::Fault::error(-600));
  EXPECT_FALSE(s.make()->is_frontmost());
}

TEST(ApplicationOS, ObservingReportsDeferredNamesAndRefusals) {
  test_support::Desktop d;
  Subject s(d);
  const WindowId id = open(d);
  {
    SCOPED_TRACE("every name registers");
    auto app = s.make();
    EXPECT_EQ(app->observe(), true);
    EXPECT_EQ(registered(d, 0), all_of(AX_NOTIFICATIONS));
    // Registering again counts as registered, and is no error.
    log::Capture capture(*log::Filter::parse("drovik::manager::app=error,off"));
    EXPECT_EQ(app->observe(), true);
    EXPECT_EQ(capture.text(), "");
  }
  {
    SCOPED_TRACE("one name deferred");
    // cannot_complete counts as deferred here. Of seven names, six register and the false result
    // says that one is outstanding.
    d.scope->inject_fault(sim::Call::ObserverAddNotification,
                          sim::Fault::error(ax::error_cannot_complete).named("AXMenuOpened"));
    auto app = s.make();
    EXPECT_EQ(app->observe(), false);
    EXPECT_EQ(registered(d, 0).size(), 6u);
    d.scope->clear_faults();
  }
  {
    SCOPED_TRACE("every name deferred");
    // Without a name the fault hits each registration. Nothing registered at all is an error, not
    // just a false.
    d.scope->inject_fault(sim::Call::ObserverAddNotification, sim::Fault::error(ax::error_cannot_complete));
    auto app = s.make();
    EXPECT_EQ(app->observe().error(), Error::permission_denied(
                                          "drovik::manager::app::AxObserverHandler::add_observer: unable to register "
                                          "any observers!"));
    d.scope->clear_faults();
  }
  {
    SCOPED_TRACE("another code is an error line and the name is skipped");
    // A code other than cannot_complete is not reported as outstanding: the result is true with
    // six of seven names registered, and only the log tells of the loss.
    d.scope->inject_fault(sim::Call::ObserverAddNotification, sim::Fault::error(ax::error_failure).named("AXCreated"));
    log::Capture capture(*log::Filter::parse("drovik::manager::app=error,off"));
    auto app = s.make();
    EXPECT_EQ(app->observe(), true);
    EXPECT_NE(capture.text().find("error adding AXCreated"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find(": -25200"), std::string::npos) << capture.text();
    EXPECT_EQ(registered(d, 0).size(), 6u);
    d.scope->clear_faults();
  }
  {
    SCOPED_TRACE("a window without an element");
    auto app = s.make();
    // The fake has no accessibility element to register on. observe_window says so with an error;
    // unobserve_window has no result and must simply return.
    EXPECT_EQ(app->observe_window(test_support::FakeWindow::make(id)).error().kind(), Error::Kind::InvalidWindow);
    app->unobserve_window(test_support::FakeWindow::make(id));
  }
}

// What one driver action produced: the events sent at once, and the items queued for the
// resolver with the window id each element resolves to (0: none).
struct Seen {
  std::vector<std::string> events;
  std::vector<std::pair<std::string, WindowId>> queued;
  // Both lists compare in order, so a row also fixes the sequence in which its events and items
  // come.
  friend bool operator==(const Seen&, const Seen&) = default;
};
// Found by GoogleTest through the namespace of Seen, so a failed comparison prints names and ids
// instead of raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << util::debug_string(s.events) << " / ";
  for (const auto& [kind, id] : s.queued) *os << kind << "(" << id << ") ";
}

class Observed : public ::testing::Test {
 protected:
  // Starts with one window open and observed and with both outlets drained, so that what a test
  // reads afterwards was caused by its own action.
  Observed() {
    sim::WindowSpec wanted;
    wanted.title = "Draft";
    window = open(d, wanted);
    app = s.make();
    EXPECT_EQ(app->observe(), true);
    observed = windows::Window(windows::WindowOS::create(d.element(window)).value());
    EXPECT_EQ(app->observe_window(observed), true);
    Subject::pump();
    s.sent();
    s.queued();
  }

  // Runs one action and returns what it caused. Ids are looked up after the pump, not on delivery,
  // so an element whose window has gone by then would show as 0.
  Seen after(const std::function<void()>& action) {
    action();
    Subject::pump();
    Seen seen;
    for (const Event& e : s.sent()) seen.events.push_back(util::debug_string(e));
    for (const PendingNotification& item : s.queued()) {
      const Result<WindowId> id = windows::ax_window_id(item.element);
      seen.queued.emplace_back(std::string(name_of(item.kind)), id ? *id : 0);
    }
    return seen;
  }

  // Members go in reverse order: the application removes its registrations while the channels and
  // the desktop still exist.
  test_support::Desktop d;
  Subject s{d};
  WindowId window = 0;
  std::unique_ptr<ApplicationOS> app;
  windows::Window observed = test_support::FakeWindow::make(0);
};

TEST_F(Observed, EachNotificationBecomesItsEventOrResolverItem) {
  const std::string w = std::to_string(window);
  const auto id = static_cast<WindowId>(window);
  struct Row {
    const char* name;
    std::function<void()> action;
    Seen expected;
  };
  // The rows act on the same window one after another: restored needs minimised before it, and
  // destroyed has to be last. Moves, sizes, focus and menus are queued with their element, to be
  // resolved to an id later; title, minimise and destroy events already carry the id and are sent
  // at once.
  const Row rows[] = {
      {"moved", [&] { d.scope->move_window(window, {5, 6}); }, {{}, {{"Moved", id}}}},
      {"resized", [&] { d.scope->resize_window(window, {500, 400}); }, {{}, {{"Resized", id}}}},
      {"focused element", [&] { d.scope->focus_element(window); }, {{}, {{"Focused", id}}}},
      {"menu opened", [&] { d.scope->open_menu(window); }, {{}, {{"MenuOpened", id}}}},
      {"menu closed", [&] { d.scope->close_menu(window); }, {{}, {{"MenuClosed", id}}}},
      {"retitled", [&] { d.scope->retitle_window(window, "Final"); }, {{"WindowTitleChanged { window_id: " + w + " }"}, {}}},
      {"minimised", [&] { d.scope->minimize_window(window); }, {{"WindowMinimized { window_id: " + w + " }"}, {}}},
      // Restoring focuses the window again.
      {"restored", [&] { d.scope->restore_window(window); },
       {{"WindowDeminimized { window_id: " + w + " }"}, {{"Focused", id}}}},
      {"destroyed", [&] { d.scope->close_window(window); },
       {{"WindowDestroyed { window_id: " + w + ", source: Accessibility }"}, {}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(after(row.action), row.expected);
  }
}

TEST_F(Observed, CreationSendsTheElementAndBothFocusNamesQueueFocus) {
  WindowId second = 0;
  const Seen seen = after([&] { second = open(d); });
  // A new window is created, then focused.
  ASSERT_EQ(seen.events, std::vector<std::string>{"WindowCreated { element: AXUIWrapper { .. } }"});
  EXPECT_EQ(seen.queued, (std::vector<std::pair<std::string, WindowId>>{{"Focused", static_cast<WindowId>(second)}}));

  // The created element resolves to the new window.
  d.scope->close_window(second);
  Subject::pump();
  s.sent();
  const WindowId third = open(d);
  Subject::pump();
  std::vector<Event> created = s.sent();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(windows::ax_window_id(*created[0].get_if<Event::WindowCreated>()->element), third);
  s.queued();

  // Both names for focus become Focused items; neither goes to the world directly.
  const Seen focus = after([&] { d.scope->focus_window(window); });
  EXPECT_EQ(focus, (Seen{{}, {{"Focused", static_cast<WindowId>(window)}}}));
}

TEST_F(Observed, TheCallbackLogsUnknownNamesAndMissingElements) {
  // The application registered first and the window last, so the two ends of the list hold one
  // context of each kind; the assertion below guards that assumption for the window.
  const auto registrations = d.scope->accessibility_registrations(d.pid);
  void* app_refcon = registrations.front().refcon;
  void* window_refcon = registrations.back().refcon;
  ASSERT_EQ(static_cast<WindowId>(registrations.back().window), window);
  log::Capture capture(*log::Filter::parse("drovik::manager::app=error,off"));
  const ax::Element element = d.scope->inner_element(window);
  AxObserverHandler::callback({}, element, "AXValueChanged", app_refcon);
  AxObserverHandler::callback({}, element, "AXValueChanged", window_refcon);
  AxObserverHandler::callback({}, {}, "AXWindowMoved", app_refcon);
  AxObserverHandler::callback({}, {}, "AXCreated", app_refcon);
  // With a null refcon there is no context, and so no outlet to send to; the callback has to
  // return without using it.
  AxObserverHandler::callback({}, element, "AXWindowMoved", nullptr);
  const std::string text = capture.text();
  EXPECT_NE(text.find("unhandled application notification: \"AXValueChanged\""), std::string::npos) << text;
  EXPECT_NE(text.find("unhandled window notification: \"AXValueChanged\""), std::string::npos) << text;
  EXPECT_NE(text.find("invalid element 0x0: Invalid input: drovik::util::AXUIWrapper::from_ptr: nullptr passed."),
            std::string::npos)
      << text;
  // Five callbacks, four lines: the count also catches extra messages that the searches do not
  // look for.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  EXPECT_TRUE(s.sent().empty());
  EXPECT_TRUE(s.queued().empty());

  // A window's destruction names the id of its context, whatever the element.
  AxObserverHandler::callback({}, d.application().element(), "AXUIElementDestroyed", window_refcon);
  EXPECT_EQ(util::debug_string(s.sent()),
            "[WindowDestroyed { window_id: " + std::to_string(window) + ", source: Accessibility }]");
}

TEST_F(Observed, ContextsAreReusedAndUnobservingANeverObservedWindowCallsNothing) {
  const auto refcon = [&] { return d.scope->accessibility_registrations(d.pid).back().refcon; };
  void* first = refcon();
  const ObserverContext* context = app->handler().get_context(ObserverType::for_window(window));
  // The refcon given to the system is the address of the handler's own context object, so that
  // object must not move or be freed while notifications can still arrive.
  ASSERT_EQ(context, first);

  app->unobserve_window(observed);
  EXPECT_TRUE(registered(d, window).empty());
  // Unobserving takes the names away but keeps the context, and observing the same window again
  // picks it up.
  EXPECT_EQ(app->handler().get_context(ObserverType::for_window(window)), context);
  EXPECT_EQ(app->observe_window(observed), true);
  EXPECT_EQ(registered(d, window), all_of(AX_WINDOW_NOTIFICATIONS));
  EXPECT_EQ(refcon(), first);

  const WindowId other = open(d);
  windows::Window never(windows::WindowOS::create(d.element(other)).value());
  d.scope->clear_call_log();
  log::Capture capture(*log::Filter::parse("drovik::manager::app=debug,off"));
  app->unobserve_window(never);
  const std::string text = capture.text();
  EXPECT_NE(text.find("Window(" + std::to_string(other) + ") (0x"), std::string::npos) << text;
  EXPECT_NE(text.find("already un-observed, skipping!"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_TRUE(d.scope->call_log(sim::Call::ObserverRemoveNotification).empty());
}

// Windows that come and go one after another: the contexts of unobserved windows are given to
// new ones, so their number stays bounded, but only once 64 later windows have been unobserved,
// so a late notification of a gone window never names a window that came after it too soon.
TEST_F(Observed, ContextsOfUnobservedWindowsAreReusedOnlyAfterALongWait) {
  // Well over the wait of 64, so contexts have to be handed on: at most 66 of them serve 300
  // windows, which puts at least one in use five times.
  constexpr std::size_t kWindows = 300;
  constexpr std::size_t kKept = 64;
  std::vector<void*> refcons;
  for (std::size_t i = 0; i < kWindows; ++i) {
    const WindowId id = open(d);
    windows::Window w(windows::WindowOS::create(d.element(id)).value());
    ASSERT_EQ(app->observe_window(w), true);
    refcons.push_back(d.scope->accessibility_registrations(d.pid).back().refcon);
    app->unobserve_window(w);
    d.scope->close_window(id);
  }
  Subject::pump();
  s.sent();
  s.queued();
  EXPECT_LE(std::set<void*>(refcons.begin(), refcons.end()).size(), kKept + 2);
  for (std::size_t i = 0; i < kWindows; ++i) {
    // Window 0 is compared with windows 1 to 64; window 65 is the first that may get its context.
    for (std::size_t j = i + 1; j < kWindows && j <= i + kKept; ++j)
      ASSERT_NE(refcons[i], refcons[j]) << "window " << j << " took the context of window " << i;
  }
  // The window observed from the start kept its own context and its notifications.
  EXPECT_EQ(after([&] { d.scope->retitle_window(window, "Later"); }).events,
            std::vector<std::string>{"WindowTitleChanged { window_id: " + std::to_string(window) + " }"});
}

TEST_F(Observed, DroppingRemovesTheSevenNotificationsBeforeTheObserverGoes) {
  d.scope->clear_call_log();
  app.reset();
  std::vector<std::string> removed;
  for (const sim::CallRecord& r : d.scope->call_log(sim::Call::ObserverRemoveNotification)) {
    EXPECT_EQ(r.subject, d.pid);
    // A status of 0 shows that the removal was made while the observer was still valid.
    EXPECT_EQ(r.status, 0) << r.description();
    removed.push_back(r.name);
  }
  // Just the application's seven names are removed one by one. Those of the observed window are
  // not in the list; they go with the observer, as the empty registrations show.
  EXPECT_EQ(removed, all_of(AX_NOTIFICATIONS));
  // The observer is gone: nothing is delivered any more, and nothing is left registered.
  EXPECT_TRUE(d.scope->accessibility_registrations(d.pid).empty());
  d.scope->move_window(window, {1, 1});
  Subject::pump();
  EXPECT_TRUE(s.queued().empty());
}

}  // namespace
}  // namespace drovik::manager::app::application_os_test
