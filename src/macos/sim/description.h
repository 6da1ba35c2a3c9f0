#pragma once
// What a simulated desktop starts with: the machine, its displays and spaces, the running
// applications and their windows. Read from a JSON file, or the built-in default.
//
// The file is one JSON object; every member is optional, unknown or repeated members are errors:
//   "os_version": [15, 0, 0], "trusted": true, "dark": false, "low_power": false,
//   "space_management_mode": 1, "keyboard": "us" | "french" | null, "pointer": [x, y],
//   "displays": [{"id": 1, "uuid": "...", "bounds": [x, y, width, height],
//                 "menu_bar_height": 24, "safe_area_top": 0,
//                 "dock": {"side": "bottom" | "left" | "right", "size": 70} | null,
//                 "refresh_rate": 60, "spaces": [1, 2], "current_space": 1}],
//   "applications": [{"pid": 501, "name": "Terminal", "bundle_id": "com.apple.Terminal",
//                     "activation_policy": "regular" | "accessory" | "prohibited",
//                     "finished_launching": true, "hidden": false,
//                     "enhanced_user_interface": true | false | null, "answer_after_frames": 0,
//                     "announces_moves": true,
//                     "windows": [{"id": 101, "title": "", "role": "AXWindow",
//                                  "subrole": "AXStandardWindow", "identifier": "",
//                                  "frame": [x, y, width, height], "space": 1,
//                                  "minimized": false, "full_screen": false, "tab_group": 1,
//                                  "corner_radius": 10 | null, "min_size": [w, h],
//                                  "max_size": [w, h], "parent": 0, "tags": 1, "attributes": 2,
//                                  "ignore_moves": false, "refuse_resizes": false,
//                                  "refuse_focus": false, "redirect_focus": 102,
//                                  "width_grants": [700, 1000]}]}],
//   "frontmost": 501, "dock_process": true
// Windows are listed back to front; the last one of an application is its focused window. The
// Dock's process ("com.apple.dock") runs after the listed applications unless "dock_process" is
// false.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "macos/appkit.h"
#include "macos/sim/desktop.h"

namespace drovik::macos::sim {

class DesktopDescription {
 public:
  struct Window {
    WindowSpec desc;
    bool full_screen = false;
  };
  struct Application {
    ApplicationSpec desc;
    bool hidden = false;
    std::vector<Window> windows;
  };

  // One 1920x1080 display with two spaces, three applications with a few windows.
  static DesktopDescription builtin();
  // Errors name the file, the line and the problem: "desk.json: line 3: displays[0].bounds:
  // expected an array of 4 numbers".
  static Result<DesktopDescription> load(const std::filesystem::path& path);
  // `file_name` is what error messages call the text.
  static Result<DesktopDescription> parse(std::string_view text, std::string_view file_name);
  // One element written as in the file (a display; an application with its windows; a window),
  // for the control path. Errors name the member: "window.frame: expected an array of 4 numbers".
  static Result<DisplaySpec> parse_display(std::string_view json, std::string_view what);
  static Result<Application> parse_application(std::string_view json, std::string_view what);
  static Result<Window> parse_window(std::string_view json, std::string_view what);

  appkit::OperatingSystemVersion os_version{15, 0, 0};
  bool trusted = true;
  bool dark = false;
  bool low_power = false;
  std::int32_t space_management_mode = 1;
  std::optional<KeyboardLayout> keyboard = KeyboardLayout::us_ansi();
  cg::Point pointer;
  std::vector<DisplaySpec> displays;
  std::vector<Application> applications;
  std::optional<Pid> frontmost;
  bool dock_process = true;
};

}  // namespace drovik::macos::sim
