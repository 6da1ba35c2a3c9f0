#pragma once
// State queries, state subscriptions and the stream of state events pushed to subscribers.
// Queries are answered from a fresh document each; the broadcast takes a document only in frames
// whose events or marker changes may have changed what subscribers see, compares it with what was
// last sent, and pushes each due event to every live subscriber without ever waiting for one.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ecs/components.h"
#include "ecs/state/query.h"
#include "events/event.h"
#include "events/subscriber.h"
#include "types/state.h"
#include "types/state_event.h"
#include "world/app.h"
#include "world/query.h"
#include "world/system.h"

namespace drovik::commands::query {

// One subscribed client.
struct Subscriber {
  std::shared_ptr<events::Subscriber> handle;
  // Cleared when a push finds the client gone; the subscriber is dropped at the next sending.
  std::shared_ptr<std::atomic<bool>> alive;
};

// The live subscriptions, oldest first.
struct StateSubscribers {
  std::vector<Subscriber> subscribers;
};

// Which checks a frame's events and marker changes make due.
struct StateBroadcastIntent {
  bool virtual_workspace = false;
  bool windows = false;
  bool focus = false;
  bool on_screen = false;
  // The active display may have changed.
  bool display = false;
  std::set<std::int32_t> title_ids;
  // Without repeats, in order of first arrival; none: the active display, when there is none.
  std::vector<std::optional<std::uint32_t>> display_ids;

  bool any_flag() const { return virtual_workspace || windows || focus || on_screen || display; }
  void add_display(std::optional<std::uint32_t> id);
};

// The focus as last pushed.
struct FocusBroadcastSnapshot {
  std::optional<std::string> bundle_id;
  std::optional<std::string> title;
  std::optional<std::int32_t> window_id;
  std::optional<std::uint32_t> virtual_workspace_number;
  friend bool operator==(const FocusBroadcastSnapshot&, const FocusBroadcastSnapshot&) = default;
};

// What was last pushed, one for all subscribers.
struct StateBroadcastCache {
  // (native workspace, display, row number) of the last active state pushed.
  using ActiveKey = std::tuple<std::optional<std::uint64_t>, std::optional<std::uint32_t>, std::optional<std::uint32_t>>;
  std::optional<ActiveKey> active_key;
  std::optional<std::vector<types::state::VirtualWorkspaceState>> workspaces;
  std::optional<std::vector<types::state::WindowState>> on_screen;
  std::optional<FocusBroadcastSnapshot> focus;
  // The title last pushed per window; entries of windows that are gone are dropped after a frame
  // that checked the windows.
  std::map<std::int32_t, std::string> titles;
};

using FocusGained = world::Query<world::Entity, world::Added<ecs::FocusedMarker>>;
using RowActivated = world::Query<world::Entity, world::Added<ecs::ActiveWorkspaceMarker>>;

// Answers every state and window-set query of the frame, each from its own extraction.
void state_query_handler(world::MessageReader<events::Event> events, ecs::state::QueryStateParams params);
// Adds a subscriber for every subscription request of the frame.
void state_subscribe_handler(world::MessageReader<events::Event> events,
                             world::ResMut<StateSubscribers> subscribers);
// Pushes the frame's due state events to every live subscriber.
void state_event_broadcast_handler(world::MessageReader<events::Event> events,
                                   world::ResMut<StateSubscribers> subscribers,
                                   world::ResMut<StateBroadcastCache> cache, FocusGained focus_gained,
                                   RowActivated row_activated, ecs::state::QueryStateParams params);

// Ensures the subscriber list and the cache; places the two request handlers in PreUpdate's
// Dispatch set and the broadcast in PostUpdate's Bookkeeping set.
void register_query_commands(world::App& app);

}  // namespace drovik::commands::query
