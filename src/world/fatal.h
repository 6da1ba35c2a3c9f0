#pragma once
// Ends the process on a broken invariant of the kernel's use (a programming error that no
// input can reach, such as a cycle in the system order).

#include <string_view>

namespace drovik::world {

[[noreturn]] void fatal(std::string_view what);

}  // namespace drovik::world
