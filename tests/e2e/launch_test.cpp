// An application launched while the daemon runs: once it has finished launching, each window it
// opens goes into the shown row right after the focused column and takes the focus, on the
// desktop as in the daemon's state; a width rule saved into the configuration file shapes the
// next window; quitting the application takes its windows out of the row.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "fixture.h"

namespace drovik::e2e::launch_test {
namespace {

// The window's frame on the desktop: x and width.
std::optional<std::pair<double, double>> desktop_span(const Daemon& d, int id) {
  const auto [text, status] = d.sim({"window", "id=" + std::to_string(id)});
  if (status != 0) return std::nullopt;
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return std::nullopt;
  const auto& frame = answer["ok"]["frame"];
  return std::pair{frame[0].get<double>(), frame[2].get<double>()};
}

// The row with `id` inserted right after `after`.
std::vector<int> inserted_after(std::vector<int> ids, int after, int id) {
  auto at = std::find(ids.begin(), ids.end(), after);
  ids.insert(at == ids.end() ? ids.end() : at + 1, id);
  return ids;
}

TEST(LaunchTest, ALaunchedApplicationsWindowsGoAfterTheFocusedColumnAndLeaveWhenItQuits) {
  Daemon d;
  const fs::path toml = d.root() / "drovik.toml";
  std::ofstream(toml) << "[options]\n";
  d.start({}, Daemon::desktop("startup.json"), {"DROVIK_CONFIG=" + toml.string()});
  std::optional<ActiveRow> row;
  ASSERT_TRUE(eventually([&] { return ((row = active_row(d)) && row->ids.size() == 3 && row->focused != 0) ||
                                      !d.running(); }, 20s) && d.running())
      << d.stderr_text();
  const std::vector<int> before = row->ids;
  const int first_focus = row->focused;

  const int pid = answered_id(d.sim({"launch_application", "name=Notes", "bundle_id=com.example.notes",
                                     "finished_launching=false"}));
  ASSERT_NE(pid, 0);
  ASSERT_EQ(d.sim({"finish_launching", "pid=" + std::to_string(pid)}).second, 0);
  // As an application the user starts, it comes to the front.
  ASSERT_EQ(d.sim({"activate_application", "pid=" + std::to_string(pid)}).second, 0);

  // Each new window lands right after the focused column, and is focused in turn.
  std::vector<int> expected = before;
  int focus = first_focus;
  for (const char* title : {"first", "second"}) {
    const int id = answered_id(d.sim({"open_window", "pid=" + std::to_string(pid), std::string("title=") + title,
                                      "frame=[200,200,640,480]"}));
    ASSERT_NE(id, 0) << title;
    expected = inserted_after(expected, focus, id);
    const bool placed = eventually([&] {
      row = active_row(d);
      return (row && row->ids == expected && row->focused == id && focused_window(d) == id) || !d.running();
    }, 20s);
    ASSERT_TRUE(placed && d.running()) << title << ": " << ::testing::PrintToString(row ? row->ids : std::vector<int>{})
                                       << " focused " << (row ? row->focused : 0) << ", in front "
                                       << focused_window(d) << "\n" << d.stderr_text();
    // On the desktop too: the new window stands right of the previously focused one.
    std::optional<std::pair<double, double>> previous, added;
    const bool laid_out = eventually([&] {
      previous = desktop_span(d, focus);
      added = desktop_span(d, id);
      return previous && added && added->first >= previous->first + previous->second;
    }, 10s);
    EXPECT_TRUE(laid_out) << title;
    focus = id;
  }

  // Saved while the daemon runs, the rule takes effect for the next window: half the display.
  std::ofstream(toml, std::ios::trunc) << "[options]\n[windows.wide]\ntitle = \"third\"\nwidth = 0.5\n";
  ASSERT_TRUE(eventually([&] { return d.stderr_text().find("Reloading configuration file; ") != std::string::npos; },
                         20s))
      << d.stderr_text();
  const int third = answered_id(d.sim({"open_window", "pid=" + std::to_string(pid), "title=third",
                                       "frame=[200,200,640,480]"}));
  ASSERT_NE(third, 0);
  std::optional<std::pair<double, double>> span;
  EXPECT_TRUE(eventually([&] { return (span = desktop_span(d, third)) && span->second == 960; }, 20s))
      << (span ? span->second : -1.0);

  ASSERT_EQ(d.sim({"quit_application", "pid=" + std::to_string(pid)}).second, 0);
  EXPECT_TRUE(eventually([&] { return (row = active_row(d)) && row->ids == before; }, 20s))
      << ::testing::PrintToString(row ? row->ids : std::vector<int>{});

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace
}  // namespace drovik::e2e::launch_test
