#pragma once
// A request on a simulated desktop's control socket as drovik-sim makes it: the words of a command
// line (OP key=value...) become one JSON line, and one answer line comes back. The end-to-end
// tests make their requests through the same code in their own process.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors/errors.h"

namespace drovik::macos::sim::control {

// The request for OP followed by key=value words. Each value is taken as JSON when it parses as
// JSON, else as text. InvalidInput when there is no OP or a word is not key=value.
Result<nlohmann::json> request_from_words(std::span<const std::string> words);

// Sends `request` to the socket at `path` and returns the answer line, without its newline. IO
// when the socket cannot be reached, the connection closes first, or `limit` passes.
Result<std::string> exchange(std::string_view path, const nlohmann::json& request,
                             std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Whether an answer line says the request was done ({"ok": ...}); an error answer does not.
bool answered_ok(std::string_view answer);

}  // namespace drovik::macos::sim::control
