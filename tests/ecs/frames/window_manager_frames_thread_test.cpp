// The window manager on the simulated desktop, seen from the world's frames: what it sends
// through the event channel reaches the frame's Event messages.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ecs/frame_fixture.h"
#include "manager/config_watcher.h"
#include "manager/process/process_os.h"
#include "manager/window_manager.h"
#include "manager/window_manager_os.h"
#include "support/temp_folder.h"

namespace drovik::ecs::testing::window_manager_frames_thread_test {
namespace {

namespace fs = std::filesystem;

// Puts a window manager on a simulated desktop and checks from the outside that its events arrive
// in the world's frames. Both tests take the OS half from the fixture, use it to start an event
// source (a configuration watcher or an observed application), and only then move it into the
// world as a resource. Events are awaited by polling: run a frame, read that frame's messages,
// sleep 5 ms, and give up after 10 s. Quitting is checked by the count of exits before and after
// one frame.
TEST(WindowManagerFrames, ConfigurationEditsAndQuitReachTheWorld) {
  Frames frames;
  const test_support::TempFolder dir;
  const fs::path file = dir / "drovik.toml";
  std::ofstream(file) << "a = 1\n";

  std::unique_ptr<manager::WindowManagerOS> os = frames.window_manager_os();
  // The watcher has to be made here: once `os` is moved into the world's resource below, this
  // pointer is null.
  std::unique_ptr<manager::ConfigWatcher> watcher = os->setup_config_watcher(file).value();
  frames.world().insert_resource(manager::WindowManager(std::move(os)));

  // Appending keeps the first line, so this is a change to the data of a file that the watcher
  // already knows.
  std::ofstream(file, std::ios::app) << "b = 2\n";
  bool refreshed = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!refreshed && std::chrono::steady_clock::now() < deadline) {
    frames.frame();
    for (const events::Event& e : frames.events()) {
      const auto* refresh = e.get_if<events::Event::ConfigRefresh>();
      if (refresh != nullptr && refresh->change->kind == manager::ChangeKind::ModifyData &&
          refresh->change->paths == std::vector<fs::path>{file})
        refreshed = true;
    }
    if (!refreshed) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(refreshed);

  frames.frame();
  // No exit may have happened yet, or the count of 1 below would not show that `quit()` caused it.
  EXPECT_EQ(frames.exits(), 0u);
  ASSERT_TRUE((*frames.world().get_resource<manager::WindowManager>())->quit());
  frames.frame();
  EXPECT_EQ(frames.exits(), 1u);

  watcher.reset();
}

// Runs frames until an event matching `want` is among the frame's messages, within a real-time
// bound.
template <class Want>
bool frames_until(Frames& frames, Want want) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    frames.frame();
    // The messages are read after every frame and the search stops at the first match; messages of
    // later frames are left unread.
    for (const events::Event& e : frames.events())
      if (want(e)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(WindowManagerFrames, AnObservedApplicationReportsMovesThroughTheResolver) {
  Frames frames;
  macos::sim::ApplicationSpec wanted;
  wanted.name = "Editor";
  const auto pid = frames.desktop->launch_application(wanted);
  const auto window = frames.desktop->open_window(pid, {});
  const auto psn = frames.desktop->psn(pid);

  std::unique_ptr<manager::WindowManagerOS> os = frames.window_manager_os();
  auto process = manager::process::Process::create({psn.high, psn.low}, nullptr);
  std::unique_ptr<manager::app::ApplicationApi> application = os->new_application(*process).value();
  EXPECT_EQ(application->pid(), pid);
  ASSERT_EQ(application->observe(), true);
  frames.world().insert_resource(manager::WindowManager(std::move(os)));

  // The window moves once, before any frame runs, so the report has to last until a frame picks it
  // up.
  frames.desktop->move_window(window, {300, 200});
  EXPECT_TRUE(frames_until(frames, [&](const events::Event& e) {
    const auto* moved = e.get_if<events::Event::WindowMoved>();
    return moved != nullptr && moved->window_id == static_cast<std::int32_t>(window);
  }));
}

}  // namespace
}  // namespace drovik::ecs::testing::window_manager_frames_thread_test
