// The status item's image: the workspace labels from the configuration, the descriptor, the
// font size, the colours that paint it, and when it is rebuilt.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/filter.h"
#include "log/setup.h"
#include "menubar/support.h"

namespace drovik::menubar::testing::image_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Indicators only, unless a case asks for a descriptor.
std::string indicator(std::string_view style, std::string_view format, std::string_view extra = "") {
  // The extra text lands after the format line, still inside the indicator table, so a caller's
  // "font_size = 40.0" becomes a key of the indicator and not of the descriptor.
  return fmt::format(
      "[decorations.menu.descriptor]\nstyle = \"hidden\"\n[decorations.menu.indicator]\nstyle = \"{}\"\nformat = "
      "\"{}\"\n{}",
      style, format, extra);
}

class ImageTest : public StatusItemTest {
 protected:
  // Clears the remembered content first, so the image is redrawn even when the rows and the active
  // row match the call before and only the configuration differs. There is no focused window here,
  // since the image cases don't depend on one. Mind the order: rows come before the active row
  // here, but after it in update().
  void show(const config::Config& config, std::vector<std::uint32_t> rows, std::uint32_t active) {
    manager.invalidate_content();
    manager.update(active, rows, config, false, false, 0);
  }
  // Passing true makes the item start out visible. It sends into the fixture's channel.
  MenuBarManager manager{channel.sender, true};
};

// Rows count from zero and labels from one, so rows {0, 1, 2} with row 1 active give "1", "2" and
// "3" with "2" current. The mono style draws the current label alone and plain, multi draws every
// row with the current one bold, and paged draws the current one bold, a slash and the last
// number.
TEST_F(ImageTest, LabelsForEachStyleAndFormat) {
  struct Case {
    const char* style;
    const char* format;
    std::vector<std::string> labels;
  };
  // The circle formats take effect in the multi style only: unicode replaces every number, while
  // marked keeps the number of the active row. With mono and paged, both fall back to plain
  // digits.
  const std::vector<Case> cases{
      {"mono", "default", {"2"}},
      {"multi", "default", {"1", "2 b", "3"}},
      {"paged", "default", {"2 b", "/", "3"}},
      {"mono", "roman", {"II"}},
      {"multi", "roman", {"I", "II b", "III"}},
      {"paged", "roman", {"II b", "/", "III"}},
      {"multi", "unicode", {"\u25CB", "\u2609", "\u25CB"}},
      {"multi", "marked", {"\u25CB", "2 b", "\u25CB"}},
      {"mono", "unicode", {"2"}},
      {"mono", "marked", {"2"}},
      {"paged", "unicode", {"2 b", "/", "3"}},
      {"paged", "marked", {"2 b", "/", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.style, c.format));
    show(config_of(indicator(c.style, c.format)), {0, 1, 2}, 1);
    EXPECT_EQ(labels(), c.labels);
  }
}

// The numeral is that of the row plus one: row 3 is IV and row 98 is XCIX. The cases sit where a
// subtractive pair or a new letter is needed, as a purely additive conversion would give IIII for
// 4.
TEST_F(ImageTest, RomanNumeralsAreTheStandardOnes) {
  const auto config = config_of(indicator("mono", "roman"));
  const std::vector<std::pair<std::uint32_t, std::string>> cases{
      {3, "IV"}, {8, "IX"}, {39, "XL"}, {98, "XCIX"}, {99, "C"}};
  for (const auto& [row, text] : cases) {
    // The only row is also the active one, because mono draws nothing but the active row.
    show(config, {row}, row);
    EXPECT_THAT(labels(), ElementsAre(text)) << row;
  }
}

// Finite sizes are held between 1 and 24 points: 40 becomes 24 and 0.5 becomes 1. Values that
// aren't finite take the default of 13 instead, so infinity doesn't end up at the upper limit.
TEST_F(ImageTest, FontSizeIsClampedAndDefaulted) {
  for (const auto& [configured, size] : std::vector<std::pair<std::string, double>>{
           {"40.0", 24.0}, {"0.5", 1.0}, {"nan", 13.0}, {"inf", 13.0}}) {
    SCOPED_TRACE(configured);
    // The size goes in as text because nan and inf are literals the TOML document itself can hold.
    show(config_of(indicator("mono", "default", fmt::format("font_size = {}\n", configured))), {0}, 0);
    const auto ops = drawn(DrawOp::Kind::Label);
    // Stops the test here if no label was drawn, since the next line reads the first element.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].font.point_size, size);
  }
}

TEST_F(ImageTest, NothingToShowTakesNoRoom) {
  // Both sources of content have to be off: the workspace status removes the indicators and the
  // hidden style removes the descriptor.
  show(config_of("[decorations]\nworkspace_menu_status = false\n[decorations.menu.descriptor]\nstyle = \"hidden\"\n"),
       {0}, 0);
  const auto shot = item();
  EXPECT_FALSE(shot.image.has_value());
  // A length of zero closes the gap in the menu bar; the variable length is used once there is an
  // image.
  EXPECT_EQ(shot.length, 0.0);
}

TEST_F(ImageTest, DescriptorSymbolAndText) {
  // No symbol is named, so the one drawn is the default. The text comes before the workspace
  // label.
  show(config_of("[decorations.menu.descriptor]\nstyle = \"both\"\ntext = \"DV\"\n"), {0}, 0);
  const auto symbols = drawn(DrawOp::Kind::Symbol);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].text, "fish.fill");
  // The height is 14 points and the width follows at 1.25 times that, 17.5, so the symbol isn't
  // squeezed into a square.
  EXPECT_EQ(symbols[0].rect.size.height, 14.0);
  EXPECT_EQ(symbols[0].rect.size.width, 17.5);
  EXPECT_THAT(labels(), ElementsAre("DV", "1"));
  const auto shot = item();
  EXPECT_TRUE(shot.image->template_image);
  EXPECT_EQ(shot.tool_tip, "Drovik window manager");
  EXPECT_EQ(shot.image_position, 1);
  EXPECT_EQ(shot.length, macos::appkit::variable_status_item_length);
}

// A symbol that can't be loaded costs only itself: the image is still made from the indicators,
// and the warning names the symbol so the user can find the setting.
TEST_F(ImageTest, AnUnknownSymbolLeavesTheIndicatorsOnly) {
  log::Capture capture(*log::Filter::parse("warn"));
  show(config_of("[decorations.menu.descriptor]\nstyle = \"symbol\"\nsymbol = \"no.such.symbol\"\n"), {0}, 0);
  EXPECT_THAT(drawn(DrawOp::Kind::Symbol), IsEmpty());
  EXPECT_THAT(labels(), ElementsAre("1"));
  EXPECT_THAT(capture.text(), HasSubstr("WARN drovik::menubar: "));
  EXPECT_THAT(capture.text(), HasSubstr("unable to load menu bar descriptor symbol symbol=\"no.such.symbol\"\n"));
}

TEST_F(ImageTest, ColoursPaintTheTemplate) {
  // No colour: a template; one: filled with it; two: a gradient at the angle.
  show(config_of("[decorations.menu]\ncolors = []\n"), {0}, 0);
  // The system tints a template image from its alpha alone, so the flag must be set without
  // colours and cleared with them, or the configured colours would be lost.
  EXPECT_TRUE(item().image->template_image);
  EXPECT_THAT(drawn(DrawOp::Kind::Composite), IsEmpty());

  show(config_of("[decorations.menu]\ncolors = [\"#ff0000\"]\n"), {0}, 0);
  EXPECT_FALSE(item().image->template_image);
  const auto fills = drawn(DrawOp::Kind::Fill);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].colors.front(), macos::appkit::Color::srgb(1, 0, 0, 1));
  // The colour is laid over the whole area first, then the template is composited with
  // destination-in, which keeps the colour only where the template is opaque. Reversing the two
  // would paint a solid block.
  const auto composites = drawn(DrawOp::Kind::Composite);
  ASSERT_EQ(composites.size(), 1u);
  EXPECT_EQ(composites[0].operation, macos::appkit::compositing_operation_destination_in);
  EXPECT_EQ(composites[0].fraction, 1.0);

  show(config_of("[decorations.menu]\ncolors = [\"#ff0000\", \"#0000ff\"]\nangle = 45.0\n"), {0}, 0);
  const auto gradients = drawn(DrawOp::Kind::Gradient);
  ASSERT_EQ(gradients.size(), 1u);
  EXPECT_EQ(gradients[0].angle, 45.0);
  EXPECT_EQ(gradients[0].colors.size(), 2u);
  // The symbol is white in the mask the colours fill.
  const auto symbols = drawn(DrawOp::Kind::Symbol);
  ASSERT_EQ(symbols.size(), 1u);
  // Only the alpha of the mask matters to destination-in, so the tint of the symbol doesn't show
  // in the result.
  EXPECT_EQ(symbols[0].tint, macos::appkit::Color::white());
}

// Colouring is an extra step on top of a finished template. If the step fails, the plain template
// is shown; if the template itself fails, there is nothing to show.
TEST_F(ImageTest, AFailedBitmapForTheColoursKeepsTheTemplate) {
  const auto config = config_of("[decorations.menu]\ncolors = [\"#ff0000\", \"#0000ff\"]\n");
  for (const auto call : {macos::sim::Call::GraphicsContextCreate, macos::sim::Call::BitmapImageRepCreate}) {
    SCOPED_TRACE(macos::sim::call_name(call));
    // The template's own bitmap is the first one; the colours' bitmap the second.
    if (call == macos::sim::Call::BitmapImageRepCreate) {
      desktop->inject_fault(call, macos::sim::Fault::null().times(1));
      show(config, {0}, 0);
      // The image installed by the round before is gone too: a failed rebuild clears the button
      // and doesn't leave stale content on it.
      EXPECT_FALSE(item().image.has_value()) << "the template itself could not be made";
      continue;
    }
    // A single failed context stops the colouring only, so the image stays a template and no
    // gradient is drawn.
    desktop->inject_fault(call, macos::sim::Fault::null().once());
    show(config, {0}, 0);
    EXPECT_TRUE(item().image->template_image);
    EXPECT_THAT(drawn(DrawOp::Kind::Gradient), IsEmpty());
  }
}

TEST_F(ImageTest, TheImageIsRebuiltOnlyWhenWhatItShowsChanges) {
  const auto config = config_of(indicator("multi", "default"));
  // Calls update() directly, because show() would clear the content and force the rebuild this
  // test must rule out.
  manager.update(0, {0, 1}, config, false, false, 0);
  // Drops the calls of the first install, so that the log holds only what the identical second
  // update does.
  desktop->clear_call_log();
  manager.update(0, {0, 1}, config, false, false, 0);
  EXPECT_THAT(desktop->call_log(macos::sim::Call::ButtonSetImage), IsEmpty());

  // The rows are the same and only the active one moves, which changes the bold label and so needs
  // a new image.
  manager.update(1, {0, 1}, config, false, false, 0);
  EXPECT_THAT(labels(), ElementsAre("1", "2 b"));

  // A format change alone: the world clears the content after a configuration change.
  manager.invalidate_content();
  manager.update(1, {0, 1}, config_of(indicator("multi", "roman")), false, false, 0);
  EXPECT_THAT(labels(), ElementsAre("I", "II b"));
}

TEST_F(ImageTest, AnItemWithoutButtonIsTriedAgain) {
  const auto config = config_of(indicator("mono", "default"));
  // Both asks of the update (the scale, then the install) find no button.
  desktop->inject_fault(macos::sim::Call::StatusItemButton, macos::sim::Fault::null().times(2));
  manager.update(0, {0}, config, false, false, 0);
  EXPECT_FALSE(item().image.has_value());
  // The arguments equal those of the failed update. The image appears only because a failed
  // install isn't remembered as shown; otherwise the item would stay blank until a row changed.
  manager.update(0, {0}, config, false, false, 0);
  EXPECT_THAT(labels(), ElementsAre("1"));
}

}  // namespace
}  // namespace drovik::menubar::testing::image_test
