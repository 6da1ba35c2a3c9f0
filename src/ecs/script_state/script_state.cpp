/*
 * Keeps the key-value state in memory, answers requests against it and mirrors it to a JSON file.
 * A write goes from the event handler through apply, which marks the store dirty only on a real
 * change; the timed and exit saves then write the file and clear the mark. Loading never fails
 * outward: a file that cannot be used yields an empty store plus a flag, and the first save moves
 * that file away before writing. The flag and the dirty mark are therefore cleared only after
 * their own step succeeds.
 */
#include "ecs/script_state/script_state.h"

#include <cerrno>
#include <cstdio>
#include <variant>

#include "ecs/sets.h"
#include "ecs/state/files.h"
#include "log/log.h"
#include "types/json/record_json_read.h"
#include "types/record_json.h"
#include "types/wire.h"
#include "world/time.h"

namespace drovik::ecs::script_state {

namespace {

constexpr log::Target kScriptStateLog{"drovik::ecs::script_state"};
constexpr std::string_view kNoStore = "the script state store is not available";
// The store file's nesting: its own object and the map, then the deepest value the store takes.
constexpr std::size_t kFileDepth = 128;

using types::script_state::ScriptStateRequest;
using types::script_state::ScriptStateResponse;
using types::wire::Response;

// Moves an unreadable file out of the way of the first save; a file already gone is fine.
Result<void> keep_aside(const std::filesystem::path& path) {
  auto kept = state::keep_aside(path);
  if (!kept) return fail(kept.error());
  if (*kept) DROVIK_WARN(kScriptStateLog, "Kept unreadable script state as {}", (*kept)->string());
  return {};
}

// Turns every outcome into a reply, so a null store or a refused write comes back as an error
// text. A key that is not found is no error: it gives a Value with nothing in it.
Response answer(ScriptStateStore* store, const ScriptStateRequest& request) {
  if (store == nullptr) return Response::Error{std::string(kNoStore)};
  if (const auto* get = std::get_if<ScriptStateRequest::Get>(&request.value)) {
    const auto* value = store->state.find(get->key);
    return Response::ScriptState{ScriptStateResponse::Value{value ? std::optional(*value) : std::nullopt}};
  }
  auto outcome = store->apply(std::get<ScriptStateRequest::Write>(request.value).write);
  if (!outcome) return Response::Error{std::move(outcome.error())};
  return Response::ScriptState{ScriptStateResponse::Write{std::move(*outcome)}};
}

}  // namespace

std::string SavedScriptState::to_text() const {
  std::string out;
  types::json::TextWriter w(out, 2);
  w.begin_object();
  // The two keys are written by hand and must match the names in record_fields, or a saved file
  // would not read back.
  w.key("version");
  w.uinteger(version);
  w.key("state");
  types::script_state::json_write(w, ScriptState(state));
  w.end_object();
  return out;
}

types::json::DecodeResult<SavedScriptState> SavedScriptState::from_text(std::string_view text) {
  return types::read_json_text<SavedScriptState>(text, kFileDepth);
}

std::expected<types::script_state::WriteOutcome, std::string> ScriptStateStore::apply(
    const types::script_state::ScriptStateWrite& write) {
  auto outcome = state.apply(write);
  if (!outcome) return outcome;
  const auto* applied = std::get_if<types::script_state::WriteOutcome::Applied>(&outcome->value);
  // A write that was not applied, or was applied without changing anything, leaves both the
  // revision and the dirty mark alone, so it causes no file save.
  if (applied != nullptr && applied->changed) {
    revision->fetch_add(1, std::memory_order_release);
    dirty = true;
  }
  return outcome;
}

Result<std::filesystem::path> ScriptStateStore::default_file_path() {
  auto folder = state::state_folder();
  if (!folder) return fail(folder.error());
  return *folder / "script-state.json";
}

ScriptStateStore ScriptStateStore::load() {
  auto path = default_file_path();
  // With no state folder the store starts empty and unflagged, as there is no file to keep aside.
  // Later saves of a changed store look the path up again.
  if (!path) return ScriptStateStore{};
  return read_file(*path);
}

ScriptStateStore ScriptStateStore::read_file(const std::filesystem::path& path) {
  ScriptStateStore store;
  auto text = state::read_state_file(path, state::kMaxScriptStateFileBytes);
  if (!text) {
    // Missing is the first start; anything else there is kept aside like an unreadable store.
    if (!state::something_at(path)) return store;
    DROVIK_WARN(kScriptStateLog, "Ignoring unreadable script state at {}: {}", path.string(), text.error());
    store.keep_unreadable = true;
    return store;
  }
  auto saved = SavedScriptState::from_text(*text);
  if (!saved) {
    DROVIK_WARN(kScriptStateLog, "Ignoring unreadable script state at {}: {}", path.string(), saved.error());
    store.keep_unreadable = true;
    return store;
  }
  // A file that parses but has another version, say 2 where 1 is expected, is treated like a
  // malformed one: its entries are not used, and it is moved aside rather than overwritten.
  if (saved->version != SavedScriptState::kVersion) {
    DROVIK_WARN(kScriptStateLog, "Ignoring script state at {}: version {}, expected {}", path.string(), saved->version,
                SavedScriptState::kVersion);
    store.keep_unreadable = true;
    return store;
  }
  DROVIK_DEBUG(kScriptStateLog, "Loaded script state from {}", path.string());
  // The state is set directly, not through apply, so a loaded store starts with dirty false and
  // its revision at 0.
  store.state = ScriptState(std::move(saved->state));
  return store;
}

void ScriptStateStore::save_if_dirty() { save_if_dirty_to(default_file_path()); }

// Each early return on failure leaves dirty set, so the next periodic or exit save tries again
// with the state as it is by then.
void ScriptStateStore::save_if_dirty_to(const Result<std::filesystem::path>& path) {
  if (!dirty) return;
  if (!path) {
    DROVIK_ERROR(kScriptStateLog, "Failed to save script state to {}: {}", "script-state.json", path.error());
    return;
  }
  const std::string text = SavedScriptState{SavedScriptState::kVersion, state.entries()}.to_text();
  if (keep_unreadable) {
    // Moving the old file must succeed before the write below, which would otherwise replace the
    // only copy of it.
    if (auto kept = keep_aside(*path); !kept) {
      DROVIK_ERROR(kScriptStateLog, "Failed to save script state to {}: {}", path->string(), kept.error());
      return;
    }
    // Cleared before the write is tried: if that write fails, the old file has already been moved
    // and the retry must not move anything again.
    keep_unreadable = false;
  }
  if (auto written = state::write_state_file(*path, text); !written) {
    DROVIK_ERROR(kScriptStateLog, "Failed to save script state to {}: {}", path->string(), written.error());
    return;
  }
  dirty = false;
  DROVIK_DEBUG(kScriptStateLog, "Script state saved to {}", path->string());
}

void periodic_script_state_save(std::optional<world::ResMut<ScriptStateStore>> store) {
  if (store) store->get_mut().save_if_dirty();
}

void script_state_cleanup_on_exit(world::MessageReader<world::AppExit> exits,
                                  std::optional<world::ResMut<ScriptStateStore>> store) {
  // Reading to the end consumes every exit request of the frame, so two requests still lead to a
  // single save.
  bool any = false;
  while (exits.next() != nullptr) any = true;
  if (any && store) store->get_mut().save_if_dirty();
}

void script_state_handler(world::MessageReader<events::Event> events,
                          std::optional<world::ResMut<ScriptStateStore>> store) {
  // Requests are answered one at a time against the same store, so a read that follows a write in
  // the same frame sees the new value.
  while (const events::Event* event = events.next()) {
    const auto* request = std::get_if<events::Event::ScriptState>(&event->value);
    if (request == nullptr) continue;
    // Reads leave the resource unmarked; a write marks it.
    ScriptStateStore* target = nullptr;
    if (store) {
      // The choice rests on the kind of request, before apply runs, so even a write that changes
      // nothing marks the resource as changed. Without a store, target stays null and the asker
      // still gets an error reply.
      target = std::holds_alternative<ScriptStateRequest::Write>(request->request.value)
                   ? &store->get_mut()
                   : &store->bypass_change_detection();
    }
    // A closed or full reply channel drops the answer.
    (void)request->respond_to.try_send(answer(target, request->request));
  }
}

void register_script_state_handler(world::App& app) {
  // A store already inserted, such as one loaded from the file, is kept; the empty one only fills
  // a gap, so the handler has a store either way.
  app.world().insert_resource_if_absent(ScriptStateStore{});
  app.add_systems(world::Schedule::PreUpdate,
                  world::SystemConfigs(script_state_handler).only_on_input().in_set(PreUpdateSet::Dispatch));
}

void register_script_state_saves(world::App& app) {
  app.add_systems(world::Schedule::Update,
                  world::systems(world::SystemConfigs(periodic_script_state_save)
                                     .run_if(world::on_timer(std::chrono::seconds(300))),
                                 world::SystemConfigs(script_state_cleanup_on_exit).only_on_input())
                      .in_set(UpdateSet::Housekeeping));
}

void insert_script_state(world::World& world) { world.insert_resource(ScriptStateStore::load()); }

}  // namespace drovik::ecs::script_state
