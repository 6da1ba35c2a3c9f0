#pragma once
// Plain text onto the general pasteboard, for the user to paste elsewhere.

#include <string_view>

namespace drovik::pasteboard {

// Replaces the general pasteboard's contents with `text` as plain text. False, with the warning
// "unable to write to the general pasteboard", when the pasteboard refuses it.
bool copy_to_clipboard(std::string_view text);

}  // namespace drovik::pasteboard
