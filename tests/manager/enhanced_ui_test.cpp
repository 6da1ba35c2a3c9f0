// The enhanced-user-interface guard: applications that keep "AXEnhancedUserInterface" on are
// moved with it switched off, and it goes back on when their last move ends.
#include "manager/windows/enhanced_ui.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "log/filter.h"
#include "log/setup.h"
#include "manager/windows/window_os.h"
#include "support/printers.h"
#include "util/debug.h"

namespace drovik::manager::windows::enhanced_ui_test {
namespace {

namespace ax = macos::ax;
namespace cg = macos::cg;
namespace sim = macos::sim;
using test_support::Desktop;

// Names the attribute in injected faults, so they hit only its reads or writes, and tells its
// writes from those of position and size.
constexpr std::string_view kAttribute = "AXEnhancedUserInterface";

// Objects made for windows of one application share the enhanced-user-interface state kept under
// its pid, which is what lets two windows overlap their guards in the tests below.
std::unique_ptr<WindowOS> window_os_of(Desktop& d, cg::WindowId id) {
  return WindowOS::new_with_config(d.element(id), {}, std::nullopt).value();
}

// The attribute writes and window writes asked of the OS since the last call, in order:
// "off", "on" (with the status when it was not 0: "on -25204"), "AXPosition", "AXSize".
std::vector<std::string> writes(Desktop& d) {
  std::vector<std::string> out;
  // Only attribute writes are listed; the reads the guard makes to check itself are in the call
  // log too but do not show up here.
  for (const sim::CallRecord& r : d.scope->call_log(sim::Call::SetAttributeValue)) {
    std::string text = r.name;
    // A value that is not a boolean would be listed as "off".
    if (r.name == kAttribute) text = r.value.as_bool().value_or(false) ? "on" : "off";
    if (r.status != 0) text += " " + std::to_string(r.status);
    out.push_back(text);
  }
  // Clears the whole log, not just the writes, so the next call starts from this point. Calling it
  // twice for one step would return an empty list the second time.
  d.scope->clear_call_log();
  return out;
}

// "LEVEL target message fields" of every captured line.
std::vector<std::string> lines(const std::string& text) {
  // Drops the time and the source location, which differ between runs or edits, and keeps what the
  // tests compare. Every line needs at least a time, a level and a target, since the target's last
  // character is removed unconditionally.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string time, level, target, location, rest;
    fields >> time >> level >> target >> location;
    std::getline(fields >> std::ws, rest);
    target.pop_back();  // its colon
    out.push_back(level + " " + target + " " + rest);
  }
  return out;
}

// Captures the guard's lines from debug level up.
log::Filter guard_lines() { return *log::Filter::parse("drovik::ax_diagnostics=debug,drovik::manager::windows=debug,off"); }

// Runs each row on a desktop of its own with two windows of one application. After each 't' or 'd'
// step it compares the writes that reached the OS and the lines logged, and for 't' also whether a
// guard came back; at the end of the row it checks the attribute the application is left with.
TEST(EnhancedUi, StateMachine) {
  struct Step {
    // 't': the window asks for a guard; 'd': the window drops its guard; 'F': the next
    // attribute write fails with -25204 and changes nothing.
    char op;
    // Index into the row's two windows: 0 is {a}, 1 is {b}.
    int window = 0;
    bool guard = false;  // 't': whether one is handed out
    // Compared exactly, so an empty list demands that the step writes nothing.
    std::vector<std::string> writes;
    // What the step logs; {pid}, {a} and {b} stand for the pid and the two windows' ids.
    std::vector<std::string> lines;
  };
  struct Row {
    const char* what;
    // Runs once both window objects exist, so its faults cannot disturb their construction.
    std::function<void(Desktop&, cg::WindowId a)> setup;
    std::vector<Step> steps;
    // Empty when the application does not have the attribute at all.
    std::optional<bool> attribute_after;
  };
  const std::string read_on = "DEBUG drovik::ax_diagnostics read AXEnhancedUserInterface pid={pid} window_id={a} enabled=true";
  // Same as read_on but for the second window: the read is logged with the id of the window that
  // caused it, even though the result is shared by the pid.
  const std::string read_on_b =
      "DEBUG drovik::ax_diagnostics read AXEnhancedUserInterface pid={pid} window_id={b} enabled=true";
  // Ends in "window_id=" so that the rows can append {a} or {b}.
  const std::string caching =
      "DEBUG drovik::ax_diagnostics permanently caching false; skipping enhanced UI workaround pid={pid} window_id=";
  // Each window logs that it skips the attribute once; nothing reads the attribute again.
  const std::vector<Step> absent = {
      {'t', 0, false, {},
       {"DEBUG drovik::ax_diagnostics read AXEnhancedUserInterface pid={pid} window_id={a} enabled=false",
        caching + "{a}"}},
      {'t', 0, false, {}, {}},
      {'t', 1, false, {}, {caching + "{b}"}},
      {'t', 1, false, {}, {}},
  };
  // An empty value takes the attribute away from the application, which is a different case from
  // having it switched off.
  const auto attribute = [](std::optional<bool> on) {
    return [on](Desktop& d, cg::WindowId) { d.scope->set_enhanced_user_interface(d.pid, on); };
  };
  // Turns the attribute on before breaking the call, so a failed read cannot pass for one that
  // found it off. With `once` the next call works again; without it every later one fails too.
  const auto fault = [](sim::Call call, std::int32_t code, bool once) {
    return [=](Desktop& d, cg::WindowId) {
      d.scope->set_enhanced_user_interface(d.pid, true);
      const sim::Fault f = sim::Fault::error(code).named(std::string(kAttribute));
      d.scope->inject_fault(call, once ? f.once() : f);
    };
  };

  // The row with two overlapping guards shows the counting. Window 0 brings the active operations
  // to 1 and writes "off"; window 1 makes it 2 and writes nothing; dropping the first guard leaves
  // 1, still silent; dropping the second reaches 0 and writes "on". The next request then reads
  // the attribute afresh, this time through window 1.
  const Row rows[] = {
      {"a failed read hands out nothing and is asked again",
       fault(sim::Call::CopyAttributeValue, ax::error_cannot_complete, true),
       {{'t', 0, false, {},
         {"WARN drovik::manager::windows error reading enhanced UI: Generic error: read AXEnhancedUserInterface: "
          "MacOS Error Code: -25204 pid={pid} window_id={a}"}},
        {'t', 0, true, {"off"}, {read_on}},
        {'d', 0, false, {"on"}, {}}},
       true},
      {"off", attribute(false), absent, false},
      {"without the attribute", attribute(std::nullopt), absent, std::nullopt},
      {"without a value", fault(sim::Call::CopyAttributeValue, ax::error_no_value, false), absent, true},
      {"on: switched off for the first window, on after the last",
       attribute(true),
       {{'t', 0, true, {"off"}, {read_on}},
        {'t', 1, true, {}, {}},
        {'d', 0, false, {}, {}},
        {'d', 1, false, {"on"}, {}},
        {'t', 1, true, {"off"}, {read_on_b}},
        {'d', 1, false, {"on"}, {}}},
       true},
      {"writes reported failed but carried out count as done",
       [](Desktop& d, cg::WindowId) {
         d.scope->set_enhanced_user_interface(d.pid, true);
         sim::ApplicationBehaviour b;
         // The write takes effect although its status is -25204, so the status alone cannot
         // decide: the guard reads the attribute back and counts the write as done when it sees
         // the requested value.
         b.enhanced_ui_write_error = ax::error_cannot_complete;
         d.scope->set_application_behaviour(d.pid, b);
       },
       {{'t', 0, true, {"off -25204"},
         {read_on, "DEBUG drovik::manager::windows AXEnhancedUserInterface changed despite reported error pid={pid} "
                   "window_id={a} requested=false ax_error=-25204 observed=false"}},
        {'d', 0, false, {"on -25204"},
         {"DEBUG drovik::manager::windows AXEnhancedUserInterface changed despite reported error pid={pid} "
          "window_id={a} requested=true ax_error=-25204 observed=true"}}},
       true},
      {"a failed switch-off still hands out the guard that switches back on",
       attribute(true),
       {{'F', 0, false, {}, {}},
        {'t', 0, true, {"off -25204"},
         {read_on,
          "WARN drovik::manager::windows AXEnhancedUserInterface write failed verification pid={pid} window_id={a} "
          "requested=false ax_error=-25204 observed=Ok(true)",
          "WARN drovik::manager::windows error disabling enhanced UI; retaining restoration guard: Generic error: set "
          "AXEnhancedUserInterface: MacOS Error Code: -25204 pid={pid}"}},
        {'d', 0, false, {"on"}, {}}},
       true},
      {"after a failed switch-back the next move switches off without reading",
       attribute(true),
       {{'t', 0, true, {"off"}, {read_on}},
        {'F', 0, false, {}, {}},
        {'d', 0, false, {"on -25204"},
         {"WARN drovik::manager::windows AXEnhancedUserInterface write failed verification pid={pid} window_id={a} "
          "requested=true ax_error=-25204 observed=Ok(false)",
          "WARN drovik::manager::windows error restoring enhanced UI: Generic error: set AXEnhancedUserInterface: "
          "MacOS Error Code: -25204 pid={pid}"}},
        {'t', 1, true, {"off"}, {}},
        {'d', 1, false, {"on"}, {}}},
       true},
      {"a window without pid moves without guard and without a word",
       [](Desktop& d, cg::WindowId a) {
         d.scope->set_enhanced_user_interface(d.pid, true);
         // Hits window a only. Window b of the same application still gets its guard, and it is
         // the first to read the attribute, hence the line with {b}.
         d.scope->inject_fault(sim::Call::GetPid, sim::Fault::error(ax::error_failure).about(a));
       },
       {{'t', 0, false, {}, {}}, {'t', 0, false, {}, {}}, {'t', 1, true, {"off"}, {read_on_b}}, {'d', 1, false, {"on"}, {}}},
       true},
      {"without an application element, said once",
       [](Desktop& d, cg::WindowId) {
         d.scope->set_enhanced_user_interface(d.pid, true);
         // Stays in force for the whole row, so the silence of the second request means the
         // failure is remembered, not that the element could be created after all.
         d.scope->inject_fault(sim::Call::CreateApplication, sim::Fault::null().about(d.pid));
       },
       {{'t', 0, false, {},
         {"WARN drovik::manager::windows error getting app reference: Invalid input: "
          "drovik::util::AXUIWrapper::from_ptr: nullptr passed."}},
        {'t', 0, false, {}, {}}},
       true},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Its destructor forgets the state kept for the pid, so a row cannot inherit a cached absence
    // or a pending restore from the one before.
    Desktop d;
    const cg::WindowId ids[] = {d.open({}), d.open({})};
    const std::unique_ptr<WindowOS> windows[] = {window_os_of(d, ids[0]), window_os_of(d, ids[1])};
    row.setup(d, ids[0]);
    // Drops the calls made while the windows were built and set up; the first step would otherwise
    // count them as its own.
    d.scope->clear_call_log();
    // Holds at most one guard per window, so a row has to drop a window's guard before asking for
    // another. Declared after the windows, so guards left by an early exit go first.
    std::map<int, std::optional<EnhancedUiGuard>> held;
    const auto expand = [&](std::string text) {
      for (const auto& [key, value] : {std::pair<std::string, std::int64_t>{"{pid}", d.pid}, {"{a}", ids[0]}, {"{b}", ids[1]}}) {
        // Replaces every occurrence; it ends because a decimal number never contains a
        // placeholder. With id 7 for the first window, "window_id={a}" becomes "window_id=7".
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), std::to_string(value));
      }
      return text;
    };
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      const Step& step = row.steps[i];
      SCOPED_TRACE(::testing::Message() << "step " << i << " " << step.op << step.window);
      // A new capture for each step, so a line logged twice shows up as an extra line in the step
      // that repeated it.
      log::Capture capture(guard_lines());
      if (step.op == 'F') {
        // Only arms the fault, which waits for the next write of this attribute, often in the
        // following step. Nothing has been written or logged yet, so the checks below are skipped.
        d.scope->inject_fault(sim::Call::SetAttributeValue,
                              sim::Fault::error(ax::error_cannot_complete).named(std::string(kAttribute)).once());
        continue;
      }
      if (step.op == 't') {
        std::optional<EnhancedUiGuard> guard = windows[step.window]->disable_enhanced_ui();
        EXPECT_EQ(guard.has_value(), step.guard);
        // The moved-from guard left in the optional is destroyed at the end of this block. That
        // must not end the operation: the writes are read afterwards and would show an unexpected
        // "on".
        if (guard) held.emplace(step.window, std::move(guard));
      } else {
        // Erasing destroys the guard, which is what ends the operation. The count of 1 makes sure
        // the row really held one for this window.
        ASSERT_EQ(held.erase(step.window), 1u);
      }
      EXPECT_EQ(writes(d), step.writes);
      std::vector<std::string> expected;
      for (const std::string& line : step.lines) expected.push_back(expand(line));
      EXPECT_EQ(lines(capture.text()), expected);
    }
    // Matters most for the row whose switch-back fails: the attribute is then off, and reading it
    // would look like an application that keeps it off, which is cached for good. The pending
    // restore makes the next move skip the read, so its guard can still turn the attribute on
    // again.
    EXPECT_EQ(d.scope->enhanced_user_interface(d.pid), row.attribute_after);
  }
}

// Checks the order of writes for whole moves and resizes: "off" must come before the first
// position or size write and "on" after the last, and a request that changes nothing must not
// touch the attribute either.
TEST(EnhancedUi, MovesAndResizesRunWithTheAttributeOff) {
  struct Case {
    const char* what;
    std::function<void(WindowOS&)> op;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"move", [](WindowOS& w) { w.reposition({300, 200}); }, {"off", "AXPosition", "on"}},
      {"unchanged origin", [](WindowOS& w) { w.reposition({100, 100}); }, {}},
      {"resize", [](WindowOS& w) { w.resize({500, 400}); }, {"off", "AXSize", "on"}},
      {"unchanged size", [](WindowOS& w) { w.resize({800, 600}); }, {}},
      // The restoring move ends the staged sequence inside the same guard.
      {"staged resize",
       [](WindowOS& w) { w.resize({1200, 600}); },
       {"off", "AXSize", "AXPosition", "AXSize", "AXPosition", "on"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desktop d;
    d.scope->set_enhanced_user_interface(d.pid, true);
    sim::WindowSpec wanted;
    wanted.frame = {{100, 100}, {800, 600}};
    // Set for every case, but only the request for a width of 1200 leads to the staged sequence;
    // the resize to 500 is done after a single size write.
    wanted.behaviour.width_grants = {1000};
    const auto id = d.open(wanted);
    auto w = window_os_of(d, id);
    // Fills the cached frame, which starts as all zeros. Without it the "unchanged" cases would
    // differ from the cache and cause writes.
    ASSERT_TRUE(w->update_frame().has_value());
    d.scope->clear_call_log();
    c.op(*w);
    EXPECT_EQ(writes(d), c.writes);
    // The application animates whatever is written while the attribute is on: the window is
    // where the cache says only because the writes ran with it off.
    const IRect f = w->frame();
    // The cache keeps corners while the desktop keeps origin and size, so a cached (100, 100) to
    // (900, 700) has to match an origin of (100, 100) with a size of 800 by 600.
    EXPECT_EQ(d.scope->window(id)->frame,
              (cg::Rect{{double(f.min.x), double(f.min.y)}, {double(f.width()), double(f.height())}}));
    // Holds for the unchanged cases too, where the attribute was never switched off.
    EXPECT_EQ(d.scope->enhanced_user_interface(d.pid), true);
  }
}

TEST(EnhancedUi, ANewProcessWithATerminatedOnesPidStartsFresh) {
  Desktop d;
  const auto first = window_os_of(d, d.open({}));
  // Editor has no such attribute: its pid is remembered as absent.
  EXPECT_FALSE(first->disable_enhanced_ui().has_value());

  d.scope->quit_application(d.pid);
  // Without this the absence remembered for Editor would still apply to the pid, and the new
  // application would be moved with its attribute on.
  ENHANCED_UI_STATES.remove(d.pid);
  sim::ApplicationSpec wanted;
  wanted.pid = d.pid;
  wanted.name = "Animator";
  // Unlike Editor, this application keeps the attribute on, so a guard is due only if the old
  // state is really gone.
  wanted.enhanced_user_interface = true;
  ASSERT_EQ(d.scope->launch_application(wanted), d.pid);
  const auto second = window_os_of(d, d.open({}));
  d.scope->clear_call_log();
  {
    // Lives in a block of its own so that it is dropped before the writes are read; otherwise "on"
    // would be missing from the list.
    const std::optional<EnhancedUiGuard> guard = second->disable_enhanced_ui();
    EXPECT_TRUE(guard.has_value());
  }
  EXPECT_EQ(writes(d), (std::vector<std::string>{"off", "on"}));
}

TEST(EnhancedUi, DiagnosticFormsShowEveryFieldInOrder) {
  Desktop d;
  d.scope->set_enhanced_user_interface(d.pid, true);
  sim::WindowSpec wanted;
  wanted.title = "notes";
  const auto id = d.open(wanted);
  const auto w = window_os_of(d, id);
  // A new window has read its title and roles, but the fields shown as <uninit> are filled on
  // first use, and printing must not fill them.
  EXPECT_EQ(util::debug_string(*w),
            fmt::format("WindowOS {{ id: {}, ax_element: AXUIWrapper, frame: IRect {{ min: IVec2(0, 0), max: IVec2(0, 0) "
                        "}}, vertical_padding: 0, horizontal_padding: 0, border_radius: <uninit>, pid: <uninit>, "
                        "app_reference: <uninit>, enhanced_ui_state: <uninit>, enhanced_ui_absent: false, title: "
                        "Some(\"notes\"), role: Some(\"AXWindow\"), subrole: Some(\"AXStandardWindow\") }}",
                        id));
  // Asking for the guard fills in the pid, the application reference and the shared state, and has
  // to stay alive while the window is printed.
  const std::optional<EnhancedUiGuard> guard = w->disable_enhanced_ui();
  const std::string held = util::debug_string(*w);
  // Looks for the fields the guard changed instead of the whole text. One operation is active, and
  // restore_pending records that the attribute still has to be switched back on.
  EXPECT_NE(held.find(fmt::format("pid: Ok({}), app_reference: Some(AXUIWrapper), enhanced_ui_state: EnhancedUiState "
                                  "{{ active_operations: 1, absent: false, restore_pending: true }}, "
                                  "enhanced_ui_absent: false",
                                  d.pid)),
            std::string::npos)
      << held;
}

}  // namespace
}  // namespace drovik::manager::windows::enhanced_ui_test
