/*
 * Gives the state document its MessagePack, JSON and diagnostic forms and picks out its visible
 * windows in display order. The record types go through shared record helpers and the payload
 * through the tagged ones, so the overloads here mostly bind a type to its helper. The query kind
 * is handled by hand, as an index into name tables that must follow the order of its enumerators.
 * The client's printed text takes its own path, which unwraps the payload and writes its content
 * without the variant name.
 */
#include "types/state.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "types/record_json.h"
#include "util/debug.h"

namespace drovik::types::state {

namespace {

// Indexed by the enumerator's value, so the order must match StateQueryKind. These are the
// diagnostic spellings; the serialized ones are in kQueryKindNames.
constexpr std::array<std::string_view, 4> kQueryKindLabels = {"State", "VirtualWorkspaces", "Active", "OnScreen"};

}  // namespace

// The pointers refer to elements of the windows vectors, so they hold only while this document
// lives and those vectors are not changed.
std::vector<const WindowState*> QueryState::on_screen() const {
  // Each visible window with its position in the walk, the last part of the sort key: equal keys
  // keep the order the walk met them in.
  std::vector<std::pair<const WindowState*, std::size_t>> visible;
  for (const VirtualWorkspaceState& workspace : virtual_workspaces) {
    for (const WindowState& window : workspace.windows) {
      if (window.visible) visible.emplace_back(&window, visible.size());
    }
  }
  // An absent display or frame sorts before every present one, as std::optional compares.
  const auto key = [](const std::pair<const WindowState*, std::size_t>& entry) {
    const WindowState& w = *entry.first;
    const std::optional<std::int32_t> x = w.frame ? std::optional(w.frame->x) : std::nullopt;
    // Compared part by part. Given window 7 on display 1 at x 0, window 9 on display 1 without a
    // frame and window 3 without a display, the order is 3, 9, 7.
    return std::tuple(w.display_id, x, w.window_id, entry.second);
  };
  // The walk position makes every key distinct, so std::sort, which is not stable by itself, still
  // gives one fixed order.
  std::sort(visible.begin(), visible.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  std::vector<const WindowState*> sorted;
  sorted.reserve(visible.size());
  for (const auto& entry : visible) sorted.push_back(entry.first);
  return sorted;
}

void msgpack_write(msgpack::Writer& w, const ActiveState& active) { msgpack_write_record(w, active); }
void msgpack_write(msgpack::Writer& w, const VirtualWorkspaceState& workspace) { msgpack_write_record(w, workspace); }
void msgpack_write(msgpack::Writer& w, const QueryState& state) { msgpack_write_record(w, state); }
void msgpack_write(msgpack::Writer& w, StateQueryKind kind) { w.str(kQueryKindNames[static_cast<std::size_t>(kind)]); }
void msgpack_write(msgpack::Writer& w, const QueryPayload& payload) { write_tagged(w, payload.value); }

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ActiveState& out) { return msgpack_read_record(r, out); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, VirtualWorkspaceState& out) {
  return msgpack_read_record(r, out);
}
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, QueryState& out) { return msgpack_read_record(r, out); }

// The index found in kQueryKindNames is cast straight to the enum, so "on-screen", entry 3,
// becomes OnScreen. On failure out keeps its former value.
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, StateQueryKind& out) {
  auto index = msgpack::read_unit_enum(r, msgpack::EnumShape{"StateQueryKind", kQueryKindNames});
  if (!index) return std::unexpected(index.error());
  out = static_cast<StateQueryKind>(*index);
  return {};
}

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, QueryPayload& out) { return read_tagged(r, out.value); }

// nlohmann::json finds these overloads by argument-dependent lookup, so they have to stay in the
// namespace of their types.
void to_json(nlohmann::json& j, const ActiveState& active) { record_to_json(j, active); }
void to_json(nlohmann::json& j, const VirtualWorkspaceState& workspace) { record_to_json(j, workspace); }
void to_json(nlohmann::json& j, const QueryState& state) { record_to_json(j, state); }

void json_write(json::TextWriter& w, const ActiveState& active) { json_write_record(w, active); }
void json_write(json::TextWriter& w, const VirtualWorkspaceState& workspace) { json_write_record(w, workspace); }
void json_write(json::TextWriter& w, const QueryState& state) { json_write_record(w, state); }

std::string value_text(const QueryPayload& payload) {
  std::string out;
  json::TextWriter w(out);
  // Has to be set before the first member is written. Without it a QueryState would begin with
  // version, its first field, instead of active, its first name.
  w.write_members_by_name();
  // Only the alternative's content is written, so an Active payload prints as the bare ActiveState
  // object. The last branch takes whatever is left, which is OnScreen; a new alternative needs its
  // own branch.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, QueryPayload::State>) json_write(w, p.state);
        else if constexpr (std::is_same_v<T, QueryPayload::VirtualWorkspaces>) json_write(w, p.workspaces);
        else if constexpr (std::is_same_v<T, QueryPayload::Active>) json_write(w, p.active);
        else json_write(w, p.windows);
      },
      payload.value);
  return out;
}

void debug_fmt(util::DebugWriter& w, const ActiveState& active) { debug_record(w, active); }
void debug_fmt(util::DebugWriter& w, const VirtualWorkspaceState& workspace) { debug_record(w, workspace); }
void debug_fmt(util::DebugWriter& w, const QueryState& state) { debug_record(w, state); }
void debug_fmt(util::DebugWriter& w, StateQueryKind kind) { w.raw(kQueryKindLabels[static_cast<std::size_t>(kind)]); }
void debug_fmt(util::DebugWriter& w, const QueryPayload& payload) { debug_tagged(w, payload.value); }

}  // namespace drovik::types::state
