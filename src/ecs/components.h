#pragma once
// The components of the world model: the state of displays, workspace strips, processes,
// applications and windows; the markers that tag them; and the short-lived intention
// components that systems insert and consume. Components that wrap OS objects (the window,
// application and display components) and the strip itself belong to their own modules.
//
// Invariants kept by the observers of other modules: at most one entity carries FocusedMarker,
// VerifyFocus, ActiveWorkspaceMarker and ActiveDisplayMarker; at most one strip per native
// space carries SelectedVirtualMarker; a window is managed exactly when it has no Unmanaged.
// While any entity carries RepositionMarker, ResizeMarker, Scrolling or FlashMessage, the frame
// pump paces frames to the display refresh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ecs/geometry.h"
#include "errors/errors.h"
#include "manager/process/process.h"
#include "manager/windows/window.h"
#include "platform/clock.h"
#include "util/task_pool.h"
#include "world/entity.h"
#include "world/time.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::ecs {

// ---- Geometry of windows and strips

// A window's top-left corner on screen; on a strip, its origin (the scroll offset).
struct Position : IVec2 {};
// A window's width and height.
struct Bounds : IVec2 {};
// A window's position relative to its strip's origin, computed from the columns.
struct LayoutPosition : IVec2 {};

// A window's width as a fraction of its display's width.
struct WidthRatio {
  double value = 0;
};

// Where the Dock sits on a display and how thick it is, or that it is hidden.
class DockPosition {
 public:
  enum class Edge : std::uint8_t { Bottom, Left, Right, Hidden };

  static DockPosition bottom(std::int32_t thickness) { return DockPosition(Edge::Bottom, thickness); }
  static DockPosition left(std::int32_t thickness) { return DockPosition(Edge::Left, thickness); }
  static DockPosition right(std::int32_t thickness) { return DockPosition(Edge::Right, thickness); }
  static DockPosition hidden() { return DockPosition(Edge::Hidden, 0); }

  Edge edge() const { return edge_; }
  // None when hidden.
  std::optional<std::int32_t> thickness() const {
    return edge_ == Edge::Hidden ? std::nullopt : std::optional<std::int32_t>(thickness_);
  }
  friend bool operator==(const DockPosition&, const DockPosition&) = default;

 private:
  DockPosition(Edge edge, std::int32_t thickness) : edge_(edge), thickness_(thickness) {}
  Edge edge_;
  std::int32_t thickness_;
};

// Bottom(70), Left(70), Right(70) or Hidden.
void debug_fmt(util::DebugWriter& w, const DockPosition& dock);

// A strip moving under a swipe or coasting after it.
struct Scrolling {
  platform::Instant last_event;
  // Display widths per second.
  double velocity = 0;
  // Points.
  double offset = 0;
  bool user_swiping = false;
};

// The strip's signature (top window and width of each column) when a command set its offset
// by hand; the layout leaves that offset alone while the signature still matches.
struct ManualStripOffset {
  std::vector<std::pair<world::Entity, std::int32_t>> columns;
};

// A strip made for a native full-screen space, and where its window sat before.
struct NativeFullscreenMarker {
  world::Entity strip;
  std::uint64_t space_id = 0;
  std::size_t column = 0;
};

// ---- Animation and verification

// The target of Position, animated toward and removed on arrival.
struct RepositionMarker : IVec2 {};
// The target of Bounds (width, height).
struct ResizeMarker : IVec2 {};

// The spring moving Position toward RepositionMarker; starts at the position, at rest.
struct Spring {
  Vec2 position;
  Vec2 velocity;
};

// The horizontal anchor of a resize in progress.
struct ResizeAnchor {
  std::int32_t x = 0;
};

// A resize the application may refuse, settled when the timer finishes.
struct AwaitResize {
  world::Timer timer{std::chrono::seconds(1)};
  IVec2 requested;
  // The x the window was heading for, and the anchor's offset from it.
  std::int32_t origin_x = 0;
  std::int32_t anchor_offset = 0;
};

// The position pushed to the OS is read back and pushed again on each check, this many times.
struct VerifyWindowPosition {
  std::uint8_t remaining = 3;
};

// Re-apply Bounds when the window next gains focus.
struct VerifyWindowSize {};

// Scroll the window's strip so that the window is in view: at once, or animated.
struct EnsureVisibleMarker {
  bool snap = false;
};

// Re-arrange and scroll the window's strip around it; with `keep_focus`, around the strip's
// focused window when the focus has moved on to another window of the strip by then.
struct ReshuffleAroundMarker {
  bool keep_focus = false;
  // Asked for windows taken in at the row's end: a focus the row does not show whole stays so.
  bool keep_out_of_view = false;
};

// The window was toggled to full width; the width ratio to restore.
struct FullWidthMarker {
  double ratio = 0;
};

// ---- Focus and management

struct FocusedMarker {};

// A requested focus awaiting verification; true once the focus was requested a second time.
struct VerifyFocus {
  bool requested_again = false;
};

// A window outside the strip layout, and why.
enum class Unmanaged : std::uint8_t { Floating = 0, Minimized = 1, Hidden = 2 };

// Floating, Minimized or Hidden.
void debug_fmt(util::DebugWriter& w, Unmanaged reason);

// Where a minimised or hidden window sat, so that it can return there.
struct PreviousManagedStrip {
  std::uint64_t space_id = 0;
  std::size_t column = 0;
  std::uint32_t virtual_index = 0;
};

// ---- Processes, applications, displays and strips

// A running process: its OS process object.
struct BProcess {
  std::unique_ptr<manager::process::ProcessApi> process;
};

// Launched while the system runs; polled until it can be observed.
struct FreshMarker {};
// Found at start-up; handled while start-up lasts.
struct ExistingMarker {};
struct ActiveDisplayMarker {};
// The one strip shown on the active display; adding it switches workspace.
struct ActiveWorkspaceMarker {};
// The selected row of its native space.
struct SelectedVirtualMarker {};

// ---- Intentions, each on an entity of its own

// A short message shown on screen while its entity exists.
struct FlashMessage {
  std::string text;
};

// The mostly hidden window under a pressed mouse button.
struct MouseHeldMarker {
  world::Entity window;
};

// A focus report for a window not known yet; re-sent when a window with that id is added.
struct StrayFocusEvent {
  std::int32_t window_id = 0;
};

// The application whose front switch is to be followed again.
struct RetryFrontSwitch {
  world::Entity application;
};

// The background scan for the windows of one application found at start-up that sit on spaces
// not shown; its result is the windows found.
struct BruteforceWindows {
  util::JoinHandle<std::vector<manager::windows::Window>> task;
};

}  // namespace drovik::ecs
