#pragma once
// Entity handles and the identifiers of registered one-shot systems.

#include <compare>
#include <cstdint>
#include <functional>

#include <fmt/format.h>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::world {

// An index into the world's entity table plus the generation that index had when the entity
// was made. Generations start at 1, so the default handle (0v0) never names a live entity.
class Entity {
 public:
  constexpr Entity() = default;
  constexpr Entity(std::uint32_t index, std::uint32_t generation)
      : index_(index), generation_(generation) {}

  constexpr std::uint32_t index() const { return index_; }
  constexpr std::uint32_t generation() const { return generation_; }
  // The default handle: used as the target of events triggered without one.
  constexpr bool is_null() const { return generation_ == 0; }

  // Generation in the high half, index in the low half.
  constexpr std::uint64_t to_bits() const {
    return (std::uint64_t{generation_} << 32) | std::uint64_t{index_};
  }
  static constexpr Entity from_bits(std::uint64_t bits) {
    return Entity(static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32));
  }

  friend constexpr bool operator==(Entity, Entity) = default;
  // Index first: sorting handles gives the world's iteration order.
  friend constexpr std::strong_ordering operator<=>(Entity a, Entity b) {
    if (auto c = a.index_ <=> b.index_; c != 0) return c;
    return a.generation_ <=> b.generation_;
  }

 private:
  std::uint32_t index_ = 0;
  std::uint32_t generation_ = 0;
};

// Diagnostic form, the same as the display form: 12v1.
void debug_fmt(util::DebugWriter& w, Entity e);

// A one-shot system registered with the world, run on demand.
struct SystemId {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  friend constexpr bool operator==(SystemId, SystemId) = default;
};

// Diagnostic form, the same as the display form: SystemId(3v1).
void debug_fmt(util::DebugWriter& w, SystemId id);

}  // namespace drovik::world

template <>
struct std::hash<drovik::world::Entity> {
  std::size_t operator()(drovik::world::Entity e) const noexcept {
    return std::hash<std::uint64_t>{}(e.to_bits());
  }
};

template <>
struct fmt::formatter<drovik::world::Entity> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(drovik::world::Entity e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}v{}", e.index(), e.generation());
  }
};

template <>
struct fmt::formatter<drovik::world::SystemId> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(drovik::world::SystemId id, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "SystemId({}v{})", id.index, id.generation);
  }
};
