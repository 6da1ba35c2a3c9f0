/*
 * Runs external programs on a fixed set of detached threads that share one job channel.
 * spawn_exec_pool starts the threads and returns the sending end; each thread loops in pool_loop,
 * taking a job, passing it to run_exec_job and sending the result through the job's own reply
 * channel. run_exec_job spawns the program with both outputs on pipes, alternates between polling
 * the pipes and checking for exit, and then reports the collected bytes and exit status. The
 * threads share only the receiver and the mutex that guards it.
 */
#include "lua/exec_pool.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "errors/errors.h"
#include "log/log.h"
#include "util/thread.h"

// Handed to posix_spawnp, so programs inherit the daemon's environment.
extern char** environ;

namespace drovik::lua::exec_pool {
namespace {

constexpr log::Target kExecPoolLog{"drovik::lua::api"};

// How long the pipes of an exited program may stay quiet before reading stops.
constexpr int kQuietAfterExitMs = 100;
// How often a running program's status is looked at while its pipes are quiet.
constexpr int kExitCheckMs = 10;

std::string os_error(int err) { return Error::from_errno(err).text(); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so exactly one object closes the descriptor.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are closed on exec: a job's child never holds another job's pipes open.
std::expected<std::pair<Fd, Fd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same spawn attributes and file actions twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Reads what is there; false at the end of the pipe or on a read error.
bool drain(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      // A short read is taken to mean the pipe is empty for now; anything that arrives later wakes
      // the next poll. A full buffer may have more behind it, so the loop reads again, which must
      // not block and is why the read ends are made non-blocking.
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

void pool_loop(std::shared_ptr<util::Receiver<ExecJob>> jobs, std::shared_ptr<std::mutex> taking) {
  for (;;) {
    // One receiving end shared by the pool: one thread waits for the next job at a time.
    std::unique_lock lock(*taking);
    std::expected<ExecJob, util::RecvError> job = jobs->recv();
    // Released before the program runs; otherwise the other threads could not take jobs until it
    // finished.
    lock.unlock();
    // Receiving fails once the senders are gone, which is how the threads end.
    if (!job) return;
    ExecResult result = run_exec_job(job->program, job->args);
    (void)std::move(job->reply).send(std::move(result));
  }
}

}  // namespace

ExecResult run_exec_job(const std::string& program, const std::vector<std::string>& args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(os_error(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(os_error(err_pipe.error()));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates at descriptors 1 and 2 don't inherit close-on-exec, so they survive into the
  // program while the original pipe ends are closed.
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->second.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->second.get(), STDERR_FILENO);
  // The daemon ignores SIGPIPE and may block signals on this thread; the program starts with
  // the defaults.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // The signal set and mask above take effect only when these flags are set.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // By convention the first argument is the program's own name. The pointers borrow from program
  // and args, which outlive the spawn call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // The parent has to drop its write ends, or the pipes would never report their end even after
  // the program closed them.
  out_pipe->second.reset();
  err_pipe->second.reset();
  // posix_spawnp returns the error number itself instead of setting errno.
  if (spawned != 0) return std::unexpected(os_error(spawned));

  ::fcntl(out_pipe->first.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_pipe->first.get(), F_SETFL, O_NONBLOCK);

  ExecOutput output;
  Fd* fds[2] = {&out_pipe->first, &err_pipe->first};
  std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
  bool exited = false;
  int status = 0;
  int wait_error = 0;

  // Checks for exit without blocking: waitpid gives 0 while the program runs, and exited stays
  // false. Once it is true the pid is not waited for again, since the system may reuse it.
  const auto reap = [&] {
    if (exited) return;
    for (;;) {
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        exited = true;
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0) {
        exited = true;
        wait_error = errno;
      }
      return;
    }
  };

  for (;;) {
    pollfd polled[2];
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i]->get() < 0) continue;
      polled[count] = pollfd{fds[i]->get(), POLLIN, 0};
      which[count] = i;
      ++count;
    }
    // Both pipes have ended, though the program may still be running; the blocking wait below
    // covers that.
    if (count == 0) break;
    // Done before poll so that the timeout matches the program's state: 10 ms while it runs, 100
    // ms once it has exited.
    reap();
    const int ready = ::poll(polled, count, exited ? kQuietAfterExitMs : kExitCheckMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (exited) break;  // quiet since the program ended: a leftover child holds the pipes
      continue;
    }
    for (nfds_t k = 0; k < count; ++k) {
      // A hang-up also sets revents, so drain gets to read the end of the pipe and the descriptor
      // is closed.
      if (polled[k].revents == 0) continue;
      const int i = which[k];
      if (!drain(fds[i]->get(), *sinks[i])) fds[i]->reset();
    }
  }

  while (!exited) {
    const pid_t got = ::waitpid(pid, &status, 0);
    if (got == pid) {
      exited = true;
    } else if (got < 0 && errno != EINTR) {
      exited = true;
      wait_error = errno;
    }
  }
  // ECHILD means there is no status left to collect. The output is still returned, just without a
  // code; other wait errors fail the job.
  if (wait_error != 0 && wait_error != ECHILD) return std::unexpected(os_error(wait_error));
  if (wait_error == 0 && WIFEXITED(status)) output.code = WEXITSTATUS(status);
  return output;
}

ExecPool spawn_exec_pool(std::optional<unsigned> processors) {
  auto [sender, receiver] = util::channel<ExecJob>();
  auto shared = std::make_shared<util::Receiver<ExecJob>>(std::move(receiver));
  auto taking = std::make_shared<std::mutex>();
  unsigned count = processors.value_or(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown.
  if (count == 0) count = 4;
  ExecPool pool{std::move(sender), 0};
  for (unsigned i = 0; i < count; ++i) {
    auto thread = util::spawn_named(fmt::format("drovik-lua-exec-{}", i),
                                    [shared, taking] { pool_loop(shared, taking); });
    if (!thread) {
      DROVIK_ERROR(kExecPoolLog, "could not start drovik.exec worker {}: {}", i, thread.error().text());
      // A thread that fails to start only makes the pool smaller; the remaining ones are still
      // tried.
      continue;
    }
    // Nothing joins these threads. Each holds its own share of the receiver and mutex, so both
    // outlive this function.
    thread->detach();
    ++pool.threads;
  }
  // The pool threads hold the only receiving end now; with none started it closes here.
  shared.reset();
  return pool;
}

}  // namespace drovik::lua::exec_pool
