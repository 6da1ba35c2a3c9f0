#pragma once
// Named threads. The full name of each thread we start is kept in a process-wide registry for
// as long as the thread runs; the OS gets the name cut to its 15-byte limit, at a UTF-8 boundary
// so that tools showing it never see half a character.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "errors/errors.h"

namespace drovik::util {

// The longest thread name the OS keeps, in bytes (without the terminating NUL).
inline constexpr std::size_t os_thread_name_limit = 15;

// The name given to the OS for `name`: at most 15 bytes, never ending inside a UTF-8 sequence,
// and cut at an interior NUL (the OS takes a C string).
std::string os_thread_name(std::string_view name);

// Starts a thread running `body` under `name`. Fails, without starting anything, when the OS
// refuses a new thread. The body must not throw.
Result<std::thread> spawn_named(std::string name, std::move_only_function<void()> body);

// The full registry name of the calling thread; none for a thread not started by spawn_named.
std::optional<std::string> current_thread_name();

}  // namespace drovik::util
