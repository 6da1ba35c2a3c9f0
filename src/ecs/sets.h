#pragma once
// The program's system sets, one chain per frame stage. Every system of the program lives in
// one of them; within a schedule each set runs after the one before it.

#include <cstdint>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::ecs {

// PreUpdate: the event pump, the input demultiplexer, then commands, queries and scripts.
enum class PreUpdateSet : std::uint8_t { Pump, Demux, Dispatch };

// Update: events turned into component changes, discovery, focus, workspaces, layout, then
// housekeeping (timeouts, low-power state, saves).
enum class UpdateSet : std::uint8_t { Input, Events, Spawn, Focus, Workspace, Layout, Housekeeping };

// PostUpdate: animation and commits to the OS, overlays and the menu bar, then bookkeeping.
enum class PostUpdateSet : std::uint8_t { Animate, Ui, Bookkeeping };

// The variant name.
void debug_fmt(util::DebugWriter& w, PreUpdateSet set);
void debug_fmt(util::DebugWriter& w, UpdateSet set);
void debug_fmt(util::DebugWriter& w, PostUpdateSet set);

}  // namespace drovik::ecs
