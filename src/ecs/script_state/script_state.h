#pragma once
// The script-state store shared by scripts and the command line: its world resource, its file
// "script-state.json" (loaded at start-up, saved every five minutes and at exit when changed),
// and the system that answers the command line's reads and writes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "errors/errors.h"
#include "events/event.h"
#include "types/json/json_text.h"
#include "types/script_state.h"
#include "world/app.h"
#include "world/system.h"

namespace drovik::ecs::script_state {

using types::script_state::ScriptState;

// The root of "script-state.json".
struct SavedScriptState {
  static constexpr std::uint32_t kVersion = 1;
  std::uint32_t version = kVersion;
  ScriptState::Map state;

  static constexpr std::string_view record_name = "SavedScriptState";
  static constexpr auto record_fields = std::tuple{types::field("version", &SavedScriptState::version),
                                                   types::field("state", &SavedScriptState::state)};

  // Pretty, two spaces, no line break at the end.
  std::string to_text() const;
  static types::json::DecodeResult<SavedScriptState> from_text(std::string_view text);
};

struct ScriptStateStore {
  // Counts changing writes, whoever makes them; shared with the script worker.
  std::shared_ptr<std::atomic<std::uint64_t>> revision = std::make_shared<std::atomic<std::uint64_t>>(0);
  ScriptState state;
  // Changed since loaded or last saved.
  bool dirty = false;
  // The file at start-up could not be read; it is kept aside before the first save replaces it.
  bool keep_unreadable = false;

  // Applies a write; a change bumps the revision (release) and marks the store dirty.
  std::expected<types::script_state::WriteOutcome, std::string> apply(const types::script_state::ScriptStateWrite& w);

  // "script-state.json" in the program's state folder; fails when there is no state folder.
  static Result<std::filesystem::path> default_file_path();
  // The store from that file: empty when it cannot be read (silently), is malformed or has
  // another version (with a warning).
  static ScriptStateStore load();
  static ScriptStateStore read_file(const std::filesystem::path& path);
  // Writes the file when dirty; a failure is logged and leaves the store dirty.
  void save_if_dirty();
  void save_if_dirty_to(const Result<std::filesystem::path>& path);
};

// Every 300 s (registered under that timer).
void periodic_script_state_save(std::optional<world::ResMut<ScriptStateStore>> store);
// In frames that carry exit requests.
void script_state_cleanup_on_exit(world::MessageReader<world::AppExit> exits,
                                  std::optional<world::ResMut<ScriptStateStore>> store);
// Answers every script-state request of the frame, in order.
void script_state_handler(world::MessageReader<events::Event> events,
                          std::optional<world::ResMut<ScriptStateStore>> store);

// Ensures the store and places its request handler in PreUpdate's Dispatch set.
void register_script_state_handler(world::App& app);
// Places the two saves in Update's Housekeeping set.
void register_script_state_saves(world::App& app);
// Start-up: inserts the store loaded from the default file.
void insert_script_state(world::World& world);

}  // namespace drovik::ecs::script_state
