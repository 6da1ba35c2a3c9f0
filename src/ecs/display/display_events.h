#pragma once
// Display entities: the properties the OS only tells through the application framework (the
// notch, the Dock's side and size, and the configured menu-bar height), the one active display,
// and the reconciliation state after hardware changes. Their plugin registers these pieces.

#include <cstdint>
#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "sources/callbacks.h"
#include "world/app.h"
#include "world/time.h"
#include "world/world.h"

namespace drovik::ecs::display {

// The pass over the display list after a burst of display events: when it is due, whether a
// change waits for it, and how many more times an incomplete list may postpone it.
struct DisplayReconcileState {
  std::optional<world::Timer> timer;
  bool pending = false;
  std::uint8_t retries = 0;
};

// Registers DisplayReconcileState and the display systems and observers.
struct DisplayEventsPlugin final : world::Plugin {
  void build(world::App& app) override;
};

// The Dock's side and size from a screen's visible frame, given the display's frame and the
// height kept clear at its top. Only widths, heights and left edges are compared, so the
// framework's bottom-left origin does not matter.
DockPosition dock_from_visible_frame(const manager::IRect& bounds, std::int32_t top_inset, std::int32_t visible_left,
                                     std::int32_t visible_width, std::int32_t visible_height);

// Re-reads the display's notch and Dock from its screen and its menu-bar override from the
// configuration.
void read_display_properties_trigger(world::Trigger<ReadDisplayProperties> trigger,
                                     world::Query<world::Mut<manager::display::Display>> displays,
                                     std::optional<world::MainRes<platform::PlatformCallbacks>> platform,
                                     std::optional<world::Res<config::Config>> config, world::Commands commands);

// On the first DisplayChanged of a frame: every window re-reads its size at its next focus, the
// active display takes the marker and the space handling is told to look again.
void display_change_handler(world::MessageReader<events::Event> events,
                            world::Query<world::Entity, world::With<manager::windows::Window>> windows,
                            world::Query<world::Entity, world::Ref<manager::display::Display>,
                                         world::Has<ActiveDisplayMarker>>
                                displays,
                            world::Res<manager::WindowManager> window_manager, world::Commands commands);

// On the first Dock-preferences change of a frame: every display re-reads its properties, so
// that the rows follow the Dock to its new side or size as they follow a display change.
void dock_change_handler(world::MessageReader<events::Event> events,
                         world::Query<world::Entity, world::With<manager::display::Display>> displays,
                         world::Commands commands);

// The display that gained ActiveDisplayMarker is the only one with it.
void cleanup_active_display_marker(world::Trigger<world::OnAdd<ActiveDisplayMarker>> trigger,
                                   world::Query<world::Entity, world::Ref<manager::display::Display>,
                                                world::With<ActiveDisplayMarker>>
                                       displays,
                                   world::Commands commands);

}  // namespace drovik::ecs::display
