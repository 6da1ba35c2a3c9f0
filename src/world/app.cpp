/*
 * Drives a world frame by frame: run() moves the app into its runner, and the default one
 * alternates update() and should_exit(). Flags limit plugin finishing and Startup to one pass, and
 * the stored exit cursor keeps a request from being reported twice.
 */
#include "world/app.h"

#include "util/debug.h"

namespace drovik::world {

void debug_fmt(util::DebugWriter& w, AppExit exit) {
  if (exit.is_success()) {
    w.raw("Success");
  } else {
    w.debug_tuple("Error").field(exit.code).finish();
  }
}

App::App() : world_(std::make_unique<World>()), runner_(run_until_exit) {
  world_->add_message<AppExit>();
  world_->insert_resource(RealTime());
  world_->insert_resource(VirtualTime());
  world_->insert_resource(FrameCount());
}

App::~App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App& App::add_plugin_object(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  // The vector already owns the plugin here, so plugins added inside build() come after it.
  plugins_.back()->build(*this);
  return *this;
}

App& App::set_runner(Runner runner) {
  runner_ = std::move(runner);
  return *this;
}

AppExit App::run() {
  // Taken out first because the app itself is moved into the call.
  Runner runner = std::move(runner_);
  return runner(std::move(*this));
}

void App::finish_plugins() {
  if (plugins_finished_) return;
  // Set before the loops so that a plugin calling update() from finish() does not restart them.
  plugins_finished_ = true;
  // Plugins may add plugins while finishing; those are finished too.
  for (std::size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->finish(*this);
  for (std::size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->cleanup(*this);
}

void App::update() {
  finish_plugins();
  World& w = *world_;
  if (!started_) {
    started_ = true;
    w.run_schedule(Schedule::Startup);
  }
  w.update_messages();
  // While ClockAfterWait exists, the clocks are not advanced here.
  if (auto real = w.get_resource_mut<RealTime>(); real && !w.has_resource<ClockAfterWait>()) {
    auto virt = w.get_resource_mut<VirtualTime>();
    advance_frame_clock(real->get_mut(), virt ? &virt->get_mut() : nullptr);
  }
  for (Schedule s : {Schedule::First, Schedule::PreUpdate, Schedule::Update, Schedule::PostUpdate,
                     Schedule::Last}) {
    w.run_schedule(s);
  }
  // Counted after Last, so systems in the first frame read 0.
  if (auto frames = w.get_resource_mut<FrameCount>()) ++frames->get_mut().value;
}

std::optional<AppExit> App::should_exit() {
  MessageCursor<AppExit> reader(world_->message_store<AppExit>(), exit_cursor_);
  std::optional<AppExit> found;
  while (const AppExit* exit = reader.next()) {
    // Codes 0, 3, 5 yield 3: a failure replaces a success but never an earlier failure.
    if (!found || (found->is_success() && !exit->is_success())) found = *exit;
  }
  return found;
}

AppExit run_until_exit(App app) {
  app.finish_plugins();
  for (;;) {
    app.update();
    if (auto exit = app.should_exit()) return *exit;
  }
}

}  // namespace drovik::world
