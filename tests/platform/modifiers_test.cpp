#include "platform/modifiers.h"

#include <gtest/gtest.h>

#include "util/debug.h"

namespace drovik::platform::modifiers_test {
namespace {

using M = Modifiers;

TEST(Modifiers, DebugFormNamesSidesBeforeGroups) {
  struct Case {
    std::uint16_t bits;
    const char* text;
  };
  const Case cases[] = {
      {0x000, "Modifiers(0x0)"},
      {0x001, "Modifiers(LALT)"},
      {0x030, "Modifiers(LCMD | RCMD)"},
      {0x1FF, "Modifiers(LALT | RALT | LSHIFT | RSHIFT | LCMD | RCMD | LCTRL | RCTRL | FN)"},
      {0x0A4, "Modifiers(LSHIFT | RCMD | RCTRL)"},
      {0x201, "Modifiers(LALT | 0x200)"},
      {0xF000, "Modifiers(0xf000)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fmt::format("{}", util::debug(M(c.bits))), c.text) << c.bits;
}

// Groups are independent: each row checks one requirement against pressed sets that differ in
// one group at a time, so a rule that leaks across groups or forgets FN shows up.
TEST(Modifiers, ChordMatchRule) {
  struct Case {
    M required;
    M pressed;
    bool matches;
  };
  const Case cases[] = {
      // Side-less words accept either side or both.
      {M::ALT, M::LALT, true},
      {M::ALT, M::RALT, true},
      {M::ALT, M::ALT, true},
      {M::ALT, M(), false},
      {M::ALT, M::LALT | M::LSHIFT, false},
      {M::ALT, M::LALT | M::FN, false},
      // Sided words require their side and refuse the other.
      {M::LALT, M::LALT, true},
      {M::LALT, M::RALT, false},
      {M::LALT, M::ALT, false},
      {M::RCMD | M::SHIFT, M::RCMD | M::RSHIFT, true},
      {M::RCMD | M::SHIFT, M::CMD | M::RSHIFT, false},
      // A group the chord does not name must not be held, in every group.
      {M(), M(), true},
      {M(), M::LSHIFT, false},
      {M(), M::RCMD, false},
      {M(), M::LCTRL, false},
      {M::CTRL, M::RCTRL, true},
      {M::CTRL | M::CMD, M::RCTRL, false},
      // FN is exact both ways.
      {M::FN, M::FN, true},
      {M::FN, M(), false},
      {M(), M::FN, false},
      {M::FN | M::CMD, M::FN | M::LCMD, true},
      // Bits outside every group and FN play no part.
      {M::ALT, M(0x201), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.required.satisfied_by(c.pressed), c.matches)
        << fmt::format("{} by {}", util::debug(c.required), util::debug(c.pressed));
}

}  // namespace
}  // namespace drovik::platform::modifiers_test
