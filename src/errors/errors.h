#pragma once
// The one error type of the program's own fallible operations.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::errors {

class Error {
 public:
  // Declaration order is part of the contract (it is the variant index).
  enum class Kind : std::uint8_t {
    InvalidWindow,
    InvalidConfig,
    ConfigurationWatcher,
    NotFound,
    PermissionDenied,
    InvalidInput,
    IO,
    Generic,
  };

  static Error invalid_window() { return Error(Kind::InvalidWindow, {}); }
  static Error invalid_config(std::string text) { return Error(Kind::InvalidConfig, std::move(text)); }
  static Error configuration_watcher(std::string text) { return Error(Kind::ConfigurationWatcher, std::move(text)); }
  static Error not_found(std::string text) { return Error(Kind::NotFound, std::move(text)); }
  static Error permission_denied(std::string text) { return Error(Kind::PermissionDenied, std::move(text)); }
  static Error invalid_input(std::string text) { return Error(Kind::InvalidInput, std::move(text)); }
  static Error io(std::string text) { return Error(Kind::IO, std::move(text)); }
  static Error generic(std::string text) { return Error(Kind::Generic, std::move(text)); }

  // An operating-system I/O failure, with the OS message and code ("... (os error 2)").
  static Error from_io(std::error_code ec);
  // The failure of the last C library call (errno).
  static Error from_errno(int err);

  Kind kind() const { return kind_; }
  // The payload text; empty for InvalidWindow.
  const std::string& text() const { return text_; }

  // "Invalid window", "Invalid configuration: {}", ...
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// The variant name: "InvalidWindow", "IO", ...
std::string_view kind_name(Error::Kind kind);

// Diagnostic form: InvalidWindow, Generic("sending on a closed channel").
void debug_fmt(util::DebugWriter& w, const Error& e);

}  // namespace drovik::errors

namespace drovik {
using errors::Error;
template <class T>
using Result = std::expected<T, Error>;
// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
}  // namespace drovik

// The display text, written whole: width, fill and precision of the slot are not applied.
template <>
struct fmt::formatter<drovik::errors::Error> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Ctx>
  auto format(const drovik::errors::Error& e, Ctx& ctx) const {
    const std::string s = e.display();
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};
