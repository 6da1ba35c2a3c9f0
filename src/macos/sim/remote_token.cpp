// The cost of element lookups by remote token, so that scans bounded by a deadline can be
// driven on the manual clock without sleeping.

#include <mutex>

#include "macos/sim/desktop.h"
#include "macos/sim/model.h"

namespace drovik::macos::sim {

void Desktop::set_remote_token_cost(std::chrono::nanoseconds cost) {
  std::lock_guard lock(model().mutex);
  model().remote_token_cost = cost;
}

}  // namespace drovik::macos::sim
