#pragma once
// The parent relation. Only the world makes these components (World::set_parent,
// World::remove_parent, spawning with a parent), so a child's Parent and its parent's Children
// always agree. Despawning an entity despawns its children with it.

#include <cstddef>
#include <vector>

#include "world/entity.h"

namespace drovik::world {

class World;

class Parent {
 public:
  Entity get() const { return parent_; }

 private:
  friend class World;
  explicit Parent(Entity parent) : parent_(parent) {}
  Entity parent_;
};

// The children of an entity, in the order they were attached. Present only while there is at
// least one.
class Children {
 public:
  const std::vector<Entity>& get() const { return children_; }
  std::vector<Entity>::const_iterator begin() const { return children_.begin(); }
  std::vector<Entity>::const_iterator end() const { return children_.end(); }
  std::size_t size() const { return children_.size(); }

 private:
  friend class World;
  Children() = default;
  std::vector<Entity> children_;
};

}  // namespace drovik::world
