/*
 * Answers state and window-set requests and tells subscribers what changed in a frame. Requests
 * are served in PreUpdate, straight from an extraction of the world. In PostUpdate the broadcast
 * gathers the frame's events and marker changes into one StateBroadcastIntent, takes at most one
 * document, compares the parts the intent names with StateBroadcastCache and sends what differs.
 * The cache belongs to all subscribers together and is written when an event is queued, not when
 * it arrives, so a client that joins later hears of later changes only.
 */
#include "commands/query/query.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <variant>

#include "ecs/sets.h"
#include "log/log.h"
#include "types/wire.h"

namespace drovik::commands::query {

namespace {

constexpr log::Target kQueryLog{"drovik::commands::query"};

using events::Event;
using types::commands::Command;
using types::commands::Operation;
using types::state::ActiveState;
using types::state::QueryPayload;
using types::state::QueryState;
using types::state::StateEvent;
using types::state::WindowState;
using types::wire::Response;

// Takes the document by value, so the requested part can be moved out of it rather than copied.
QueryPayload answer(QueryState document, types::state::StateQueryKind kind) {
  using Kind = types::state::StateQueryKind;
  switch (kind) {
    case Kind::VirtualWorkspaces:
      return QueryPayload::VirtualWorkspaces{std::move(document.virtual_workspaces)};
    case Kind::Active:
      return QueryPayload::Active{std::move(document.active)};
    case Kind::OnScreen: {
      QueryPayload::OnScreen on_screen;
      // on_screen() gives pointers, while the reply must own its windows because the document ends
      // with this call, so each is copied.
      for (const WindowState* window : document.on_screen()) on_screen.windows.push_back(*window);
      return on_screen;
    }
    case Kind::State:
      break;
  }
  return QueryPayload::State{std::move(document)};
}

std::vector<WindowState> on_screen_windows(const QueryState& document) {
  std::vector<WindowState> out;
  for (const WindowState* window : document.on_screen()) out.push_back(*window);
  return out;
}

// What a window command may change for subscribers.
void note_command(StateBroadcastIntent& intent, const Command& command) {
  // Other kinds of command leave the intent as it was. A flag only makes a check due; the
  // comparison with the cache decides later, so a command that changed nothing sends nothing.
  const auto* window = std::get_if<Command::Window>(&command.value);
  if (window == nullptr) return;
  const Operation::Value& op = window->operation.value;
  if (std::holds_alternative<Operation::Virtual>(op) || std::holds_alternative<Operation::VirtualNumber>(op) ||
      std::holds_alternative<Operation::VirtualAdd>(op))
    intent.virtual_workspace = true;
  if (std::holds_alternative<Operation::Swap>(op) || std::holds_alternative<Operation::VirtualMove>(op) ||
      std::holds_alternative<Operation::VirtualMoveNumber>(op))
    intent.windows = true;
}

// Flags are only raised here, never lowered, so the order of a frame's events does not matter to
// them. An event type without a branch adds nothing.
void note_event(StateBroadcastIntent& intent, const Event& event, const ecs::params::Windows& windows) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::WindowCreated> || std::is_same_v<E, Event::WindowSpawned> ||
                      std::is_same_v<E, Event::WindowDestroyed> || std::is_same_v<E, Event::WindowMinimized> ||
                      std::is_same_v<E, Event::WindowDeminimized>) {
          intent.windows = true;
        } else if constexpr (std::is_same_v<E, Event::WindowFocused>) {
          intent.focus = true;
        } else if constexpr (std::is_same_v<E, Event::WindowMoved>) {
          intent.on_screen = true;
          // A floating window is listed in the rows by where it is, so moving it may move it
          // between rows.
          const auto moved = windows.find_parent(e.window_id);
          // A window that can no longer be found raises only the on-screen check.
          if (moved && moved->unmanaged == ecs::Unmanaged::Floating) intent.windows = true;
        } else if constexpr (std::is_same_v<E, Event::WindowResized>) {
          intent.on_screen = true;
        } else if constexpr (std::is_same_v<E, Event::WindowTitleChanged>) {
          // Only the id is kept: a title that changes three times in one frame is looked up once,
          // when the broadcast reads it.
          intent.title_ids.insert(e.window_id);
        } else if constexpr (std::is_same_v<E, Event::SpaceChanged>) {
          intent.virtual_workspace = true;
        } else if constexpr (std::is_same_v<E, Event::DisplayAdded> || std::is_same_v<E, Event::DisplayRemoved> ||
                             std::is_same_v<E, Event::DisplayMoved> || std::is_same_v<E, Event::DisplayResized> ||
                             std::is_same_v<E, Event::DisplayConfigured>) {
          intent.add_display(e.display_id);
        } else if constexpr (std::is_same_v<E, Event::DisplayChanged>) {
          // The id to report is the active display's, known only once the document is taken, so
          // the flag stands in for it until then.
          intent.display = true;
        } else if constexpr (std::is_same_v<E, Event::Command>) {
          note_command(intent, e.command);
        }
      },
      event.value);
}

// The checks against the cache, each adding at most one event.
void compare_document(const StateBroadcastIntent& intent, const QueryState& document, StateBroadcastCache& cache,
                      std::vector<StateEvent>& out) {
  const ActiveState& active = document.active;
  if (intent.virtual_workspace) {
    // The key leaves out the focused window, so a focus change within one row is not reported as a
    // row change. With (5, 1, 2) cached, (5, 1, 3) sends an event; switching away and back within
    // one frame gives (5, 1, 2) again and sends none.
    const StateBroadcastCache::ActiveKey key{active.native_workspace_id, active.display_id,
                                             active.virtual_workspace_number};
    if ((active.native_workspace_id || active.virtual_workspace_number) && cache.active_key != key) {
      out.emplace_back(StateEvent::VirtualWorkspaceChanged{active});
      cache.active_key = key;
    }
  }
  // An empty cache differs from any list, even an empty one, so the first check of the windows
  // sends an event.
  if (intent.windows && cache.workspaces != document.virtual_workspaces) {
    out.emplace_back(StateEvent::WindowsChanged{active.virtual_workspace_number, active});
    cache.workspaces = document.virtual_workspaces;
  }
  if (intent.on_screen) {
    std::vector<WindowState> windows = on_screen_windows(document);
    if (cache.on_screen != windows) {
      out.emplace_back(StateEvent::OnScreenChanged{windows, active});
      cache.on_screen = std::move(windows);
    }
  }
  // Losing the focus sends nothing and keeps the cached snapshot, so focus that returns to the
  // same window, with the same title and row, is not announced again.
  if (intent.focus && active.focused_window_id) {
    FocusBroadcastSnapshot snapshot{active.focused_bundle_id, active.focused_window_title, active.focused_window_id,
                                    active.virtual_workspace_number};
    if (cache.focus != snapshot) {
      // The event copies the snapshot's fields; the move into the cache must come after it.
      out.emplace_back(StateEvent::WindowFocused{snapshot.window_id, snapshot.bundle_id, snapshot.title,
                                                 snapshot.virtual_workspace_number});
      cache.focus = std::move(snapshot);
    }
  }
}

// Pushes the events to every live subscriber, dropping those found gone at an earlier sending.
void send_events(StateSubscribers& subscribers, const std::vector<StateEvent>& events) {
  std::erase_if(subscribers.subscribers, [](const Subscriber& s) { return !s.alive->load(std::memory_order_relaxed); });
  // Each event is encoded once and the bytes are shared: three events for four subscribers take
  // three encodings and up to twelve pushes. A failed encoding stays in the list and costs only
  // that event.
  std::vector<std::expected<std::vector<std::uint8_t>, types::wire::CodecError>> bodies;
  bodies.reserve(events.size());
  for (const StateEvent& event : events) bodies.push_back(types::wire::MessagePack::encode(event));
  for (const Subscriber& subscriber : subscribers.subscribers) {
    for (const auto& body : bodies) {
      if (!body) {
        DROVIK_WARN(kQueryLog, "pushing broadcast event: {}", body.error().text());
        continue;
      }
      const events::Subscriber::Push pushed = subscriber.handle->push(*body, 0);
      if (pushed.outcome == events::Subscriber::Outcome::PeerGone) {
        subscriber.alive->store(false, std::memory_order_relaxed);
        // The remaining events are skipped for this subscriber alone. Its entry stays in the list,
        // which is being iterated, until the next sending removes it.
        break;
      }
      // A failed push, unlike a client that is gone, keeps the subscription, and the next event is
      // still tried.
      if (pushed.outcome == events::Subscriber::Outcome::Failed) DROVIK_WARN(kQueryLog, "pushing broadcast event: {}", pushed.text);
    }
  }
}

// Forgets the titles of windows that no longer exist.
void prune_titles(StateBroadcastCache& cache, const ecs::params::Windows& windows) {
  // Titles are kept by window id, so an entry left behind would silence a new window that got the
  // same id and the same title.
  if (cache.titles.empty()) return;
  std::unordered_set<std::int32_t> live;
  for (const world::Entity entity : windows.iter())
    if (const auto entry = windows.get_all(entity)) live.insert(entry->window->id());
  std::erase_if(cache.titles, [&](const auto& entry) { return !live.contains(entry.first); });
}

}  // namespace

void StateBroadcastIntent::add_display(std::optional<std::uint32_t> id) {
  // Two empty ids compare equal, so the case of no active display is also listed once.
  if (std::find(display_ids.begin(), display_ids.end(), id) == display_ids.end()) display_ids.push_back(id);
}

void state_query_handler(world::MessageReader<Event> events, ecs::state::QueryStateParams params) {
  while (const Event* event = events.next()) {
    if (const auto* query = event->get_if<Event::StateQuery>()) {
      // A requester that has gone (closed or full channel) loses the answer, silently.
      (void)query->respond_to.try_send(Response(Response::Query{answer(params.extract(), query->kind)}));
    } else if (const auto* set_query = event->get_if<Event::WindowSetQuery>()) {
      (void)set_query->respond_to.try_send(Response(Response::WindowSet{params.extract_window_set()}));
    }
  }
}

void state_subscribe_handler(world::MessageReader<Event> events, world::ResMut<StateSubscribers> subscribers) {
  while (const Event* event = events.next()) {
    const auto* subscribe = event->get_if<Event::StateSubscribe>();
    // A request without a handle is passed over, since sending calls every listed handle.
    if (subscribe == nullptr || !subscribe->subscriber) continue;
    subscribers.get_mut().subscribers.push_back(
        Subscriber{subscribe->subscriber, std::make_shared<std::atomic<bool>>(true)});
  }
}

void state_event_broadcast_handler(world::MessageReader<Event> events, world::ResMut<StateSubscribers> subscribers,
                                   world::ResMut<StateBroadcastCache> cache, FocusGained focus_gained,
                                   RowActivated row_activated, ecs::state::QueryStateParams params) {
  // Events of frames without subscribers are discarded, so they do not count as news once somebody
  // subscribes. The cache keeps what was last sent.
  if (subscribers->subscribers.empty()) {
    events.clear();
    return;
  }
  StateBroadcastIntent intent;
  intent.virtual_workspace = !row_activated.is_empty();
  intent.focus = !focus_gained.is_empty();
  while (const Event* event = events.next()) note_event(intent, *event, params.windows);
  // Each of these changes can alter the on-screen list, so its check is made due as well. It also
  // means that title ids need no test of their own in the early return below.
  if (intent.windows || intent.virtual_workspace || intent.display || !intent.title_ids.empty())
    intent.on_screen = true;
  if (!intent.any_flag() && intent.display_ids.empty()) return;

  std::vector<StateEvent> out;
  StateBroadcastCache& last = cache.bypass_change_detection();
  // The document is taken after all events are noted, so one extraction serves every check. A
  // frame with only display ids does without it.
  if (intent.any_flag()) {
    const QueryState document = params.extract();
    // Must run before the display ids are turned into events. If the active display was already
    // noted, as after a resize of it, add_display keeps it single.
    if (intent.display) intent.add_display(document.active.display_id);
    compare_document(intent, document, last, out);
  }
  // A window that is not found, or has no title, counts as having an empty one. An id not yet in
  // the cache is sent whatever its title.
  for (const std::int32_t id : intent.title_ids) {
    std::string title;
    if (const auto found = params.windows.find(id)) title = found->window->title().value_or("");
    const auto known = last.titles.find(id);
    if (known != last.titles.end() && known->second == title) continue;
    out.emplace_back(StateEvent::WindowTitleChanged{id, title});
    last.titles.insert_or_assign(id, std::move(title));
  }
  for (const std::optional<std::uint32_t>& id : intent.display_ids) out.emplace_back(StateEvent::DisplayChanged{id});

  if (!out.empty()) send_events(subscribers.get_mut(), out);
  // Runs after the title loop, so a title just stored for a window destroyed in this frame is
  // dropped again at once.
  if (intent.windows) prune_titles(last, params.windows);
}

void register_query_commands(world::App& app) {
  app.world().insert_resource_if_absent(StateSubscribers{});
  app.world().insert_resource_if_absent(StateBroadcastCache{});
  // A subscription accepted in PreUpdate is in the list when PostUpdate broadcasts, so the new
  // client already gets the events due in that frame.
  app.add_systems(world::Schedule::PreUpdate,
                  world::systems(world::SystemConfigs(state_subscribe_handler), world::SystemConfigs(state_query_handler))
                      .only_on_input()
                      .in_set(ecs::PreUpdateSet::Dispatch));
  // Runs in every frame, subscribers or not: what it counts as new (a focus, an activated row)
  // is what happened since its previous frame, so the first subscriber of the daemon's life is
  // not sent everything since start-up. Without subscribers it takes no document.
  app.add_systems(world::Schedule::PostUpdate,
                  world::SystemConfigs(state_event_broadcast_handler).in_set(ecs::PostUpdateSet::Bookkeeping));
}

}  // namespace drovik::commands::query
