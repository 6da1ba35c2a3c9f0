#pragma once
// Texts about programs the daemon runs to their end (launchctl, codesign, tccutil), for its
// messages and log fields.

#include <string>
#include <string_view>

#include "macos/system.h"

namespace drovik::platform {

// "exit status: 5" for an exit, "signal: 15 (SIGTERM)" for a program a signal ended.
std::string exit_status_text(const macos::system::ExitStatus& status);

// A program's output as message text: invalid UTF-8 replaced, surrounding white space trimmed.
std::string output_text(std::string_view bytes);

}  // namespace drovik::platform
