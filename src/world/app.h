#pragma once
// The application: a world, the plugins that fill it and the runner that drives it.
//
// A new App has what every world of the program needs: the real and virtual clocks, a frame
// counter, the AppExit message and the default runner. Plugins build when added, in order;
// before the first update every plugin finishes, then every plugin cleans up. An update runs
// Startup the first time, then swaps the message buffers, advances the clocks and runs First,
// PreUpdate, Update, PostUpdate and Last. The runner repeats updates until a system asks to
// exit by writing AppExit, which the runner checks after each update.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "world/time.h"
#include "world/world.h"

namespace drovik::world {

// A request to end the runner, with the process's exit status.
struct AppExit {
  std::uint8_t code = 0;
  static AppExit success() { return AppExit{0}; }
  static AppExit error(std::uint8_t code) { return AppExit{code}; }
  bool is_success() const { return code == 0; }
  friend bool operator==(AppExit, AppExit) = default;
};
// Diagnostic form: Success or Error(3).
void debug_fmt(util::DebugWriter& w, AppExit exit);

// Frames finished so far (wraps around).
struct FrameCount {
  std::uint32_t value = 0;
};

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual void build(App& app) = 0;
  virtual void finish(App&) {}
  virtual void cleanup(App&) {}
};

class App {
 public:
  using Runner = std::function<AppExit(App)>;

  App();
  ~App();
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;

  World& world() { return *world_; }

  // A Plugin object, or a function taking App& that stands for one's build step.
  template <class P>
  App& add_plugin(P plugin) {
    if constexpr (std::is_base_of_v<Plugin, P>) {
      return add_plugin_object(std::make_unique<P>(std::move(plugin)));
    } else {
      return add_plugin_object(std::make_unique<FunctionPlugin<P>>(std::move(plugin)));
    }
  }
  App& add_systems(Schedule schedule, SystemConfigs configs) {
    world_->add_systems(schedule, std::move(configs));
    return *this;
  }
  App& configure_sets(Schedule schedule, SetConfigs configs) {
    world_->configure_sets(schedule, std::move(configs));
    return *this;
  }
  App& add_observer(ObserverConfig observer) {
    world_->add_observer(std::move(observer));
    return *this;
  }
  template <class M>
  App& add_message() {
    world_->add_message<M>();
    return *this;
  }
  template <class R>
  App& insert_resource(R value) {
    world_->insert_resource(std::move(value));
    return *this;
  }

  App& set_runner(Runner runner);
  // Hands the app to its runner and returns what the runner returns.
  AppExit run();

  bool plugins_finished() const { return plugins_finished_; }
  // Finishes, then cleans up, every plugin in order; does nothing the second time.
  void finish_plugins();
  // One frame (finishing the plugins first if the runner did not).
  void update();
  // The exit request written since the last call, if any: the first failing one, else the
  // first one.
  std::optional<AppExit> should_exit();

 private:
  template <class F>
  struct FunctionPlugin final : Plugin {
    explicit FunctionPlugin(F f) : build_step(std::move(f)) {}
    void build(App& app) override { build_step(app); }
    F build_step;
  };
  App& add_plugin_object(std::unique_ptr<Plugin> plugin);

  std::unique_ptr<World> world_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  Runner runner_;
  bool plugins_finished_ = false;
  bool started_ = false;
  std::uint64_t exit_cursor_ = 0;
};

// The default runner: finish the plugins, then update until exit is requested.
AppExit run_until_exit(App app);

}  // namespace drovik::world
