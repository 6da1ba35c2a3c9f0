// Spaces that macOS hands from one display to another, as it does with the spaces of a display
// that goes away (at once, or a little after the display list has changed).

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "macos/sim/desktop.h"
#include "macos/sim/model.h"

namespace drovik::macos::sim {

void Desktop::move_space_to_display(SpaceId space, cg::DirectDisplayId display) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  DisplayModel* from = m.display_of_space(space);
  if (from == nullptr) throw std::invalid_argument(fmt::format("no space {}", space));
  DisplayModel* to = m.display(display);
  if (to == nullptr) throw std::invalid_argument(fmt::format("no display {}", display));
  if (from == to) return;
  std::erase(from->spaces, space);
  // A display left without spaces shows none until it goes.
  if (from->current_space == space) from->current_space = from->spaces.empty() ? 0 : from->spaces.front();
  to->spaces.push_back(space);
  m.spaces.at(space).display = display;
}

}  // namespace drovik::macos::sim
