#pragma once
// The "Drovik.app" launcher in the user's Applications folder: a bundle whose only program is a
// shell script that runs this executable's `start` subcommand. A bundle at that place is
// replaced or removed only when it is the launcher's own.

#include <filesystem>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace drovik::platform::app_launcher {

inline constexpr std::string_view kBundleName = "Drovik.app";
// Where a bundle is built, beside its final place.
inline constexpr std::string_view kStagingName = ".Drovik.app.new";
inline constexpr std::string_view kExecutableName = "DrovikLauncher";

// The launcher's bundle identifier: the service label and ".launcher".
std::string bundle_identifier();

// The bundle's Contents/Info.plist.
std::string info_property_list();

// The launcher script for an executable path: the path's own bytes, single-quoted for the shell.
std::string launcher_script(std::string_view executable);

class AppLauncher {
 public:
  AppLauncher(std::filesystem::path executable, std::filesystem::path bundle)
      : executable_(std::move(executable)), bundle_(std::move(bundle)) {}

  // The running executable, and the bundle in the home folder's "Applications". The I/O errors
  // "Cannot find home directory." and "Cannot find current executable path.".
  static Result<AppLauncher> try_new();

  // Builds and signs the bundle in the staging folder, then moves it into place, replacing a
  // bundle there only when it is the launcher's own. A failure leaves the staging folder for
  // the next install to remove.
  Result<void> install() const;
  // Deletes the bundle when it is the launcher's own; nothing there is a silent success.
  Result<void> uninstall() const;

  const std::filesystem::path& executable() const { return executable_; }
  const std::filesystem::path& bundle() const { return bundle_; }

 private:
  std::filesystem::path executable_;
  std::filesystem::path bundle_;
};

// Success when the bundle's Contents/Info.plist names the launcher's identifier; its read error,
// or "refusing to replace application not owned by Drovik: {bundle}".
Result<void> ensure_owned_bundle(const std::filesystem::path& bundle);

}  // namespace drovik::platform::app_launcher
