/*
 * Answers for the executable's path and for launching programs on the simulated desktop. Both
 * calls ask the model for a planned fault and log the outcome; spawn_detached starts no process,
 * and spawns() rebuilds the launches from that log.
 */
#include "macos/system.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "macos/sim/model.h"
#include "macos/sim/system.h"

namespace drovik::macos {

namespace {

constexpr std::string_view kNoExecutablePath = "Cannot find current executable path.";

// The path as the OS would report it: the one a test set, else the real one.
std::string reported_path(const std::optional<std::string>& configured) {
  if (configured) return *configured;
  // readlink() cuts long paths silently. Twice the capacity leaves an overlong path visibly too
  // long, so executable_path() refuses it and never returns a shortened one.
  std::array<char, 2 * system::executable_path_capacity> link{};
  const ssize_t n = ::readlink("/proc/self/exe", link.data(), link.size());
  // readlink() adds no NUL, so the length comes from n; a failure gives an empty path.
  return n > 0 ? std::string(link.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

namespace system {

Result<std::string> executable_path() {
  std::string path;
  std::optional<std::int32_t> fault;
  {
    sim::Locked l;
    fault = l.m.take_fault(sim::Call::ExecutablePath);
    path = reported_path(l.m.executable_path);
    l.m.log(sim::Call::ExecutablePath, 0, {}, {}, fault ? *fault : 0);
  }
  // The OS copies the path and its NUL into the buffer only when both fit.
  std::array<char, executable_path_capacity> buffer{};
  // With a capacity of N, a path of N - 1 bytes fits and one of N doesn't.
  if (fault || path.size() + 1 > buffer.size()) return fail(Error::generic(std::string(kNoExecutablePath)));
  std::memcpy(buffer.data(), path.data(), path.size());
  // Stops at the first NUL, so a configured path with an embedded one is cut there.
  const void* nul = std::memchr(buffer.data(), '\0', buffer.size());
  if (!nul) return fail(Error::generic(std::string(kNoExecutablePath)));
  return std::string(buffer.data(), static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.data()));
}

Result<void> spawn_detached(const std::string& program, std::span<const std::string> args) {
  sim::Locked l;
  const std::optional<std::int32_t> fault = l.m.take_fault(sim::Call::SpawnDetached, std::nullopt, program);
  cf::Array list;
  for (const std::string& arg : args) list.push_back(cf::Value::string(arg));
  // A fault with code 0 becomes ENOENT, since 0 would read as success.
  const std::int32_t status = fault ? (*fault != 0 ? *fault : ENOENT) : 0;
  l.m.log(sim::Call::SpawnDetached, 0, program, cf::Value::array(std::move(list)), status,
          std::string(sim::spawn_detached_options));
  if (status != 0) return fail(Error::from_errno(status));
  return {};
}

}  // namespace system

namespace sim {

// An empty optional brings back the real path.
void set_executable_path(Desktop& desktop, std::optional<std::string> path) {
  std::lock_guard lock(desktop.model().mutex);
  desktop.model().executable_path = std::move(path);
}

// Includes failed launches, with their status.
std::vector<Spawn> spawns(const Desktop& desktop) {
  std::vector<Spawn> out;
  for (const CallRecord& record : desktop.call_log(Call::SpawnDetached)) {
    Spawn spawn{record.name, {}, record.detail, record.status};
    if (const cf::Array* args = record.value.as_array())
      for (const cf::Value& arg : *args)
        if (const std::string* text = arg.as_string()) spawn.args.push_back(*text);
    out.push_back(std::move(spawn));
  }
  return out;
}

}  // namespace sim

}  // namespace drovik::macos
