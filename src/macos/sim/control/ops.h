#pragma once
// The control path's requests: one JSON object per line, {"op": name, ...arguments}, answered
// by one line {"ok": value} or {"error": text}. The ops are the desktop's driver calls by name
// (arguments written as in a description file), a few snapshots of the desktop, and
// `wait_quiet`, which answers once the program has asked the OS for nothing for a while.

#include <string>
#include <string_view>
#include <vector>

namespace drovik::macos::sim {
class Desktop;
}

namespace drovik::macos::sim::control {

// The answer line to one request line, without its line feed. Never throws.
std::string answer(Desktop& desktop, std::string_view request);

// Every op's name, in the table's order.
std::vector<std::string_view> op_names();

}  // namespace drovik::macos::sim::control
