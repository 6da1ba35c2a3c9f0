/*
 * Passes the variant inside each message to the shared tagged-value routines, so requests and
 * responses go through the same code, and supplies the codec's error text and the service name.
 */
#include "types/wire.h"

#include <cstdlib>

#include "util/utf8.h"
#include "util/debug.h"

namespace drovik::types::wire {

void msgpack_write(msgpack::Writer& w, const Request& request) { write_tagged(w, request.value); }
void msgpack_write(msgpack::Writer& w, const Response& response) { write_tagged(w, response.value); }

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Request& out) { return read_tagged(r, out.value); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Response& out) { return read_tagged(r, out.value); }

void debug_fmt(util::DebugWriter& w, const Request& request) { debug_tagged(w, request.value); }
void debug_fmt(util::DebugWriter& w, const Response& response) { debug_tagged(w, response.value); }

std::string_view CodecError::text() const {
  return kind_ == Kind::Encode ? "the value could not be encoded" : "the message did not decode as the expected type";
}

std::string service_name() {
  const char* value = std::getenv("DROVIK_MACH_SERVICE");
  // The null test comes first because an unset variable has no text to check. The result is a
  // copy, so later changes to the environment do not reach it.
  if (value != nullptr && util::is_valid_utf8(value)) return value;
  return std::string(kServiceLabel);
}

}  // namespace drovik::types::wire
