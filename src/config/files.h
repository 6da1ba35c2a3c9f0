#pragma once
// Where the configuration lives: the TOML file and the Lua script are looked for through
// DROVIK_CONFIG / DROVIK_LUA, dot-files in HOME and the XDG configuration directories; the
// default files are created when nothing exists, and never over an existing file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace drovik::config {

// The largest configuration file that is read: far above any real one, and low enough that a
// stray huge file is refused at once instead of stalling the daemon.
inline constexpr std::size_t kMaxConfigurationBytes = 8u << 20;

// The built-in default configuration document, also written as the default TOML file.
inline constexpr std::string_view DEFAULT_CONFIGURATION =
    "# Drovik configuration\n"
    "\n"
    "[options]\n"
    "\n"
    "[bindings]\n";

// The default Lua script, written when neither a script nor a TOML file exists.
inline constexpr std::string_view DEFAULT_LUA_SCRIPT =
    "-- Drovik Lua configuration (hot-reloaded on save).\n"
    "--\n"
    "-- Hook into window-manager events:\n"
    "--   drovik.on(\"window_focused\", function(e) drovik.log(\"focused \" .. e.window_id) end)\n"
    "--\n"
    "-- Bind keys to commands (chord syntax matches [bindings]):\n"
    "--   drovik.bind(\"alt - b\", \"window balance\")\n"
    "--\n"
    "-- ...or to a function. Handlers are given the whole layout as a value they can\n"
    "-- transform; nothing moves until you return one, so computing a layout and\n"
    "-- discarding it costs nothing. See CONFIGURATION.md.\n"
    "--   drovik.bind(\"alt - j\", function(ws)\n"
    "--     return ws:focus(ws:east(ws:focused()))\n"
    "--   end)\n";

// The TOML file: $DROVIK_CONFIG when it names an existing path (else a warning and the default
// places), then ~/.drovik, ~/.drovik.toml, then drovik/drovik.toml in the XDG configuration
// directories in their order. A directory at a candidate path counts as found.
std::optional<std::filesystem::path> discover_configuration_file();

// The Lua script: $DROVIK_LUA, ~/.drovik.lua, then drovik/init.lua in the XDG configuration
// directories.
std::optional<std::filesystem::path> discover_lua_file();

// The Lua script at start-up: the one found, else none when a TOML file is in use, else the
// default script written to drovik/init.lua under the configuration home (an existing file there
// is kept as it is). A failure to write is logged as a warning and gives none.
std::optional<std::filesystem::path> ensure_lua_file();

// Writes the default TOML file to drovik/drovik.toml under the configuration home unless a file
// is there already; the path either way.
Result<std::filesystem::path> create_default_configuration_file();

// The TOML path of the process, settled on the first read and kept: none when a Lua script is in
// charge, else the TOML file found, else the default file created. When the default file cannot
// be created, the settled value is the error (logged once), for set-up to fail with.
class ConfigurationFile {
 public:
  using Value = Result<std::optional<std::filesystem::path>>;

  const Value& get() const;
  const Value& operator*() const { return get(); }
  const Value* operator->() const { return &get(); }

  // The settling itself, without keeping the result.
  static Value settle();
};

inline constexpr ConfigurationFile CONFIGURATION_FILE{};

// The legacy [options] keys that a TOML document holds, in their fixed order; the TOML reader's
// error text when the text is not TOML.
std::expected<std::vector<std::string_view>, std::string> deprecated_options_in_input(std::string_view toml);

}  // namespace drovik::config
