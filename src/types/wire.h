#pragma once
// The messages between the command-line client and the running service: a client sends one
// `Request` per message, the service answers some with one `Response`. Each message body is
// exactly one MessagePack value, written and read by the `MessagePack` codec.

#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "types/commands.h"
#include "types/encoded.h"
#include "types/msgpack/forms.h"
#include "types/tagged.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::wire {

struct Request {
  // Run the command; no answer.
  struct Command {
    commands::Command command;
    static constexpr auto fields = std::tuple{&Command::command};
  };
  // Ask for a state document; answered with Response::Query.
  struct Query {
    StateQueryKind kind;
    static constexpr auto fields = std::tuple{&Query::kind};
  };
  // Ask for the current window set; answered with Response::WindowSet.
  struct WindowSet {};
  // Run these layout edits as the command Layout; no answer.
  struct WindowSetApply {
    std::vector<LayoutOp> ops;
    static constexpr auto fields = std::tuple{&WindowSetApply::ops};
  };
  // Read or write the script-state store; answered with Response::ScriptState.
  struct ScriptState {
    ScriptStateRequest request;
    static constexpr auto fields = std::tuple{&ScriptState::request};
  };
  // Open a state-event subscription (the message carries the subscriber's send right).
  struct Subscribe {};

  using Value = std::variant<Command, Query, WindowSet, WindowSetApply, ScriptState, Subscribe>;

  Value value;

  Request() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  Request(Alt alt) : value(std::move(alt)) {}

  friend bool operator==(const Request& a, const Request& b) { return tagged_equal(a.value, b.value); }
};

struct Response {
  struct Query {
    QueryPayload payload;
    static constexpr auto fields = std::tuple{&Query::payload};
  };
  struct WindowSet {
    WindowSetPayload set;
    static constexpr auto fields = std::tuple{&WindowSet::set};
  };
  struct ScriptState {
    ScriptStateResponse response;
    static constexpr auto fields = std::tuple{&ScriptState::response};
  };
  // Why the request failed.
  struct Error {
    std::string text;
    static constexpr auto fields = std::tuple{&Error::text};
  };

  using Value = std::variant<Query, WindowSet, ScriptState, Error>;

  Value value;

  Response() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  Response(Alt alt) : value(std::move(alt)) {}

  friend bool operator==(const Response& a, const Response& b) { return tagged_equal(a.value, b.value); }
};

void msgpack_write(msgpack::Writer& w, const Request& request);
void msgpack_write(msgpack::Writer& w, const Response& response);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Request& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Response& out);

// Diagnostic forms: Command(Window(Focus(East))), Error("x").
void debug_fmt(util::DebugWriter& w, const Request& request);
void debug_fmt(util::DebugWriter& w, const Response& response);

// The codec's two failures; the detailed reason is not kept.
class CodecError {
 public:
  enum class Kind : std::uint8_t { Encode, Decode };

  static CodecError encode() { return CodecError(Kind::Encode); }
  static CodecError decode() { return CodecError(Kind::Decode); }

  Kind kind() const { return kind_; }
  // "the value could not be encoded" or "the message did not decode as the expected type".
  std::string_view text() const;

  friend bool operator==(const CodecError&, const CodecError&) = default;

 private:
  explicit CodecError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// The message codec: one value per body, records as maps keyed by field name, integers and lengths
// in their smallest encodings, nothing before or after the value.
struct MessagePack {
  template <class T>
  static std::expected<std::vector<std::uint8_t>, CodecError> encode(const T& value) {
    try {
      msgpack::Writer w = msgpack::encode(value);
      if (!w.ok()) return std::unexpected(CodecError::encode());
      return w.take();
    } catch (const std::bad_alloc&) {
      return std::unexpected(CodecError::encode());
    }
  }

  // Reads one T; bytes after the value are not examined.
  template <class T>
  static std::expected<T, CodecError> decode(std::span<const std::uint8_t> body) {
    auto value = msgpack::decode<T>(body);
    if (!value) return std::unexpected(CodecError::decode());
    return std::move(*value);
  }
};

// The reverse-DNS label of the service, its default Mach service name.
inline constexpr std::string_view kServiceLabel = "com.drovik.WindowManager";

// The Mach service name: DROVIK_MACH_SERVICE when set to valid UTF-8 (even empty), else the label.
std::string service_name();

}  // namespace drovik::types::wire

namespace drovik::types {

template <>
struct TaggedEnum<wire::Request::Value> {
  static constexpr std::string_view name = "Request";
  static constexpr std::array<std::string_view, 6> names = {"Command",        "Query",       "WindowSet",
                                                            "WindowSetApply", "ScriptState", "Subscribe"};
  static constexpr std::array<std::string_view, 6> labels = names;
};

template <>
struct TaggedEnum<wire::Response::Value> {
  static constexpr std::string_view name = "Response";
  static constexpr std::array<std::string_view, 4> names = {"Query", "WindowSet", "ScriptState", "Error"};
  static constexpr std::array<std::string_view, 4> labels = names;
};

}  // namespace drovik::types

template <>
struct fmt::formatter<drovik::types::wire::CodecError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const drovik::types::wire::CodecError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
