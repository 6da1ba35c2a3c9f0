#pragma once
// Waiting windows stay behind the shown ones. A window waits while its row is parked or its
// column is out of view; where it waits, its sliver may meet a shown window cut at that edge, and
// on a display with no free place the whole window waits behind the shown row. The OS draws and
// clicks the front window, so after every change that parks or scrolls windows, changes a row or
// moves the focus, and every OS report that may bring windows on screen or reorder them without
// the daemon moving them (a space or display shown, a window opened, moved, brought back or
// focused, an application shown or brought forward), each shown window that a waiting window it
// meets stands in front of is raised. The OS's reports of what it raised itself (a raised window
// made its application's focused one) are no such change: where it cannot put the order right,
// it waits for a change it did not make. Raising a window of the application in front gives it
// that application's focus: its other windows are not raised where only the slivers of columns
// out of view stand in front of them, its focused window is raised last, and while that one waits
// its windows stay as they are, and no window is raised for them.
// Where a swipe's glide comes to rest (GlideRest) leaving the daemon's
// focus out of view in a shown row, waiting or with less than half of it drawn, and the OS's focus
// still on it, the focus passes once to the window the row shows whole nearest to it, whatever its
// application, raised last. Kept, it would leave the keyboard on a sliver, or on a window drawn
// whole behind the row that the OS may focus again unreported and raise in front of it; and a raise
// of another window of its application would make that one the key window wherever the row cuts
// it. The user slid the row to where it rests: the focus handed over slides nothing and leaves the
// pointer be, and the look at the pointer at rest still stands. A focus the user gives (a click or
// press, a key, a command, the OS) is never handed on, in view yet or not: a press holds its
// window's slide into view until the release.
// The OS is asked for its order only when a waiting window meets a shown one or a glide has come
// to rest, and nothing is raised while windows are still sliding or a swipe holds the row.

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/resources.h"
#include "ecs/workspace/markers.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/types.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "world/time.h"
#include "world/world.h"

namespace drovik::ecs::layout {

using manager::IRect;

// On a window of a strip that waits: its row is parked, or it is out of view. Kept by the
// placement of windows.
struct WaitingMarker {};

// A window on screen, as the stacking step sees it.
struct Stacked {
  manager::WindowId id = 0;
  // The part of it the OS draws: its frame on the display that holds the larger part of it.
  IRect drawn;
  bool waiting = false;
  // Waiting out of view in a shown row, parked past a display's edge: all the OS draws of it is
  // the sliver kept in view there. Not a window of a parked row: a click on it switches rows.
  bool sliver = false;
  // Shown, a window of the application in front other than the one it has focused: a raise would
  // make it that application's key window and the focused one would lose its key status.
  bool front_unfocused = false;
  // Shown, but not to be raised now: a window of the application in front while its focused window
  // waits. The windows in front of it stay where they are.
  bool held = false;
};

// The part of `frame` the OS draws: the part on the display that holds most of it; none when no
// display holds any of it.
std::optional<IRect> drawn_part(const IRect& frame, std::span<const IRect> displays);

// Whether the two rectangles share some area.
bool meet(const IRect& a, const IRect& b);

// Whether a waiting window whose on-screen frame is `frame` and of which the OS draws `drawn`
// shows only the sliver kept in view at a display's edge: it is parked past the edge, so less of
// it is drawn than hidden. One drawn whole (a display with no free place off it) is not.
bool shows_only_sliver(const IRect& frame, const IRect& drawn);

// Given the windows in the OS's order, front first: the shown windows to raise, rearmost first,
// so that no waiting window stands in front of a shown one it meets. A shown window in front of
// one raised that it meets is raised too, so the shown windows keep their order among themselves.
// A window of the application in front other than its focused one is not raised for slivers
// alone: a sliver hides no more than its strip at the edge, and the focused window keeps its key
// status (its text cursor, an open completion list or popover). A held window is not raised, nor
// is any window for it: one that stands in front of every waiting window it meets is raised only
// to stay in front of a window that is.
std::vector<manager::WindowId> windows_to_raise(std::span<const Stacked> front_first);

// The focus keep_waiting_behind last handed from a window a glide left out of view to one shown
// whole. The look at the pointer sent as the row came to rest was decided against the window
// handed from: the hand-over, part of the same rest, does not outdate it. Initially none.
struct FocusHandOver {
  manager::WindowId from = 0;
  manager::WindowId to = 0;
};

// On a strip whose glide after a swipe came to rest holding the focus, by itself or stopped by a
// display change, or whose display, made smaller, left a focus the swipe had cut at its edge with
// less than half showing: the window focused then. keep_waiting_behind reads it once, and hands the
// focus on if it is out of view.
struct GlideRest {
  world::Entity focus;
};

// How long the OS's report of a window the stacking step raised counts as the echo of that raise.
inline constexpr std::chrono::seconds kRaiseEchoes{1};

// What keep_waiting_behind keeps between frames.
struct StackingState {
  // A change parked, scrolled or focused windows since the order was last put right.
  bool pending = false;
  // The windows it raised that were not their application's focused one then, one for each raise,
  // until `echoes_until`: the OS makes a raised window its application's focused one, and that
  // report, its own raise come back, is no change that may reorder.
  std::vector<manager::WindowId> echoes;
  world::Duration echoes_until{};
};

using StackingWindows = world::Query<world::Entity, world::Ref<manager::windows::Window>, world::Ref<world::Parent>,
                                    world::Has<WaitingMarker>, world::Has<FocusedMarker>,
                                    std::optional<world::Ref<Unmanaged>>>;

// Runs after the frame's moves are committed. See the header comment. Also takes the marker off
// a window that has left its strip, and every GlideRest once it has looked at it (or the user
// pressed or gave a focus first).
void keep_waiting_behind(
    world::MessageReader<events::Event> events,
    world::Query<world::Entity, world::With<manager::windows::Window>, world::Changed<Position>> moved,
    world::Query<world::Entity, world::Added<FocusedMarker>> focused,
    world::Query<world::Entity, world::Changed<LayoutStrip>> rows_changed,
    world::Query<world::Entity, world::Added<SelectedVirtualMarker>> rows_shown,
    world::Query<world::Entity, world::With<RepositionMarker>> sliding,
    world::Query<world::Entity, world::With<Scrolling>> swiped,
    world::Query<world::Entity, world::Ref<GlideRest>> rests, StackingWindows windows,
    world::Query<world::Ref<LayoutStrip>, world::Has<workspace::PreviousStripPosition>, world::With<world::Parent>>
        strips,
    world::Query<world::Ref<manager::display::Display>> displays,
    world::Query<world::Entity, world::Ref<manager::app::Application>> applications,
    world::Res<manager::WindowManager> window_manager, std::optional<world::ResMut<FocusFollowsMouse>> handed,
    std::optional<world::ResMut<SkipReshuffle>> skip_reshuffle, std::optional<world::ResMut<FocusHandOver>> hand_over,
    world::Res<world::VirtualTime> time, world::Local<StackingState> state, world::Commands commands);

}  // namespace drovik::ecs::layout
