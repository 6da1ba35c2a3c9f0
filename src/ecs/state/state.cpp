/*
 * Turns the live window arrangement into a DrovikState record, writes it to the default state file
 * and puts a stored record back into the world at start-up. Capture works from the inside out:
 * windows are described first, rows and columns are built from those that could be described,
 * strips are grouped into workspaces by id, and displays come last with the ids found for them.
 * The periodic and exit systems share one capture-and-save path. Both stand back while a
 * DrovikState resource is in the world, so saving begins only once that resource is gone.
 */
#include "ecs/state/state.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <vector>

#include "ecs/layout/saturate.h"
#include "ecs/state/files.h"
#include "log/log.h"

namespace drovik::ecs::state {

namespace {

constexpr log::Target kStateLog{"drovik::ecs::state"};

// Gathers what is known of one space while strips are still being visited, since strips with the
// same id may come at different points of the query and each may supply a different part.
struct SavedWorkspaceBuilder {
  std::vector<SavedStrip> strips;
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint32_t> active_virtual_index;
};

// Hashes the entity's bit pattern, so that the map in extract can be keyed by display entity.
struct EntityHash {
  std::size_t operator()(world::Entity e) const noexcept { return std::hash<std::uint64_t>{}(e.to_bits()); }
};

// The windows of a tab group that can be described, in order.
std::vector<SavedWindow> describe_all(const std::vector<world::Entity>& tabs, const params::Windows& windows,
                                      const ApplicationQuery& applications) {
  std::vector<SavedWindow> out;
  for (world::Entity e : tabs) {
    if (auto w = SavedWindow::from_entity(e, windows, applications)) out.push_back(std::move(*w));
  }
  return out;
}

// A single-window row is lost with its window, while a tab group keeps the tabs that can be
// described and is lost only when none remain.
std::optional<SavedStackItem> describe_row(const layout::StackItem& row, const params::Windows& windows,
                                           const ApplicationQuery& applications) {
  if (const auto* single = std::get_if<layout::Single>(&row)) {
    auto w = SavedWindow::from_entity(single->window, windows, applications);
    if (!w) return std::nullopt;
    return SavedStackItem{SavedStackItem::Single{std::move(*w)}};
  }
  auto tabs = describe_all(std::get<layout::Tabs>(row).windows, windows, applications);
  if (tabs.empty()) return std::nullopt;
  return SavedStackItem{SavedStackItem::Tabs{std::move(tabs)}};
}

// A column with the windows that can be described; nothing when none can.
std::optional<SavedColumn> describe_column(const layout::Column& column, const params::Windows& windows,
                                           const ApplicationQuery& applications) {
  // The column is cast to its variant base so that visit sees the alternatives. The last branch
  // takes whatever is not a single window, a fullscreen window or a tab group, and reads it as a
  // stack of rows, so a new alternative needs its own branch before it.
  return std::visit(
      [&](const auto& c) -> std::optional<SavedColumn> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, layout::Single> || std::is_same_v<C, layout::Fullscren>) {
          auto w = SavedWindow::from_entity(c.window, windows, applications);
          if (!w) return std::nullopt;
          if constexpr (std::is_same_v<C, layout::Single>) return SavedColumn{SavedColumn::Single{std::move(*w)}};
          else return SavedColumn{SavedColumn::Fullscreen{std::move(*w)}};
        } else if constexpr (std::is_same_v<C, layout::Tabs>) {
          auto tabs = describe_all(c.windows, windows, applications);
          if (tabs.empty()) return std::nullopt;
          return SavedColumn{SavedColumn::Tabs{std::move(tabs)}};
        } else {
          // Rows that cannot be described drop out and the others close up: of three rows with the
          // middle one gone, two are saved, in their old order.
          std::vector<SavedStackItem> rows;
          for (const layout::StackItem& row : c.rows) {
            if (auto item = describe_row(row, windows, applications)) rows.push_back(std::move(*item));
          }
          if (rows.empty()) return std::nullopt;
          return SavedColumn{SavedColumn::Stack{std::move(rows)}};
        }
      },
      static_cast<const layout::Column::variant&>(column));
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives a negative count, which the unsigned cast would turn into a
  // huge timestamp; zero is recorded instead.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result<void> capture_and_save(const StripQuery& strips, const DisplayQuery& displays, const params::Windows& windows,
                              const ApplicationQuery& applications) {
  const DrovikState state = DrovikState::extract(strips, displays, windows, applications);
  auto path = DrovikState::default_state_file_path();
  if (!path) return fail(path.error());
  // A failed write goes back to the caller, which logs it at its own level: a warning for the
  // periodic save, an error at exit.
  if (auto saved = state.save_to_file(*path); !saved) return saved;
  DROVIK_DEBUG(kStateLog, "State saved to {}", path->string());
  return {};
}

// While the record loaded at start-up is still in the world, restore has not finished applying
// it: a capture now would replace the session with a partial one.
bool keep_saved_session(const std::optional<world::Res<DrovikState>>& loaded) {
  if (!loaded) return false;
  DROVIK_INFO(kStateLog, "Keeping the saved session: restore has not finished");
  return true;
}

}  // namespace

// Returns nothing when the entity is not among the windows, its parent application is not found,
// or the process id cannot be read. The bundle id and the four texts are optional: each becomes an
// empty string when it is absent or its read fails, so a window without a title is still saved.
std::optional<SavedWindow> SavedWindow::from_entity(world::Entity entity, const params::Windows& windows,
                                                    const ApplicationQuery& applications) {
  const auto entry = windows.get_all(entity);
  if (!entry) return std::nullopt;
  const manager::windows::WindowApi& window = *entry->window;
  // The entity's own parent is the application that a lookup by its id would find (ids are
  // unique among window entities); a scan per window made the capture quadratic.
  const auto app = applications.get(entry->parent);
  if (!app) return std::nullopt;
  const auto pid = window.pid();
  if (!pid) return std::nullopt;
  const manager::app::ApplicationApi& application = *std::get<0>(*app).get();
  const auto text = [](Result<std::string> r) { return r ? std::move(*r) : std::string(); };
  return SavedWindow{window.id(),
                     *pid,
                     application.psn(),
                     application.bundle_id().value_or(std::string()),
                     text(window.title()),
                     text(window.identifier()),
                     text(window.role()),
                     text(window.subrole())};
}

// Merges strips by id. For example, two strips with id 7 and virtual indexes 1 and 0 under one
// display become a single workspace 7 with rows 0 and 1, and that display lists 7 once.
DrovikState DrovikState::extract(const StripQuery& strips, const DisplayQuery& displays,
                                 const params::Windows& windows, const ApplicationQuery& applications) {
  DrovikState state;
  state.timestamp = now_seconds();
  // The first active display met decides; when none is active, the field keeps its initial value.
  for (auto [entity, display, active] : displays) {
    if (active) {
      state.active_display_id = display->id;
      break;
    }
  }
  std::unordered_map<world::Entity, std::vector<std::uint64_t>, EntityHash> spaces_of_display;
  // Each display gets an empty list up front because the strip loop below accepts a parent only if
  // it is already a key here. Without this step no workspace would get a display id.
  for (auto [entity, display, active] : displays) spaces_of_display.emplace(entity, std::vector<std::uint64_t>{});

  // Spaces in the order first met, so the record is the same for the same world.
  std::vector<std::uint64_t> space_order;
  std::unordered_map<std::uint64_t, SavedWorkspaceBuilder> builders;
  for (auto [entity, strip, parent, active] : strips) {
    std::optional<std::uint32_t> display_id;
    if (parent) {
      const world::Entity p = (*parent)->get();
      // A strip without a parent, or whose parent is not a display, gets no display id here but is
      // still recorded.
      if (auto found = displays.get(p); found && spaces_of_display.contains(p)) {
        display_id = std::get<1>(*found)->id;
        auto& ids = spaces_of_display[p];
        if (std::find(ids.begin(), ids.end(), strip->id) == ids.end()) ids.push_back(strip->id);
      }
    }
    std::vector<SavedColumn> columns;
    for (const layout::Column& column : strip->columns) {
      if (auto saved = describe_column(column, windows, applications)) columns.push_back(std::move(*saved));
    }
    // try_emplace leaves an existing builder untouched, so later strips with the same id add to
    // it, and fresh is true just once per id.
    auto [at, fresh] = builders.try_emplace(strip->id);
    SavedWorkspaceBuilder& builder = at->second;
    if (fresh) space_order.push_back(strip->id);
    // The first strip with a known display settles the workspace's display; later ones only fill a
    // gap. The active index works the other way round: the last active strip met overwrites
    // earlier ones.
    if (!builder.display_id) builder.display_id = display_id;
    if (active) builder.active_virtual_index = strip->virtual_index;
    // A strip whose columns all dropped out is still added, with an empty column list, so its row
    // index stays in the record.
    builder.strips.push_back(SavedStrip{strip->virtual_index, std::move(columns)});
  }
  for (std::uint64_t id : space_order) {
    // An id enters space_order together with its builder, so this lookup finds an existing entry
    // and does not create one.
    SavedWorkspaceBuilder& b = builders[id];
    // Ascending rows; rows with equal indexes keep the order met.
    std::stable_sort(b.strips.begin(), b.strips.end(),
                     [](const SavedStrip& x, const SavedStrip& y) { return x.virtual_index < y.virtual_index; });
    state.workspaces.push_back(SavedWorkspace{id, b.display_id, b.active_virtual_index, std::move(b.strips)});
  }
  for (auto [entity, display, active] : displays) {
    // An override replaces the display's own menu bar height whenever it is set, even when it is
    // zero.
    const std::int32_t menu_bar = display->menubar_height_override.value_or(display->menubar_height);
    const manager::IRect& r = display->bounds;
    // The saved top edge lies below the menu bar or the notch, whichever is taller: bounds
    // starting at 0 with a menu bar of 24 and a notch of 32 give 32. The sum is made in 64 bits so
    // that it cannot overflow before being saturated.
    const auto min_y = layout::saturate(std::int64_t{r.min.y} + std::max(menu_bar, display->notch_height));
    state.displays.push_back(
        SavedDisplay{display->id, SavedRect{r.min.x, min_y, r.max.x, r.max.y}, active, spaces_of_display[entity]});
  }
  return state;
}

Result<void> DrovikState::save_to_file(const std::filesystem::path& path) const {
  return write_state_file(path, to_text());
}

Result<std::filesystem::path> DrovikState::default_state_file_path() {
  auto folder = state_folder();
  if (!folder) return fail(folder.error());
  return *folder / "state.json";
}

std::optional<DrovikState> load_state_file(const std::filesystem::path& path) {
  // Common exit for a failed read, a failed parse and a wrong version: the caller gets nothing in
  // each case, and a missing file is passed over without a log line.
  auto unusable = [&](const std::string& why) -> std::optional<DrovikState> {
    // Kept aside now, so that no save replaces what the user may still want.
    if (!something_at(path)) return std::nullopt;
    // There are three outcomes: an error, a path the file was kept under, or success without a
    // path, which is not logged.
    auto kept = keep_aside(path);
    if (!kept) {
      DROVIK_WARN(kStateLog, "Unreadable session file {} ({}) could not be kept aside: {}", path.string(), why, kept.error());
    } else if (*kept) {
      DROVIK_WARN(kStateLog, "Kept unreadable session file {} as {}: {}", path.string(), (*kept)->string(), why);
    }
    return std::nullopt;
  };
  auto text = read_state_file(path, kMaxSessionFileBytes);
  if (!text) return unusable(text.error().display());
  auto state = DrovikState::from_text(*text);
  if (!state) return unusable(fmt::format("{}", state.error()));
  // The version is compared only after parsing, so a file of another version that no longer parses
  // is reported with the parse error instead.
  if (state->version != DrovikState::kVersion)
    return unusable(fmt::format("version {}, expected {}", state->version, DrovikState::kVersion));
  return std::move(*state);
}

// When nothing can be loaded the resource is simply not inserted, so the save systems find no
// session to protect and may write from their first run.
void insert_saved_state(world::World& world) {
  auto path = DrovikState::default_state_file_path();
  if (!path) return;
  if (auto state = load_state_file(*path)) world.insert_resource(std::move(*state));
}

void periodic_state_save(StripQuery strips, DisplayQuery displays, params::Windows windows,
                         ApplicationQuery applications, std::optional<world::Res<DrovikState>> loaded) {
  if (keep_saved_session(loaded)) return;
  // A failure is only logged. Nothing is carried over between runs, so the next one captures the
  // world afresh.
  if (auto saved = capture_and_save(strips, displays, windows, applications); !saved) {
    DROVIK_WARN(kStateLog, "Failed to save state: {}", saved.error());
  }
}

void cleanup_on_exit(world::MessageReader<world::AppExit> exits, StripQuery strips, DisplayQuery displays,
                     params::Windows windows, ApplicationQuery applications,
                     std::optional<world::Res<DrovikState>> loaded) {
  // All pending exit messages are read before acting, so several requests in one frame lead to a
  // single save.
  bool any = false;
  while (exits.next() != nullptr) any = true;
  if (!any) return;
  // The path as a field: the user learns where the arrangement goes.
  const auto path = DrovikState::default_state_file_path();
  // When the path cannot be determined, the error text takes its place in the field.
  DROVIK_INFO(kStateLog, "Exiting, saving state...").kv_display("path", path ? path->string() : path.error().display());
  if (keep_saved_session(loaded)) return;
  if (auto saved = capture_and_save(strips, displays, windows, applications); !saved) {
    DROVIK_ERROR(kStateLog, "Failed to save state on exit: {}", saved.error());
  }
}

}  // namespace drovik::ecs::state
