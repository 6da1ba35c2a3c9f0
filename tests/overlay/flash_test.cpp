// The flash box: its size by the text, its place under the menu bar or notch, what it draws,
// and its one window.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "overlay/flash.h"

namespace drovik::overlay::flash_test {
namespace {

using appkit::DrawOp;

TEST(FlashBox, SizeFollowsTheText) {
  struct Case {
    std::string text;
    cg::Size size;
  };
  // The system font of size 30 advances 18 points a character.
  const std::vector<Case> cases{
      {"3", {150, 150}},
      {"12", {150, 150}},
      {"\xC3\xA9\xE2\x82\xAC", {150, 150}},  // two characters, five bytes
      {"", {150, 150}},
      {"abc", {140, 64}},                      // 54 + 48 is raised to 140
      {"abcdefghij", {228, 64}},               // 180 + 48
      {std::string(100, 'x'), {780, 64}},      // lowered to 780
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(flash_box_size(c.text), c.size);
  }
}

TEST(FlashBox, SitsTwentyPointsInFromTheTopRight) {
  // A 1920 × 1080 main display; the box's top is 20 below the menu bar, or below a taller notch.
  EXPECT_EQ(flash_box_frame({150, 150}, 0, 1920, 24, 1080), (cg::Rect{{1750, 886}, {150, 150}}));
  EXPECT_EQ(flash_box_frame({150, 150}, 0, 1920, 38, 1080), (cg::Rect{{1750, 872}, {150, 150}}));
  // A second display to the right, lower down.
  EXPECT_EQ(flash_box_frame({200, 64}, 100, 3200, 24, 1080), (cg::Rect{{2980, 872}, {200, 64}}));
}

class FlashWindow : public OverlayDesktop {
 protected:
  FlashWindow() { add_screen({{0, 0}, {1920, 1080}}); }
  FlashMessageManager manager;
};

TEST_F(FlashWindow, ShortTextIsABoldSquare) {
  manager.show({{1750, 886}, {150, 150}}, "7", 0.5F);
  const auto windows = shown();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].level, 4);
  EXPECT_TRUE(windows[0].ordered_in);
  EXPECT_EQ(windows[0].content_view_class, "DrovikFlashMessageView");
  const auto& d = windows[0].drawing;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].kind, DrawOp::Kind::RoundedFill);
  EXPECT_EQ(d[0].radius, 24);
  EXPECT_EQ(d[0].colors.at(0), appkit::Color::srgb(0.12, 0.12, 0.12, 0.88 * 0.5));
  EXPECT_EQ(d[1].kind, DrawOp::Kind::RoundedStroke);
  EXPECT_EQ(d[1].line_width, 1.0);
  EXPECT_EQ(d[1].colors.at(0), appkit::Color::srgb(1, 1, 1, 0.15 * 0.5));
  EXPECT_EQ(d[2].kind, DrawOp::Kind::Text);
  EXPECT_EQ(d[2].text, "7");
  EXPECT_EQ(d[2].font, appkit::Font::bold_system_font_of_size(150 * 0.595));
  EXPECT_EQ(d[2].alignment, appkit::text_alignment_center);
  EXPECT_EQ(d[2].line_break_mode, appkit::line_break_by_truncating_tail);
  const double w = 150 * 0.595 * 0.6;
  const double h = 150 * 0.595 * 1.25;
  EXPECT_EQ(d[2].rect, (cg::Rect{{(150 - w) / 2, (150 - h) / 2}, {w, h}}));
}

TEST_F(FlashWindow, LongTextIsAPillAndTheWindowIsReusedThenReleased) {
  manager.show({{1000, 900}, {780, 64}}, std::string(100, 'x'), 1.0F);
  const auto first = shown();
  ASSERT_EQ(first.size(), 1u);
  const auto& d = first[0].drawing;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].radius, 32);
  EXPECT_EQ(d[2].font, appkit::Font::system_font_of_size(30));
  EXPECT_EQ(d[2].rect.origin.x, 24);
  EXPECT_EQ(d[2].rect.size.width, 780 - 48);

  manager.show({{1500, 900}, {140, 64}}, "abc", 0.0F);
  const auto second = shown();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].id, first[0].id);
  EXPECT_EQ(second[0].frame, (cg::Rect{{1500, 900}, {140, 64}}));
  EXPECT_EQ(second[0].drawing.at(0).colors.at(0).alpha, 0.0);

  manager.hide();
  EXPECT_FALSE(manager.window().has_value());
  EXPECT_TRUE(shown().empty());
  EXPECT_FALSE(desktop->window(first[0].id).has_value());
  manager.show({{1500, 900}, {140, 64}}, "abc", 1.0F);
  EXPECT_NE(shown().at(0).id, first[0].id);
}

}  // namespace
}  // namespace drovik::overlay::flash_test
