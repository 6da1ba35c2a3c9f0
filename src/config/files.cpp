#include "config/files.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include "config/toml_parser.h"

#include "log/log.h"
#include "util/files.h"
#include "util/utf8.h"
#include "util/xdg.h"

namespace drovik::config {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kFilesLog{"drovik::config"};

// An environment variable's value; unset when it is not valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !util::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// HOME, by the program's one rule (set, not empty, absolute): an empty or relative value would
// turn every home path into one relative to the working directory.
std::optional<fs::path> home_dir() { return util::home_dir(); }

// The XDG configuration directories in search order: the configuration home, then each of the
// configuration directories. Values that are empty or relative are ignored, as the XDG rules say.
std::vector<fs::path> xdg_config_dirs() {
  std::vector<fs::path> dirs;
  if (auto home = util::config_home()) dirs.push_back(*home);
  const auto list = env_text("XDG_CONFIG_DIRS");
  if (!list || list->empty()) {
    dirs.emplace_back("/etc/xdg");
    return dirs;
  }
  std::string_view rest = *list;
  for (;;) {
    const std::size_t at = rest.find(':');
    const fs::path dir(rest.substr(0, at));
    if (dir.is_absolute()) dirs.push_back(dir);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  return dirs;
}

// Whether the file system can report on the path, following symbolic links.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates)
    if (path_exists(candidate)) return candidate;
  return std::nullopt;
}

// The file named by a configuration variable, when it exists; else a warning for a set value.
std::optional<fs::path> from_variable(const char* variable, std::string_view function) {
  const auto value = env_text(variable);
  if (!value) return std::nullopt;
  if (path_exists(*value)) return fs::path(*value);
  DROVIK_WARN(kFilesLog, "{}: ${} is set to {}, but the file does not exist. Falling back to default locations.",
              function, variable, *value);
  return std::nullopt;
}

std::vector<fs::path> in_xdg_dirs(std::string_view file) {
  std::vector<fs::path> paths;
  for (const fs::path& dir : xdg_config_dirs()) paths.push_back(dir / "drovik" / file);
  return paths;
}

// The folder default files are written to. XDG_CONFIG_HOME is taken as it is, without the checks
// discovery applies, except that an empty value counts as unset.
Result<fs::path> default_files_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') return fs::path(xdg);
  if (auto home = home_dir()) return *home / ".config";
  return fail(Error::generic("neither XDG_CONFIG_HOME nor HOME is set"));
}

// Creates `path` with `content` below the configuration home's drovik folder, keeping a file
// that is already there. The path, and whether it was written.
Result<std::pair<fs::path, bool>> write_default_file(std::string_view name, std::string_view content,
                                                     std::string_view no_parent) {
  auto base = default_files_home();
  if (!base) return fail(std::move(base.error()));
  const fs::path path = *base / "drovik" / name;
  if (!path.has_parent_path()) return fail(Error::generic(std::string(no_parent)));
  if (auto made = util::create_folders(path.parent_path()); !made) return fail(std::move(made.error()));
  // Every default file is comments or empty sections, worth as much empty as whole: the first
  // start does not wait for the disk to take it.
  auto written = util::create_new_file(path, content, util::Durability::Unflushed);
  if (!written) return fail(std::move(written.error()));
  return std::pair{path, *written};
}

constexpr std::array<std::string_view, 16> kLegacyOptions{
    "padding_top",         "padding_bottom",        "padding_left",         "padding_right",
    "dim_inactive_windows", "dim_inactive_color",   "border_active_window", "border_color",
    "border_opacity",      "border_width",          "border_radius",        "swipe_gesture_fingers",
    "swipe_gesture_direction", "continuous_swipe",  "swipe_sensitivity",    "swipe_deceleration",
};

}  // namespace

std::optional<fs::path> discover_configuration_file() {
  if (auto found = from_variable("DROVIK_CONFIG", "drovik::config::discover_configuration_file")) return found;
  if (auto home = home_dir())
    if (auto found = first_existing({*home / ".drovik", *home / ".drovik.toml"})) return found;
  return first_existing(in_xdg_dirs("drovik.toml"));
}

std::optional<fs::path> discover_lua_file() {
  if (auto found = from_variable("DROVIK_LUA", "drovik::config::discover_lua_file")) return found;
  if (auto home = home_dir())
    if (auto found = first_existing({*home / ".drovik.lua"})) return found;
  return first_existing(in_xdg_dirs("init.lua"));
}

std::optional<fs::path> ensure_lua_file() {
  if (auto script = discover_lua_file()) return script;
  if (auto toml = discover_configuration_file()) {
    DROVIK_INFO(kFilesLog, "{}: {} is the active configuration; not creating a default init.lua",
                "drovik::config::ensure_lua_file", toml->string());
    return std::nullopt;
  }
  auto written = write_default_file("init.lua", DEFAULT_LUA_SCRIPT, "Lua script path has no parent");
  if (!written) {
    DROVIK_WARN(kFilesLog, "preparing Lua script: {}", written.error().text());
    return std::nullopt;
  }
  if (written->second) DROVIK_INFO(kFilesLog, "Created default Lua script at {}", written->first.string());
  return written->first;
}

Result<fs::path> create_default_configuration_file() {
  auto written = write_default_file("drovik.toml", DEFAULT_CONFIGURATION, "configuration path has no parent");
  if (!written) return fail(std::move(written.error()));
  if (written->second) DROVIK_INFO(kFilesLog, "Created default configuration at {}", written->first.string());
  return written->first;
}

ConfigurationFile::Value ConfigurationFile::settle() {
  if (auto script = discover_lua_file()) {
    // A TOML file the user may have meant to use, even one named by DROVIK_CONFIG, is ignored:
    // say so where it is seen, naming both files.
    if (auto toml = discover_configuration_file())
      DROVIK_WARN(kFilesLog, "{}: {} is in charge; the TOML configuration {} is ignored",
                  "drovik::config::CONFIGURATION_FILE::{{closure}}", script->string(), toml->string());
    else
      DROVIK_INFO(kFilesLog, "{}: {} is in charge; the TOML configuration is ignored",
                  "drovik::config::CONFIGURATION_FILE::{{closure}}", script->string());
    return std::optional<fs::path>();
  }
  if (auto toml = discover_configuration_file()) return toml;
  auto created = create_default_configuration_file();
  if (!created) {
    Error error = Error::io(fmt::format("{}: Unable to create default configuration: {}",
                                        "drovik::config::CONFIGURATION_FILE::{{closure}}::{{closure}}",
                                        created.error().text()));
    DROVIK_ERROR(kFilesLog, "{}", error.text());
    return fail(std::move(error));
  }
  return std::optional<fs::path>(*created);
}

const ConfigurationFile::Value& ConfigurationFile::get() const {
  static const Value value = settle();
  return value;
}

std::expected<std::vector<std::string_view>, std::string> deprecated_options_in_input(std::string_view toml) {
  toml::table document;
  try {
    document = toml::parse(toml);
  } catch (const toml::parse_error& e) {
    return std::unexpected(fmt::format("TOML parse error at line {}, column {}\n{}", e.source().begin.line,
                                       e.source().begin.column, e.description()));
  }
  std::vector<std::string_view> present;
  const toml::table* options = document["options"].as_table();
  if (options == nullptr) return present;
  for (const std::string_view key : kLegacyOptions)
    if (options->contains(key)) present.push_back(key);
  return present;
}

}  // namespace drovik::config
