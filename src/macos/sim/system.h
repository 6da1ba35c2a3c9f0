#pragma once
// The simulated desktop's side of running programs: no process is started; each start is a
// record in the call log (the program as its name, the arguments as an array of strings, the
// stream and group options as its detail), and a test chooses the executable path reported.

#include <optional>
#include <string>
#include <vector>

#include "macos/sim/desktop.h"

namespace drovik::macos::sim {

// The options every detached start is recorded with.
inline constexpr std::string_view spawn_detached_options = "stdin=null stdout=null stderr=null process_group=own";

// What executable_path reports from now on; none: the path of the test's own executable.
void set_executable_path(Desktop& desktop, std::optional<std::string> path);

// One recorded start.
struct Spawn {
  std::string program;
  std::vector<std::string> args;
  std::string options;
  // 0 when the start succeeded, else the injected error code.
  std::int32_t status = 0;
  friend bool operator==(const Spawn&, const Spawn&) = default;
};

// The starts asked of the desktop, oldest first.
std::vector<Spawn> spawns(const Desktop& desktop);

}  // namespace drovik::macos::sim
