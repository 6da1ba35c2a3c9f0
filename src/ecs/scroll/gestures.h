#pragma once
// Paging and vertical row switching on top of the strip scrolling: the state each gesture keeps
// and the rules that advance it, one input at a time. The systems feed these with the frame's
// input messages and act on what they return.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

#include "config/swipe.h"
#include "config/wheel.h"
#include "platform/clock.h"
#include "types/commands.h"
#include "world/entity.h"
#include "world/time.h"

namespace drovik::ecs::scroll {

// A drive of the strip by fingers or wheel ends once this long passes without a step.
inline constexpr auto kDriveGap = std::chrono::milliseconds(50);
// A run of wheel window steps: the tap lets one notch through a kStepDebounce however fast the
// wheel turns, so the steps of a steady turn come that far apart, and further by the time of a
// tick and by how late the frames read them; the run ends once a whole further pace passes
// without a step.
inline constexpr auto kStepRunGap = 2 * config::wheel::kStepDebounce;

// An input as the gesture it belongs to sees it: a wheel tick that slides or switches rows, or one
// the tap let through as a window step.
enum class GestureInput { TouchDown, Lift, Swipe, Wheel, WindowStep };

// The row a gesture acts on, decided once as the gesture begins and kept to its end, wherever the
// pointer goes meanwhile: a touch gesture's from its touch-down (or its first swipe where none
// came) until its fingers lift, wheel scrolling's for a run of steps without a pause of more than
// kDriveGap (kStepRunGap for window steps). Each input is handed on with the row of the gesture it
// belongs to (GestureEvent), so that a frame that reads the end of one gesture and the beginning
// of the next gives each its own.
struct GestureRow {
  std::optional<world::Entity> row;
  bool touching = false;
  // World-clock time of the last wheel step of the run.
  std::optional<world::Duration> last_wheel;

  // Whether `input` at `now` begins a gesture, whose row is then decided anew.
  bool begins(GestureInput input, world::Duration now) const;
  // Takes note of the input once its row is decided.
  void note(GestureInput input, world::Duration now);
};

// The gesture options a paging state was built for.
struct PagingConfig {
  std::optional<std::uint64_t> fingers;
  double page_distance_cm = 2.0;
  bool paging = false;
  config::swipe::SwipeGestureDirection direction = config::swipe::SwipeGestureDirection::Natural;
  bool haptics = true;

  // Field by field; a page distance that is not a number never compares equal.
  friend bool operator==(const PagingConfig&, const PagingConfig&) = default;
};

// The page request in flight.
struct PageIdle {
  friend bool operator==(const PageIdle&, const PageIdle&) = default;
};
struct PageRequested {
  friend bool operator==(const PageRequested&, const PageRequested&) = default;
};
struct PageAwaiting {
  world::Entity window;
  // World-clock time after which the page is abandoned; set by the focus completion.
  std::optional<world::Duration> deadline;
  friend bool operator==(const PageAwaiting&, const PageAwaiting&) = default;
};
using PageFocusState = std::variant<PageIdle, PageRequested, PageAwaiting>;

// Asks the focus side to move one column West or East for the paging gesture `serial`, in the row
// the gesture was made on (none: the display there shows no row).
struct PageFocusRequest {
  types::commands::Direction direction;
  std::uint64_t serial = 0;
  std::optional<world::Entity> row;
};

// Asks the focus side to move one column West or East in `row`, a row shown on a display that is
// not the active one: a wheel step made over that display. (A wheel step over the active row is
// the focus command itself.)
struct RowStepRequest {
  types::commands::Direction direction;
  world::Entity row;
};

// One run of pages in the same direction, in the row of the gesture that swiped them.
struct PageRun {
  types::commands::Direction::Kind direction = types::commands::Direction::East;
  std::uint64_t count = 0;
  std::optional<world::Entity> row = std::nullopt;
  friend bool operator==(const PageRun&, const PageRun&) = default;
};

struct PageGestureState {
  std::optional<PagingConfig> config;
  std::deque<PageRun> queue;
  // World-clock time of the last paging swipe.
  std::optional<world::Duration> last_event;
  PageFocusState pending = PageIdle{};
  double travel_cm = 0.0;
  std::uint64_t serial = 0;
  bool active = false;
  // The row of the gesture swiping now, as it was decided when the gesture began; the pages it
  // swipes are that row's.
  std::optional<world::Entity> row;
  // The row of the page in flight.
  std::optional<world::Entity> pending_row;

  bool idle() const { return std::holds_alternative<PageIdle>(pending); }

  // Cancels every page not yet requested and makes a request in flight stale.
  void reset();
  // Drops the travel, keeping the queued pages and the page in flight.
  void release();
  // Fingers touch down on `touched`, beginning a gesture there: the pages of that row not yet
  // requested are dropped and its page in flight made stale; another row's pages still come.
  void touch_down(std::optional<world::Entity> touched);
  // A new configuration resets the state; true when it did.
  bool apply_config(const PagingConfig& current);
  // More than 150 ms without a paging swipe drops the travel.
  void expire(world::Duration now);
  // A swipe with the configured finger count; true when the strip's free scrolling has to stop.
  bool swipe(double distance_cm, world::Duration now);
  // At most one request, only while no page is in flight.
  std::optional<PageFocusRequest> take_request();
};

// Vertical swipes switch the row at most once per gesture: a switch needs a pause first, or a
// gesture on another row.
struct VerticalGestureState {
  std::optional<platform::Instant> last_event;
  double accumulated = 0.0;
  bool switched = false;
  // The row of the gesture the swipe belongs to.
  std::optional<world::Entity> row;

  // A pause of more than 150 ms starts a new gesture; a clock that reads earlier resets nothing.
  void expire(platform::Instant now);
  // A swipe of a gesture on another row starts anew there.
  void turn_to(std::optional<world::Entity> swipe_row);
  void swipe(double delta, platform::Instant now);
  // The delta to switch by once the swipe has gone far enough; marks the gesture as switched.
  std::optional<double> take_switch(double sensitivity);
};

// North (the row above) for a positive delta with the natural direction; South otherwise.
types::commands::Direction row_direction(double delta, config::swipe::SwipeGestureDirection direction);

// East when positive travel meets the natural direction (or negative the reversed one).
types::commands::Direction::Kind page_direction(double travel_cm, config::swipe::SwipeGestureDirection direction);

}  // namespace drovik::ecs::scroll
