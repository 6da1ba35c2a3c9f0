// Which shown windows the stacking step raises so that no waiting window stands in front of one
// it meets, and what of a window the OS draws.

#include "ecs/layout/stacking.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace drovik::ecs::layout::stacking_test {
namespace {

constexpr IRect kLeftHalf{{0, 0}, {960, 1080}};
constexpr IRect kRightHalf{{960, 0}, {1920, 1080}};
constexpr IRect kWhole{{0, 0}, {1920, 1080}};
// A sliver at the right edge, over the bottom of the right half.
constexpr IRect kSliver{{1915, 1062}, {1920, 1080}};
constexpr IRect kPalette{{100, 100}, {300, 300}};

Stacked shown(manager::WindowId id, IRect drawn) { return Stacked{id, drawn, false}; }
Stacked waiting(manager::WindowId id, IRect drawn) { return Stacked{id, drawn, true}; }

TEST(WindowsToRaise, OnlyShownWindowsAWaitingOneStandsInFrontOf) {
  struct Case {
    const char* name;
    std::vector<Stacked> front_first;
    std::vector<manager::WindowId> raised;
  };
  const Case cases[] = {
      {"a sliver in front of the window cut at its edge", {waiting(4, kSliver), shown(3, kRightHalf)}, {3}},
      {"a sliver already behind", {shown(3, kRightHalf), waiting(4, kSliver)}, {}},
      {"a sliver over another window only", {waiting(4, kSliver), shown(1, kLeftHalf)}, {}},
      {"a touching edge is no overlap", {waiting(4, kLeftHalf), shown(3, kRightHalf)}, {}},
      {"a whole window in front of the row, rearmost first",
       {waiting(5, kWhole), shown(1, kLeftHalf), shown(2, kRightHalf)},
       {2, 1}},
      {"only the shown windows behind it", {shown(1, kLeftHalf), waiting(5, kWhole), shown(2, kRightHalf)}, {2}},
      {"waiting windows are never raised", {waiting(5, kWhole), waiting(6, kLeftHalf)}, {}},
      // Raised alone, the window would cover the palette that stood in front of it.
      {"a window in front of a raised one it meets follows it",
       {shown(9, kPalette), waiting(5, kWhole), shown(1, kLeftHalf), shown(2, kRightHalf)},
       {2, 1, 9}},
      {"one in front of it that it does not meet stays",
       {shown(9, kPalette), waiting(4, kSliver), shown(2, kRightHalf)},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_to_raise(c.front_first), c.raised);
  }
}

TEST(DrawnPart, TheDisplayHoldingMostOfTheWindowDrawsIt) {
  const IRect displays[] = {kWhole, IRect{{1920, 0}, {3840, 1080}}};
  struct Case {
    const char* name;
    IRect frame;
    std::optional<IRect> drawn;
  };
  const Case cases[] = {
      {"inside", kPalette, kPalette},
      {"mostly on the first", {{1500, 0}, {2200, 1000}}, IRect{{1500, 0}, {1920, 1000}}},
      {"mostly on the second", {{1800, 0}, {2500, 1000}}, IRect{{1920, 0}, {2500, 1000}}},
      {"hanging below", {{100, 1070}, {800, 1670}}, IRect{{100, 1070}, {800, 1080}}},
      {"on no display", {{100, 2000}, {800, 2600}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drawn_part(c.frame, displays), c.drawn);
  }
}

}  // namespace
}  // namespace drovik::ecs::layout::stacking_test
