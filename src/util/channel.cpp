/*
 * Turns channel failures into fixed texts and wraps those texts as Generic errors.
 */
#include "util/channel.h"

#include <string>

namespace drovik::util {

std::string_view describe(SendError e) {
  switch (e) {
    case SendError::Full: return "sending on a full channel";
    case SendError::Closed: return "sending on a closed channel";
  }
  // Reached only by a value that is no enumerator, since both cases return.
  return "sending on a closed channel";
}

std::string_view describe(RecvError e) {
  switch (e) {
    case RecvError::Empty: return "receiving from an empty channel";
    // Closed also says empty because pop reports it only after the queue has drained.
    case RecvError::Closed: return "receiving from an empty and closed channel";
  }
  return "receiving from an empty and closed channel";
}

Error to_error(SendError e) { return Error::generic(std::string(describe(e))); }

Error to_error(RecvError e) { return Error::generic(std::string(describe(e))); }

}  // namespace drovik::util
