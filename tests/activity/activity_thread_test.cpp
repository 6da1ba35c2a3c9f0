/*
 * Several threads write through one shared reporter into a temporary file, each recording its own
 * long name and alternating between two gesture names common to all. The threads are joined before
 * the reporter goes out of scope, since they hold it by reference. The file is then read back and
 * its lines tallied, so a torn line shows up as a wrong count or an extra key.
 */
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "activity/activity.h"

namespace drovik::activity::activity_thread_test {
namespace {

// Lines from several threads never interleave, and gestures share their table safely.
TEST(ActivityThreads, LinesStayWholeAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 400;
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    Reporter reporter(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&reporter, t] {
        const std::string name = "window_focus_" + std::to_string(t) + std::string(40, 'x');
        for (int i = 0; i < kRecords; ++i) {
          reporter.record(false, name);
          reporter.gesture(i % 2 == 0 ? "slide_strip" : "mouse_resize");
        }
      });
    for (auto& t : threads) t.join();
  }
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);

  std::map<std::string, int> counts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) ++counts[line];
  const std::string x(40, 'x');
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(counts["tesmor-activity keyboard window_focus_" + std::to_string(t) + x], kRecords);
  // Each gesture name is written once at least, and nothing else appears.
  EXPECT_GE(counts["tesmor-activity mouse slide_strip"], 1);
  EXPECT_GE(counts["tesmor-activity mouse mouse_resize"], 1);
  // Four keyboard names and two gestures make six distinct lines; a fragment or two merged lines
  // would add a seventh key.
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kThreads + 2)) << text.substr(0, 500);
}

}  // namespace
}  // namespace drovik::activity::activity_thread_test
