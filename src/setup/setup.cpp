#include "setup/setup.h"

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commands/plugin.h"
#include "config/config.h"
#include "config/files.h"
#include "config/keys.h"
#include "config/loader.h"
#include "config/snippet.h"
#include "ecs/display/display_events.h"
#include "ecs/focus/focus.h"
#include "ecs/layout/systems.h"
#include "ecs/mouse/mouse.h"
#include "ecs/plugin.h"
#include "ecs/resources.h"
#include "ecs/runner.h"
#include "ecs/script_state/script_state.h"
#include "ecs/scroll/systems.h"
#include "ecs/state/state.h"
#include "ecs/systems/native_tabs.h"
#include "ecs/systems/overlays.h"
#include "ecs/workspace/workspace.h"
#include "log/log.h"
#include "lua/bridge/plugin.h"
#include "lua/worker.h"
#include "macos/accessibility.h"
#include "macos/skylight.h"
#include "manager/os_util/system.h"
#include "manager/window_manager_os.h"
#include "menubar/visibility.h"
#include "sources/callbacks.h"
#include "util/files.h"
#include "util/utf8.h"

namespace drovik::ecs {

namespace {

constexpr log::Target kSetupLog{"drovik::ecs"};
constexpr log::Target kPlatformLog{"drovik::platform"};

using std::filesystem::path;

constexpr std::string_view kUntrusted =
    "Accessibility permissions are required. Please enable them in System Preferences -> Security & Privacy -> "
    "Privacy -> Accessibility.";
constexpr std::string_view kNoSeparateSpaces = "Option 'display has separate spaces' disabled.";

// Paths compared as sequences of components, so "a//b" and "a/b" are the same file.
bool same_path(const path& a, const path& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// The watcher on the TOML file, else on the script; the script watched as well.
Result<std::unique_ptr<manager::ConfigWatcher>> watch_configuration(const manager::WindowManagerApi& window_manager,
                                                                   const std::optional<path>& toml,
                                                                   const std::optional<path>& script) {
  const std::optional<path> primary = toml ? toml : script;
  if (!primary) return fail(Error::invalid_config("no configuration file to watch"));
  auto watcher = window_manager.setup_config_watcher(*primary);
  if (!watcher) return fail(watcher.error());
  if (script && !same_path(*script, *primary))
    if (auto added = (*watcher)->watch(*script); !added)
      DROVIK_WARN(kSetupLog, "watching Lua script '{}': {}", script->string(), added.error());
  return std::move(*watcher);
}

// The application with the Event message and the resources the plugins find in place.
world::App make_application(std::unique_ptr<manager::WindowManagerApi> window_manager,
                            std::unique_ptr<manager::ConfigWatcher> watcher) {
  world::App app;
  app.add_message<events::Event>();
  world::World& w = app.world();
  w.insert_resource(world::VirtualTime(std::chrono::seconds(10)));
  w.insert_resource(world::ClockAfterWait{});
  w.insert_resource(manager::WindowManager(std::move(window_manager)));
  w.insert_resource(SkipReshuffle{false});
  w.insert_resource(SystemTheme{util::is_dark_mode()});
  w.insert_resource(MissionControlActive{false});
  w.insert_resource(FocusFollowsMouse{});
  w.insert_resource(PointerWarp{});
  w.insert_resource(layout::FocusHandOver{});
  w.insert_resource(focus::FocusOnItsWay{});
  w.insert_resource(RefreshPeriod{});
  w.insert_resource(Initializing{});
  w.insert_main_thread_resource(std::move(watcher));
  return app;
}

// The plugins of the world model. Where no set or ordering decides, systems run in the order
// they were added, so this order is the frame's order among them.
void add_plugins(world::App& app) {
  app.add_plugin(mouse::MouseEventsPlugin{});
  app.add_plugin(scroll::ScrollEventsPlugin{});
  app.add_plugin(workspace::WorkspaceEventsPlugin{});
  app.add_plugin(layout::LayoutEventsPlugin{});
  app.add_plugin(focus::FocusEventsPlugin{});
  app.add_plugin(display::DisplayEventsPlugin{});
  app.add_plugin(register_triggers{});
  app.add_plugin(register_systems);
  app.add_plugin(register_window_lifecycle);
  app.add_plugin(systems::register_native_tab_systems);
  app.add_plugin(menubar::register_menu_bar_update);
  app.add_plugin(commands::register_commands);
}

// Refuses to start without the Accessibility permission, or when displays share their spaces.
Result<void> refusals() {
  if (!macos::ax::is_process_trusted()) return fail(Error::permission_denied(std::string(kUntrusted)));
  if (macos::skylight::get_space_management_mode(macos::skylight::main_connection_id()) != 1) {
    DROVIK_ERROR(kPlatformLog, "{}", kNoSeparateSpaces);
    return fail(Error::invalid_config(std::string(kNoSeparateSpaces)));
  }
  return {};
}

// The same error with the file's path in front of its text.
Error naming_file(const path& file, const Error& error) {
  const std::string text = fmt::format("{}: {}", file.string(), error.text());
  switch (error.kind()) {
    case Error::Kind::IO: return Error::io(text);
    case Error::Kind::InvalidConfig: return Error::invalid_config(text);
    default: return Error::generic(text);
  }
}

// The TOML file's configuration, else the defaults. A failure names the file first, so
// the user knows which one to mend.
Result<config::Config> load_configuration(const std::optional<path>& toml) {
  if (!toml) return config::Config::defaults();
  auto inner = [&]() -> Result<config::InnerConfig> {
    auto read = util::read_file_contents(*toml, config::kMaxConfigurationBytes);
    if (!read) return fail(read.error());
    if (!util::is_valid_utf8(*read)) return fail(Error::io("stream did not contain valid UTF-8"));
    return config::load_inner_config(*read);
  }();
  if (!inner) return fail(naming_file(*toml, inner.error()));
  return config::Config(std::move(*inner));
}

// The script's top level runs now, before the first frame, so that the configuration
// it built is in force from that frame on.
Result<void> start_lua(world::App& app, const path& script) {
  world::World& w = app.world();
  // The layout's key names, built here on the main thread before the worker exists.
  (void)config::process_keymap();
  const auto* store = w.get_resource<script_state::ScriptStateStore>();
  auto revision = store != nullptr ? store->revision : std::make_shared<std::atomic<std::uint64_t>>(0);
  auto worker = lua::worker::LuaWorker::spawn(script, std::move(revision));
  if (!worker) {
    DROVIK_ERROR(kSetupLog, "spawning the Lua worker thread: {}", worker.error());
    return fail(Error::generic("spawning the Lua worker thread"));
  }
  if (std::optional<config::Config> built = worker->built_config()) w.insert_resource(std::move(*built));
  w.insert_resource(std::move(*worker));
  w.insert_resource(lua::LuaScriptPath{script});
  app.add_plugin(lua::LuaPlugin{});
  return {};
}

}  // namespace

Result<world::App> setup_app(events::EventSender events, events::EventReceiver receiver) {
  // Sets the system-wide messaging time-out and starts the window-resolver thread.
  auto window_manager = manager::WindowManagerOS::create(events);
  if (!window_manager) return fail(std::move(window_manager.error()));
  return setup_app_with(std::move(events), std::move(receiver),
                        std::unique_ptr<manager::WindowManagerApi>(std::move(*window_manager)));
}

Result<world::App> setup_app_with(events::EventSender events, events::EventReceiver receiver,
                                  std::unique_ptr<manager::WindowManagerApi> window_manager) {
  // The Lua script in use, or the default one written now; none with a TOML file.
  const std::optional<path> script = config::ensure_lua_file();
  const auto& settled = *config::CONFIGURATION_FILE;
  if (!settled) return fail(settled.error());
  const std::optional<path> toml = *settled;

  auto watcher = watch_configuration(*window_manager, toml, script);
  if (!watcher) return fail(watcher.error());
  world::App app = make_application(std::move(window_manager), std::move(*watcher));
  add_plugins(app);
  app.set_runner(autorelease_runner);
  // After the plugins: the saved menu-bar choice replaces the command plugin's default.
  menubar::insert_menu_bar_preference(app.world());

  platform::PlatformCallbacks callbacks = platform::PlatformCallbacks::create(std::move(events));
  if (auto refused = refusals(); !refused) return fail(refused.error());

  auto config = load_configuration(toml);
  if (!config) return fail(config.error());
  // Before any source runs, so the configuration precedes every process report.
  if (auto sent = callbacks.events().send(events::Event::InitialConfig{std::make_shared<config::Config>(*config)}); !sent) return fail(sent.error());
  // The OS event sources, in their order, then ProcessesLoaded. The input tap shares the
  // configuration's cell with the configuration sent above, so reloads reach it.
  if (auto handlers = callbacks.setup_handlers(*config); !handlers) return fail(handlers.error());

  world::World& w = app.world();
  const events::EventSender callbacks_events = callbacks.events();
  w.insert_main_thread_resource(std::move(callbacks));
  w.insert_main_thread_resource(std::move(receiver));
  systems::insert_overlay_managers(w);
  w.insert_resource(config::snippet::dialect_for(toml));
  // After the plugins, so the loaded store replaces the default one.
  state::insert_saved_state(w);
  script_state::insert_script_state(w);
  w.insert_resource(LowPowerMode{false});
  if (script)
    if (auto started = start_lua(app, *script); !started) return fail(started.error());
  // The status item, shown as the saved choice or the configuration says.
  menubar::insert_menu_bar_manager(w, callbacks_events, *config);
  return app;
}

}  // namespace drovik::ecs
