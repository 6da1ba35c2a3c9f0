/*
 * Turns OS error codes into IO errors, and errors into text in two forms: display gives a sentence
 * for messages, debug_fmt the variant name with its payload. InvalidWindow carries no payload, so
 * both print it without one.
 */
#include "errors/errors.h"

#include "util/debug.h"

namespace drovik::errors {

Error Error::from_io(std::error_code ec) {
  // Codes of these two categories are OS error numbers, so the number is worth showing: ENOENT
  // ends in "(os error 2)". Other categories number their codes in their own way, and only the
  // message is kept.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return io(fmt::format("{} (os error {})", ec.message(), ec.value()));
  return io(ec.message());
}

// The caller passes errno in, and must read it before another library call can overwrite it.
Error Error::from_errno(int err) { return from_io(std::error_code(err, std::system_category())); }

std::string_view kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::InvalidWindow: return "InvalidWindow";
    case Error::Kind::InvalidConfig: return "InvalidConfig";
    case Error::Kind::ConfigurationWatcher: return "ConfigurationWatcher";
    case Error::Kind::NotFound: return "NotFound";
    case Error::Kind::PermissionDenied: return "PermissionDenied";
    case Error::Kind::InvalidInput: return "InvalidInput";
    case Error::Kind::IO: return "IO";
    case Error::Kind::Generic: return "Generic";
  }
  // Reached only by a value outside the enum, since every Kind has its case.
  return "Generic";
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::InvalidWindow: return "Invalid window";
    case Kind::InvalidConfig: return "Invalid configuration: " + text_;
    case Kind::ConfigurationWatcher: return "Watching config file: " + text_;
    case Kind::NotFound: return "Not found: " + text_;
    case Kind::PermissionDenied: return "Permission denied: " + text_;
    case Kind::InvalidInput: return "Invalid input: " + text_;
    case Kind::IO: return "IO error: " + text_;
    case Kind::Generic: return "Generic error: " + text_;
  }
  return text_;
}

void debug_fmt(util::DebugWriter& w, const Error& e) {
  if (e.kind() == Error::Kind::InvalidWindow) {
    w.raw(kind_name(e.kind()));
    return;
  }
  w.debug_tuple(kind_name(e.kind())).field(e.text()).finish();
}

}  // namespace drovik::errors
