// Odd files and hostile neighbours on the running daemon: a FIFO where a state file belongs, a
// link where a save's temporary belongs, an open file-creation mask, a flood of idle connections
// under a low descriptor limit, a huge configuration saved in pieces, a refused IPC folder, and a
// client whose reader leaves early. The daemon keeps serving, answers SIGTERM, and says what is
// wrong; a client that cannot be answered ends with an error.
// Applications that fight the layout let it settle with a bounded number of calls.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

namespace drovik::e2e::hostile_test {
namespace {

using nlohmann::json;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

bool hostile_start(Daemon& d, const std::vector<std::string>& overrides = {}) {
  d.start({}, std::nullopt, overrides);
  return d.wait_ready();
}

std::size_t hostile_count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The processor time the process has used so far, from /proc.
std::chrono::milliseconds hostile_cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

TEST(HostileFiles, AFifoInPlaceOfTheStateFilesNeitherBlocksStartNorSignals) {
  Daemon d;
  const fs::path folder = d.root() / "state/drovik";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "state.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "script-state.json").c_str(), 0600), 0);
  ASSERT_TRUE(hostile_start(d)) << d.stderr_text();
  const auto active = d.run({"query", "active"});
  EXPECT_EQ(active.status, 0) << active.err;
  EXPECT_EQ(d.run({"state", "set", "k", "1"}).status, 0);
  d.signal(SIGTERM);
  ASSERT_EQ(d.wait(), 0) << d.stderr_text();
  const std::string log = d.stderr_text();
  // Both FIFOs are kept aside, each with its warning, and the saves wrote real files.
  EXPECT_THAT(log, HasSubstr("Kept unreadable session file " + (folder / "state.json").string()));
  EXPECT_THAT(log, HasSubstr("is not a regular file"));
  EXPECT_THAT(log, HasSubstr("Kept unreadable script state as " + (folder / "script-state.json.bad").string()));
  EXPECT_TRUE(fs::is_fifo(folder / "state.json.bad"));
  EXPECT_TRUE(fs::is_fifo(folder / "script-state.json.bad"));
  EXPECT_TRUE(fs::is_regular_file(folder / "state.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / "script-state.json"));
}

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions(); }

TEST(HostileFiles, UnderAnOpenMaskWhatTheDaemonWritesIsPrivateAndNoSaveFollowsALink) {
  Daemon d;
  const fs::path folder = d.root() / "state/drovik";
  const fs::path other = d.root() / "home/other.txt";
  std::ofstream(other) << "someone else's";
  {
    // The daemon inherits the mask; the test's own is back once it has started.
    const mode_t kept = ::umask(0);
    const bool started = hostile_start(d);
    ::umask(kept);
    ASSERT_TRUE(started) << d.stderr_text();
  }
  // The first save makes the state folder; then the temporaries of the two saves at exit are
  // planted as links to another file of the user's.
  ASSERT_EQ(d.run({"send-cmd", "hidemenu"}).status, 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "menu-bar.json"); })) << d.stderr_text();
  for (const char* planted : {"state.json.tmp", "script-state.json.tmp"}) fs::create_symlink(other, folder / planted);
  EXPECT_EQ(d.run({"state", "set", "k", "1"}).status, 0);
  d.signal(SIGTERM);
  ASSERT_EQ(d.wait(), 0) << d.stderr_text();

  EXPECT_EQ(read_file(other), "someone else's");
  for (const char* file : {"state.json", "script-state.json", "menu-bar.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(fs::symlink_status(folder / file).type(), fs::file_type::regular);
    EXPECT_EQ(mode_of(folder / file), fs::perms(0600));
  }
  EXPECT_THAT(read_file(folder / "script-state.json"), HasSubstr("\"k\""));
  EXPECT_EQ(mode_of(d.root() / "config/drovik/init.lua"), fs::perms(0600));
  for (const fs::path& made : {folder, d.root() / "config/drovik"}) EXPECT_EQ(mode_of(made), fs::perms(0700)) << made;
}

// The descriptor limits: one where the transport is always near its reserve, one where it comes
// there only as the flood grows.
class HostileConnections : public ::testing::TestWithParam<rlim_t> {};

TEST_P(HostileConnections, IdleConnectionsPastTheDescriptorLimitNeitherSpinNorHangAClient) {
  Daemon d;
  // The limit is inherited by the daemon only: the test's own is back as soon as it has started.
  rlimit kept{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
  rlimit low = kept;
  low.rlim_cur = GetParam();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  d.start();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &kept), 0);
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  ASSERT_EQ(d.run({"query", "active"}).status, 0);

  const fs::path socket_path =
      d.root() / "runtime/drovik-mach" / ("com.drovik.e2e." + d.root().filename().string() + ".sock");
  std::vector<int> idle;
  // More than the daemon may take, and fewer than it and its listener's queue together hold.
  const rlim_t flood_size = GetParam() + 36;
  const auto flood = [&] {
    for (rlim_t i = 0; i < flood_size; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
      idle.push_back(fd);
    }
  };
  flood();
  ASSERT_TRUE(eventually([&] { return d.stderr_text().find("not accepting connections for now") != std::string::npos; },
                         20s))
      << d.stderr_text();
  // Out of descriptors the daemon rests instead of spinning on its listener.
  const auto used_before = hostile_cpu_time(d.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(hostile_cpu_time(d.pid()) - used_before, 500ms) << "the daemon spins";
  // A client it cannot take gives up with a clear error, whether its connection waits in the
  // listener's queue or the queue is full and the connection cannot even be made.
  const auto refused = d.run({"query", "active"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("drovik did not answer within"));
  for (bool full = false; !full && idle.size() < 4096;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    full = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    if (full) {
      EXPECT_EQ(errno, EAGAIN);
      ::close(fd);
    } else {
      idle.push_back(fd);
    }
  }
  const auto unconnected = d.run({"query", "active"});
  EXPECT_EQ(unconnected.status, 1);
  EXPECT_THAT(unconnected.err, HasSubstr("drovik did not answer within"));

  for (const int fd : idle) ::close(fd);
  idle.clear();
  bool answered = false;
  for (int i = 0; i < 5 && !answered; ++i) answered = d.run({"query", "active"}).status == 0;
  EXPECT_TRUE(answered) << d.stderr_text();
  // Once per episode of running out: a loaded machine may free and exhaust descriptors again while
  // the idle connections close, but never a line per attempt.
  const auto warnings = hostile_count(d.stderr_text(), "not accepting connections for now");
  EXPECT_GE(warnings, 1u);
  EXPECT_LE(warnings, 3u) << "logged per attempt";

  // Flooded again, the daemon still has the descriptors to save its session as it stops.
  const fs::path session = d.root() / "state/drovik/state.json";
  fs::remove(session);
  flood();
  ASSERT_TRUE(eventually(
      [&] { return hostile_count(d.stderr_text(), "not accepting connections for now") > warnings; }, 20s))
      << d.stderr_text();
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0) << d.stderr_text();
  EXPECT_TRUE(fs::is_regular_file(session)) << d.stderr_text();
  for (const int fd : idle) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Limits, HostileConnections, ::testing::Values(rlim_t{64}, rlim_t{256}));

TEST(HostileFiles, AHugeConfigurationSavedInPiecesIsReloadedOnceAndQueriesAreAnswered) {
  Daemon d;
  const fs::path toml = d.root() / "drovik.toml";
  std::ofstream(toml) << "[options]\n";
  ASSERT_TRUE(hostile_start(d, {"DROVIK_CONFIG=" + toml.string()})) << d.stderr_text();
  // The saves begin once the daemon has read its configuration and answers: at start a file too
  // large to read is an error the daemon stops on.
  const bool answers = eventually([&] { return d.run({"query", "active"}).status == 0 || !d.running(); });
  ASSERT_TRUE(answers && d.running()) << d.stderr_text();

  // 60 MB in 128 KiB pieces, as a slow editor saves; queries go on meanwhile.
  std::atomic<bool> writing = true;
  std::chrono::steady_clock::duration longest_gap{};
  std::thread writer([&] {
    std::ofstream out(toml, std::ios::trunc | std::ios::binary);
    const std::string piece = "# " + std::string(128 * 1024 - 3, 'x') + "\n";
    auto last = std::chrono::steady_clock::now();
    for (int i = 0; i < 480; ++i) {
      out << piece << std::flush;
      const auto now = std::chrono::steady_clock::now();
      longest_gap = std::max(longest_gap, now - last);
      last = now;
    }
    writing = false;
  });
  int queries = 0;
  while (writing) {
    const auto active = d.run({"query", "active"});
    EXPECT_EQ(active.status, 0) << active.err;
    ++queries;
  }
  writer.join();
  ASSERT_TRUE(eventually([&] { return d.stderr_text().find("is larger than") != std::string::npos; }, 20s))
      << d.stderr_text().substr(0, 4000);
  // Past the quiet time nothing more comes.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(d.run({"query", "active"}).status, 0);
  const std::string log = d.stderr_text();
  // A writer that itself stalled past the quiet time made two saves of it.
  const std::size_t allowed = longest_gap < std::chrono::milliseconds(250) ? 1 : 2;
  EXPECT_LE(hostile_count(log, "Reloading configuration file; "), allowed) << queries << " queries";
  EXPECT_EQ(hostile_count(log, "Reloading configuration file; "), hostile_count(log, "is larger than"));
  EXPECT_TRUE(d.running());
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(HostileFiles, ARefusedIpcFolderIsNamedWithWhatIsWrong) {
  Daemon d;
  const fs::path folder = d.root() / "runtime/drovik-mach";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  d.start();
  ASSERT_EQ(d.wait(), 1);
  const std::string log = d.stderr_text();
  EXPECT_THAT(log, HasSubstr("the IPC folder " + folder.string() + " is refused: its mode is 0777"));
  EXPECT_THAT(log, Not(HasSubstr("maybe another Drovik instance")));
  EXPECT_THAT(log, Not(HasSubstr("mach error")));
  const auto client = d.run({"query", "active"});
  EXPECT_EQ(client.status, 1);
  EXPECT_THAT(client.err, HasSubstr("the IPC folder " + folder.string() + " is refused"));
}

TEST(HostileFiles, AReaderThatLeavesEarlyEndsAnAnswerQuietly) {
  Daemon d;
  ASSERT_TRUE(hostile_start(d)) << d.stderr_text();
  const auto set = d.run({"state", "set", "k", "\"" + std::string(64 * 1024, 'v') + "\""});
  ASSERT_EQ(set.status, 0) << set.err << d.stderr_text();
  // As `drovik state get k | head -c 40`: the pipe's reader is gone before the answer is written.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  const fs::path err = d.root() / "pipe-err.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(e, 2);
    const std::string binary = Daemon::binary().string();
    std::vector<std::string> env = d.environment();
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("state"), const_cast<char*>("get"),
                    const_cast<char*>("k"), nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  int raw = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, 20s));
  EXPECT_TRUE(WIFEXITED(raw)) << "ended by a signal";
  EXPECT_EQ(read_file(err), "");
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// ---- applications that fight the layout

class HostileApplications : public SuiteE2E {};

// One application per window: "Stubborn" refuses every resize, "Stepper" grants widths only in
// steps of 60, and "Slow" answers its accessibility requests only several frames late.
void describe_unruly_desktop(const fs::path& file) {
  const auto app = [](int pid, const char* name, json window, json extra = json::object()) {
    json a = {{"pid", pid}, {"name", name}, {"bundle_id", std::string("test.unruly.") + name}, {"windows", {window}}};
    a.update(extra);
    return a;
  };
  const json desktop = {
      {"displays", {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"spaces", {1}}, {"current_space", 1}}}},
      {"applications",
       {app(601, "Stubborn",
            {{"id", 611}, {"title", "fixed"}, {"frame", {100, 100, 700, 500}}, {"space", 1}, {"refuse_resizes", true}}),
        app(602, "Stepper",
            {{"id", 621},
             {"title", "steps"},
             {"frame", {200, 150, 500, 500}},
             {"space", 1},
             {"width_grants", {560, 620, 680, 740, 800, 860, 920, 980, 1040, 1100}}}),
        app(603, "Slow", {{"id", 631}, {"title", "late"}, {"frame", {300, 200, 600, 500}}, {"space", 1}},
            {{"answer_after_frames", 4}})}},
      {"frontmost", 601},
      {"pointer", {960, 540}}};
  std::ofstream(file) << desktop.dump(2);
}

// The moves and resizes the daemon asked of the desktop since the log was last cleared.
std::size_t frame_requests(const Daemon& d) {
  const auto [text, status] = d.sim({"call_log", R"(calls=["ax::set_attribute_value"])"});
  const json answer = json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return 0;
  return answer["ok"]["calls"].size();
}

TEST_F(HostileApplications, UnrulyApplicationsLetTheLayoutSettleWithABoundedNumberOfCalls) {
  const fs::path desktop = d.root() / "unruly.json";
  describe_unruly_desktop(desktop);
  write_config("");
  ASSERT_EQ(start_on(desktop, 3).ids.size(), 3u);
  // Start-up's layout settles, and then each width preset is asked of each window in turn: the
  // daemon gives up on what it cannot have instead of asking again and again.
  const auto settles = [&](const char* when) {
    const auto [text, status] = d.sim({"wait_quiet", "quiet_ms=500", "timeout_ms=15000"});
    EXPECT_EQ(status, 0) << when << ": " << text;
  };
  settles("start-up");
  for (const char* title : {"fixed", "steps", "late"}) {
    SCOPED_TRACE(title);
    const int id = title == std::string("fixed") ? 611 : title == std::string("steps") ? 621 : 631;
    ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(id)}).second, 0);
    ASSERT_TRUE(eventually([&] { return active_row(d)->focused == id; }));
    settles("focus");
    ASSERT_EQ(d.sim({"clear_call_log"}).second, 0);
    send({"window", "resize"});
    settles("resize");
    const std::size_t requests = frame_requests(d);
    EXPECT_GT(requests, 0u);
    EXPECT_LE(requests, 40u) << "the daemon kept asking";
  }
  const auto row = active_row(d);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ids.size(), 3u);
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace drovik::e2e::hostile_test
