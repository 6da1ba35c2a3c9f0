// The rule that no window is ever lost, checked on the running daemon after every one of a long
// run of random desktop events: windows opened, closed, minimised and restored, dragged across
// displays, full screen entered and left, spaces made, destroyed and switched, displays plugged
// and unplugged, and row and focus commands. After each event has settled:
// - every window the desktop has (not minimised) is in exactly one row of `query state`, and
//   every window the rows hold exists;
// - the windows of the rows of each display's current space lie on that display and on that space;
// - the daemon and the desktop agree on the focused window, and it is on screen.
// Each run is seeded; a failure names its seed, the step and the events that led to it.

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::random_desktop_test {
namespace {

using nlohmann::json;

// What may happen to the desktop in one step.
enum class RandomEvent : std::uint8_t {
  Open,
  Close,
  Minimize,
  Restore,
  Click,
  DragToOtherDisplay,
  EnterFullScreen,
  LeaveFullScreen,
  CreateSpace,
  DestroySpace,
  SwitchSpace,
  PlugDisplay,
  UnplugDisplay,
  RowDown,
  RowUp,
  SendWindowDown,
  FocusWest,
  FocusEast,
  WindowNextDisplay,
};

constexpr const char* random_event_name(RandomEvent e) {
  switch (e) {
    case RandomEvent::Open: return "open";
    case RandomEvent::Close: return "close";
    case RandomEvent::Minimize: return "minimize";
    case RandomEvent::Restore: return "restore";
    case RandomEvent::Click: return "click";
    case RandomEvent::DragToOtherDisplay: return "drag to the other display";
    case RandomEvent::EnterFullScreen: return "enter full screen";
    case RandomEvent::LeaveFullScreen: return "leave full screen";
    case RandomEvent::CreateSpace: return "create space";
    case RandomEvent::DestroySpace: return "destroy space";
    case RandomEvent::SwitchSpace: return "switch space";
    case RandomEvent::PlugDisplay: return "plug display";
    case RandomEvent::UnplugDisplay: return "unplug display";
    case RandomEvent::RowDown: return "window virtual south";
    case RandomEvent::RowUp: return "window virtual north";
    case RandomEvent::SendWindowDown: return "window virtualsend south";
    case RandomEvent::FocusWest: return "window focus west";
    case RandomEvent::FocusEast: return "window focus east";
    case RandomEvent::WindowNextDisplay: return "window nextdisplay";
  }
  return "?";
}

// The kinds the scenario draws from.
constexpr RandomEvent kRandomEvents[] = {
    RandomEvent::Open,           RandomEvent::Close,           RandomEvent::Minimize,
    RandomEvent::Restore,        RandomEvent::Click,           RandomEvent::DragToOtherDisplay,
    RandomEvent::EnterFullScreen, RandomEvent::LeaveFullScreen, RandomEvent::CreateSpace,
    RandomEvent::DestroySpace,   RandomEvent::SwitchSpace,     RandomEvent::PlugDisplay,
    RandomEvent::UnplugDisplay,  RandomEvent::RowDown,         RandomEvent::RowUp,
    RandomEvent::SendWindowDown, RandomEvent::FocusWest,       RandomEvent::FocusEast,
    RandomEvent::WindowNextDisplay,
};

// The desktop as drovik-sim shows it.
struct RandomDesktopWindow {
  int id = 0;
  int pid = 0;
  bool minimized = false;
  bool full_screen = false;
  bool visible = false;
  std::uint64_t space = 0;
  double x = 0, y = 0, width = 0, height = 0;
};
struct RandomDesktopDisplay {
  int id = 0;
  double x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint64_t> spaces;
  std::uint64_t current = 0;
};
struct RandomDesktop {
  std::vector<RandomDesktopWindow> windows;
  std::vector<RandomDesktopDisplay> displays;
  int focused = 0;
};

std::optional<json> random_sim_answer(const Daemon& d, const std::vector<std::string>& request) {
  const auto [text, status] = d.sim(request);
  if (status != 0) return std::nullopt;
  json answer = json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"];
}

std::optional<RandomDesktop> random_desktop(const Daemon& d, int own_pid) {
  const auto windows = random_sim_answer(d, {"windows"});
  const auto displays = random_sim_answer(d, {"displays"});
  const auto front = random_sim_answer(d, {"frontmost"});
  if (!windows || !displays || !front) return std::nullopt;
  RandomDesktop out;
  for (const json& w : *windows) {
    if (w["pid"] == own_pid) continue;
    const json& f = w["frame"];
    out.windows.push_back({w["id"].get<int>(), w["pid"].get<int>(), w["minimized"].get<bool>(),
                           w["full_screen"].get<bool>(), w["visible"].get<bool>(), w["space"].get<std::uint64_t>(),
                           f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()});
  }
  for (const json& s : *displays) {
    const json& b = s["bounds"];
    out.displays.push_back({s["id"].get<int>(), b[0].get<double>(), b[1].get<double>(), b[2].get<double>(),
                            b[3].get<double>(), s["spaces"].get<std::vector<std::uint64_t>>(),
                            s["current_space"].get<std::uint64_t>()});
  }
  out.focused = (*front)["window"].is_number() ? (*front)["window"].get<int>() : 0;
  return out;
}

// The daemon's rows: per space, the window ids of its rows, each row in column order.
struct RandomRows {
  std::map<std::uint64_t, std::vector<std::vector<int>>> by_space;
  int focused = 0;
};

std::optional<RandomRows> random_rows(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  if (run.status != 0) return std::nullopt;
  const json state = json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  RandomRows out;
  for (const json& row : state["virtual_workspaces"]) {
    std::vector<int> ids;
    for (const json& w : row["windows"])
      if (w.contains("column") && w["column"].is_number()) ids.push_back(w["window_id"].get<int>());
    out.by_space[row["native_workspace_id"].get<std::uint64_t>()].push_back(std::move(ids));
  }
  const json focused = state.value("active", json::object()).value("focused_window_id", json());
  out.focused = focused.is_number() ? focused.get<int>() : 0;
  return out;
}

// Empty when the rule holds; else what breaks it.
std::string random_rule_fault(const RandomDesktop& desk, const RandomRows& rows) {
  std::map<int, int> filed;
  std::map<int, std::uint64_t> filed_space;
  for (const auto& [space, list] : rows.by_space)
    for (const auto& row : list)
      for (const int id : row) {
        ++filed[id];
        filed_space[id] = space;
      }
  std::map<int, const RandomDesktopWindow*> by_id;
  for (const RandomDesktopWindow& w : desk.windows) by_id[w.id] = &w;
  for (const RandomDesktopWindow& w : desk.windows) {
    if (w.minimized) continue;
    if (filed[w.id] != 1)
      return "window " + std::to_string(w.id) + " is in " + std::to_string(filed[w.id]) + " rows";
  }
  for (const auto& [id, count] : filed) {
    const auto found = by_id.find(id);
    if (found == by_id.end()) return "a row holds window " + std::to_string(id) + ", which is gone";
    if (found->second->minimized) return "a row holds window " + std::to_string(id) + ", which is minimised";
  }
  for (const RandomDesktopDisplay& display : desk.displays) {
    const auto space = rows.by_space.find(display.current);
    if (space == rows.by_space.end()) continue;
    for (const auto& row : space->second)
      for (const int id : row) {
        const RandomDesktopWindow& w = *by_id.at(id);
        if (w.space != display.current)
          return "window " + std::to_string(id) + " is filed in a row of space " + std::to_string(display.current) +
                 " but is on space " + std::to_string(w.space);
        const bool overlaps = w.x < display.x + display.width && w.x + w.width > display.x &&
                              w.y < display.y + display.height && w.y + w.height > display.y;
        if (!overlaps)
          return "window " + std::to_string(id) + " at x " + std::to_string(static_cast<long>(w.x)) +
                 " lies off display " + std::to_string(display.id);
      }
  }
  // Switched to a space without the focused window, the desktop keeps the focus on that window
  // where macOS would pass it on; the daemon then rightly reports none.
  const bool focus_left_behind = rows.focused == 0 && desk.focused != 0 && by_id.contains(desk.focused) &&
                                 !by_id.at(desk.focused)->visible;
  if (rows.focused != desk.focused && !focus_left_behind)
    return "the daemon focuses " + std::to_string(rows.focused) + ", the desktop " + std::to_string(desk.focused);
  if (desk.focused != 0 && !focus_left_behind) {
    const RandomDesktopWindow& w = *by_id.at(desk.focused);
    const RandomDesktopDisplay* on = nullptr;
    for (const RandomDesktopDisplay& display : desk.displays)
      if (std::find(display.spaces.begin(), display.spaces.end(), w.space) != display.spaces.end()) on = &display;
    if (!w.visible || on == nullptr) return "the focused window " + std::to_string(w.id) + " is not shown";
    const double shown = std::min(w.x + w.width, on->x + on->width) - std::max(w.x, on->x);
    if (shown < w.width / 2)
      return "the focused window " + std::to_string(w.id) + " shows " + std::to_string(static_cast<long>(shown)) +
             " of its " + std::to_string(static_cast<long>(w.width)) + " px";
  }
  return {};
}

class RandomDesktopE2E : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void TearDown() override {
    if (d.pid() > 0) {
      if (d.running()) d.signal(SIGTERM);
      EXPECT_EQ(d.wait(), 0);
    }
    if (HasFailure()) std::cerr << "---- the daemon's log\n" << d.stderr_text() << "---- end of the log\n";
  }

  // One step: the event, or nothing when it does not apply to the desktop as it is.
  std::optional<std::string> act(RandomEvent event, const RandomDesktop& desk) {
    std::vector<const RandomDesktopWindow*> shown, minimized, full;
    for (const RandomDesktopWindow& w : desk.windows) {
      if (w.minimized) minimized.push_back(&w);
      else if (w.full_screen) full.push_back(&w);
      else if (w.visible) shown.push_back(&w);
    }
    const auto pick = [&](const auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)]; };
    const auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto sim = [&](std::vector<std::string> request) -> std::optional<std::string> {
      std::string text;
      for (const auto& word : request) text += word + " ";
      const auto [out, status] = d.sim(request);
      EXPECT_EQ(status, 0) << text << "-> " << out;
      return text;
    };
    const auto command = [&](std::vector<std::string> words) -> std::optional<std::string> {
      std::string text;
      for (const auto& word : words) text += word + " ";
      words.insert(words.begin(), "send-cmd");
      const auto run = d.run(words);
      EXPECT_EQ(run.status, 0) << text << "-> " << run.err;
      return text;
    };
    const auto id = [](const RandomDesktopWindow* w) { return "id=" + std::to_string(w->id); };
    switch (event) {
      case RandomEvent::Open: {
        // Not while a full-screen space is shown: the desktop would open the window on it.
        if (desk.windows.size() >= 9 || std::any_of(full.begin(), full.end(), [](const auto* w) { return w->visible; }))
          return std::nullopt;
        const int pid = 501 + number(0, 2);
        const std::string frame = "frame=[" + std::to_string(number(0, 900)) + "," + std::to_string(number(30, 400)) +
                                  "," + std::to_string(number(300, 900)) + "," + std::to_string(number(200, 600)) + "]";
        return sim({"open_window", "pid=" + std::to_string(pid), "title=w" + std::to_string(++opened), frame});
      }
      case RandomEvent::Close:
        if (desk.windows.size() <= 2) return std::nullopt;
        return sim({"close_window", "id=" + std::to_string(pick(desk.windows).id)});
      case RandomEvent::Minimize:
        if (shown.size() <= 1) return std::nullopt;
        return sim({"minimize_window", id(pick(shown))});
      case RandomEvent::Restore:
        if (minimized.empty()) return std::nullopt;
        return sim({"restore_window", id(pick(minimized))});
      case RandomEvent::Click: {
        if (shown.empty()) return std::nullopt;
        return sim({"focus_window", id(pick(shown))});
      }
      case RandomEvent::DragToOtherDisplay: {
        if (desk.displays.size() < 2 || shown.empty()) return std::nullopt;
        const RandomDesktopWindow* w = pick(shown);
        for (const RandomDesktopDisplay& display : desk.displays) {
          if (w->x >= display.x && w->x < display.x + display.width) continue;
          return sim({"move_window", id(w),
                      "origin=[" + std::to_string(static_cast<long>(display.x) + 100) + "," +
                          std::to_string(static_cast<long>(display.y) + 100) + "]"});
        }
        return std::nullopt;
      }
      case RandomEvent::EnterFullScreen: {
        // The user presses the focused window's full-screen button.
        const auto focused = std::find_if(shown.begin(), shown.end(), [&](const auto* w) { return w->id == desk.focused; });
        if (focused == shown.end() || !full.empty()) return std::nullopt;
        return sim({"enter_full_screen", id(*focused)});
      }
      case RandomEvent::LeaveFullScreen:
        if (full.empty()) return std::nullopt;
        return sim({"leave_full_screen", id(pick(full))});
      case RandomEvent::CreateSpace: {
        const RandomDesktopDisplay& display = pick(desk.displays);
        if (display.spaces.size() >= 4) return std::nullopt;
        return sim({"create_space", "display=" + std::to_string(display.id)});
      }
      case RandomEvent::DestroySpace: {
        const RandomDesktopDisplay& display = pick(desk.displays);
        std::vector<std::uint64_t> user;
        for (const std::uint64_t s : display.spaces)
          if (std::none_of(full.begin(), full.end(), [&](const auto* w) { return w->space == s; })) user.push_back(s);
        if (user.size() < 2) return std::nullopt;
        return sim({"destroy_space", "id=" + std::to_string(pick(user))});
      }
      case RandomEvent::SwitchSpace: {
        const RandomDesktopDisplay& display = pick(desk.displays);
        const std::uint64_t space = pick(display.spaces);
        if (space == display.current) return std::nullopt;
        return sim({"switch_space", "id=" + std::to_string(space)});
      }
      case RandomEvent::PlugDisplay:
        if (desk.displays.size() >= 2) return std::nullopt;
        return sim({"add_display", "id=2", "bounds=[1920,0,1440,900]"});
      case RandomEvent::UnplugDisplay:
        if (desk.displays.size() < 2) return std::nullopt;
        return sim({"remove_display", "id=" + std::to_string(desk.displays.back().id)});
      case RandomEvent::RowDown: return command({"window", "virtual", "south"});
      case RandomEvent::RowUp: return command({"window", "virtual", "north"});
      case RandomEvent::SendWindowDown: return command({"window", "virtualsend", "south"});
      // Not while a window is in full screen: the focus may go to a window of another space (west
      // out of a full-screen space, east into one), and the desktop does not switch spaces for a
      // focused window as macOS does.
      case RandomEvent::FocusWest:
      case RandomEvent::FocusEast:
        if (!full.empty()) return std::nullopt;
        return command({"window", "focus", event == RandomEvent::FocusWest ? "west" : "east"});
      case RandomEvent::WindowNextDisplay:
        if (desk.displays.size() < 2) return std::nullopt;
        return command({"window", "nextdisplay"});
    }
    return std::nullopt;
  }

  Daemon d;
  std::mt19937 rng;
  int opened = 0;
};

// Five events per seed keep each run well inside the test time limit also when the whole suite
// runs at once on a loaded machine; the fifty-six seeds together make 280.
constexpr int kRandomStepsPerSeed = 5;

TEST_P(RandomDesktopE2E, NoWindowIsEverLost) {
  const std::uint32_t seed = GetParam();
  rng.seed(seed);
  d.use_config("basics.toml");
  d.start({}, Daemon::desktop("basics.json"), {"DROVIK_LOG=debug"});
  const auto own = [&]() -> int {
    const auto pid = random_sim_answer(d, {"program_pid"});
    return pid && pid->is_number() ? pid->get<int>() : 0;
  };
  int own_pid = 0;
  ASSERT_TRUE(eventually([&] { return !d.running() || (own_pid = own()) != 0; }, 20s) && d.running())
      << d.stderr_text();

  const std::vector<RandomEvent> kinds(std::begin(kRandomEvents), std::end(kRandomEvents));
  std::vector<std::string> history;
  const auto explain = [&](const std::string& fault) {
    std::string text = "seed " + std::to_string(seed) + ", after step " + std::to_string(history.size()) + ": " +
                       fault + "\nthe events:\n";
    for (std::size_t i = 0; i < history.size(); ++i) text += "  " + std::to_string(i + 1) + ". " + history[i] + "\n";
    return text;
  };
  // The desktop as last read once the rule held: the next step starts from it.
  std::optional<RandomDesktop> settled;
  const auto settled_fault = [&]() {
    std::string fault = "the desktop or the state cannot be read";
    settled.reset();
    (void)d.sim({"wait_quiet", "quiet_ms=150", "timeout_ms=10000"});
    eventually(
        [&] {
          auto desk = random_desktop(d, own_pid);
          const auto rows = random_rows(d);
          if (!desk || !rows) return false;
          fault = random_rule_fault(*desk, *rows);
          if (fault.empty()) settled = std::move(desk);
          return fault.empty();
        },
        5s);
    return fault;
  };

  // Start-up ends with the rule holding.
  const std::string started = [&] {
    std::string fault;
    eventually([&] { return (fault = settled_fault()).empty() || !d.running(); }, 20s);
    return fault;
  }();
  ASSERT_EQ(started, "") << explain(started);

  for (int step = 0; step < kRandomStepsPerSeed; ++step) {
    const auto desk = settled ? settled : random_desktop(d, own_pid);
    ASSERT_TRUE(desk) << explain("the desktop cannot be read");
    std::optional<std::string> done;
    for (int attempt = 0; attempt < 20 && !done; ++attempt) {
      const RandomEvent event = kinds[std::uniform_int_distribution<std::size_t>(0, kinds.size() - 1)(rng)];
      done = act(event, *desk);
      if (done) history.push_back(std::string(random_event_name(event)) + ": " + *done);
    }
    ASSERT_TRUE(done) << explain("no event applies");
    ASSERT_FALSE(HasFailure()) << explain("an event was refused");
    const std::string fault = settled_fault();
    ASSERT_EQ(fault, "") << explain(fault);
    ASSERT_TRUE(d.running()) << explain("the daemon ended");
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomDesktopE2E, ::testing::Range(1u, 57u));

}  // namespace
}  // namespace drovik::e2e::random_desktop_test
