/*
 * Installs and removes a small application bundle whose executable is a shell script that starts
 * this program. The bundle is built and signed in a staging folder beside its final place, and the
 * installed one is touched only after that has succeeded. An existing bundle is removed only if
 * its Info.plist carries this program's identifier, which both install and uninstall check first.
 * Each step returns its error at once, and the steps after it do not run.
 */
#include "platform/app_launcher.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "macos/system.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "types/wire.h"
#include "util/files.h"
#include "util/release.h"
#include "util/utf8.h"

namespace drovik::platform::app_launcher {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kAppLauncherLog{"drovik::platform::app_launcher"};

Error io_error(std::string_view doing, const fs::path& path, const std::error_code& ec) {
  return Error::io(fmt::format("{} {}: {}", doing, path.string(), Error::from_io(ec).text()));
}

// Does not follow links, so a dangling link counts as something. A path whose status can't be read
// counts too, as only a definite "not found" gives false.
bool something_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// A path that does not exist is no error, and a link is removed without touching its target.
Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(io_error("removing", path, ec));
  return {};
}

Result<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(io_error("reading", path, std::error_code(errno, std::system_category())));
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return fail(Error::io(fmt::format("reading {}: read failed", path.string())));
  if (!util::is_valid_utf8(text))
    return fail(Error::io(fmt::format("reading {}: stream did not contain valid UTF-8", path.string())));
  return text;
}

}  // namespace

// Ties the Info.plist to ensure_owned_bundle: after a change here, bundles installed under the
// former identifier are refused by both install and uninstall.
std::string bundle_identifier() { return fmt::format("{}.launcher", types::wire::kServiceLabel); }

std::string info_property_list() {
  // The values go in without XML escaping, so none may contain `<` or `&`. LSUIElement keeps the
  // launcher out of the Dock.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "  <dict>\n"
      "    <key>CFBundleDevelopmentRegion</key>\n"
      "    <string>en</string>\n"
      "    <key>CFBundleDisplayName</key>\n"
      "    <string>Drovik</string>\n"
      "    <key>CFBundleExecutable</key>\n"
      "    <string>{0}</string>\n"
      "    <key>CFBundleIdentifier</key>\n"
      "    <string>{1}</string>\n"
      "    <key>CFBundleInfoDictionaryVersion</key>\n"
      "    <string>6.0</string>\n"
      "    <key>CFBundleName</key>\n"
      "    <string>Drovik</string>\n"
      "    <key>CFBundlePackageType</key>\n"
      "    <string>APPL</string>\n"
      "    <key>CFBundleShortVersionString</key>\n"
      "    <string>{2}</string>\n"
      "    <key>CFBundleVersion</key>\n"
      "    <string>{2}</string>\n"
      "    <key>LSMinimumSystemVersion</key>\n"
      "    <string>12.0</string>\n"
      "    <key>LSUIElement</key>\n"
      "    <true/>\n"
      "  </dict>\n"
      "</plist>\n",
      kExecutableName, bundle_identifier(), util::release_number);
}

std::string launcher_script(std::string_view executable) {
  // The path's own bytes: a path that is not UTF-8 must still name the same file.
  std::string quoted = "'";
  for (const char c : executable) {
    // Nothing can be escaped inside single quotes, so the quote is closed, a double-quoted ' is
    // added and the quote is opened again: it's becomes 'it'"'"'s'.
    if (c == '\'') quoted += "'\"'\"'";
    else quoted.push_back(c);
  }
  quoted += "'";
  // `exec` replaces the shell with the program, so no shell stays behind waiting for it.
  return "#!/bin/sh\nexec " + quoted + " start\n";
}

Result<AppLauncher> AppLauncher::try_new() {
  auto home = home_directory();
  if (!home) return fail(std::move(home.error()));
  auto executable = current_executable_path();
  if (!executable) return fail(std::move(executable.error()));
  // The script will hold the executable's path as it is now; if the program moves, the launcher
  // must be installed again.
  return AppLauncher(std::move(*executable), *home / "Applications" / kBundleName);
}

Result<void> AppLauncher::install() const {
  if (!bundle_.has_parent_path()) return fail(Error::io("Application bundle path has no parent"));
  const fs::path parent = bundle_.parent_path();
  // Made the user's alone, whatever the creation mask: another user who could write in the
  // bundle could replace the script that starts the daemon.
  if (auto made = util::create_folders(parent); !made) return made;
  std::error_code ec;

  // In the same folder as the bundle, so that the final rename stays within one volume. Anything
  // found here is left from an install that did not finish, and is cleared so that no stale file
  // gets signed.
  const fs::path staging = parent / kStagingName;
  if (something_at(staging))
    if (auto removed = remove_tree(staging); !removed) return removed;
  const fs::path macos_folder = staging / "Contents" / "MacOS";
  if (auto made = util::create_folders(macos_folder); !made) return made;
  if (auto written = util::write_file_atomic(staging / "Contents" / "Info.plist", info_property_list()); !written)
    return written;
  const fs::path script = macos_folder / kExecutableName;
  if (auto written = util::write_file_atomic(script, launcher_script(executable_.native())); !written) return written;
  // The script is the bundle's executable and can't be launched without the execute bits.
  fs::permissions(script, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return fail(io_error("setting permissions of", script, ec));

  // "-" asks for an ad-hoc signature, which needs no certificate. Signing comes after the last
  // write, because a later change to the contents would invalidate the signature.
  const std::vector<std::string> args{"--force", "--deep", "--sign", "-", staging.string()};
  auto signed_ = macos::system::run_program("/usr/bin/codesign", args);
  if (!signed_) return fail(std::move(signed_.error()));
  if (!signed_->status.success())
    return fail(Error::io(fmt::format("codesign failed: {}", output_text(signed_->error_output))));

  // A rename can't replace a folder that has contents, so the old bundle must go first. The
  // ownership check comes before the removal: another application at this path makes the install
  // fail and stays as it was.
  if (something_at(bundle_)) {
    if (auto owned = ensure_owned_bundle(bundle_); !owned) return owned;
    if (auto removed = remove_tree(bundle_); !removed) return removed;
  }
  fs::rename(staging, bundle_, ec);
  if (ec) return fail(io_error(fmt::format("renaming {} to", staging.string()), bundle_, ec));
  DROVIK_INFO(kAppLauncherLog, "installed app launcher to `{}`", bundle_.string());
  return {};
}

Result<void> AppLauncher::uninstall() const {
  // Nothing installed counts as success, so uninstalling twice is no error.
  if (!something_at(bundle_)) return {};
  if (auto owned = ensure_owned_bundle(bundle_); !owned) return owned;
  if (auto removed = remove_tree(bundle_); !removed) return removed;
  DROVIK_INFO(kAppLauncherLog, "removed app launcher from `{}`", bundle_.string());
  return {};
}

Result<void> ensure_owned_bundle(const fs::path& bundle) {
  auto text = read_text(bundle / "Contents" / "Info.plist");
  if (!text) return fail(std::move(text.error()));
  // Looks for the whole element as info_property_list writes it, tags included, so an identifier
  // that merely begins with ours does not match. A missing or unreadable Info.plist has already
  // failed above, so such a bundle is never removed.
  if (text->find(fmt::format("<string>{}</string>", bundle_identifier())) != std::string::npos) return {};
  return fail(Error::io(fmt::format("refusing to replace application not owned by Drovik: {}", bundle.string())));
}

}  // namespace drovik::platform::app_launcher
