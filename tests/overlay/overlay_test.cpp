// The dim and border overlays on the simulated desktop: one window per screen, where the cut-out
// lands, when a view is redrawn, and what it draws.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "overlay/overlay.h"

namespace drovik::overlay::overlay_test {
namespace {

using appkit::DrawOp;

cg::Rect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

// Two screens side by side, the main one first, so index 0 of the window lists is the main screen
// and index 1 the smaller one to its right. Bounds are given with y growing downwards from the top
// of the main screen.
class OverlayTest : public OverlayDesktop {
 protected:
  OverlayTest() {
    main = add_screen(rect(0, 0, 1920, 1080));
    second = add_screen(rect(1920, 0, 1280, 800));
  }
  static const OverlayBorder kBorder;

  macos::cg::DirectDisplayId main = 0;
  macos::cg::DirectDisplayId second = 0;
  OverlayManager manager;
};
// In order: the color, its opacity, the line width and the corner radius, as the drawing test
// below reads them back.
const OverlayBorder OverlayTest::kBorder{{1, 0.5, 0}, 0.8, 4, 12};

TEST_F(OverlayTest, OneClickThroughWindowPerScreenWithTheCutoutWhereTheFocusIs) {
  // The focused window sits on the second screen, 100 points in and 50 down.
  manager.update({0, 0, 0}, rect(2020, 50, 400, 300), kBorder, 0.3F);
  const auto windows = shown();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].frame, rect(0, 0, 1920, 1080));
  // Window frames count y upwards from the bottom of the main screen. The second screen's top is
  // at 0 and its height 800, so its bottom edge lies at 1080 - 0 - 800 = 280.
  EXPECT_EQ(windows[1].frame, rect(1920, 280, 1280, 800));
  for (const auto& w : windows) {
    EXPECT_EQ(w.level, 3);
    EXPECT_EQ(w.collection_behavior, 0x259u);
    EXPECT_TRUE(w.ordered_in);
    EXPECT_FALSE(w.opaque);
    EXPECT_TRUE(w.ignores_mouse_events);
    EXPECT_FALSE(w.has_shadow);
    EXPECT_EQ(w.background, appkit::clear_color());
    EXPECT_EQ(w.content_view_class, "DrovikDimView");
    // A window of the program in the window server, ordered in.
    const auto server = desktop->window(w.id);
    ASSERT_TRUE(server.has_value());
    EXPECT_TRUE(server->ordered_in);
  }
  // The focus starts at x = 2020, beyond the main screen's right edge at 1920, so that screen is
  // dimmed without a hole.
  EXPECT_FALSE(manager.windows()[0].second.cutout.has_value());
  // The cut-out is relative to its own screen's top left corner: 2020 - 1920 = 100 and 50 - 0 =
  // 50. Unlike the window frame, its y is not flipped.
  EXPECT_EQ(manager.windows()[1].second.cutout, rect(100, 50, 400, 300));
  EXPECT_EQ(manager.windows()[0].second.border, kBorder);
}

TEST_F(OverlayTest, CutoutOnlyForAStrictOverlap) {
  struct Case {
    const char* name;
    cg::Rect focus;
    std::optional<cg::Rect> first;
  };
  // A shared edge is no overlap: a focus starting at x = 1920 or y = 1080 has no area on the main
  // screen. One that straddles the edge, from 1900 to 2000, keeps its full width of 100 and is not
  // clipped to the 20 points that are visible.
  const std::vector<Case> cases{
      {"inside", rect(10, 20, 100, 100), rect(10, 20, 100, 100)},
      {"touches the right edge from outside", rect(1920, 20, 100, 100), std::nullopt},
      {"touches the bottom edge from below", rect(10, 1080, 100, 100), std::nullopt},
      {"straddles both screens", rect(1900, 20, 100, 100), rect(1900, 20, 100, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager.update({0, 0, 0}, c.focus, std::nullopt, 0.5F);
    EXPECT_EQ(manager.windows()[0].second.cutout, c.first);
  }
}

TEST_F(OverlayTest, EqualParamsOnlySetTheFrameChangedOnesRedraw) {
  manager.update({0, 0, 0}, rect(10, 20, 100, 100), kBorder, 0.3F);
  const auto before = shown();
  // Identical parameters must not cause a redraw, which the display counter shows by standing
  // still.
  manager.update({0, 0, 0}, rect(10, 20, 100, 100), kBorder, 0.3F);
  auto after = shown();
  EXPECT_EQ(after[0].displays, before[0].displays);
  EXPECT_EQ(after[0].id, before[0].id);
  manager.update({0, 0, 0}, rect(30, 20, 100, 100), kBorder, 0.3F);
  after = shown();
  EXPECT_GT(after[0].displays, before[0].displays);
  EXPECT_EQ(after[0].id, before[0].id);
  // The second screen's view showed no cut-out before and after: not redrawn.
  EXPECT_EQ(after[1].displays, before[1].displays);
}

TEST_F(OverlayTest, HideKeepsTheWindowsRemoveReleasesThem) {
  manager.update({0, 0, 0}, rect(10, 20, 100, 100), kBorder, 0.3F);
  const auto made = shown();
  manager.hide_all();
  // The second call checks that hiding what is already hidden does no harm.
  manager.hide_all();
  EXPECT_TRUE(manager.hidden());
  for (const auto& w : shown()) {
    EXPECT_FALSE(w.ordered_in);
    // Both views of the window have to agree: the program's own snapshot and the window server's
    // entry, which still exists while hidden.
    EXPECT_FALSE(desktop->window(w.id)->ordered_in);
  }
  manager.update({0, 0, 0}, rect(10, 20, 100, 100), kBorder, 0.3F);
  EXPECT_FALSE(manager.hidden());
  const auto again = shown();
  ASSERT_EQ(again.size(), 2u);
  for (std::size_t i = 0; i < again.size(); ++i) {
    // The same ids show that the hidden windows were ordered in again, not replaced.
    EXPECT_EQ(again[i].id, made[i].id);
    EXPECT_TRUE(again[i].ordered_in);
  }
  manager.remove_all();
  EXPECT_TRUE(shown().empty());
  for (const auto& w : made) EXPECT_FALSE(desktop->window(w.id).has_value());
  // Even without a focused window each screen gets a window, and after a removal these are new
  // ones with new ids.
  manager.update({0, 0, 0}, std::nullopt, kBorder, 0.3F);
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_NE(shown()[0].id, made[0].id);
}

TEST_F(OverlayTest, AnUnpluggedScreenRecreatesEveryWindow) {
  manager.update({0, 0, 0}, rect(10, 20, 100, 100), kBorder, 0.3F);
  const auto made = shown();
  desktop->remove_display(second);
  manager.update({0, 0, 0}, rect(10, 20, 100, 100), kBorder, 0.3F);
  const auto now = shown();
  ASSERT_EQ(now.size(), 1u);
  // The main screen did not change, yet its window is replaced too: a change in the set of screens
  // rebuilds them all.
  EXPECT_NE(now[0].id, made[0].id);
  for (const auto& w : made) EXPECT_FALSE(desktop->window(w.id).has_value());
}

TEST_F(OverlayTest, DimViewDrawsTheFillTheGrownHoleAndTheStroke) {
  manager.update({0.1, 0.2, 0.3}, rect(10, 20, 100, 50), kBorder, 0.4F);
  const auto drawing = shown()[0].drawing;
  ASSERT_EQ(drawing.size(), 3u);
  EXPECT_EQ(drawing[0].kind, DrawOp::Kind::Fill);
  EXPECT_EQ(drawing[0].rect, rect(0, 0, 1920, 1080));
  // The opacity arrives as a float, and 0.4F widened to double is not equal to the literal 0.4.
  // The cast makes the exact comparison hold.
  EXPECT_EQ(drawing[0].colors.at(0), appkit::Color::srgb(0.1, 0.2, 0.3, static_cast<double>(0.4F)));
  EXPECT_EQ(drawing[1].kind, DrawOp::Kind::RoundedFill);
  EXPECT_EQ(drawing[1].operation, appkit::compositing_operation_clear);
  // The hole grows by half the line width on each side, 4 / 2 = 2: x 10 - 2 = 8, y 20 - 2 = 18,
  // width 100 + 4 = 104, height 50 + 4 = 54. A stroke centered on the window's edge reaches just
  // as far out, so no dimming shows beneath it.
  EXPECT_EQ(drawing[1].rect, rect(8, 18, 104, 54));
  EXPECT_EQ(drawing[1].radius, 12);
  EXPECT_EQ(drawing[2].kind, DrawOp::Kind::RoundedStroke);
  EXPECT_EQ(drawing[2].operation, appkit::compositing_operation_source_over);
  EXPECT_EQ(drawing[2].rect, rect(10, 20, 100, 50));
  EXPECT_EQ(drawing[2].line_width, 4);
  EXPECT_EQ(drawing[2].radius, 12);
  EXPECT_EQ(drawing[2].colors.at(0), appkit::Color::srgb(1, 0.5, 0, 0.8));

  // Without a border: a square hole the window's size, no stroke; no focus: the fill alone.
  manager.update({0, 0, 0}, rect(10, 20, 100, 50), std::nullopt, 0.4F);
  auto plain = shown()[0].drawing;
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1].rect, rect(10, 20, 100, 50));
  EXPECT_EQ(plain[1].radius, 0);
  manager.update({0, 0, 0}, std::nullopt, std::nullopt, 0.4F);
  EXPECT_EQ(shown()[0].drawing.size(), 1u);
}

TEST(PrimaryScreenHeight, TheScreenAtTheOriginElseTheFirst) {
  EXPECT_EQ(primary_screen_height(std::vector<appkit::Screen>{}), 0.0);
  appkit::Screen a;
  a.frame = rect(-1280, 0, 1280, 800);
  appkit::Screen b;
  b.frame = rect(0, 0, 1920, 1080);
  // The screen at the origin wins although it is listed second; with none there, the first in the
  // list gives the height.
  EXPECT_EQ(primary_screen_height({a, b}), 1080.0);
  EXPECT_EQ(primary_screen_height({a}), 800.0);
}

}  // namespace
}  // namespace drovik::overlay::overlay_test
