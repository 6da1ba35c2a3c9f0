/*
 * Answers requests to run other programs without starting a process. run_program chooses between
 * an injected fault, an installed script and a default answer under the model lock, calls the
 * script with the lock released, then locks again to log the run before it returns the result.
 * script_program edits the table those scripts come from, and program_runs rebuilds the list of
 * runs from the call log.
 */
#include "macos/sim/programs.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "macos/sim/model.h"

namespace drovik::macos {

namespace sim {

struct ProgramState {
  std::map<std::string, ProgramScript, std::less<>> scripts;
};

namespace {

// The tools a Mac always has, which answer even when no test scripted them.
constexpr std::array<std::string_view, 3> kSystemTools{"/bin/launchctl", "/usr/bin/codesign", "/usr/bin/tccutil"};

ProgramState& programs_of(Model& m) {
  if (!m.programs) m.programs = std::make_shared<ProgramState>();
  return *m.programs;
}

// Gives "exit=0" or "signal=9" for the log, and an empty text for a program that never started.
// The signal is used only when there is no exit code.
std::string ending_text(const ProgramAnswer& answer) {
  if (answer.start_error != 0) return {};
  if (answer.status.code) return fmt::format("exit={}", *answer.status.code);
  return fmt::format("signal={}", answer.status.signal);
}

}  // namespace

void script_program(Desktop& desktop, const std::string& program, ProgramScript script) {
  std::lock_guard lock(desktop.model().mutex);
  ProgramState& state = programs_of(desktop.model());
  if (script) state.scripts[program] = std::move(script);
  else state.scripts.erase(program);
}

std::vector<ProgramRun> program_runs(const Desktop& desktop) {
  std::vector<ProgramRun> out;
  for (const CallRecord& record : desktop.call_log(Call::RunProgram)) {
    ProgramRun run{record.name, {}, record.status};
    if (const cf::Array* args = record.value.as_array())
      for (const cf::Value& arg : *args)
        if (const std::string* text = arg.as_string()) run.args.push_back(*text);
    out.push_back(std::move(run));
  }
  return out;
}

}  // namespace sim

namespace system {

Result<ProgramOutput> run_program(const std::string& program, std::span<const std::string> args) {
  // One copy of the arguments serves both the script and the log record.
  const std::vector<std::string> argv(args.begin(), args.end());
  sim::ProgramAnswer answer;
  sim::ProgramScript script;
  {
    sim::Locked l;
    // A fault wins over a script for the same program, and a fault code of 0 becomes ENOENT.
    const std::optional<std::int32_t> fault = l.m.take_fault(sim::Call::RunProgram, std::nullopt, program);
    const sim::ProgramState& state = sim::programs_of(l.m);
    if (fault) {
      answer = sim::ProgramAnswer::cannot_start(*fault != 0 ? *fault : ENOENT);
    } else if (auto it = state.scripts.find(program); it != state.scripts.end()) {
      // The script is copied out, so it can replace or remove its own entry while it runs.
      script = it->second;
    } else if (std::ranges::find(sim::kSystemTools, program) == sim::kSystemTools.end()) {
      answer = sim::ProgramAnswer::cannot_start(ENOENT);
    }
  }
  // The script may drive the desktop, which takes the lock.
  if (script) answer = script(argv);

  {
    sim::Locked l;
    cf::Array list;
    for (const std::string& arg : argv) list.push_back(cf::Value::string(arg));
    l.m.log(sim::Call::RunProgram, 0, program, cf::Value::array(std::move(list)), answer.start_error,
            sim::ending_text(answer));
  }
  // Failed starts are returned only after the record is written, so they show up in program_runs
  // too.
  if (answer.start_error != 0) return fail(Error::from_errno(answer.start_error));
  return ProgramOutput{answer.status, std::move(answer.output), std::move(answer.error_output)};
}

}  // namespace system

}  // namespace drovik::macos
