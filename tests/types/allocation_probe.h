#pragma once
// Records the largest single allocation made through operator new while tracking is on, so a test
// can show that a size claimed by its input was not trusted.

#include <cstddef>

namespace drovik::types::testing {

void start_tracking_allocations();
// Stops tracking and gives the largest allocation seen since the start.
std::size_t stop_tracking_allocations();

}  // namespace drovik::types::testing
