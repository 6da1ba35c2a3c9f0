#pragma once
// A simulated desktop of the overlay tests' own: screens placed by their bounds, and the
// program's windows as the desktop shows them.

#include <vector>

#include <gtest/gtest.h>

#include "macos/appkit.h"
#include "macos/sim/desktop.h"

namespace drovik::overlay {

class OverlayDesktop : public ::testing::Test {
 protected:
  macos::cg::DirectDisplayId add_screen(macos::cg::Rect bounds) {
    macos::sim::DisplaySpec wanted;
    wanted.bounds = bounds;
    return desktop->add_display(wanted);
  }
  std::vector<macos::sim::ProgramWindowSnapshot> shown() { return desktop->program_windows(); }

  macos::sim::DesktopScope desktop;
};

}  // namespace drovik::overlay
