#include "platform/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.h"
#include "macos/system.h"
#include "platform/program.h"
#include "util/files.h"
#include "util/utf8.h"

namespace drovik::platform::service {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kServiceLog{"drovik::platform::service"};
constexpr std::string_view kLaunchctl = "/bin/launchctl";

// The text of an XML element's content: launchd refuses a list in which a path or variable
// holds a bare "&" or "<".
std::string xml_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The installing process's value of a variable, when set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !util::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Error io_error(std::string_view doing, const fs::path& path, const std::error_code& ec) {
  return Error::io(fmt::format("{} {}: {}", doing, path.string(), Error::from_io(ec).text()));
}

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Result<macos::system::ProgramOutput> launchctl(const std::vector<std::string>& args) {
  return macos::system::run_program(std::string(kLaunchctl), args);
}

// Creates a missing log file, empty and private: the log names the user's windows. A name in
// /tmp is predictable, so it is made exclusively and never through a symbolic link: a dangling
// link fails instead of creating its target.
Result<void> ensure_log_file(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return {};
  const int fd = util::create_private_file(path);
  if (fd < 0) return fail(io_error("creating", path, std::error_code(errno, std::system_category())));
  ::close(fd);
  return {};
}

// One run of the tool, where an unsuccessful exit is a failure too: "launchctl {args} failed
// with {status}: {error output}".
Result<void> launchctl_succeeding(const std::vector<std::string>& args) {
  auto ran = launchctl(args);
  if (!ran) return fail(std::move(ran.error()));
  if (!ran->status.success())
    return fail(Error::io(fmt::format("launchctl {} failed with {}: {}", fmt::join(args, " "),
                                      exit_status_text(ran->status), output_text(ran->error_output))));
  return {};
}

}  // namespace

std::string agent_property_list(const Service& s) {
  const std::string log_filter = env_text("DROVIK_LOG").value_or("info");
  const std::string config_home = env_text("XDG_CONFIG_HOME").value_or(s.home + "/.config");
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "  <dict>\n"
      "    <key>KeepAlive</key>\n"
      "    <dict>\n"
      "      <key>Crashed</key>\n"
      "      <true />\n"
      "      <key>SuccessfulExit</key>\n"
      "      <false />\n"
      "    </dict>\n"
      "    <key>Label</key>\n"
      "    <string>{0}</string>\n"
      "    <!-- launchd creates and holds this port, so `bootstrap_check_in` finds it\n"
      "         already made and clients keep their send rights across a restart. -->\n"
      "    <key>MachServices</key>\n"
      "    <dict>\n"
      "      <key>{0}</key>\n"
      "      <true />\n"
      "    </dict>\n"
      "    <key>Nice</key>\n"
      "    <integer>-20</integer>\n"
      "    <key>ProcessType</key>\n"
      "    <string>Interactive</string>\n"
      "    <key>Program</key>\n"
      "    <string>{1}</string>\n"
      "    <key>EnvironmentVariables</key>\n"
      "    <dict>\n"
      "      <key>NO_COLOR</key>\n"
      "      <string>1</string>\n"
      "      <key>DROVIK_LOG</key>\n"
      "      <string>{2}</string>\n"
      "      <key>XDG_CONFIG_HOME</key>\n"
      "      <string>{3}</string>\n"
      "    </dict>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true />\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>{4}</string>\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>{5}</string>\n"
      "  </dict>\n"
      "</plist>\n",
      xml_text(s.name), xml_text(s.program), xml_text(log_filter), xml_text(config_home), xml_text(s.error_log_path),
      xml_text(s.output_log_path));
}

Result<void> Service::install() const {
  const fs::path path(plist_path);
  if (path.has_parent_path())
    if (auto made = util::create_folders(path.parent_path()); !made) return made;
  if (!regular_file_at(path)) {
    // Written whole or not at all: a partial list would pass for an existing one later.
    auto written = util::create_new_file(path, agent_property_list(*this));
    if (!written) return fail(std::move(written.error()));
    if (!*written && !regular_file_at(path))
      return fail(Error::io(fmt::format("cannot install launch agent: `{}` exists and is not a regular file",
                                        path.string())));
    if (*written) {
      DROVIK_INFO(kServiceLog, "installed launch agent to `{}`", path.string());
      DROVIK_INFO(kServiceLog, "check logfile /tmp/{}*.log for potential error messages", name);
      return {};
    }
  }
  DROVIK_WARN(kServiceLog, "existing launch agent detected at `{}`, skipping installation", path.string());
  return {};
}

Result<void> Service::start() const {
  if (!regular_file_at(plist_path))
    if (auto installed = install(); !installed) return installed;
  DROVIK_INFO(kServiceLog, "starting service...");
  for (const std::string& log_path : {error_log_path, output_log_path})
    if (auto made = ensure_log_file(log_path); !made) return made;

  auto loaded = launchctl({"print", service_target});
  if (!loaded) return fail(std::move(loaded.error()));
  const std::vector<std::vector<std::string>> commands =
      loaded->status.success()
          ? std::vector<std::vector<std::string>>{{"kickstart", service_target}}
          : std::vector<std::vector<std::string>>{{"enable", service_target},
                                                  {"bootstrap", domain_target, plist_path}};
  for (const auto& args : commands)
    if (auto ran = launchctl_succeeding(args); !ran) return ran;
  DROVIK_INFO(kServiceLog, "service started");
  return {};
}

Result<void> Service::stop() const {
  DROVIK_INFO(kServiceLog, "stopping service...");
  auto loaded = launchctl({"print", service_target});
  if (!loaded)
    return fail(Error::io(fmt::format("unable to run launchctl to check whether the service is loaded: {}",
                                      loaded.error().text())));
  if (loaded->status.success()) {
    // A loaded agent that stays loaded would start the daemon again: that is no stop.
    if (auto booted_out = launchctl_succeeding({"bootout", domain_target, plist_path}); !booted_out) return booted_out;
  } else {
    // Nothing will start it again; the signal reaches a copy started some other way, and finding
    // none is no failure.
    auto killed = launchctl({"kill", "SIGTERM", service_target});
    if (!killed) return fail(std::move(killed.error()));
  }
  DROVIK_INFO(kServiceLog, "service stopped");
  return {};
}

Result<void> Service::uninstall() const {
  if (!regular_file_at(plist_path)) {
    DROVIK_WARN(kServiceLog, "no launch agent detected at `{}`, skipping uninstallation", plist_path);
    return {};
  }
  if (auto stopped = stop(); !stopped) DROVIK_WARN(kServiceLog, "failed to stop service: {}", stopped.error().text());
  std::error_code ec;
  fs::remove(plist_path, ec);
  if (ec) return fail(io_error("removing", plist_path, ec));
  DROVIK_INFO(kServiceLog, "removed existing launch agent at `{}`", plist_path);
  return {};
}

}  // namespace drovik::platform::service
