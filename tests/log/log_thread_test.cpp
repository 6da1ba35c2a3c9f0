/*
 * Has four workers write 300 debug records each into one Capture while another thread flips the
 * filter between info and debug, then parses the captured text line by line. Records written while
 * info is in force are dropped, so the checks ask for rising numbers per worker and not for a
 * complete set.
 */
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "log/setup.h"

namespace drovik::log::log_thread_test {
namespace {

constexpr Target kLog{"drovik::threads"};

// Records from several threads while the filter keeps changing: every line stays whole, and
// each thread's records keep their order.
TEST(LogThreads, WholeLinesInOrderWhileTheFilterChanges) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 300;
  Capture capture(*Filter::parse("debug"));
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int i = 0; !stop.load(); ++i) set_filter(*Filter::parse(i % 2 == 0 ? "info" : "debug"));
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) DROVIK_DEBUG(kLog, "worker {}", t).kv("record", i);
    });
  for (auto& w : workers) w.join();
  // Stopped only after the workers are joined, so the filter keeps changing for as long as they
  // write.
  stop = true;
  flipper.join();

  // After the time stamp: " DEBUG drovik::threads: <file>:<line>: worker <t> record=<i>".
  std::vector<int> last(kThreads, -1);
  std::istringstream lines(capture.text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // The time stamp takes 27 characters, with its Z at index 26; a shorter line must end the test
    // before it is indexed.
    ASSERT_GT(line.size(), 27u) << line;
    EXPECT_EQ(line[26], 'Z') << line;
    std::istringstream rest(line.substr(27));
    std::string level, target, location, word, record;
    int worker = -1;
    rest >> level >> target >> location >> word >> worker >> record;
    EXPECT_EQ(level, "DEBUG") << line;
    EXPECT_EQ(target, "drovik::threads:") << line;
    EXPECT_TRUE(location.starts_with("tests/log/log_thread_test.cpp:")) << line;
    ASSERT_EQ(word, "worker") << line;
    ASSERT_TRUE(worker >= 0 && worker < kThreads) << line;
    ASSERT_TRUE(record.starts_with("record=")) << line;
    // Anything after the record field, such as a piece of another line, would leave the stream
    // short of its end.
    EXPECT_TRUE(rest.eof()) << line;
    const int i = std::stoi(record.substr(7));
    // Gaps are fine, a repeat or a step back is not. Starting from -1 lets record 0 pass.
    EXPECT_GT(i, last[static_cast<std::size_t>(worker)]) << line;
    last[static_cast<std::size_t>(worker)] = i;
  }
  EXPECT_LE(count, kThreads * kRecords);
}

}  // namespace
}  // namespace drovik::log::log_thread_test
