#pragma once
// The deferred command queue of a system, observer or condition run. Commands are closures
// over the world, applied in the order they were queued; see Commands in world/system.h for
// the operations that fill it.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace drovik::world {

class World;

class CommandQueue {
 public:
  // Takes a pointer: the standard wrapper cannot be declared over an incomplete reference.
  using Command = std::move_only_function<void(World*)>;

  // Queues a callable taking World&.
  template <class F>
  void push(F f) {
    commands_.emplace_back([f = std::move(f)](World* w) mutable { f(*w); });
  }
  bool empty() const { return commands_.empty(); }
  std::size_t size() const { return commands_.size(); }

 private:
  friend class World;
  std::vector<Command> commands_;
};

}  // namespace drovik::world
