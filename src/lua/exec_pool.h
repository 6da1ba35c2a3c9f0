#pragma once
// The pool that runs the external programs a script starts with drovik.exec: a few threads, each
// starting one program at a time, collecting both of its outputs and waiting for it, so that the
// worker thread never blocks.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "util/channel.h"
#include "util/oneshot.h"

namespace drovik::lua::exec_pool {

struct ExecOutput {
  // The exit status of a normal exit; none when a signal ended the program or its status was
  // not available.
  std::optional<int> code;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The outcome of a job, or the OS error's text ("No such file or directory (os error 2)").
using ExecResult = std::expected<ExecOutput, std::string>;

struct ExecJob {
  std::string program;
  std::vector<std::string> args;
  util::OneshotSender<ExecResult> reply;
};

struct ExecPool {
  util::Sender<ExecJob> jobs;
  std::size_t threads = 0;
};

// Starts the pool's threads, "drovik-lua-exec-{i}": one per online processor (`processors`, or
// the machine's count when not given), 4 when that is 0. They end once every sender is gone. When
// none starts, the returned sender's channel is already closed.
ExecPool spawn_exec_pool(std::optional<unsigned> processors = std::nullopt);

// Runs one program to its end: no shell, a bare name looked up on the search path, standard
// input the null device, both outputs collected. Once the program has exited, reading stops
// when its pipes have been quiet for 100 ms, so a child it left running with the pipes open
// does not hold the job.
ExecResult run_exec_job(const std::string& program, const std::vector<std::string>& args);

}  // namespace drovik::lua::exec_pool
