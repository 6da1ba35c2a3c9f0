#pragma once
// The commands that move the keyboard focus and reorder the strip. Focus moves through the
// strip (and the page steps of a paging swipe do the same), among the floating windows when a
// floating window has focus, into a native full-screen space east of the last column and back
// west out of it; a vertical move that finds nothing hands over to a display above or below.
// Swap moves the focused column (or stack row) to where the direction points. Each handler
// carries out one of its commands per frame (commands/dispatch.h).

#include <tuple>

#include "commands/dispatch.h"
#include "commands/helpers.h"
#include "config/config.h"
#include "ecs/focus/focus.h"
#include "ecs/params/active_display.h"
#include "ecs/params/row_display.h"
#include "ecs/params/windows.h"
#include "ecs/scroll/gestures.h"
#include "events/event.h"
#include "manager/window_manager.h"
#include "world/system.h"

namespace drovik::commands {

// What the focus command needs of the gestures: the paging gesture's requests, the haptics it
// plays, its state and the configuration (for the haptics switch), and beside them the wheel's
// steps in the rows of other displays.
struct PagingFocusParams {
  world::MessageReader<ecs::scroll::PageFocusRequest> page_requests;
  world::MessageWriter<ecs::focus::PageHapticRequest> haptics;
  world::ResMut<ecs::scroll::PageGestureState> page_state;
  world::Res<config::Config> config;
  world::MessageReader<ecs::scroll::RowStepRequest> row_steps;

  // The resources come first: a world without the gestures (and so without their messages)
  // skips the handler before the message stores are asked for.
  using Parts = world::ParamTuple<world::ResMut<ecs::scroll::PageGestureState>, world::Res<config::Config>,
                                  world::MessageReader<ecs::scroll::PageFocusRequest>,
                                  world::MessageReader<ecs::scroll::RowStepRequest>,
                                  world::MessageWriter<ecs::focus::PageHapticRequest>>;
  using State = Parts::State;
  static std::optional<PagingFocusParams> fetch(world::FetchContext& cx, State& state) {
    auto parts = Parts::fetch(cx, state);
    if (!parts) return std::nullopt;
    auto& [page, config, requests, steps, haptics] = *parts;
    return PagingFocusParams{std::move(requests), std::move(haptics), std::move(page), std::move(config),
                             std::move(steps)};
  }
  // A page request, a wheel step, or a gesture state that changed, is work for the handler.
  static bool has_input(world::World& world, State& state, world::Tick last_run) {
    return Parts::has_input(world, state, last_run);
  }
};

// Strips with where they stand and where they are heading.
using StripPlaces = world::Query<world::Ref<ecs::Position>, std::optional<world::Ref<ecs::RepositionMarker>>,
                                 world::With<ecs::layout::LayoutStrip>>;

// Focus, or else a wheel step or a page step of the paging gesture, in the row the gesture was
// made on.
void command_move_focus(HandlerEvents events, HandlerInbox inbox, PagingFocusParams paging,
                        ecs::params::Windows windows, ecs::params::ActiveDisplay active, StripsQuery strips,
                        StripPlaces places, ecs::params::RowStrips rows, ecs::params::RowDisplays displays,
                        world::Res<manager::WindowManager> window_manager, world::Commands commands);

// Swap: the focused column (or stack row) moves to where the direction points; the rest keep
// their order. With nothing there, North or South send the window to a display above or below.
void command_swap_focus(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                        ecs::params::ActiveDisplayMut active, world::Commands commands);

}  // namespace drovik::commands
