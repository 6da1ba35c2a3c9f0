// The overlay systems in a small world over the simulated desktop: when they run, what the
// overlay windows show for the focused window, and the flash messages.

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/loader.h"
#include "ecs/commands_ext.h"
#include "ecs/systems/exit_cleanup.h"
#include "ecs/systems/overlays.h"
#include "macos/sim/desktop.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"

namespace drovik::ecs::systems::overlays_test {
namespace {

namespace cg = macos::cg;
using ::testing::Return;

constexpr std::uint64_t kSpace = 10;
constexpr std::string_view kBoth = "[options]\nborder_active_window = true\nborder_width = 4\nborder_radius = 6\n"
                                   "dim_inactive_color = \"#000000\"\ndim_inactive_windows = 0.5\n";

config::Config config_of(std::string_view toml) {
  auto inner = config::load_inner_config(toml);
  EXPECT_TRUE(inner.has_value()) << toml;
  return inner ? config::Config(std::move(*inner)) : config::Config();
}

macos::sim::DisplaySpec display_at(cg::Rect bounds) {
  macos::sim::DisplaySpec wanted;
  wanted.bounds = bounds;
  return wanted;
}

struct Runs {
  int count = 0;
};
void probe(world::ResMut<Runs> runs) { ++runs.get_mut().count; }

// One display, an application with two windows (w1 in the active strip, focused; w2 outside
// it), the overlay managers and the systems that drive them.
class OverlayWorld : public ::testing::Test {
 public:
  explicit OverlayWorld(std::string_view toml = kBoth) : w(app.world()) {
    desktop->add_display(display_at({{0, 0}, {1920, 1080}}));
    auto manager = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    window_manager = manager.get();
    ON_CALL(*window_manager, windows_in_workspace(::testing::_))
        .WillByDefault(Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{})));
    w.insert_resource(manager::WindowManager(std::move(manager)));
    w.insert_resource(config_of(toml));
    w.insert_resource(MissionControlActive{false});
    w.insert_resource(SystemTheme{false});
    w.insert_resource(world::VirtualTime(std::chrono::seconds(10)));
    w.insert_resource(Runs{});
    insert_overlay_managers(w);
    register_overlay_systems(app);
    app.add_systems(world::Schedule::PostUpdate, world::SystemConfigs(probe).run_if(world::Condition(overlays_dirty)));

    display = w.spawn(manager::display::Display{1, {{0, 0}, {1920, 1080}}, 25, std::nullopt, 0},
                      ActiveDisplayMarker{});
    application = w.spawn(test_support::FakeApplication::make(100, "App", "com.example.app"));
    for (manager::WindowId id = 1; id <= 2; ++id) {
      std::shared_ptr<test_support::FakeWindowState> state;
      const manager::IRect frame{{100 * id, 50}, {100 * id + 400, 350}};
      const world::Entity e = w.spawn(test_support::FakeWindow::make(id, frame, &state), Position{{100 * id, 50}},
                                      Bounds{{400, 300}});
      w.set_parent(e, application);
      windows.push_back(e);
      states.push_back(std::move(state));
    }
    layout::LayoutStrip row(kSpace, 0);
    row.columns = {layout::Column(layout::Single{windows[0]})};
    strip = w.spawn(std::move(row), Position{}, ActiveWorkspaceMarker{});
    w.set_parent(strip, display);
    w.insert(windows[0], FocusedMarker{});
  }

  void frame() { app.update(); }
  int runs() { return w.get_resource<Runs>()->count; }
  overlay::OverlayManager& overlays() { return *w.get_main_thread_resource<overlay::OverlayManager>(); }
  std::vector<macos::sim::ProgramWindowSnapshot> shown() { return desktop->program_windows(); }
  void focus(int n) {
    for (world::Entity e : windows) w.remove<FocusedMarker>(e);
    w.insert(windows.at(static_cast<std::size_t>(n - 1)), FocusedMarker{});
  }

  macos::sim::DesktopScope desktop;
  world::App app;
  world::World& w;
  test_support::MockWindowManagerApi* window_manager = nullptr;
  world::Entity display;
  world::Entity application;
  world::Entity strip;
  std::vector<world::Entity> windows;
  std::vector<std::shared_ptr<test_support::FakeWindowState>> states;
};

TEST_F(OverlayWorld, DirtyOnTheChangesThatMoveTheOverlays) {
  frame();
  ASSERT_EQ(runs(), 1);  // the configuration is new
  struct Step {
    const char* name;
    std::function<void(OverlayWorld&)> change;
    int runs;
  };
  const std::vector<Step> steps{
      {"nothing", [](OverlayWorld&) {}, 0},
      {"focus moves", [](OverlayWorld& t) { t.focus(2); }, 1},
      {"focused window moves", [](OverlayWorld& t) { t.w.get_mut<Position>(t.windows[1])->get_mut().x += 5; }, 1},
      {"focused window resized", [](OverlayWorld& t) { t.w.get_mut<Bounds>(t.windows[1])->get_mut().x += 5; }, 1},
      {"other window moves", [](OverlayWorld& t) { t.w.get_mut<Position>(t.windows[0])->get_mut().x += 5; }, 0},
      {"strip changes", [](OverlayWorld& t) { t.w.get_mut<layout::LayoutStrip>(t.strip)->get_mut(); }, 1},
      {"strip scrolls", [](OverlayWorld& t) { t.w.insert(t.strip, Scrolling{}); }, 1},
      {"scrolling ends", [](OverlayWorld& t) { t.w.remove<Scrolling>(t.strip); }, 1},
      {"after the end", [](OverlayWorld&) {}, 0},
      {"theme", [](OverlayWorld& t) { t.w.get_resource_mut<SystemTheme>()->get_mut().dark = true; }, 1},
      {"mission control", [](OverlayWorld& t) { t.w.get_resource_mut<MissionControlActive>()->get_mut().value = true; },
       1},
      {"configuration", [](OverlayWorld& t) { t.w.get_resource_mut<config::Config>()->get_mut(); }, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const int before = runs();
    s.change(*this);
    frame();
    EXPECT_EQ(runs() - before, s.runs);
  }
}

class UnconfiguredOverlayWorld : public OverlayWorld {
 protected:
  UnconfiguredOverlayWorld() : OverlayWorld("") {}
};

TEST_F(UnconfiguredOverlayWorld, OnlyAConfigurationChangeCounts) {
  frame();
  EXPECT_EQ(runs(), 1);
  focus(2);
  w.insert(strip, Scrolling{});
  frame();
  w.remove<Scrolling>(strip);
  w.get_resource_mut<SystemTheme>()->get_mut().dark = true;
  frame();
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(shown().empty());
  focus(1);
  w.insert_resource(config_of(kBoth));
  frame();
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(OverlayWorld, CutoutFollowsTheFocusedWindowInsideItsPaddings) {
  frame();
  ASSERT_EQ(overlays().windows().size(), 1u);
  EXPECT_EQ(overlays().windows()[0].second.cutout, (cg::Rect{{100, 50}, {400, 300}}));
  const auto border = overlays().windows()[0].second.border;
  ASSERT_TRUE(border.has_value());
  EXPECT_EQ(border->width, 4);
  EXPECT_EQ(border->radius, 6);
  EXPECT_EQ(overlays().windows()[0].second.dim_opacity, 0.5F);

  // w2 floats on the active space: it keeps the overlays.
  EXPECT_CALL(*window_manager, windows_in_workspace(kSpace))
      .WillRepeatedly(Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{2})));
  focus(2);
  frame();
  EXPECT_EQ(overlays().windows()[0].second.cutout, (cg::Rect{{200, 50}, {400, 300}}));
  EXPECT_TRUE(shown().at(0).ordered_in);
}

TEST_F(OverlayWorld, HiddenWhileTheOverlaysWouldMislead) {
  struct Case {
    const char* name;
    std::function<void(OverlayWorld&)> on;
    std::function<void(OverlayWorld&)> off;
  };
  const std::vector<Case> cases{
      {"scrolling", [](OverlayWorld& t) { t.w.insert(t.strip, Scrolling{}); },
       [](OverlayWorld& t) { t.w.remove<Scrolling>(t.strip); }},
      {"mission control", [](OverlayWorld& t) { t.w.get_resource_mut<MissionControlActive>()->get_mut().value = true; },
       [](OverlayWorld& t) { t.w.get_resource_mut<MissionControlActive>()->get_mut().value = false; }},
      {"full-screen first column",
       [](OverlayWorld& t) {
         t.w.get_mut<layout::LayoutStrip>(t.strip)->get_mut().columns.front() =
             layout::Column(layout::Fullscren{t.windows[0]});
       },
       [](OverlayWorld& t) {
         t.w.get_mut<layout::LayoutStrip>(t.strip)->get_mut().columns.front() =
             layout::Column(layout::Single{t.windows[0]});
       }},
      {"native full screen",
       [](OverlayWorld& t) {
         t.states[0]->full_screen = true;
         t.w.get_mut<Position>(t.windows[0])->get_mut();
       },
       [](OverlayWorld& t) {
         t.states[0]->full_screen = false;
         t.w.get_mut<Position>(t.windows[0])->get_mut();
       }},
      {"focus outside the strip and the space", [](OverlayWorld& t) { t.focus(2); },
       [](OverlayWorld& t) { t.focus(1); }},
  };
  frame();
  const auto made = shown();
  ASSERT_EQ(made.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.on(*this);
    frame();
    EXPECT_TRUE(overlays().hidden());
    EXPECT_FALSE(shown().at(0).ordered_in);
    c.off(*this);
    frame();
    EXPECT_FALSE(overlays().hidden());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_TRUE(shown()[0].ordered_in);
    EXPECT_EQ(shown()[0].id, made[0].id);
  }
}

TEST_F(OverlayWorld, BorderOnlyOrNothingAsTheConfigurationSays) {
  struct Case {
    std::string toml;
    std::size_t windows;
    bool border;
  };
  const std::vector<Case> cases{
      {"[options]\nborder_active_window = true\n", 1, true},
      {"[options]\ndim_inactive_color = \"#000000\"\ndim_inactive_windows = 0.0\n", 0, false},
      {"[options]\ndim_inactive_color = \"#000000\"\ndim_inactive_windows = 0.3\n", 1, false},
      {"", 0, false},
      {std::string(kBoth), 1, true},
  };
  frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    w.insert_resource(config_of(c.toml));
    frame();
    ASSERT_EQ(shown().size(), c.windows);
    if (c.windows == 0) continue;
    EXPECT_EQ(overlays().windows()[0].second.border.has_value(), c.border);
  }
}

TEST_F(OverlayWorld, WindowRuleRadiusWinsOverTheConfiguration) {
  w.insert_resource(config_of(std::string(kBoth) + "[windows.app]\ntitle = \".*\"\nbundle_id = \"com.example.app\"\nborder_radius = 20\n"));
  frame();
  ASSERT_EQ(overlays().windows().size(), 1u);
  EXPECT_EQ(overlays().windows()[0].second.border->radius, 20);
}

TEST_F(OverlayWorld, BorderColourFollowsTheSystemAppearance) {
  w.insert_resource(config_of(std::string(kBoth) +
                              "[decorations.active.border]\ncolor = \"#ff0000\"\ncolor_night = \"#0000ff\"\n"));
  struct Case {
    const char* name;
    std::function<void(OverlayWorld&)> appearance;
    overlay::Rgb color;
  };
  const std::vector<Case> cases{
      {"light", [](OverlayWorld& t) { t.w.insert_resource(SystemTheme{false}); }, {1, 0, 0}},
      {"dark", [](OverlayWorld& t) { t.w.insert_resource(SystemTheme{true}); }, {0, 0, 1}},
      {"back to light", [](OverlayWorld& t) { t.w.insert_resource(SystemTheme{false}); }, {1, 0, 0}},
      {"dark, then the appearance unknown",
       [](OverlayWorld& t) {
         t.w.insert_resource(SystemTheme{true});
         t.frame();
         t.w.remove_resource<SystemTheme>();
         // The focused window moves, so the overlays are worked out again without a theme.
         t.w.get_mut<Position>(t.windows[0])->get_mut().x += 5;
       },
       {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.appearance(*this);
    frame();
    ASSERT_EQ(overlays().windows().size(), 1u);
    ASSERT_TRUE(overlays().windows()[0].second.border.has_value());
    EXPECT_EQ(overlays().windows()[0].second.border->color, c.color);
    // What is drawn: the stroke's colour.
    const auto drawing = shown().at(0).drawing;
    ASSERT_EQ(drawing.size(), 3u);
    EXPECT_EQ(drawing[2].colors.at(0),
              macos::appkit::Color::srgb(c.color.red, c.color.green, c.color.blue, 1.0));
  }
}

TEST(OverlayFocusRectangle, PaddingsNeverInvertOrOverflow) {
  struct Case {
    manager::IRect frame;
    std::int32_t hp;
    std::int32_t vp;
    cg::Rect expected;
  };
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::vector<Case> cases{
      {{{100, 50}, {500, 350}}, 10, 5, {{110, 55}, {380, 290}}},
      {{{100, 50}, {500, 350}}, 300, 200, {{400, 250}, {0, 0}}},
      {{{kMin, kMin}, {kMax, kMax}}, 0, 0, {{kMin, kMin}, {4294967295.0, 4294967295.0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(focus_rectangle(c.frame, c.hp, c.vp), c.expected);
}

TEST_F(OverlayWorld, ExitRemovesEveryOverlayWindow) {
  app.add_systems(world::Schedule::Update, world::SystemConfigs(cleanup_on_exit));
  frame();
  const auto made = shown();
  ASSERT_EQ(made.size(), 1u);
  w.write_message(world::AppExit::success());
  frame();
  EXPECT_TRUE(shown().empty());
  EXPECT_FALSE(desktop->window(made[0].id).has_value());
}

// ---- flash messages

using std::chrono::milliseconds;

class FlashWorld : public OverlayWorld {
 protected:
  world::Entity flash(std::string text, milliseconds duration, milliseconds elapsed = milliseconds(0)) {
    Timeout timeout{world::Timer(duration), std::nullopt, nullptr};
    timeout.timer.tick(elapsed);
    return w.spawn(FlashMessage{std::move(text)}, std::move(timeout));
  }
  // The box's fill alpha: 0.88 × the message's alpha.
  double fill_alpha() {
    for (const auto& s : shown())
      if (s.content_view_class == "DrovikFlashMessageView") return s.drawing.at(0).colors.at(0).alpha;
    ADD_FAILURE() << "no flash window";
    return -1;
  }
  std::vector<macos::sim::ProgramWindowSnapshot> flash_windows() {
    std::vector<macos::sim::ProgramWindowSnapshot> out;
    for (auto& s : shown())
      if (s.level == 4) out.push_back(std::move(s));
    return out;
  }
};

TEST_F(FlashWorld, OneMessageAtATimeTheLongestLeftWins) {
  const world::Entity shorter = flash("short lived", milliseconds(1000));
  const world::Entity longer = flash("long lived", milliseconds(2000));
  frame();
  EXPECT_FALSE(w.contains(shorter));
  EXPECT_TRUE(w.contains(longer));
  ASSERT_EQ(flash_windows().size(), 1u);
  EXPECT_EQ(flash_windows()[0].drawing.at(2).text, "long lived");

  // Less time left than the one shown: dropped at once. More: it replaces it.
  const world::Entity less = flash("less", milliseconds(500));
  frame();
  EXPECT_FALSE(w.contains(less));
  EXPECT_EQ(flash_windows().at(0).drawing.at(2).text, "long lived");
  const world::Entity more = flash("more", milliseconds(5000));
  frame();
  EXPECT_FALSE(w.contains(longer));
  EXPECT_TRUE(w.contains(more));
  EXPECT_EQ(flash_windows().at(0).drawing.at(2).text, "more");
}

TEST_F(FlashWorld, FadesWithItsTimerAndTheLastExpiryReleasesTheWindow) {
  const world::Entity e = flash("12", milliseconds(1000), milliseconds(250));
  frame();
  EXPECT_DOUBLE_EQ(fill_alpha(), 0.88 * 0.75);
  const auto first = flash_windows();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].frame.size, (cg::Size{150, 150}));
  w.get_mut<Timeout>(e)->get_mut().timer.tick(milliseconds(1000));
  frame();
  EXPECT_FALSE(w.contains(e));
  EXPECT_TRUE(flash_windows().empty());
  EXPECT_FALSE(desktop->window(first[0].id).has_value());

  // A zero duration shows nothing visible until it is gone.
  Timeout zero{world::Timer(milliseconds(0)), std::nullopt, nullptr};
  w.spawn(FlashMessage{"gone"}, std::move(zero));
  frame();
  EXPECT_EQ(fill_alpha(), 0.0);
}

TEST_F(FlashWorld, SitsBelowTheMenuBarOrTheTallerNotch) {
  struct Case {
    std::int32_t menu_bar;
    std::optional<std::int32_t> override_height;
    std::int32_t notch;
    double top;
  };
  // The box's AppKit y is 1080 − (top + 20 + 150).
  const std::vector<Case> cases{{25, std::nullopt, 0, 25}, {25, 40, 0, 40}, {25, 30, 38, 38}, {25, std::nullopt, 10, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    auto d = w.get_mut<manager::display::Display>(display);
    d->get_mut().menubar_height = c.menu_bar;
    d->get_mut().menubar_height_override = c.override_height;
    d->get_mut().notch_height = c.notch;
    const world::Entity e = flash("7", milliseconds(1000));
    frame();
    ASSERT_EQ(flash_windows().size(), 1u);
    EXPECT_EQ(flash_windows()[0].frame, (cg::Rect{{1920 - 150 - 20, 1080 - (c.top + 20 + 150)}, {150, 150}}));
    w.despawn(e);
  }
}

}  // namespace
}  // namespace drovik::ecs::systems::overlays_test
