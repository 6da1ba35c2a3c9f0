// The record of the focus the daemon asked the OS for, and which later acts it yields to.

#include "ecs/focus/on_its_way.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace drovik::ecs::focus {
namespace {

using namespace std::chrono_literals;

// One act on the record; `reported` acts carry what it says of the report.
struct Act {
  enum Kind { Ask, AskOther, AskHeld, Press, Report, Wait } kind;
  manager::WindowId window = 0;
  world::Duration wait{};
  Reported says = Reported::Follow;
};

Act ask(manager::WindowId w) { return {Act::Ask, w}; }
Act ask_other_application(manager::WindowId w) { return {Act::AskOther, w}; }
Act ask_focused_already(manager::WindowId w) { return {Act::AskHeld, w}; }
Act press(manager::WindowId w) { return {Act::Press, w}; }
Act follow(manager::WindowId w) { return {Act::Report, w, {}, Reported::Follow}; }
Act echo(manager::WindowId w) { return {Act::Report, w, {}, Reported::Echo}; }
Act wait(world::Duration by) { return {Act::Wait, 0, by}; }

// Trace table: 2 is the window the daemon asks for first (a glide's hand-over, a key or a command),
// whose switch lands late; the acts after it are the user's, the OS's or the daemon's.
TEST(FocusOnItsWay, ALateLandingYieldsToEveryLaterChoice) {
  struct Case {
    const char* name;
    std::vector<Act> acts;
    manager::WindowId chosen;  // the window that must end focused
  };
  const Case cases[] = {
      {"lands with nothing in between", {ask_other_application(2), follow(2)}, 2},
      {"a press on another window", {ask_other_application(2), press(3), follow(3), echo(2)}, 3},
      {"a press on the window asked for", {ask_other_application(2), press(2), follow(2), follow(2)}, 2},
      {"a key or a command asks for another", {ask_other_application(2), ask(1), follow(1), echo(2)}, 1},
      {"the pointer's focus lands before the late switch", {ask_other_application(2), ask(1), echo(2), follow(1)}, 1},
      {"the OS focuses another application's window", {ask_other_application(2), follow(7), echo(2)}, 7},
      {"a press, then the OS focuses another", {ask_other_application(2), press(3), follow(3), follow(7), echo(2)}, 7},
      {"a press, then a key onto the window asked first",
       {ask_other_application(2), press(3), follow(3), ask(2), follow(2), follow(2)},
       2},
      // Within the application in front the OS reports the window at once and again when the
      // switch lands: the first report does not end the request.
      {"within the application in front, a press after its first report",
       {ask(2), follow(2), press(3), follow(3), echo(2)},
       3},
      {"within the application in front, once reported, the OS's focus of another ends it",
       {ask(2), follow(2), follow(7), follow(2)},
       2},
      {"within the application in front, once reported, a request for another ends it",
       {ask(2), follow(2), ask(1), follow(1), follow(2)},
       2},
      {"another application's switch is done once reported",
       {ask_other_application(2), follow(2), press(3), follow(3), follow(2)},
       2},
      {"an echo is undone once: the OS's next focus of it is a choice",
       {ask_other_application(2), press(3), follow(3), echo(2), follow(2)},
       2},
      {"a press long after, the request past landing",
       {ask(2), wait(kRequestLands), press(3), follow(3), follow(2)},
       2},
      {"a landing long after the press that overtook it",
       {ask(2), wait(kRequestLands - 1s), press(3), follow(3), wait(kOvertakenLands - 1s), echo(2)},
       3},
      {"past the wait for its echo", {ask(2), press(3), follow(3), wait(kOvertakenLands), follow(2)}, 2},
      // A request for the window the OS has focused already gets no report; the user may then pick
      // it through the OS again.
      {"asked for the window focused already, then the OS's picks", {ask_focused_already(2), follow(7), follow(2)}, 2},
      {"asked for the window focused already, then a press", {ask_focused_already(2), press(3), follow(3), echo(2)}, 3},
      // An application coming to the front may report the window it had focused before the one
      // asked for.
      {"the application asked reports its old window first", {ask_other_application(2), follow(1), follow(2)}, 2},
      {"the application asked reports its old window, then a press",
       {ask_other_application(2), follow(1), press(3), follow(3), echo(2)},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FocusOnItsWay way;
    world::Duration now = 100s;
    for (std::size_t i = 0; i < c.acts.size(); ++i) {
      const Act& act = c.acts[i];
      const world::Entity entity{static_cast<std::uint32_t>(act.window), 0};
      // Windows 1 and 2 are of one application, 3 and 7 each of its own.
      const world::Entity application{static_cast<std::uint32_t>(1000 + (act.window == 2 ? 1 : act.window)), 0};
      switch (act.kind) {
        case Act::Ask: asked(way, act.window, entity, application, AskedOf::Front, now); break;
        case Act::AskOther: asked(way, act.window, entity, application, AskedOf::OtherApplication, now); break;
        case Act::AskHeld: asked(way, act.window, entity, application, AskedOf::FrontHoldingIt, now); break;
        case Act::Press: chosen(way, act.window, entity, now); break;
        case Act::Report:
          EXPECT_EQ(reported(way, act.window, entity, application, now), act.says)
              << "act " << i << ", window " << act.window;
          break;
        case Act::Wait: now += act.wait; break;
      }
      now += 10ms;
    }
    EXPECT_EQ(way.chosen, c.chosen);
  }
}

}  // namespace
}  // namespace drovik::ecs::focus
