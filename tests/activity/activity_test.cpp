/*
 * Tests the activity lines written for actions and gestures. The Reporter tests write to a
 * temporary file, and the gesture test also supplies a clock set by hand, which makes the timing
 * exact. The free functions are run in forked children, where the parent judges the captured
 * output and the exit status.
 */
#include "activity/activity.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace drovik::activity::activity_test {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// A temporary file standing in for standard output.
class Output {
 public:
  Output() : file_(std::tmpfile()) {}
  ~Output() { std::fclose(file_); }
  std::FILE* file() const { return file_; }
  // Flushes and rewinds before reading, so it returns everything written so far, not just what
  // came after the last call.
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    // `c` is an int so that EOF stays distinct from a byte of value 255.
    for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  std::FILE* file_;
};

TEST(Activity, RecordWritesOneLinePerActionWithItsKind) {
  Output out;
  Reporter reporter(out.file());
  reporter.record(true, "focus");
  reporter.record(false, "window_focus_east");
  EXPECT_EQ(out.text(), "tesmor-activity mouse focus\ntesmor-activity keyboard window_focus_east\n");
}

struct GestureCase {
  const char* title;
  std::vector<std::pair<const char*, std::chrono::nanoseconds>> calls;
  std::string expected;
};

// Imitates a steady stream of gesture events, one every 16 ms. From 0 to 3000 ms the last falls at
// 2992, so a swipe starting at 4000 comes 1008 ms later.
std::vector<std::pair<const char*, std::chrono::nanoseconds>> samples(const char* name, std::chrono::milliseconds from,
                                                                     std::chrono::milliseconds to) {
  std::vector<std::pair<const char*, std::chrono::nanoseconds>> calls;
  for (auto t = from; t <= to; t += 16ms) calls.emplace_back(name, t);
  return calls;
}

TEST(Activity, GestureIsWrittenOncePerBurst) {
  auto two_swipes = samples("slide_strip", 0ms, 3000ms);
  const auto second = samples("slide_strip", 4000ms, 5000ms);
  two_swipes.insert(two_swipes.end(), second.begin(), second.end());

  // A name is written again only when more than 0.7 s separate it from its previous call, and
  // calls that write nothing still move that time. Hence 0, 700, 1400 give one line. In the last
  // case the step back to 0 is stored, then 600, and 1301 is 701 ms later and writes; had 1000
  // been kept, the gap would be 301.
  const GestureCase cases[] = {
      {"two swipes a second apart", two_swipes,
       "tesmor-activity mouse slide_strip\ntesmor-activity mouse slide_strip\n"},
      {"exactly 0.7 s is not more than 0.7 s", {{"g", 0ms}, {"g", 700ms}, {"g", 1400ms}}, "tesmor-activity mouse g\n"},
      {"just over 0.7 s", {{"g", 0ms}, {"g", 700ms + 1ns}}, "tesmor-activity mouse g\ntesmor-activity mouse g\n"},
      {"names are filtered apart",
       {{"a", 0ms}, {"b", 100ms}, {"a", 400ms}, {"b", 500ms}, {"b", 1150ms}, {"a", 1200ms}},
       "tesmor-activity mouse a\ntesmor-activity mouse b\ntesmor-activity mouse a\n"},
      {"an earlier instant counts as not more and is stored",
       {{"g", 1000ms}, {"g", 0ms}, {"g", 600ms}, {"g", 1301ms}},
       "tesmor-activity mouse g\ntesmor-activity mouse g\n"},
  };
  for (const auto& c : cases) {
    Output out;
    Instant now{};
    // The clock reads `now` by reference, so `now` is declared first and outlives the reporter. A
    // new reporter for each case starts with no remembered names.
    Reporter reporter(out.file(), [&] { return now; });
    for (const auto& [name, at] : c.calls) {
      now = Instant{} + at;
      reporter.gesture(name);
    }
    EXPECT_EQ(out.text(), c.expected) << c.title;
  }
}

struct Child {
  int status;
  std::string output;
};

// Runs `body` in a child process whose standard output is a pipe read by the parent: the
// hosted-mode flag is process-wide and computed once, so each case needs a fresh process.
template <class Body>
Child in_child(Body body) {
  int fds[2];
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
  // Text still buffered here would be copied into the child and end up in its captured output.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    // Restores the default, under which a write to a closed pipe ends the process; an inherited
    // "ignore" would let the closed-pipe test pass without proving anything.
    std::signal(SIGPIPE, SIG_DFL);
    body();
    std::fflush(stdout);
    // Leaves without running the exit handlers inherited from the test process, which is why
    // stdout is flushed by hand just before.
    _exit(0);
  }
  // While the parent holds a write end, the read loop below would never see the end of the output.
  close(fds[1]);
  Child child{-1, {}};
  char buf[256];
  // Drained before waitpid: a child that filled the pipe would block, and the parent would wait
  // for it forever.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) child.output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, &child.status, 0);
  return child;
}

TEST(Activity, HostedModeFollowsTesmorHostAsFirstSeen) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", "tesmor-activity keyboard a\ntesmor-activity mouse g\ntesmor-activity keyboard b\n"},
      {"/Applications/Host.app", "tesmor-activity keyboard a\ntesmor-activity mouse g\ntesmor-activity keyboard b\n"},
  };
  for (const auto& c : cases) {
    const Child child = in_child([&] {
      if (c.value != nullptr) setenv("TESMOR_HOST", c.value, 1);
      else unsetenv("TESMOR_HOST");
      // This first call also fixes the flag for the rest of the child's life. Status 3 makes the
      // parent's exit check fail.
      if (enabled() != (c.value != nullptr)) _exit(3);
      record(false, "a");
      // Two calls in quick succession must give a single line, so the free function filters bursts
      // as Reporter does.
      gesture("g");
      gesture("g");
      // Read once: flipping the variable now changes nothing.
      if (c.value != nullptr) unsetenv("TESMOR_HOST");
      else setenv("TESMOR_HOST", "", 1);
      record(false, "b");
    });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(child.output, c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(Activity, AHostThatClosedItsPipeDoesNotEndTheProcess) {
  const Child child = in_child([] {
    int fds[2];
    if (pipe(fds) != 0) _exit(4);
    // With its only reader closed, the pipe that becomes standard output breaks on the first
    // write.
    close(fds[0]);
    // Replaces the pipe set up by in_child, so the parent captures no text and only the exit
    // status counts.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    setenv("TESMOR_HOST", "", 1);
    record(true, "focus");
    gesture("slide_strip");
    record(false, "quit");
    _exit(0);
  });
  // Checked first because WTERMSIG has a meaning only for a child ended by a signal.
  ASSERT_FALSE(WIFSIGNALED(child.status)) << "ended by signal " << WTERMSIG(child.status);
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
}

}  // namespace
}  // namespace drovik::activity::activity_test
