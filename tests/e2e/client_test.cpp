#include <poll.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace drovik::e2e::client_test {
namespace {

using ::testing::HasSubstr;

TEST(ClientTest, EveryClientCommandWithoutADaemonSaysSo) {
  Daemon d;
  const std::vector<std::vector<std::string>> commands = {
      {"send-cmd", "window", "focus", "east"}, {"showmenu"}, {"query", "state"}, {"query", "virtual-workspaces"},
      {"query", "active"}, {"query", "on-screen"}, {"subscribe"}, {"state", "get", "k"}, {"state", "set", "k", "1"},
      {"state", "remove", "k"}, {"state", "cas", "k", "-", "1"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = d.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Generic(\"drovik is not running\")\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(ClientTest, ArgumentsAreCheckedBeforeAnyContact) {
  Daemon d;
  // The grammar's error first, then where the command words are listed.
  const std::string listed =
      "The command words are listed by `drovik send-cmd --help` and described in CONFIGURATION.md, section "
      "\"Commands\".\n";
  const auto empty = d.run({"send-cmd"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "Error: Generic(\"unhandled command '[]'\")\n" + listed);
  const auto unknown = d.run({"send-cmd", "window", "fly"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: Generic(\"invalid command '[\\\"fly\\\"]'\")\n" + listed);
  // Help of the real binary, where the user asks for it.
  const auto help = d.run({"help", "query"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("drovik query [OPTIONS] [SUBCOMMAND]"));
  const auto words = d.run({"send-cmd", "--help"});
  EXPECT_EQ(words.status, 0) << words.err;
  EXPECT_THAT(words.out, HasSubstr("window focus DIRECTION"));
  const auto dash = d.run({"state", "set", "k", "-"});
  EXPECT_EQ(dash.status, 1);
  EXPECT_THAT(dash.err, HasSubstr("Error: InvalidInput(\"\\\"-\\\" is not JSON: "));
}

TEST(ClientTest, ASecondDaemonIsRefusedAndTheFirstGoesOn) {
  Daemon d;
  if (!d.start_ready()) {
    ASSERT_TRUE(d.wait());
    FAIL() << d.stderr_text();
  }
  // The second daemon's desktop serves its own control socket: only the service name is shared.
  const auto second = d.run({"launch"}, {"DROVIK_SIM_CONTROL=" + (d.root() / "runtime/second-control").string()});
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr("can not register a Mach port - maybe another Drovik instance is already running?"));
  EXPECT_THAT(second.err, HasSubstr("Error: Generic(\"another process already owns that service name\")\n"));
  EXPECT_TRUE(d.running());
  const auto sent = d.run({"send-cmd", "window", "focus", "east"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  // The first still answers queries, with its own state.
  const auto active = d.run({"query", "active"});
  EXPECT_EQ(active.status, 0) << active.err;
  EXPECT_THAT(active.out, HasSubstr("\"display_id\":1"));
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(ClientTest, ASubscriptionEndsWithTheDaemon) {
  Daemon d;
  if (!d.start_ready()) {
    ASSERT_TRUE(d.wait());
    FAIL() << d.stderr_text();
  }
  std::optional<Daemon::Run> subscription;
  std::atomic<bool> ended{false};
  std::thread follower([&] {
    subscription = d.run({"subscribe"});
    ended = true;
  });
  // The subscription is in place once it prints an event (each new window makes one); until then
  // the daemon may not have taken the request yet. The world keeps the subscriber while it runs.
  int opened = 0;
  const bool established = eventually(
      [&] {
        if (ended || !read_file(d.root() / "run-out.txt").empty()) return true;
        d.sim({"open_window", "pid=501", "title=Window " + std::to_string(++opened)});
        return false;
      },
      20s);
  EXPECT_TRUE(established) << "no event and no end after " << opened << " new windows";
  EXPECT_FALSE(ended) << "the subscription ended while the daemon ran: " << read_file(d.root() / "run-err.txt");
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  follower.join();
  ASSERT_TRUE(subscription);
  EXPECT_EQ(subscription->status, 0) << subscription->err;
  std::istringstream lines(subscription->out);
  for (std::string line; std::getline(lines, line);) EXPECT_THAT(line, HasSubstr("\"event\":\""));
}

TEST(ClientTest, ASubscriptionWhoseReaderGoesAwayEndsWithSuccess) {
  Daemon d;
  if (!d.start_ready()) {
    ASSERT_TRUE(d.wait());
    FAIL() << d.stderr_text();
  }
  // The subscriber writes into a pipe; once its first line arrived, the reading end is closed,
  // so the next line it writes fails.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string binary = Daemon::binary().string();
  const std::vector<std::string> env = d.environment();
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string err_path = (d.root() / "subscriber-err.txt").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (FILE* f = std::fopen(err_path.c_str(), "w")) ::dup2(::fileno(f), 2);
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("subscribe"), nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  int opened = 0;
  const auto open_window = [&] { d.sim({"open_window", "pid=501", "title=Window " + std::to_string(++opened)}); };
  const bool first_line = eventually(
      [&] {
        pollfd readable{fds[0], POLLIN, 0};
        if (::poll(&readable, 1, 0) == 1) return true;
        open_window();
        return false;
      },
      20s);
  EXPECT_TRUE(first_line) << "no event after " << opened << " new windows";
  ::close(fds[0]);
  int raw = 0;
  const bool ended = eventually(
      [&] {
        if (::waitpid(pid, &raw, WNOHANG) == pid) return true;
        open_window();
        return false;
      },
      20s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
  }
  EXPECT_TRUE(ended) << "the subscriber kept running after its reader left";
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << read_file(err_path);
  EXPECT_TRUE(d.running()) << d.stderr_text();
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// The shared objects named like `fragment` that a running process has mapped.
std::vector<std::string> client_mapped_libraries(pid_t pid, std::string_view fragment) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos || line.find(fragment, slash) == std::string::npos) continue;
    const std::string path = line.substr(line.find('/'));
    if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
  }
  return found;
}

// Every client command is a process start: builds without sanitizers carry LuaJIT and ICU inside
// the executable instead of loading them. Sanitizer builds link them as shared libraries (the
// sanitizers' runtime wants the shared C++ libraries), and there the same reading must find them,
// which shows that it sees a mapped library at all.
TEST(ClientTest, AClientProcessMapsLuaJitAndIcuOnlyInSanitizerBuilds) {
  Daemon d;
  if (!d.start_ready()) {
    ASSERT_TRUE(d.wait());
    FAIL() << d.stderr_text();
  }
  const fs::path out = d.root() / "maps-subscriber.txt";
  const pid_t client = d.launch({"subscribe"}, out);
  // Once it prints an event the client runs its own code, its libraries long loaded.
  int opened = 0;
  const bool printing = eventually(
      [&] {
        if (!read_file(out).empty()) return true;
        d.sim({"open_window", "pid=501", "title=Window " + std::to_string(++opened)});
        return false;
      },
      20s);
  std::vector<std::string> luajit, icu;
  if (printing) {
    luajit = client_mapped_libraries(client, "libluajit");
    icu = client_mapped_libraries(client, "libicu");
  }
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  ASSERT_TRUE(printing) << "no event after " << opened << " new windows: " << read_file(fs::path(out).concat(".err"));
  if (DROVIK_SHARED_CLIENT_LIBRARIES) {
    EXPECT_FALSE(luajit.empty());
    EXPECT_FALSE(icu.empty());
  } else {
    EXPECT_THAT(luajit, ::testing::IsEmpty());
    EXPECT_THAT(icu, ::testing::IsEmpty());
  }
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace
}  // namespace drovik::e2e::client_test
