// The printed forms of the world model's types that log lines and diagnostics show.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ecs/components.h"
#include "ecs/geometry.h"
#include "ecs/sets.h"
#include "util/debug.h"

namespace drovik::ecs::components_test {
namespace {

// Formats the value through util::debug, the form the expectations below are written in.
template <class T>
std::string printed(const T& value) {
  return fmt::format("{}", util::debug(value));
}

// Numbers appear as given, without range checks: a thickness of 0 or -1 is printed like 70. A
// float keeps a decimal place, so -2.0f reads -2.0, while integer vectors show none.
TEST(PrintedForms, NameTheValueAsLogLinesShowIt) {
  EXPECT_EQ(printed(DockPosition::left(70)), "Left(70)");
  EXPECT_EQ(printed(DockPosition::bottom(0)), "Bottom(0)");
  EXPECT_EQ(printed(DockPosition::right(-1)), "Right(-1)");
  EXPECT_EQ(printed(DockPosition::hidden()), "Hidden");
  // Hidden is the position without a thickness, which is why its printed form has no parentheses.
  EXPECT_FALSE(DockPosition::hidden().thickness());
  EXPECT_EQ(printed(Unmanaged::Floating), "Floating");
  EXPECT_EQ(printed(Unmanaged::Minimized), "Minimized");
  EXPECT_EQ(printed(Unmanaged::Hidden), "Hidden");
  EXPECT_EQ(printed(IVec2{96, 78}), "IVec2(96, 78)");
  EXPECT_EQ(printed(Vec2{1.5f, -2.0f}), "Vec2(1.5, -2.0)");
  EXPECT_EQ(printed(PreUpdateSet::Dispatch), "Dispatch");
  EXPECT_EQ(printed(UpdateSet::Housekeeping), "Housekeeping");
  EXPECT_EQ(printed(PostUpdateSet::Bookkeeping), "Bookkeeping");
}

}  // namespace
}  // namespace drovik::ecs::components_test
