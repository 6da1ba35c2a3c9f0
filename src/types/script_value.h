#pragma once
// The value kept under each key of the script-state store: null, a boolean, an integer, a float,
// a text, a list or a text-keyed map. It travels in the tagged form (the variant's name beside
// the value: MessagePack in messages, JSON text in the store file, a JSON value in printed
// conflicts) and in the plain JSON form (values typed and printed by the client).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct lua_State;

#include "types/json/json_text.h"
#include "types/msgpack/forms.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::script_value {

// Lists and maps nested inside each other that a stored value may hold. The store file spends
// two levels of its reader's 128 on its own object and the store's map, and the tagged form two
// on each list or map plus one on the innermost scalar: 2 + 2 * 62 + 1 = 127 stays readable.
inline constexpr std::size_t kMaxNesting = 62;

// Why a value nested deeper than kMaxNesting is refused.
std::string too_deeply_nested();

class ScriptValue {
 public:
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  using List = std::vector<ScriptValue>;
  // Keys in ascending byte order.
  using Map = std::map<std::string, ScriptValue, std::less<>>;
  // In variant order; the position is the variant's index on the wire.
  using Value = std::variant<Null, bool, std::int64_t, double, std::string, List, Map>;
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Str, List, Map };

  // The serialized names, in variant order.
  static constexpr std::array<std::string_view, 7> kNames = {"Null", "Bool", "Int", "Float", "Str", "List", "Map"};

  ScriptValue() = default;
  static ScriptValue boolean(bool v) { return ScriptValue(std::in_place_index<1>, v); }
  static ScriptValue integer(std::int64_t v) { return ScriptValue(std::in_place_index<2>, v); }
  static ScriptValue real(double v) { return ScriptValue(std::in_place_index<3>, v); }
  static ScriptValue str(std::string v) { return ScriptValue(std::in_place_index<4>, std::move(v)); }
  static ScriptValue list(List v) { return ScriptValue(std::in_place_index<5>, std::move(v)); }
  static ScriptValue map(Map v) { return ScriptValue(std::in_place_index<6>, std::move(v)); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  Value& value() { return value_; }

  // Levels of lists and maps inside each other: 0 for a scalar, 1 for a list of scalars.
  std::size_t nesting() const;
  // Whether a float anywhere in the value is not a number or infinite.
  bool holds_non_finite() const;

  // The plain JSON form read from a JSON value: null, booleans, strings, arrays and objects as
  // themselves; an integer up to 2^63 - 1 or from -2^63 as Int, a larger one as the nearest
  // Float; a floating number as Float. Nesting is not bounded here: text that users type is read
  // with from_json_text, which bounds it.
  static ScriptValue from(nlohmann::json json);

  // The plain JSON form read from JSON text, each number's kind following from how it is
  // written: "-0" is the float -0.0, an integer beyond 64 bits a Float. A repeated member keeps
  // its last value. More than kMaxNesting nested arrays and objects are refused.
  static json::DecodeResult<ScriptValue> from_json_text(std::string_view text);

  // Tagged forms. MessagePack: "Null" as a string, every other variant a one-entry map from its
  // name to the payload, every float as a float 64. JSON text: the same shape, a non-finite
  // float as null, compact or pretty as the writer lays it out.
  void serialize(msgpack::Writer& w) const;
  void serialize(json::TextWriter& w) const;
  static msgpack::DecodeResult<void> deserialize(msgpack::Reader& r, ScriptValue& out);
  // Reads one tagged value from the reader's next value (the store file's reader holds the
  // budget that bounds its nesting).
  static json::DecodeResult<void> deserialize(json::TextReader& r, ScriptValue& out);

  // Lua values, for scripts. Pushes the value: Null as nil, a number for Int and Float, a new
  // table without metatable for a list (element i at integer key i, a Null element leaving a
  // hole) or a map (string keys, a Null value leaving the key out). Runs where a Lua error is
  // caught (it allocates).
  void into_lua(lua_State* L) const;
  // The value at `index`. A number is an Int when it is a whole value in the signed 64-bit
  // range (not -0.0), else a Float. A table is a List when its raw traversal meets exactly the
  // keys 1 to its raw length, else a Map whose number keys become their decimal text. Fails on
  // a kind with no script value, a map key that is neither a string nor a whole number, a text
  // that is not UTF-8, a table that contains itself and more than kMaxNesting tables inside each
  // other. Reads raw, so no Lua code runs and nothing is raised.
  static std::expected<ScriptValue, std::string> from_lua(lua_State* L, int index);

  // NaN equals nothing and 0.0 equals -0.0, as doubles compare; different variants never match.
  friend bool operator==(const ScriptValue&, const ScriptValue&) = default;

 private:
  // Built in place: moving a whole variant in made GCC see its other alternatives as read.
  template <std::size_t I, class T>
  ScriptValue(std::in_place_index_t<I> index, T&& v) : value_(index, std::forward<T>(v)) {}

  Value value_;
};

// The plain JSON form: a non-finite float becomes null, a map an object in key order.
nlohmann::json script_value_to_json(ScriptValue value);

// The tagged JSON value form.
void to_json(nlohmann::json& j, const ScriptValue& v);

// Hooks of the generic MessagePack and JSON text readers and writers.
void msgpack_write(msgpack::Writer& w, const ScriptValue& v);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ScriptValue& out);
void json_write(json::TextWriter& w, const ScriptValue& v);

// Diagnostic form: Null, Bool(true), Int(-3), Float(1.5), Str("hi"), List([Int(1), Null]),
// Map({"a": Bool(true)}).
void debug_fmt(util::DebugWriter& w, const ScriptValue& v);

}  // namespace drovik::types::script_value
