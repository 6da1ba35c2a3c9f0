/*
 * Renders how a program ended, and what it printed, as message text.
 */
#include "platform/program.h"

#include <string.h>

#include <fmt/format.h>

#include "util/utf8.h"

namespace drovik::platform {

std::string exit_status_text(const macos::system::ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  // The name comes without its SIG prefix, and is null for an unknown signal, which then prints as
  // its number alone.
  const char* name = ::sigabbrev_np(status.signal);
  if (name == nullptr) return fmt::format("signal: {}", status.signal);
  return fmt::format("signal: {} (SIG{})", status.signal, name);
}

std::string output_text(std::string_view bytes) {
  const std::string text = util::decode_utf8_lossy(bytes);
  constexpr std::string_view space = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(space);
  // Empty or all-blank text must leave here: substr would throw on npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace drovik::platform
