#pragma once
// The real `drovik` binary in a private corner: its own HOME, XDG folders, Mach service name,
// desktop file and control socket. Standard error is kept in a file; every wait has a deadline,
// and the process is killed by its pid at teardown if it still runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "macos/sim/control/tool/request.h"
#include "source_paths.h"
#include "support/temp_folder.h"

namespace drovik::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `predicate` until it holds or `deadline` passes; the last answer. The pause between
// polls grows from 10 ms to 50 ms: a predicate often starts a client or drovik-sim, and on a
// small machine a tight loop of those would take the cores the daemon needs to get there.
inline bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = 10s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::chrono::milliseconds pause = 10ms;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= until) return predicate();
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 3 / 2, 50ms);
  }
}

// Waits until the child `pid` ends, `deadline` at most, and reaps it into `raw`; whether it
// ended. The wait wakes as the child ends, through a descriptor of the process: a scenario runs
// drovik-sim and the client thousands of times, each run a few milliseconds long, and a poll's
// pause after each would add up to a good part of the suite's wall time.
inline bool wait_child(pid_t pid, int& raw, std::chrono::milliseconds deadline) {
  // Through the system call: the C library's declaration of it has no C linkage for C++.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return eventually([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, deadline);
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ended{fd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    ::close(fd);
    return ready > 0 && ::waitpid(pid, &raw, 0) == pid;
  }
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Daemon {
 public:
  Daemon() {
    for (const char* dir : {"home", "config", "state", "runtime"}) fs::create_directories(root_ / dir);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  ~Daemon() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int raw = 0;
      ::waitpid(pid_, &raw, 0);
    }
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  const fs::path& root() const { return root_; }
  fs::path control_socket() const { return root_ / "runtime/sim-control"; }
  static fs::path binary() { return fs::path(DROVIK_BINARY_DIR) / "src/main/drovik"; }
  static fs::path sim_tool() { return fs::path(DROVIK_BINARY_DIR) / "src/macos/drovik-sim"; }
  static fs::path desktop(const char* name) { return fs::path(DROVIK_SOURCE_DIR) / "tests/e2e/desktops" / name; }
  static fs::path config(const char* name) { return fs::path(DROVIK_SOURCE_DIR) / "tests/e2e/configs" / name; }
  // Where the daemon of this corner reads its configuration file.
  fs::path config_file() const { return root_ / "config/drovik/drovik.toml"; }
  // A copy of a fixed configuration becomes this corner's file, so a scenario may edit it.
  void use_config(const char* name) const {
    fs::create_directories(config_file().parent_path());
    fs::copy_file(config(name), config_file(), fs::copy_options::overwrite_existing);
  }

  // Starts the binary with `args`, on the desktop file given (none: the built-in one);
  // `overrides` ("NAME=value") replace the corner's variables of the same name.
  void start(std::vector<std::string> args = {}, std::optional<fs::path> desktop_file = std::nullopt,
             const std::vector<std::string>& overrides = {}) {
    std::vector<std::string> env = environment(overrides);
    if (desktop_file) env.push_back("DROVIK_SIM_DESKTOP=" + desktop_file->string());
    args.insert(args.begin(), binary().string());
    // A restart in the same corner forgets the previous process's end.
    status_.reset();
    pid_ = spawn(args, env, root_ / "stderr.txt");
  }

  // Starts the binary as start() does, then waits until its control socket answers; false when
  // it ended first or did not answer in time.
  bool start_ready(std::vector<std::string> args = {}, std::optional<fs::path> desktop_file = std::nullopt,
                   std::chrono::milliseconds deadline = 20s) {
    start(std::move(args), std::move(desktop_file));
    return wait_ready(deadline);
  }

  // Waits until the running binary's control socket answers drovik-sim; false when it ended first
  // or did not answer in time. None is started before the socket is there.
  bool wait_ready(std::chrono::milliseconds deadline = 20s) {
    return eventually(
               [&] { return !running() || (fs::exists(control_socket()) && sim_tool_run({"frontmost"}).second == 0); },
               deadline) &&
           running();
  }

  struct Run {
    std::string out, err;
    int status = -1;
  };
  // Runs the binary once more in the same corner (a client, or a second daemon) to its end;
  // `overrides` ("NAME=value") replace the corner's variables of the same name.
  Run run(std::vector<std::string> args, const std::vector<std::string>& overrides = {}) const {
    args.insert(args.begin(), binary().string());
    const fs::path out = root_ / "run-out.txt", err = root_ / "run-err.txt";
    const pid_t pid = spawn(args, environment(overrides), err, false, out);
    int raw = 0;
    if (!wait_child(pid, raw, 20s)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      return {read_file(out), read_file(err), -1};
    }
    return {read_file(out), read_file(err), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  }

  // Starts the binary once more in the same corner without waiting for it (a client that runs on,
  // such as a subscription); its standard output goes to `out`, its standard error beside it.
  pid_t launch(std::vector<std::string> args, const fs::path& out) const {
    args.insert(args.begin(), binary().string());
    return spawn(args, environment(), fs::path(out).concat(".err"), false, out);
  }

  std::vector<std::string> environment(const std::vector<std::string>& overrides = {}) const {
    std::vector<std::string> env = {
        "HOME=" + (root_ / "home").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_STATE_HOME=" + (root_ / "state").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
        "DROVIK_MACH_SERVICE=com.drovik.e2e." + root_.filename().string(),
        "DROVIK_SIM_CONTROL=" + control_socket().string(),
        "NO_COLOR=1",
        "PATH=/usr/bin:/bin",
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    for (const auto& o : overrides) {
      const auto name = o.substr(0, o.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(o);
    }
    return env;
  }

  // The process's standard error so far.
  std::string stderr_text() const { return read_file(root_ / "stderr.txt"); }

  void signal(int sig) const { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  // The exit status, once the process has ended within `deadline`; -1 for death by a signal,
  // none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds deadline = 20s) {
    eventually([&] { return poll(); }, deadline);
    return status_;
  }

  bool running() { return !poll(); }

  // A state query, answered as `drovik query KIND` prints it, made through the client's library in
  // this process, with the corner's service and IPC folder as this process's while it asks. The
  // scenarios poll the state many times a second, and a sanitized client's start and end cost
  // many times its query; the client and query scenarios run the command line itself.
  Run query(types::state::StateQueryKind kind = types::state::StateQueryKind::State) const {
    const CornerVariables corner(*this);
    const auto line = client::query(kind);
    if (!line) return {"", line.error().display() + "\n", 1};
    return {*line + "\n", "", 0};
  }

  // A command sent as `drovik send-cmd WORDS` sends it, through the client's library in this
  // process; an error while the daemon does not yet hold its service.
  Result<void> send_command(const std::vector<std::string>& words) const {
    const CornerVariables corner(*this);
    return client::send_command(words);
  }

  // One control request to the simulated desktop, made as drovik-sim makes it, in this process:
  // the answer line as drovik-sim prints it, and the status it would end with. The scenarios poll
  // the desktop many times a second, and a sanitized process's start and end cost about as much
  // CPU as the daemon under test; drovik-sim itself runs at every start (wait_ready).
  std::pair<std::string, int> sim(const std::vector<std::string>& args) const {
    namespace control = macos::sim::control;
    const auto request = control::request_from_words(args);
    if (!request) return {"", 2};
    const auto answer = control::exchange(control_socket().string(), *request, 20s);
    if (!answer) return {"", 1};
    return {*answer + "\n", control::answered_ok(*answer) ? 0 : 1};
  }

  // The same request through the drovik-sim program.
  std::pair<std::string, int> sim_tool_run(std::vector<std::string> args) const {
    args.insert(args.begin(), {sim_tool().string(), "--socket", control_socket().string()});
    const fs::path out = root_ / "sim-out.txt";
    // The leak check at a short run's end costs many times the run, and finds nothing the control
    // client's own tests would not.
    const pid_t pid = spawn(args, {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"}, out, true);
    int raw = 0;
    if (!wait_child(pid, raw, 20s)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      return {"", -1};
    }
    return {read_file(out), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
  }

 private:
  // The corner's variables that a client looks its daemon up by, set in this process for as long
  // as it lives; the values before are put back.
  class CornerVariables {
   public:
    explicit CornerVariables(const Daemon& d) {
      for (const std::string& e : d.environment()) {
        const auto eq = e.find('=');
        const std::string name = e.substr(0, eq);
        if (name != "XDG_RUNTIME_DIR" && name != "DROVIK_MACH_SERVICE") continue;
        const char* before = std::getenv(name.c_str());
        saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        ::setenv(name.c_str(), e.c_str() + eq + 1, 1);
      }
    }
    ~CornerVariables() {
      for (const auto& [name, before] : saved_)
        before ? ::setenv(name.c_str(), before->c_str(), 1) : ::unsetenv(name.c_str());
    }
    CornerVariables(const CornerVariables&) = delete;
    CornerVariables& operator=(const CornerVariables&) = delete;

   private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  };

  bool poll() {
    if (status_) return true;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }

  // posix_spawn rather than fork: forking the sanitized test process copied its page tables and
  // walked the sanitizer's stack depot at every client and drovik-sim call, which cost more CPU
  // than the daemon under test.
  static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output,
                     bool output_is_stdout = false, std::optional<fs::path> stdout_file = std::nullopt) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC;
    ::posix_spawn_file_actions_addopen(&files, output_is_stdout ? 1 : 2, output.c_str(), kFlags, 0600);
    if (stdout_file) ::posix_spawn_file_actions_addopen(&files, 1, stdout_file->c_str(), kFlags, 0600);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&files);
    if (failed != 0) {
      // As a failed exec: a child that ends at once with status 127, so callers wait as usual.
      pid = ::fork();
      if (pid == 0) ::_exit(127);
    }
    return pid;
  }

  // Removed after the process is gone.
  test_support::TempFolder folder_;
  fs::path root_ = folder_.path();
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// How often the daemon has read the displays again so far, as its log says.
inline int display_reads(const Daemon& d) {
  const std::string log = d.stderr_text();
  int n = 0;
  for (std::size_t at = log.find("Reconciling displays"); at != std::string::npos;
       at = log.find("Reconciling displays", at + 1))
    ++n;
  return n;
}

// Starts the daemon again on `desktop` (with the state a quit left) and waits until the restore
// was applied and the desktop is quiet.
inline void restart_on(Daemon& d, const fs::path& desktop) {
  d.start({}, desktop, {"DROVIK_LOG=debug"});
  // Until it answers, the log may still be the previous run's.
  ASSERT_TRUE(d.wait_ready(20s)) << d.stderr_text();
  ASSERT_TRUE(
      eventually([&] { return d.stderr_text().find("Session restore applied") != std::string::npos || !d.running(); },
                 20s) &&
      d.running())
      << d.stderr_text();
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);
}

}  // namespace drovik::e2e
