// Start-up against the simulated desktop through the real OS objects: two displays, three
// spaces, applications with windows on spaces shown and not shown, a minimised window and an
// accessory application. The scans for windows on spaces not shown run on the task pool, so this
// also runs under ThreadSanitizer.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/loader.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/systems.h"
#include "ecs/resources.h"
#include "events/event.h"
#include "ecs/frame_fixture.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "manager/window_manager_os.h"
#include "manager/windows/enhanced_ui.h"
#include "support/bounded_wait.h"

namespace drovik::ecs::startup_desktop_thread_test {
namespace {

namespace sim = macos::sim;
using manager::WindowId;

// Drives a complete start-up from queued events and then compares the world with the simulated
// desktop. The constructor opens seven windows, puts the configuration and window manager into the
// world and queues the launch events, but runs no frame, so each test begins with Initializing
// still present and has to step the frames itself. The helpers read the two sides being compared:
// row_zero and entity_of look in the world, server_order asks the desktop. Once start-up has
// ended, the tests open or focus further windows and watch later frames take them up.
class DesktopStartup : public ::testing::Test {
 protected:
  // Displays, spaces and windows are all set up before the first event is queued, so start-up
  // meets them as windows that already exist and not as newly opened ones.
  DesktopStartup() {
    sim::DisplaySpec main;
    main.bounds = {{0, 0}, {1920, 1080}};
    display_main = frames.desktop->add_display(main);
    // The tests rely on this space staying out of view: current_space is read further down and has
    // to name a different one, otherwise off_space would open on the shown space and add a fourth
    // window to its row.
    hidden_space = frames.desktop->create_space(display_main);
    sim::DisplaySpec side;
    side.bounds = {{1920, 0}, {1440, 900}};
    display_side = frames.desktop->add_display(side);
    shown_space = frames.desktop->current_space(display_main);
    side_space = frames.desktop->current_space(display_side);

    editor = launch("Editor", macos::appkit::ActivationPolicy::Regular);
    viewer = launch("Viewer", macos::appkit::ActivationPolicy::Regular, "org.example.viewer");
    // Accessory policy and no bundle id, so neither the policy nor the viewer rule gives start-up
    // a reason to keep this process.
    helper = launch("Helper", macos::appkit::ActivationPolicy::Accessory);
    editor_a = open(editor, shown_space, {{100, 100}, {700, 500}});
    editor_b = open(editor, shown_space, {{200, 150}, {600, 500}});
    minimised = open(editor, shown_space, {{300, 200}, {500, 400}}, true);
    off_space = open(editor, hidden_space, {{100, 100}, {700, 500}});
    viewer_side = open(viewer, side_space, {{2000, 100}, {600, 500}});
    viewer_shown = open(viewer, shown_space, {{400, 300}, {500, 400}});
    helper_window = open(helper, shown_space, {{50, 50}, {300, 200}});

    // The viewer's windows are managed whatever their kind.
    auto rules = config::load_inner_config(
        "[windows.viewer]\ntitle = \".*\"\nbundle_id = \"org.example.viewer\"\nmanage = true\n");
    // This resource carries the viewer rule, while the InitialConfig event below carries a default
    // configuration. Start-up lets the content already in the world win, so the rule is still in
    // force afterwards.
    frames.app.insert_resource(config::Config(std::move(rules.value())));
    frames.app.add_plugin(layout::LayoutEventsPlugin{});
    world::World& w = frames.world();
    w.insert_resource(manager::WindowManager(frames.window_manager_os()));
    w.insert_resource(Initializing{});
    frames.send(events::Event::InitialConfig{std::make_shared<config::Config>()});
    for (const sim::Pid pid : {editor, viewer, helper}) {
      const macos::carbon::ProcessSerialNumber psn = frames.desktop->psn(pid);
      frames.send(events::Event::ApplicationLaunched{{psn.high, psn.low}, nullptr});
    }
    // Must be sent last: start-up gathers processes from the channel up to this event, so a launch
    // queued behind it would not belong to the initial set.
    frames.send(events::Event::ProcessesLoaded{});
  }
  ~DesktopStartup() override {
    // ENHANCED_UI_STATES is keyed by pid and outlives the fixture, so entries left here could be
    // met by a later test whose desktop hands out the same pids.
    for (const sim::Pid pid : {editor, viewer, helper}) manager::windows::ENHANCED_UI_STATES.remove(pid);
  }

  sim::Pid launch(const char* name, macos::appkit::ActivationPolicy policy,
                  std::optional<std::string> bundle = std::nullopt) {
    sim::ApplicationSpec wanted;
    wanted.name = name;
    wanted.bundle_id = bundle;
    wanted.activation_policy = policy;
    return frames.desktop->launch_application(wanted);
  }
  WindowId open(sim::Pid pid, sim::SpaceId space, macos::cg::Rect frame, bool minimized = false,
                const char* subrole = "AXStandardWindow") {
    sim::WindowSpec wanted;
    wanted.subrole = subrole;
    wanted.space = space;
    wanted.frame = frame;
    wanted.minimized = minimized;
    return static_cast<WindowId>(frames.desktop->open_window(pid, wanted));
  }

  world::World& world() { return frames.world(); }
  bool initializing() { return world().has_resource<Initializing>(); }
  // Linear search over the window entities; nullopt means that the world holds no window with this
  // id, which the tests use as a result and not as an error.
  std::optional<world::Entity> entity_of(WindowId id) {
    for (auto [window, entity] : world().query<world::Ref<manager::windows::Window>, world::Entity>())
      if ((*window)->id() == id) return entity;
    return std::nullopt;
  }
  // Returns the ids in strip order, so comparing the result checks order as well as membership. A
  // missing row records a failure and gives an empty list, which keeps the test running.
  std::vector<WindowId> row_zero(sim::SpaceId space) {
    for (auto [strip] : world().query<world::Ref<layout::LayoutStrip>>()) {
      if (strip->id != space || strip->virtual_index != 0) continue;
      std::vector<WindowId> ids;
      for (const world::Entity e : strip->all_windows()) ids.push_back((*world().get<manager::windows::Window>(e))->id());
      return ids;
    }
    ADD_FAILURE() << "no row 0 for space " << space;
    return {};
  }
  // The space's windows in the window server's order, without the minimised and the helper's.
  std::vector<WindowId> server_order(sim::SpaceId space) {
    // What is left after the filter is what row 0 should hold. For shown_space that is editor_a,
    // editor_b and viewer_shown, in whatever order the desktop lists them.
    std::vector<WindowId> out;
    for (const macos::cg::WindowId id : frames.desktop->windows()) {
      const auto state = frames.desktop->window(id);
      if (state && state->space == space && !state->minimized && state->pid != helper)
        out.push_back(static_cast<WindowId>(id));
    }
    return out;
  }

  testing::Frames frames;
  macos::cg::DirectDisplayId display_main = 0, display_side = 0;
  sim::SpaceId shown_space = 0, hidden_space = 0, side_space = 0;
  sim::Pid editor = 0, viewer = 0, helper = 0;
  WindowId editor_a = 0, editor_b = 0, minimised = 0, off_space = 0, viewer_side = 0, viewer_shown = 0,
           helper_window = 0;
};

TEST_F(DesktopStartup, TakesUpEveryWindowAndEndsWithOneFocused) {
  // The background scans finish at no fixed frame, so the loop stops as soon as Initializing is
  // gone and gives up after ten frames; the assertion below then reports the failure.
  for (int frame = 0; frame < 10 && initializing(); ++frame) frames.frame();
  ASSERT_FALSE(initializing());

  EXPECT_EQ(row_zero(shown_space), server_order(shown_space));
  // The size is checked separately because two empty lists would also compare equal.
  EXPECT_EQ(row_zero(shown_space).size(), 3u);
  EXPECT_EQ(row_zero(side_space), (std::vector<WindowId>{viewer_side}));
  // Found by the scan although the Accessibility list does not name it.
  EXPECT_TRUE(entity_of(off_space).has_value());
  EXPECT_FALSE(entity_of(helper_window).has_value());
  for (auto [process] : world().query<world::Ref<BProcess>>()) EXPECT_NE(process->process->pid(), helper);
  // No scan may still be pending once start-up has ended, or windows could join the rows after
  // they were put in order.
  EXPECT_TRUE((world().query<world::Entity, world::With<BruteforceWindows>>().is_empty()));

  std::vector<WindowId> focused;
  for (auto [window] : world().query<world::Ref<manager::windows::Window>, world::With<FocusedMarker>>())
    focused.push_back((*window)->id());
  // Comparing the whole list checks two things at once: exactly one window carries the marker, and
  // it is the first in the row of the main display's shown space.
  EXPECT_EQ(focused, (std::vector<WindowId>{row_zero(shown_space).front()}));

  // The minimised window is not in a row; when the world holds it, it holds it unmanaged.
  for (auto [strip] : world().query<world::Ref<layout::LayoutStrip>>())
    for (const world::Entity e : strip->all_windows())
      EXPECT_NE((*world().get<manager::windows::Window>(e))->id(), minimised);
  // Both outcomes are accepted, since the world may or may not hold the minimised window; only a
  // held one has to carry the Minimized reason.
  if (const auto e = entity_of(minimised)) {
    const Unmanaged* reason = world().get<Unmanaged>(*e);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(*reason, Unmanaged::Minimized);
  }

  // A few frames later the shown windows stand where the layout put them.
  for (int frame = 0; frame < 3; ++frame) frames.frame(std::chrono::milliseconds(16));
  // Origin and width come from the desktop as floating-point values and are cut to whole points
  // before they are compared with the layout's Position and Bounds.
  for (const WindowId id : row_zero(shown_space)) {
    const world::Entity e = *entity_of(id);
    const auto state = frames.desktop->window(static_cast<macos::cg::WindowId>(id));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(static_cast<std::int32_t>(state->frame.origin.x), world().get<Position>(e)->x) << id;
    EXPECT_EQ(static_cast<std::int32_t>(state->frame.size.width), world().get<Bounds>(e)->x) << id;
  }

  // A window opened now arrives through the creation report and is announced.
  frames.events();
  // The read above drops its result so that announcements left over from start-up are not counted
  // for this window.
  const WindowId late = open(viewer, shown_space, {{500, 500}, {400, 300}});
  std::vector<WindowId> announced;
  // Stops at the first frame that announces something. The events of that frame are all collected,
  // so a double announcement within it would fail the comparison below.
  for (int frame = 0; frame < 5 && announced.empty(); ++frame) {
    frames.frame(std::chrono::milliseconds(16));
    for (const events::Event& e : frames.events())
      if (const auto* s = std::get_if<events::Event::WindowSpawned>(&e.value)) announced.push_back(s->window_id);
  }
  EXPECT_EQ(announced, (std::vector<WindowId>{late}));
  EXPECT_TRUE(entity_of(late).has_value());
}

// Creation reports build windows without the rules, focus reports with them: a dialog that a rule
// manages is refused when it opens and taken up when it is focused.
TEST_F(DesktopStartup, ARuleManagedDialogIsRefusedOnCreationAndFoundOnFocus) {
  for (int frame = 0; frame < 10 && initializing(); ++frame) frames.frame();
  ASSERT_FALSE(initializing());
  WindowId dialog = 0;
  {
    // Trace output is needed because the refusal can be seen only in the log. The inner scope ends
    // the capture before the focus step, which is why dialog is declared outside it.
    log::Capture capture(*log::Filter::parse("drovik::ecs::systems=trace,error"));
    const WindowId opened = open(viewer, shown_space, {{600, 400}, {300, 200}}, false, "AXDialog");
    // The condition steps a frame itself on each poll, since nothing else moves the world forward.
    // On a timeout the second function supplies the captured log as the failure text.
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          frames.frame(std::chrono::milliseconds(16));
          return capture.text().find("not adding window") != std::string::npos;
        },
        [&] { return capture.text(); }));
    dialog = opened;
  }

  // Focusing is the only thing that changes between the refusal and the take-up, so an entity
  // appearing from here on is due to the focus report.
  frames.desktop->focus_window(static_cast<macos::cg::WindowId>(dialog));
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        frames.frame(std::chrono::milliseconds(16));
        return entity_of(dialog).has_value();
      },
      [] { return std::string("the dialog has no entity"); }));
}

}  // namespace
}  // namespace drovik::ecs::startup_desktop_thread_test
