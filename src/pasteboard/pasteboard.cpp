#include "pasteboard/pasteboard.h"

#include "log/log.h"
#include "macos/appkit.h"

namespace drovik::pasteboard {

namespace {
constexpr log::Target kPasteboardLog{"drovik::pasteboard"};
}  // namespace

bool copy_to_clipboard(std::string_view text) {
  const macos::appkit::Pasteboard board = macos::appkit::Pasteboard::general();
  // The new change count is of no use here.
  (void)board.clear_contents();
  if (!board.set_string(text, macos::appkit::pasteboard_type_string)) {
    DROVIK_WARN(kPasteboardLog, "unable to write to the general pasteboard");
    return false;
  }
  return true;
}

}  // namespace drovik::pasteboard
