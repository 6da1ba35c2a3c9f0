#pragma once
// The script-state store shared by scripts and the command line: its content, the one way to
// change it (a conditional write, compare-and-set against the current value), and the request and
// answer that carry reads and writes between the client and the service.

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "types/json/json_text.h"
#include "types/msgpack/forms.h"
#include "types/record.h"
#include "types/script_value.h"
#include "types/tagged.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::script_state {

using script_value::ScriptValue;

// The precondition a write's key must meet.
struct Expected {
  // No precondition.
  struct Anything {
    friend bool operator==(const Anything&, const Anything&) = default;
  };
  // With a value: the key holds an equal value; without: the key is absent.
  struct Exactly {
    std::optional<ScriptValue> value;
    static constexpr auto fields = std::tuple{&Exactly::value};
    friend bool operator==(const Exactly&, const Exactly&) = default;
  };

  using Value = std::variant<Anything, Exactly>;

  Value value;

  Expected() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  Expected(Alt alt) : value(std::move(alt)) {}

  friend bool operator==(const Expected&, const Expected&) = default;
};

// One conditional write; no value removes the key.
struct ScriptStateWrite {
  std::string key;
  std::optional<ScriptValue> value;
  Expected expected;

  static constexpr std::string_view record_name = "ScriptStateWrite";
  static constexpr auto record_fields = std::tuple{field("key", &ScriptStateWrite::key),
                                                   field("value", &ScriptStateWrite::value),
                                                   field("expected", &ScriptStateWrite::expected)};

  friend bool operator==(const ScriptStateWrite&, const ScriptStateWrite&) = default;
};

// The result of a write that was not refused.
struct WriteOutcome {
  // The precondition held; `changed` is false when the content is the same as before.
  struct Applied {
    bool changed = false;
    static constexpr std::string_view record_name = "WriteOutcome::Applied";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields = std::tuple{field("changed", &Applied::changed)};
    friend bool operator==(const Applied&, const Applied&) = default;
  };
  // The precondition failed and nothing changed; `current` is what the key held.
  struct Conflict {
    std::optional<ScriptValue> current;
    static constexpr std::string_view record_name = "WriteOutcome::Conflict";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields = std::tuple{field("current", &Conflict::current)};
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };

  using Value = std::variant<Applied, Conflict>;

  Value value;

  // Built from Applied{} here: the variant's own default constructor is not usable while the
  // enclosing class is incomplete, as Applied has a default member initialiser.
  WriteOutcome() : value(Applied{}) {}
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  WriteOutcome(Alt alt) : value(std::move(alt)) {}

  // One flat object: {"changed": true, "outcome": "applied"} or {"current": <tagged value or
  // null>, "outcome": "conflict"}.
  nlohmann::json to_json() const;

  friend bool operator==(const WriteOutcome&, const WriteOutcome&) = default;
};

struct ScriptStateRequest {
  struct Get {
    std::string key;
    static constexpr std::string_view record_name = "ScriptStateRequest::Get";
    static constexpr std::string_view record_kind = "struct variant";
    static constexpr auto record_fields = std::tuple{field("key", &Get::key)};
    friend bool operator==(const Get&, const Get&) = default;
  };
  struct Write {
    ScriptStateWrite write;
    static constexpr auto fields = std::tuple{&Write::write};
    friend bool operator==(const Write&, const Write&) = default;
  };

  using Value = std::variant<Get, Write>;

  Value value;

  ScriptStateRequest() = default;
  template <class Alt>
    requires std::is_constructible_v<Value, Alt>
  ScriptStateRequest(Alt alt) : value(std::move(alt)) {}

  friend bool operator==(const ScriptStateRequest&, const ScriptStateRequest&) = default;
};

struct ScriptStateResponse {
  // The value a key holds (the answer to Get); absent when the key is absent.
  struct Value {
    std::optional<ScriptValue> value;
    static constexpr auto fields = std::tuple{&Value::value};
    friend bool operator==(const Value&, const Value&) = default;
  };
  // The outcome of a write.
  struct Write {
    WriteOutcome outcome;
    static constexpr auto fields = std::tuple{&Write::outcome};
    friend bool operator==(const Write&, const Write&) = default;
  };

  using Variant = std::variant<Value, Write>;

  Variant value;

  ScriptStateResponse() = default;
  template <class Alt>
    requires std::is_constructible_v<Variant, Alt>
  ScriptStateResponse(Alt alt) : value(std::move(alt)) {}

  friend bool operator==(const ScriptStateResponse&, const ScriptStateResponse&) = default;
};

// The store content: keys in ascending byte order.
class ScriptState {
 public:
  using Map = std::map<std::string, ScriptValue, std::less<>>;

  // Longest key, in bytes of UTF-8.
  static constexpr std::size_t kMaxKeyBytes = 512;
  // Longest compact JSON text of the whole content that a storing write may leave.
  static constexpr std::size_t kMaxStoreBytes = 1048576;

  ScriptState() = default;
  explicit ScriptState(Map entries) : entries_(std::move(entries)) {}

  const Map& entries() const { return entries_; }
  // The value under exactly this key, if any.
  const ScriptValue* find(std::string_view key) const;

  // Applies one conditional write, checking in order: the key's length, the precondition, then
  // for a storing write the value (it must be writable to the store file: finite floats, at
  // most kMaxNesting levels) and the size of the content it would leave. A failure or a Conflict
  // leaves the content as it was.
  std::expected<WriteOutcome, std::string> apply(const ScriptStateWrite& write);

  friend bool operator==(const ScriptState&, const ScriptState&) = default;

 private:
  Map entries_;
};

// The content as one JSON object of tagged values in key order (compact or pretty as the writer
// lays it out).
void json_write(json::TextWriter& w, const ScriptState& state);

// MessagePack forms.
void msgpack_write(msgpack::Writer& w, const Expected& expected);
void msgpack_write(msgpack::Writer& w, const ScriptStateWrite& write);
void msgpack_write(msgpack::Writer& w, const WriteOutcome& outcome);
void msgpack_write(msgpack::Writer& w, const ScriptStateRequest& request);
void msgpack_write(msgpack::Writer& w, const ScriptStateResponse& response);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Expected& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ScriptStateWrite& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WriteOutcome& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ScriptStateRequest& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ScriptStateResponse& out);

// Diagnostic forms: Anything, Exactly(Some(Int(5))), ScriptStateWrite { key: "k", .. },
// Applied { changed: true }, Get { key: "k" }, Value(None).
void debug_fmt(util::DebugWriter& w, const Expected& expected);
void debug_fmt(util::DebugWriter& w, const ScriptStateWrite& write);
void debug_fmt(util::DebugWriter& w, const WriteOutcome& outcome);
void debug_fmt(util::DebugWriter& w, const ScriptStateRequest& request);
void debug_fmt(util::DebugWriter& w, const ScriptStateResponse& response);

}  // namespace drovik::types::script_state

namespace drovik::types {

template <>
struct TaggedEnum<script_state::Expected::Value> {
  static constexpr std::string_view name = "Expected";
  static constexpr bool wrong_kind_names_enum = true;
  static constexpr std::array<std::string_view, 2> names = {"anything", "exactly"};
  static constexpr std::array<std::string_view, 2> labels = {"Anything", "Exactly"};
};

template <>
struct TaggedEnum<script_state::WriteOutcome::Value> {
  static constexpr std::string_view name = "WriteOutcome";
  static constexpr std::array<std::string_view, 2> names = {"applied", "conflict"};
  static constexpr std::array<std::string_view, 2> labels = {"Applied", "Conflict"};
};

template <>
struct TaggedEnum<script_state::ScriptStateRequest::Value> {
  static constexpr std::string_view name = "ScriptStateRequest";
  static constexpr std::array<std::string_view, 2> names = {"Get", "Write"};
  static constexpr std::array<std::string_view, 2> labels = names;
};

template <>
struct TaggedEnum<script_state::ScriptStateResponse::Variant> {
  static constexpr std::string_view name = "ScriptStateResponse";
  static constexpr std::array<std::string_view, 2> names = {"Value", "Write"};
  static constexpr std::array<std::string_view, 2> labels = names;
};

}  // namespace drovik::types
