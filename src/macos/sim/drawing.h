#pragma once
// The per-thread drawing state of the simulated AppKit (sim/status_bar.cpp), for the other
// files that draw: windows and their views, paths and text.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "macos/appkit.h"

namespace drovik::macos::sim {

// The current context's fill and stroke colours and its compositing operation.
std::optional<appkit::Color> current_fill();
std::optional<appkit::Color> current_stroke();
void set_current_stroke(const appkit::Color& color);
bool has_current_context();
std::int64_t current_operation();
void set_current_operation(std::int64_t operation);
// Appends to the current context's recording; nothing without a current context.
void record(appkit::DrawOp op);
// Runs `body` with a fresh recording context current, the thread's state saved around it, and
// returns what it drew. Call it without the model lock.
std::vector<appkit::DrawOp> record_drawing(const std::function<void()>& body);

}  // namespace drovik::macos::sim
