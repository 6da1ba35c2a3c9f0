/*
 * Runs real child processes through run_exec_job and through the thread pool that takes queued
 * jobs. The job tests look at the exit code, the collected output and the moment a job counts as
 * finished. The pool tests send jobs through pool.jobs, each with a one-shot reply of its own, and
 * count the pool's threads by name.
 */
#include "lua/exec_pool.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/bounded_wait.h"

namespace drovik::lua::exec_pool::exec_pool_test {
namespace {

TEST(ExecJob, ExitCodesAndOutput) {
  struct Case {
    const char* script;
    std::optional<int> code;
    const char* out;
    const char* err;
  };
  // The last shell kills itself with a signal, so there is no exit code to report, yet the output
  // written before that is kept.
  const Case cases[] = {
      {"exit 0", 0, "", ""},
      {"echo out; echo err >&2; exit 1", 1, "out\n", "err\n"},
      {"echo partial; kill -9 $$", std::nullopt, "partial\n", ""},
  };
  for (const Case& c : cases) {
    auto result = run_exec_job("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(result) << c.script;
    EXPECT_EQ(result->code, c.code) << c.script;
    EXPECT_EQ(result->stdout_bytes, c.out) << c.script;
    EXPECT_EQ(result->stderr_bytes, c.err) << c.script;
  }
}

TEST(ExecJob, BothPipesFullAtOnce) {
  // 8 MiB on each pipe, written in turns: a reader that drained one pipe at a time would stall.
  auto result = run_exec_job(
      "/bin/sh", {"-c", "i=0; while [ $i -lt 8 ]; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; "
                        "i=$((i+1)); done"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, 0);
  // Eight rounds of 1048576 bytes make 8388608 on each pipe, which is 8u << 20.
  EXPECT_EQ(result->stdout_bytes.size(), 8u << 20);
  EXPECT_EQ(result->stderr_bytes.size(), 8u << 20);
}

// A program that cannot be started gives an error with the system's text, not a result with an
// exit code.
TEST(ExecJob, MissingProgram) {
  auto result = run_exec_job("drovik-no-such-program", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

TEST(ExecJob, ABackgroundChildHoldingThePipesDoesNotHoldTheJob) {
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits both pipes, so their end of file does not come when the shell
  // exits but when the sleep does.
  auto result = run_exec_job("/bin/sh", {"-c", "echo started; sleep 5 &"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, 0);
  EXPECT_EQ(result->stdout_bytes, "started\n");
  // The child sleeps 5 s; the job ends once the pipes are quiet after the shell has exited.
  EXPECT_LT(took, std::chrono::seconds(4));
}

std::size_t pool_threads_running() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // A thread can end between the directory read and this open. The name then stays empty and the
    // thread is not counted.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // The name has 15 characters, the longest that Linux keeps for a thread, so the comparison can
    // be exact.
    count += name == "drovik-lua-exec";
  }
  closedir(dir);
  return count;
}

TEST(ExecPool, FourThreadsWhenTheCountIsUnknownAndTheyEndWithTheSender) {
  // Threads of a pool from an earlier test may still be winding down in this process and would be
  // counted too.
  ASSERT_TRUE(test_support::wait_until([] { return pool_threads_running() == 0; }));
  {
    ExecPool pool = spawn_exec_pool(0u);
    EXPECT_EQ(pool.threads, 4u);
    EXPECT_TRUE(test_support::wait_until([] { return pool_threads_running() == 4; }));
  }
  // Leaving the block destroyed the pool together with its sender. The threads notice that in
  // their own time, hence the wait.
  EXPECT_TRUE(test_support::wait_until([] { return pool_threads_running() == 0; }));
}

TEST(ExecPool, AQuickJobIsNotHeldBehindASleepingOne) {
  ExecPool pool = spawn_exec_pool(2u);
  auto [slow_reply, slow] = util::oneshot<ExecResult>();
  auto [quick_reply, quick] = util::oneshot<ExecResult>();
  const std::string marker = ::testing::TempDir() + "exec_pool_release";
  // A marker left by an earlier run would release the slow job at once.
  std::remove(marker.c_str());
  ASSERT_TRUE(pool.jobs.send(ExecJob{"/bin/sh", {"-c", "while [ ! -e " + marker + " ]; do sleep 0.01; done"},
                                     std::move(slow_reply)}));
  ASSERT_TRUE(pool.jobs.send(ExecJob{"/bin/echo", {"quick"}, std::move(quick_reply)}));
  std::optional<ExecResult> got;
  ASSERT_TRUE(test_support::wait_until([&] {
    auto r = quick.try_recv();
    // The reply can be taken from the channel once, so it is kept outside the lambda.
    if (r) got = std::move(*r);
    return got.has_value();
  }));
  EXPECT_EQ((*got)->stdout_bytes, "quick\n");
  EXPECT_FALSE(slow.try_recv());  // still waiting for the marker
  std::ofstream(marker).put('x');
  EXPECT_TRUE(test_support::wait_until([&] { return slow.try_recv().has_value(); }));
  std::remove(marker.c_str());
}

}  // namespace
}  // namespace drovik::lua::exec_pool::exec_pool_test
