/*
 * Checks how WindowOS, which wraps the accessibility element of one window, reads, keeps and
 * changes that window on a simulated desktop. Tests open a window through the desktop, wrap it
 * with build or window, change the simulated side behind the wrapper's back or inject a fault, and
 * then compare the wrapper's answers with the simulator's state and call log. Much depends on what
 * a WindowOS keeps: title, pid, frame and border radius are remembered per object, so the order of
 * building, changing and asking is part of each such test. The focus tests go further and check
 * the order of window server calls, partly with a second thread acting during the wait.
 */
#include "manager/windows/window_os.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/sim/event_tap.h"
#include "macos/sim/model.h"
#include "support/printers.h"

namespace drovik::manager::windows::window_os_test {
namespace {

namespace ax = macos::ax;
namespace cf = macos::cf;
namespace cg = macos::cg;
namespace sim = macos::sim;
using test_support::Desktop;

// A configuration whose one rule matches every window and forces its management.
config::Config forcing_config() {
  // The rule applies by title, so it can only force a window whose title can be read. A later test
  // depends on that.
  config::WindowParams rule;
  rule.title = config::TitlePattern::compile(".*").value();
  rule.manage = true;
  config::InnerConfig inner;
  // The rule table is optional and has to be created before a rule can be put in. The key "all" is
  // just the rule's name.
  inner.windows.emplace();
  inner.windows->emplace("all", rule);
  return config::Config(std::move(inner));
}

// Hands back the result as it is, for tests that expect a refusal. The bundle id is the same for
// every window built this way.
Result<std::unique_ptr<WindowOS>> build(Desktop& d, cg::WindowId id, const config::Config& config = {}) {
  return WindowOS::new_with_config(d.element(id), config, "org.example.editor");
}

// For tests that take a successful build for granted. A failed one is recorded with its error text
// and gives a null pointer; ASSERT_TRUE is no option here, as it needs a function returning void.
std::unique_ptr<WindowOS> window(Desktop& d, cg::WindowId id, const config::Config& config = {}) {
  auto w = build(d, id, config);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().display());
  return w ? std::move(*w) : nullptr;
}

// The values written to "AXPosition" or "AXSize", in order.
template <class V>
std::vector<V> writes(Desktop& d, std::string_view attribute) {
  // Reads the log and not the window, so that repeated writes of the same value still count.
  std::vector<V> out;
  for (const sim::CallRecord& r : d.scope->call_log(sim::Call::SetAttributeValue)) {
    V v;
    // A record counts only if the attribute has the right name and its value converts to V, so V
    // must fit the attribute: cg::Point for a position, cg::Size for a size.
    if (r.name == attribute && ax::value_get_value(r.value, v)) out.push_back(v);
  }
  return out;
}

TEST(WindowOS, MovesAndResizesReachTheOSOnlyWhenTheyChangeTheFrame) {
  Desktop d;
  sim::WindowSpec desc;
  // With paddings of 10 and 5 on both sides the logical frame runs from 110 - 10 = 100 to 110 +
  // 780 + 10 = 900 across, and from 55 - 5 = 50 to 55 + 590 + 5 = 650 down.
  desc.frame = {{110, 55}, {780, 590}};
  const auto id = d.open(desc);
  auto w = window(d, id);
  w->set_padding(PaddingSide::Horizontal, 10);
  w->set_padding(PaddingSide::Vertical, 5);
  // The logical frame holds the paddings around what the application shows.
  ASSERT_EQ(w->update_frame(), (IRect{{100, 50}, {900, 650}}));
  // Drops what building and reading logged, so the checks below see only the moves and resizes.
  d.scope->clear_call_log();

  // Origin and size are given in logical terms and equal the frame just read, so nothing may reach
  // the application.
  w->reposition({100, 50});
  w->resize({800, 600});
  EXPECT_TRUE(d.scope->call_log(sim::Call::SetAttributeValue).empty());

  // The logical origin {300, 70} is written as {310, 75}, moved inward by the paddings. The
  // second, equal request must not write again, which shows that the first one updated the kept
  // frame.
  w->reposition({300, 70});
  w->reposition({300, 70});
  EXPECT_EQ(writes<cg::Point>(d, "AXPosition"), (std::vector{cg::Point{310, 75}}));
  EXPECT_EQ(w->frame(), (IRect{{300, 70}, {1100, 670}}));
  // Both paddings come off each dimension: 1000 - 20 = 980 and 700 - 10 = 690.
  w->resize({1000, 700});
  w->resize({1000, 700});
  EXPECT_EQ(writes<cg::Size>(d, "AXSize"), (std::vector{cg::Size{980, 690}}));
  EXPECT_EQ(w->frame(), (IRect{{300, 70}, {1300, 770}}));
  // The simulator holds the padded frame, while w->frame() holds the logical one around it.
  EXPECT_EQ(d.scope->window(id)->frame, (cg::Rect{{310, 75}, {980, 690}}));
}

TEST(WindowOS, RolesAreKeptExceptUnknown) {
  struct Case {
    const char* attribute;
    std::vector<std::string> os_values;
    std::vector<std::string> answers;
  };
  // An answer of AXUnknown is not kept and the OS is asked again; the first other answer stays. In
  // the last row AXDialog comes third and is kept, so the later AXStandardWindow is never seen.
  const Case cases[] = {
      {"AXRole", {"AXUnknown", "AXWindow", "AXSheet"}, {"AXUnknown", "AXWindow", "AXWindow"}},
      {"AXRole", {"", "AXWindow"}, {"", ""}},
      {"AXSubrole", {"AXUnknown", "AXUnknown", "AXDialog", "AXStandardWindow"},
       {"AXUnknown", "AXUnknown", "AXDialog", "AXDialog"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute + (" " + c.os_values.front()));
    Desktop d;
    // Selects the field to set and the method to call, so that one loop serves both attributes.
    const bool role = std::string_view(c.attribute) == "AXRole";
    sim::WindowSpec desc;
    (role ? desc.role : desc.subrole) = c.os_values.front();
    const auto id = d.open(desc);
    // The forcing rule is needed because a window whose subrole is AXUnknown would otherwise be
    // refused while it is built.
    auto w = window(d, id, forcing_config());
    for (std::size_t i = 0; i < c.os_values.size(); ++i) {
      // Changes the model directly behind the wrapper, so only a new read can notice it.
      d.edit(id, [&](sim::WindowModel& m) { (role ? m.role : m.subrole) = c.os_values[i]; });
      EXPECT_EQ(role ? w->role() : w->subrole(), c.answers[i]) << i;
    }
  }
}

TEST(WindowOS, TitleIsKeptUntilInvalidated) {
  Desktop d;
  sim::WindowSpec desc;
  desc.title = "draft";
  const auto id = d.open(desc);
  auto w = window(d, id);
  // The title changes before title() is first called here, so the "draft" that comes back was read
  // while the window was being built.
  d.scope->retitle_window(id, "final");
  EXPECT_EQ(w->title(), "draft");
  w->invalidate_title();
  EXPECT_EQ(w->title(), "final");
  // A failed read keeps nothing: the next call asks again.
  w->invalidate_title();
  // Limited to the title attribute and to one read, so the call after the failing one gets
  // through.
  d.scope->inject_fault(sim::Call::CopyAttributeValue, sim::Fault::error(ax::error_cannot_complete).named("AXTitle").once());
  EXPECT_FALSE(w->title().has_value());
  EXPECT_EQ(w->title(), "final");
}

TEST(WindowOS, PidIsAskedOnceAndAFailureIsKept) {
  Desktop d;
  const auto id = d.open({});
  // Injected before the window is built, so it strikes the first request for the pid whenever that
  // is made.
  d.scope->inject_fault(sim::Call::GetPid, sim::Fault::error(ax::error_failure).once());
  auto failing = window(d, id);
  const Error expected = Error::invalid_input("can not get pid from AXUIWrapper.");
  EXPECT_EQ(failing->pid(), fail(expected));
  // The fault was for one call only: asking again would have succeeded.
  EXPECT_EQ(failing->pid(), fail(expected));
  // A second WindowOS for the same window asks for itself and succeeds: the failure is kept by the
  // object, not for the window.
  EXPECT_EQ(window(d, id)->pid(), d.pid);
}

TEST(WindowOS, FrameReadsRoundAndSaturate) {
  struct Case {
    cg::Rect os;
    IRect expected;
  };
  // Edges are rounded, not sizes: 10.5 becomes 11 and the right edge 10.5 + 100.4 = 110.9 becomes
  // 111, while -3.5 becomes -4 and the bottom edge lands on 47. In the second row 3e10 does not
  // fit a 32-bit integer and is held at INT_MAX.
  const Case cases[] = {
      {{{10.5, -3.5}, {100.4, 50.5}}, {{11, -4}, {111, 47}}},
      {{{0, 0}, {3e10, 10}}, {{0, 0}, {INT_MAX, 10}}},
  };
  for (const Case& c : cases) {
    Desktop d;
    const auto id = d.open({});
    auto w = window(d, id);
    // Set after building, so the values can only come from the read in update_frame.
    d.edit(id, [&](sim::WindowModel& m) { m.frame = c.os; });
    EXPECT_EQ(w->update_frame(), c.expected);
    EXPECT_EQ(w->frame(), c.expected);
  }
}

TEST(WindowOS, FailedFrameReadKeepsTheCache) {
  Desktop d;
  sim::WindowSpec desc;
  desc.frame = {{10, 20}, {300, 200}};
  const auto id = d.open(desc);
  auto w = window(d, id);
  // Puts a known frame in the cache, without which the last check would prove nothing.
  ASSERT_TRUE(w->update_frame().has_value());
  d.scope->move_window(id, {50, 60});
  // Fails the size while the position, already moved to {50, 60}, can still be read. The frame
  // must change as a whole or not at all, so the new position must not get into the cache alone.
  d.scope->inject_fault(sim::Call::CopyAttributeValue, sim::Fault::error(ax::error_cannot_complete).named("AXSize").once());
  EXPECT_EQ(w->update_frame().error(),
            Error::generic("<drovik::manager::windows::WindowOS as drovik::manager::windows::WindowApi>::update_frame: "
                           "MacOS Error Code: -25204"));
  EXPECT_EQ(w->frame(), (IRect{{10, 20}, {310, 220}}));
}

TEST(WindowOS, PartlyGrantedResizeIsRetriedFromAStagingOrigin) {
  struct Case {
    const char* what;
    std::deque<double> grants;
    bool refuse;
    std::vector<std::string> lines;
    std::size_t position_writes;
    std::int32_t width;
  };
  // In the first row the application grants 700 of the 1200 asked for, then 1000, then 1200, which
  // makes two retries. In the second it grants nothing, so the width stays at 400; that is no
  // partial success, and no retry may start.
  const Case cases[] = {
      {"granted in steps",
       {700, 1000, 1200},
       false,
       {"retrying partially constrained AX resize from an offscreen origin attempt=1 requested_width=1200 "
        "actual_width=700",
        "retrying partially constrained AX resize from an offscreen origin attempt=2 requested_width=1200 "
        "actual_width=1000",
        "completed staged AX resize requested_width=1200 actual_width=1200"},
       3,
       1200},
      {"never granted", {}, true, {}, 0, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desktop d;
    sim::WindowSpec desc;
    desc.frame = {{100, 100}, {400, 300}};
    desc.behaviour.width_grants = c.grants;
    desc.behaviour.refuse_resizes = c.refuse;
    const auto id = d.open(desc);
    auto w = window(d, id);
    ASSERT_TRUE(w->update_frame().has_value());
    // Leaves only the position writes of the resize to be counted.
    d.scope->clear_call_log();
    log::Capture capture(*log::Filter::parse("drovik::manager::windows=debug,off"));
    w->resize({1200, 300});

    const std::string text = capture.text();
    std::size_t at = 0;
    // Each search starts where the previous line was found, so the lines must appear in this
    // order. Once one is missing, at is npos and the later ones fail too.
    for (const std::string& line : c.lines) {
      at = text.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << text;
    }
    // The loop above checks nothing for an empty list, so a retry that should not have happened
    // has to be caught here.
    if (c.lines.empty()) {
      EXPECT_EQ(text.find("AX resize"), std::string::npos) << text;
    }
    EXPECT_EQ(writes<cg::Point>(d, "AXPosition").size(), c.position_writes);
    // Back where it was.
    EXPECT_EQ(d.scope->window(id)->frame.origin, (cg::Point{100, 100}));
    // The kept frame has to agree with the real one: the staging origin must not remain in the
    // cache.
    EXPECT_EQ(w->frame().min, (IVec2{100, 100}));
    EXPECT_EQ(w->frame().width(), c.width);
  }
}

TEST(WindowOS, BuildingRefusesWindowsThatAreNotReal) {
  struct Case {
    std::string role;
    std::string subrole;
    bool forced;
    // A pattern with one placeholder, which is filled with the window's id once that is known.
    const char* refusal;  // null: accepted
  };
  // The subrole decides here: a button role with a standard subrole is accepted. AXDialog and
  // AXUnknown are refused with messages of their own, and a rule that forces management overrides
  // both refusals.
  const Case cases[] = {
      {"AXWindow", "AXStandardWindow", false, nullptr},
      {"AXButton", "AXStandardWindow", false, nullptr},
      {"AXWindow", "AXFloatingWindow", false, nullptr},
      {"AXWindow", "AXDialog", false, "Ignoring non-real window, id: {}, role AXWindow, subrole AXDialog"},
      {"AXWindow", "AXDialog", true, nullptr},
      {"AXWindow", "AXUnknown", false, "Ignoring AXUnknown window, id: {}, role AXWindow, subrole AXUnknown"},
      {"AXWindow", "AXUnknown", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role + "/" + c.subrole + (c.forced ? " forced" : ""));
    Desktop d;
    sim::WindowSpec desc;
    desc.role = c.role;
    desc.subrole = c.subrole;
    const auto id = d.open(desc);
    // Refusals are logged under their own target. Everything else is off, so an accepted window
    // must leave the capture empty.
    log::Capture capture(*log::Filter::parse("drovik::errors=debug,off"));
    const auto w = build(d, id, c.forced ? forcing_config() : config::Config());
    if (c.refusal == nullptr) {
      ASSERT_TRUE(w.has_value());
      EXPECT_EQ((*w)->id(), static_cast<WindowId>(id));
      EXPECT_EQ(capture.text(), "");
    } else {
      EXPECT_EQ(w.error(), Error::invalid_window());
      // The pattern comes from the table and is not a compile-time constant, hence fmt::runtime.
      EXPECT_NE(capture.text().find(fmt::format(fmt::runtime(c.refusal), id)), std::string::npos) << capture.text();
    }
  }
}

TEST(WindowOS, AWindowWithoutReadableTitleIsNeverForced) {
  Desktop d;
  sim::WindowSpec desc;
  desc.subrole = "AXUnknown";
  const auto id = d.open(desc);
  // Without once() the fault hits every read of the title. Even the pattern ".*" needs a title to
  // match, so the rule does not apply and the AXUnknown subrole is refused as usual.
  d.scope->inject_fault(sim::Call::CopyAttributeValue, sim::Fault::error(ax::error_cannot_complete).named("AXTitle"));
  EXPECT_EQ(build(d, id, forcing_config()).error(), Error::invalid_window());
}

TEST(WindowOS, ElementWithoutWindowIdIsRefused) {
  Desktop d;
  // The application's own element is a genuine accessibility element, but it is not a window and
  // so has no window id.
  const util::AXUIWrapper app = d.application();
  const auto w = WindowOS::new_with_config(app, {}, std::nullopt);
  ASSERT_FALSE(w.has_value());
  // In a format string a doubled brace gives one, so the four braces here leave two in the
  // message, around "closure".
  EXPECT_EQ(w.error(),
            Error::invalid_input(fmt::format("drovik::manager::windows::ax_window_id::{{{{closure}}}}: Unable to get "
                                             "window id from element {}.",
                                             app)));
}

// Focus and raise on one macOS version: the calls each operation makes, in order, and the
// lines saying that the key-window records were skipped. Returns what differs from the
// expectation; empty when nothing does.
std::string focus_and_raise_on(std::uint32_t version) {
  // Differences are collected as text because this runs in a child process that ends with an
  // explicit exit code. A failed EXPECT in there would not change that code.
  std::string wrong;
  Desktop d;
  // Has to come before any window is built: the version is read once and then kept for the whole
  // process.
  d.scope->set_os_version({version, 0, 0});
  const auto first = d.open({});
  const auto second = d.open({});
  auto w = window(d, second);
  const Window focused(window(d, first));
  const platform::process::ProcessSerialNumber psn{d.scope->psn(d.pid).high, d.scope->psn(d.pid).low};
  // Differs from the application's own number, and so stands for the case where another process
  // has the focus.
  const platform::process::ProcessSerialNumber other{psn.high, psn.low + 1};

  // The calls made, in order: "post 0x8a=.. id=..", "post key=..", "front", "raise".
  const auto calls = [&] {
    std::vector<std::string> out;
    for (const sim::CallRecord& r : d.scope->call_log()) {
      if (r.call == sim::Call::SetFrontProcessWithOptions) out.emplace_back("front");
      if (r.call == sim::Call::PerformAction) out.emplace_back("raise");
      if (r.call == sim::Call::PostEventRecordTo) {
        // The record's bytes as hex: byte 0x08 selects the kind.
        const auto byte = [&](std::size_t at) { return r.detail.substr(2 * at, 2); };
        // Two hex digits make one byte, so byte 0x8a begins at character 276. For kind 0d the text
        // becomes "switch", byte 0x8a and byte 0x3c; for the others it is "key", the kind and byte
        // 0x3c.
        if (byte(0x08) == "0d")
          out.push_back("switch " + byte(0x8a) + " " + byte(0x3c));
        else
          out.push_back("key " + byte(0x08) + " " + byte(0x3c));
      }
    }
    // Empties the log after each reading, so every row sees only its own calls.
    d.scope->clear_call_log();
    return out;
  };
  // Byte 0x3c holds just the lowest byte of the window id, so the expectation is cut down the same
  // way: id 258 gives "02".
  const auto hex = [](cg::WindowId id) { return fmt::format("{:02x}", id & 0xff); };
  struct Row {
    const char* what;
    std::function<void()> op;
    // On macOS 14 the same without the key-window records.
    std::vector<std::string> calls;
    // Whether the operation would send key-window records, and therefore has to log that it
    // skipped them on macOS 14.
    bool makes_key;
  };
  // The raise comes last, after the window has been made key. The two switch records appear only
  // when the focused window belongs to the same process: first the window that gives up the focus,
  // then the one that receives it, both before the switch to the front.
  const Row rows[] = {
      {"focus with raise",
       [&] { w->focus_with_raise(psn); },
       {"front", "key 01 " + hex(second), "key 02 " + hex(second), "raise"},
       true},
      {"focus without raise, another process focused",
       [&] { w->focus_without_raise(psn, focused, other); },
       {"front", "key 01 " + hex(second), "key 02 " + hex(second)},
       true},
      {"focus without raise, own process focused",
       [&] { w->focus_without_raise(psn, focused, psn); },
       {"switch 02 " + hex(first), "switch 01 " + hex(second), "front", "key 01 " + hex(second),
        "key 02 " + hex(second)},
       true},
      {"raise without focus", [&] { w->raise_without_focus(); }, {"raise"}, false},
  };
  d.scope->clear_call_log();
  for (const Row& row : rows) {
    log::Capture capture(*log::Filter::parse("drovik::manager::windows=debug,off"));
    row.op();
    std::vector<std::string> expected = row.calls;
    // Only the key records disappear on macOS 14; the remaining calls must keep their order.
    if (version == 14) std::erase_if(expected, [](const std::string& c) { return c.starts_with("key"); });
    if (const std::vector<std::string> made = calls(); made != expected) {
      wrong += fmt::format("{}: calls {} instead of {}\n", row.what, util::debug_string(made), util::debug_string(expected));
    }
    const std::string text = capture.text();
    std::size_t skipped = 0;
    for (std::size_t at = 0; (at = text.find("make_key_window: skipped on macOS 14 (Sonoma) to prevent crash", at)) !=
                             std::string::npos;
         ++at) {
      ++skipped;
    }
    // One line covers both skipped key records, so a second would mean that the operation tried to
    // make the window key twice.
    if (skipped != (version == 14 && row.makes_key ? 1u : 0u)) {
      wrong += fmt::format("{}: {} skip lines in\n{}", row.what, skipped, text);
    }
  }
  return wrong;
}

TEST(WindowOS, FocusAndRaiseAskTheWindowServerInOrder) {
  // The macOS version is read once per process, so each version runs in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Version 15 takes the normal path and 14 the one that skips. The threadsafe style starts the
  // test program anew for each child, so no version read earlier is carried over.
  for (const std::uint32_t version : {15u, 14u}) {
    EXPECT_EXIT(
        {
          const std::string wrong = focus_and_raise_on(version);
          std::fputs(wrong.c_str(), stderr);
          std::exit(wrong.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "macOS " << version;
  }
}

// A focus request fails where the OS refuses the switch to the front, and succeeds where the switch
// is taken, late or not: the caller keeps only a request taken as on its way.
TEST(WindowOS, AFocusRequestFailsWhereTheOSRefusesTheSwitch) {
  Desktop d;
  const auto first = d.open({});
  const auto second = d.open({});
  // Puts the focus on the first window, so that the requests below really are for a different one.
  d.scope->focus_window(first);
  auto w = window(d, second);
  const Window focused(window(d, first));
  const platform::process::ProcessSerialNumber psn{d.scope->psn(d.pid).high, d.scope->psn(d.pid).low};
  // Another process as the focused one, so focus_without_raise goes straight to the front switch
  // without the two steps that apply within one application.
  const platform::process::ProcessSerialNumber other{psn.high, psn.low + 1};
  // A refused switch returns an error at once. A late one returns success and takes effect 50 ms
  // afterwards, so the request counts as taken before its effect can be seen.
  const struct {
    const char* name;
    std::optional<sim::Fault> fault;
    bool raise;
    bool taken;
  } cases[] = {
      {"with raise", std::nullopt, true, true},
      {"with raise, refused", sim::Fault::error(1000).once(), true, false},
      {"with raise, late", sim::Fault::lands_late(std::chrono::milliseconds(50)).once(), true, true},
      {"without raise, refused", sim::Fault::error(1000).once(), false, false},
      {"without raise", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) d.scope->inject_fault(sim::Call::SetFrontProcessWithOptions, *c.fault);
    const Result<void> asked = c.raise ? w->focus_with_raise(psn) : w->focus_without_raise(psn, focused, other);
    EXPECT_EQ(asked.has_value(), c.taken);
    // Keeps a fault that was not used up from reaching the next case.
    d.scope->clear_faults();
  }
}

// A focus within one application hands the focus over in two steps 20 ms apart. A switch to
// another application that the user makes in between stands: the request neither brings its
// application back to the front nor makes its window key.
TEST(WindowOS, AFocusWithoutRaiseGivesWayToASwitchOfApplicationMadeWhileItWaits) {
  Desktop d;
  const auto first = d.open({});
  const auto second = d.open({});
  sim::ApplicationSpec viewer_app;
  viewer_app.name = "Viewer";
  viewer_app.bundle_id = "org.example.viewer";
  const sim::Pid viewer = d.scope->launch_application(viewer_app);
  const auto elsewhere = d.scope->open_window(viewer, {});
  // Comes after the other application's window is opened, so that this application is in front
  // with its first window focused when the test begins.
  d.scope->focus_window(first);
  auto w = window(d, second);
  const Window focused(window(d, first));
  const platform::process::ProcessSerialNumber psn{d.scope->psn(d.pid).high, d.scope->psn(d.pid).low};
  // The thread below takes the first posted record as its signal, so none may be in the log
  // already.
  d.scope->clear_call_log();
  // The user clicks the other application's window once the first step is posted, while the focus
  // still waits, or not at all: a loaded machine may run this thread too late.
  bool in_time = false;
  std::thread user([&] {
    // A limit on the waiting, so that the test still ends if no record is ever posted.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (d.scope->call_log(sim::Call::PostEventRecordTo).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    // Held from the count to the click, so that the focus cannot post its second record between
    // the two.
    sim::Locked l;
    // Exactly one record means that the first step has been taken and the second has not.
    in_time = std::ranges::count_if(l.m.call_log, [](const sim::CallRecord& r) {
                return r.call == sim::Call::PostEventRecordTo;
              }) == 1;
    if (in_time) sim::click_window(l.m, elsewhere);
  });
  const Result<void> asked = w->focus_without_raise(psn, focused, psn);
  // Must come before in_time is read: the flag is a plain bool, and the join is what makes the
  // thread's write visible here.
  user.join();
  // If the click never happened, the checks below would test something else, so the run is skipped
  // and not failed.
  if (!in_time) GTEST_SKIP() << "the focus did not wait for this machine";
  EXPECT_FALSE(asked) << "a request that gave way was reported taken";
  EXPECT_EQ(d.scope->frontmost(), viewer);
  EXPECT_TRUE(d.scope->call_log(sim::Call::SetFrontProcessWithOptions).empty());
  // Just the first step's record: after giving way, the request sends nothing more.
  EXPECT_EQ(d.scope->call_log(sim::Call::PostEventRecordTo).size(), 1u) << "the second step was posted";
}

// On a Mac a front switch lands asynchronously: the switch of a raising focus asked for a frame
// earlier can land while a focus within one application waits. That switch is the daemon's own:
// the focus goes on, its application at the front with the window focused. A switch the user
// makes while the daemon's own is still on its way stands.
TEST(WindowOS, AFocusWithoutRaiseGivesWayOnlyToASwitchOfApplicationTheDaemonDidNotAskFor) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool user_switches;  // once the first step is posted; else the daemon's own switch lands then
  };
  for (const Case& c : {
           Case{"the daemon's own switch lands while it waits", false},
           Case{"the user switches while the daemon's own is on its way", true},
       }) {
    Desktop d;
    const auto first = d.open({});
    const auto second = d.open({});
    const auto launch = [&](const char* name, const char* bundle_id) {
      sim::ApplicationSpec app;
      app.name = name;
      app.bundle_id = bundle_id;
      return d.scope->launch_application(app);
    };
    const sim::Pid viewer = launch("Viewer", "org.example.viewer");
    const sim::Pid reader = launch("Reader", "org.example.reader");
    d.scope->open_window(viewer, {});
    const auto read = d.scope->open_window(reader, {});
    // Brings the application under test to the front after the others have opened their windows.
    d.scope->focus_window(first);
    const auto psn_of = [&](sim::Pid pid) {
      return platform::process::ProcessSerialNumber{d.scope->psn(pid).high, d.scope->psn(pid).low};
    };
    // The daemon raised the viewer's window a frame earlier; the window server switches 15 ms
    // later.
    const auto viewed = util::AXUIWrapper::from_ptr(ax::create_application(viewer))->windows().value().front();
    auto raised = WindowOS::new_with_config(viewed, {}, "org.example.viewer");
    ASSERT_TRUE(raised.has_value());
    // Used up by the raise below, so the front switch that the tested focus asks for itself is not
    // delayed.
    d.scope->inject_fault(sim::Call::SetFrontProcessWithOptions, sim::Fault::lands_late(15ms).once());
    (*raised)->focus_with_raise(psn_of(viewer));
    auto w = window(d, second);
    const Window focused(window(d, first));
    const platform::process::ProcessSerialNumber psn = psn_of(d.pid);
    // Also removes the front switch asked for by the raise. If it stayed, the thread's check for
    // no such call could never hold, and the final counts would be one too high.
    d.scope->clear_call_log();
    // What happens meanwhile happens while the focus still waits, or not at all: a loaded machine
    // may run this thread too late.
    bool in_time = false;
    std::thread meanwhile([&] {
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (d.scope->call_log(sim::Call::PostEventRecordTo).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      sim::Locked l;
      const auto made = [&](sim::Call call) {
        return std::ranges::count_if(l.m.call_log, [&](const sim::CallRecord& r) { return r.call == call; });
      };
      // The first step is posted, the second is not, and no switch to the front has been
      // requested: the focus is still in its wait.
      in_time = made(sim::Call::PostEventRecordTo) == 1 && made(sim::Call::SetFrontProcessWithOptions) == 0;
      if (!in_time) return;
      if (c.user_switches) {
        sim::click_window(l.m, read);
      } else {
        // Moves the simulator's clock by the same 15 ms the raise was delayed by, so the daemon's
        // own switch lands at this point.
        l.m.advance_manual_clock(l.lock, 15ms);
      }
    });
    // The outcome is judged by the state of the desktop below, not by the returned result.
    w->focus_without_raise(psn, focused, psn);
    meanwhile.join();
    if (!in_time) {
      std::fprintf(stderr, "%s: the focus did not wait for this machine\n", c.name);
      // Goes on to the other case, which may still find its moment, where GTEST_SKIP would end the
      // whole test.
      continue;
    }
    if (c.user_switches) {
      // The user's choice stays in front, and the focus must not even have asked for the front.
      EXPECT_EQ(d.scope->frontmost(), reader) << c.name;
      EXPECT_TRUE(d.scope->call_log(sim::Call::SetFrontProcessWithOptions).empty()) << c.name;
    } else {
      EXPECT_EQ(d.scope->frontmost(), d.pid) << c.name;
      EXPECT_EQ(d.scope->focused_window(d.pid), second) << c.name;
      // One request, made by the focus itself: it brought its application back in front of the
      // viewer.
      EXPECT_EQ(d.scope->call_log(sim::Call::SetFrontProcessWithOptions).size(), 1u) << c.name;
    }
  }
}

TEST(WindowOS, BorderRadiusIsWorkedOutOnce) {
  Desktop d;
  sim::WindowSpec desc;
  desc.corner_radius = 12.0;
  const auto id = d.open(desc);
  auto w = window(d, id);
  EXPECT_EQ(w->border_radius(), 12.0);
  // Asked of the OS now, the radius would be missing. The first object still answers 12 from what
  // it kept, while a newly built one has nothing to fall back on and gives nullopt.
  d.scope->set_corner_radii_available(false);
  EXPECT_EQ(w->border_radius(), 12.0);
  EXPECT_EQ(window(d, id)->border_radius(), std::nullopt);
}

}  // namespace
}  // namespace drovik::manager::windows::window_os_test
