#pragma once
// Capturing the session record from the world, saving it to "state.json" every five minutes and
// at exit, and reading it back once at start-up. A missing, unreadable or outdated file leaves
// the world without the record, silently; a save that fails keeps the previous file whole.

#include <filesystem>
#include <optional>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/state/record.h"
#include "errors/errors.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "world/app.h"
#include "world/query.h"
#include "world/system.h"

namespace drovik::ecs::state {

// The record in that file when it can be read, parses and has the current version.
std::optional<DrovikState> load_state_file(const std::filesystem::path& path);

// Start-up: inserts the record from the default file when it is good; logs nothing.
void insert_saved_state(world::World& world);

// Both saves leave the file alone while the record loaded at start-up is in the world (restore
// has not finished with it).

// Every 300 s (registered under that timer): capture and save.
void periodic_state_save(StripQuery strips, DisplayQuery displays, params::Windows windows,
                         ApplicationQuery applications, std::optional<world::Res<DrovikState>> loaded);

// Once per frame that carries exit requests: capture and save.
void cleanup_on_exit(world::MessageReader<world::AppExit> exits, StripQuery strips, DisplayQuery displays,
                     params::Windows windows, ApplicationQuery applications,
                     std::optional<world::Res<DrovikState>> loaded);

}  // namespace drovik::ecs::state
