#pragma once
// The set of held modifier keys, left and right sides apart, and the rule by which a pressed
// set satisfies the set a chord requires. Shared by key bindings, pass-through and script keys
// and the scroll-wheel modifiers.

#include <cstdint>
#include <initializer_list>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::platform {

class Modifiers {
 public:
  static const Modifiers LALT;
  static const Modifiers RALT;
  static const Modifiers LSHIFT;
  static const Modifiers RSHIFT;
  static const Modifiers LCMD;
  static const Modifiers RCMD;
  static const Modifiers LCTRL;
  static const Modifiers RCTRL;
  static const Modifiers FN;
  // Either side of a group: the union of its two sided bits.
  static const Modifiers ALT;
  static const Modifiers SHIFT;
  static const Modifiers CMD;
  static const Modifiers CTRL;

  constexpr Modifiers() = default;
  // Keeps every bit, named or not.
  constexpr explicit Modifiers(std::uint16_t bits) : bits_(bits) {}

  constexpr std::uint16_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  // All bits of `other` are held.
  constexpr bool contains(Modifiers other) const { return (bits_ & other.bits_) == other.bits_; }
  // At least one bit of `other` is held.
  constexpr bool intersects(Modifiers other) const { return (bits_ & other.bits_) != 0; }

  // Whether the pressed set satisfies this set as a chord's requirement: in each of the four
  // groups, a group the chord does not name must not be held, and a named group needs at least
  // one held key and none outside the chord's bits (so ALT takes either side or both, LALT only
  // the left key alone); FN must be held exactly when the chord has it.
  constexpr bool satisfied_by(Modifiers pressed) const;

  friend constexpr Modifiers operator|(Modifiers a, Modifiers b) { return Modifiers(static_cast<std::uint16_t>(a.bits_ | b.bits_)); }
  friend constexpr Modifiers operator&(Modifiers a, Modifiers b) { return Modifiers(static_cast<std::uint16_t>(a.bits_ & b.bits_)); }
  constexpr Modifiers& operator|=(Modifiers other) { return *this = *this | other; }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;

 private:
  std::uint16_t bits_ = 0;
};

inline constexpr Modifiers Modifiers::LALT{0x001};
inline constexpr Modifiers Modifiers::RALT{0x002};
inline constexpr Modifiers Modifiers::LSHIFT{0x004};
inline constexpr Modifiers Modifiers::RSHIFT{0x008};
inline constexpr Modifiers Modifiers::LCMD{0x010};
inline constexpr Modifiers Modifiers::RCMD{0x020};
inline constexpr Modifiers Modifiers::LCTRL{0x040};
inline constexpr Modifiers Modifiers::RCTRL{0x080};
inline constexpr Modifiers Modifiers::FN{0x100};
inline constexpr Modifiers Modifiers::ALT{0x003};
inline constexpr Modifiers Modifiers::SHIFT{0x00C};
inline constexpr Modifiers Modifiers::CMD{0x030};
inline constexpr Modifiers Modifiers::CTRL{0x0C0};

constexpr bool Modifiers::satisfied_by(Modifiers pressed) const {
  for (const Modifiers group : {ALT, SHIFT, CMD, CTRL}) {
    const Modifiers required = *this & group;
    const Modifiers held = pressed & group;
    if (required.empty() ? !held.empty() : held.empty() || !required.contains(held)) return false;
  }
  return intersects(FN) == pressed.intersects(FN);
}

// Diagnostic form: Modifiers(LALT | RCMD), sided names before side-less ones, so both option
// keys print as LALT | RALT; bits without a name follow in hexadecimal; the empty set is
// Modifiers(0x0).
void debug_fmt(util::DebugWriter& w, Modifiers m);

}  // namespace drovik::platform
