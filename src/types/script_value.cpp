/*
 * Converts script values between memory and their plain JSON, tagged JSON, MessagePack and
 * diagnostic forms. The plain form carries no kind names, so reading it picks a kind from the JSON
 * itself, while the tagged forms wrap a payload in a one-entry map or object keyed by the kind's
 * name and write the null kind as the bare name. Both JSON text readers share the same list and
 * map loops and differ in the element reader passed to them. Lists and maps recurse through the
 * same functions that handle their parent. The tagged code relies on the variant's alternatives,
 * the Kind enumerators and kNames having one common order.
 */
#include "types/script_value.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/debug.h"

namespace drovik::types::script_value {

namespace {

using Kind = ScriptValue::Kind;

// Joins several lambdas into one visitor by inheriting from them and bringing their call operators
// into a single overload set. An exact match wins over a conversion, so beside a lambda taking
// double, a generic one still receives bool and integer alternatives.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The position of a kind in kNames, and so a value that can be compared with the result of
// find_name().
std::size_t index_of(Kind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// Shared by the plain text reader and the store's write check, so both report excess depth in the
// same words.
std::string too_deeply_nested() {
  return fmt::format("lists and maps are nested deeper than {} levels", kMaxNesting);
}

// Counts container levels along the deepest path. A scalar gives 0, an empty list 1, and a list
// holding a list of numbers 2, since each container adds one to the deepest of its elements.
std::size_t ScriptValue::nesting() const {
  std::size_t deepest = 0;
  if (const auto* list = std::get_if<List>(&value_)) {
    for (const ScriptValue& v : *list) deepest = std::max(deepest, v.nesting());
    return deepest + 1;
  }
  if (const auto* map = std::get_if<Map>(&value_)) {
    for (const auto& [key, v] : *map) deepest = std::max(deepest, v.nesting());
    return deepest + 1;
  }
  return 0;
}

// Searches lists and maps recursively and stops at the first infinity or NaN. Map keys are text
// and need no check.
bool ScriptValue::holds_non_finite() const {
  return std::visit(Overloaded{
                        [](double v) { return !std::isfinite(v); },
                        [](const List& list) {
                          return std::any_of(list.begin(), list.end(),
                                             [](const ScriptValue& v) { return v.holds_non_finite(); });
                        },
                        [](const Map& map) {
                          return std::any_of(map.begin(), map.end(),
                                             [](const auto& entry) { return entry.second.holds_non_finite(); });
                        },
                        [](const auto&) { return false; },
                    },
                    value_);
}

// --- plain JSON form ---

ScriptValue ScriptValue::from(nlohmann::json json) {
  using T = nlohmann::json::value_t;
  // The argument is owned by this call, so texts and nested items are moved out of it as the value
  // is built.
  switch (json.type()) {
    case T::null:
    case T::discarded: return ScriptValue();
    case T::boolean: return boolean(json.get<bool>());
    case T::number_integer: return integer(json.get<std::int64_t>());
    case T::number_unsigned: {
      const auto v = json.get<std::uint64_t>();
      // Integers are held as signed 64-bit. 9223372036854775807 still fits and stays an integer;
      // 9223372036854775808 does not and becomes a float, which can lose low digits for other
      // large values.
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return integer(static_cast<std::int64_t>(v));
      }
      return real(static_cast<double>(v));
    }
    case T::number_float: return real(json.get<double>());
    case T::string: return str(std::move(json.get_ref<std::string&>()));
    case T::array: {
      List items;
      items.reserve(json.size());
      for (auto& item : json) items.push_back(from(std::move(item)));
      return list(std::move(items));
    }
    case T::object: {
      Map entries;
      // `item` is a reference into the owned object, so moving from it hands each subtree to the
      // recursive call without a copy.
      for (auto& [key, item] : json.items()) entries.insert_or_assign(key, from(std::move(item)));
      return map(std::move(entries));
    }
    case T::binary: {
      // JSON text never holds bytes; a value built with them keeps each byte as an integer.
      List bytes;
      for (std::uint8_t b : json.get_binary()) bytes.push_back(integer(b));
      return list(std::move(bytes));
    }
  }
  return ScriptValue();
}

namespace {

// The elements of a JSON array whose opening was just read, each read by `element`.
template <class Element>
json::DecodeResult<ScriptValue> read_json_list(json::TextReader& r, Element&& element) {
  // Collected locally and returned only when the reader reports no more elements; an error
  // part-way drops what was read so far.
  ScriptValue::List items;
  while (true) {
    auto more = r.more_elements();
    if (!more) return std::unexpected(more.error());
    if (!*more) return ScriptValue::list(std::move(items));
    ScriptValue item;
    if (auto v = element(r, item); !v) return std::unexpected(v.error());
    items.push_back(std::move(item));
  }
}

// The members of a JSON object whose opening was just read, each value read by `element`; a
// repeated name keeps the value met last.
template <class Element>
json::DecodeResult<ScriptValue> read_json_map(json::TextReader& r, Element&& element) {
  ScriptValue::Map entries;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    // Two layers are unwrapped here: the result says whether reading worked, and the optional
    // inside is empty at the end of the object.
    if (!*key) return ScriptValue::map(std::move(entries));
    ScriptValue item;
    if (auto v = element(r, item); !v) return std::unexpected(v.error());
    entries.insert_or_assign(std::move(**key), std::move(item));
  }
}

// Stores a successful read into `out`.
json::DecodeResult<void> store(json::DecodeResult<ScriptValue> read, ScriptValue& out) {
  // On an error `out` is left untouched, as the assignment comes after the check.
  if (!read) return std::unexpected(read.error());
  out = std::move(*read);
  return {};
}

// One plain value from the reader, recursing within the reader's depth budget.
json::DecodeResult<void> read_plain(json::TextReader& r, ScriptValue& out) {
  // Reading an array or object head only opens it; the list and map loops then pull the contents
  // from the same reader, so they must run before anything else reads from it.
  auto head = r.next();
  if (!head) return std::unexpected(head.error());
  using K = json::TextReader::Kind;
  switch (head->kind) {
    case K::Null: out = ScriptValue(); return {};
    case K::Boolean: out = ScriptValue::boolean(head->boolean); return {};
    case K::Number: {
      const json::Number& n = head->number;
      // "-0" has no integer form of its own: it is the float -0.0.
      const auto i = n.as_i64();
      // An integer outside the signed 64-bit range has no as_i64() value and falls through to the
      // float, just as from() treats large unsigned numbers. So 7 becomes an integer, while 1.5
      // and 9223372036854775808 become floats.
      if (i && !(n.negative && *i == 0)) {
        out = ScriptValue::integer(*i);
      } else {
        out = ScriptValue::real(n.real);
      }
      return {};
    }
    case K::String: out = ScriptValue::str(std::move(head->text)); return {};
    // read_plain passes itself as the element reader, so nested items follow the same number rules
    // as the outermost value.
    case K::Array: return store(read_json_list(r, read_plain), out);
    case K::Object: return store(read_json_map(r, read_plain), out);
  }
  return {};
}

}  // namespace

json::DecodeResult<ScriptValue> ScriptValue::from_json_text(std::string_view text) {
  // The nesting limit is given to the reader, so text that is too deep is stopped during reading,
  // not after the whole value has been built.
  json::TextReader r(text, kMaxNesting);
  ScriptValue value;
  if (auto v = read_plain(r, value); !v) {
    // The reader's general depth error is replaced by the message that names the limit; other
    // errors pass through unchanged.
    if (v.error().kind() == msgpack::DecodeError::Kind::DepthLimit) {
      return std::unexpected(json::DecodeError::custom(too_deeply_nested()));
    }
    return std::unexpected(v.error());
  }
  // One value has been read by now; finish() must also succeed before it is returned.
  if (auto v = r.finish(); !v) return std::unexpected(v.error());
  return value;
}

namespace {

// The plain JSON value of `value`, whose texts, lists and maps are moved out, not copied.
nlohmann::json take_plain_json(ScriptValue& value) {
  // A mutable reference to the variant, so the cases below can move out of it. The caller's value
  // is left emptied or moved-from and should not be read afterwards.
  auto& v = value.value();
  switch (value.kind()) {
    case Kind::Null: return nlohmann::json();
    case Kind::Bool: return nlohmann::json(std::get<bool>(v));
    case Kind::Int: return nlohmann::json(std::get<std::int64_t>(v));
    case Kind::Float: {
      const double d = std::get<double>(v);
      // JSON has no number for infinity or NaN, so such a float becomes null and its kind is lost.
      return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json();
    }
    case Kind::Str: return nlohmann::json(std::move(std::get<std::string>(v)));
    case Kind::List: {
      nlohmann::json out = nlohmann::json::array();
      for (ScriptValue& item : std::get<ScriptValue::List>(v)) out.push_back(take_plain_json(item));
      return out;
    }
    case Kind::Map: {
      nlohmann::json out = nlohmann::json::object();
      auto& map = std::get<ScriptValue::Map>(v);
      // Keys inside a std::map are const and cannot be moved while they are in place. Extracting
      // the node gives mutable access to the key, so its text is moved as well as the value.
      while (!map.empty()) {
        auto node = map.extract(map.begin());
        out.emplace(std::move(node.key()), take_plain_json(node.mapped()));
      }
      return out;
    }
  }
  return nlohmann::json();
}

}  // namespace

// Taking the value by copy or move gives the conversion its own object to empty, so a caller that
// passes an lvalue keeps it intact.
nlohmann::json script_value_to_json(ScriptValue value) { return take_plain_json(value); }

// --- tagged forms ---

void to_json(nlohmann::json& j, const ScriptValue& v) {
  // The null kind has no payload and is written as its name alone, not as an object.
  if (v.kind() == Kind::Null) {
    j = ScriptValue::kNames[0];
    return;
  }
  nlohmann::json payload = std::visit(Overloaded{
                                          [](ScriptValue::Null) { return nlohmann::json(); },
                                          [](bool b) { return nlohmann::json(b); },
                                          [](std::int64_t i) { return nlohmann::json(i); },
                                          // A non-finite float has no JSON number: null.
                                          [](double d) { return nlohmann::json(d); },
                                          [](const std::string& s) { return nlohmann::json(s); },
                                          [](const ScriptValue::List& list) {
                                            nlohmann::json out = nlohmann::json::array();
                                            // The implicit conversion to JSON calls this to_json()
                                            // again, so elements are tagged too: a list of 5 holds
                                            // {"Int": 5}, not 5.
                                            for (const ScriptValue& item : list) out.push_back(item);
                                            return out;
                                          },
                                          [](const ScriptValue::Map& map) {
                                            nlohmann::json out = nlohmann::json::object();
                                            for (const auto& [key, item] : map) out.emplace(key, item);
                                            return out;
                                          },
                                      },
                                      v.value());
  j = nlohmann::json::object();
  // The variant's index selects the name, so reordering the alternatives without kNames would
  // label payloads with the wrong kind.
  j.emplace(ScriptValue::kNames[v.value().index()], std::move(payload));
}

// Writes the null kind as a string and each other kind as a map of one pair, from name to payload.
// deserialize() accepts both shapes.
void ScriptValue::serialize(msgpack::Writer& w) const {
  if (kind() == Kind::Null) {
    w.str(kNames[0]);
    return;
  }
  w.map(1);
  w.str(kNames[value_.index()]);
  std::visit(Overloaded{
                 [](Null) {},
                 [&](bool b) { w.boolean(b); },
                 [&](std::int64_t i) { w.sint(i); },
                 [&](double d) { w.float64(d); },
                 [&](const std::string& s) { w.str(s); },
                 [&](const List& list) {
                   // The header promises the number of elements, so exactly that many values must
                   // follow; writing fewer or more would shift the meaning of the bytes after it.
                   w.array(list.size());
                   for (const ScriptValue& item : list) item.serialize(w);
                 },
                 [&](const Map& map) {
                   // This is the payload's own map, nested inside the one-pair map opened above.
                   // Its count is in pairs, so a map of two entries announces 2 and writes four
                   // items.
                   w.map(map.size());
                   for (const auto& [key, item] : map) {
                     w.str(key);
                     item.serialize(w);
                   }
                 },
             },
             value_);
}

// The same tagged shape as to_json(), written straight to the text without building a JSON value.
// candidate_size() in the store runs it with a counting writer, so its output also decides the
// measured size.
void ScriptValue::serialize(json::TextWriter& w) const {
  if (kind() == Kind::Null) {
    w.string(kNames[0]);
    return;
  }
  w.begin_object();
  w.key(kNames[value_.index()]);
  std::visit(Overloaded{
                 [](Null) {},
                 [&](bool b) { w.boolean(b); },
                 [&](std::int64_t i) { w.integer(i); },
                 [&](double d) { w.number(d); },
                 [&](const std::string& s) { w.string(s); },
                 [&](const List& list) {
                   w.begin_array();
                   for (const ScriptValue& item : list) item.serialize(w);
                   w.end_array();
                 },
                 [&](const Map& map) {
                   w.begin_object();
                   for (const auto& [key, item] : map) {
                     w.key(key);
                     item.serialize(w);
                   }
                   w.end_object();
                 },
             },
             value_);
  w.end_object();
}

// Reads the kind's name first and then the payload that the name calls for. A list or map is
// gathered in a local and assigned once complete, so `out` is not left holding part of one.
msgpack::DecodeResult<void> ScriptValue::deserialize(msgpack::Reader& r, ScriptValue& out) {
  using msgpack::DecodeError;
  using msgpack::Family;
  auto head = msgpack::read_enum_head(r, msgpack::EnumShape{"ScriptValue", kNames});
  if (!head) return std::unexpected(head.error());
  const auto kind = static_cast<Kind>(head->index);
  if (kind == Kind::Null) {
    // The null kind carries no payload and is completed here, so it does not reach end_payload()
    // below.
    if (auto v = msgpack::finish_unit(r, *head); !v) return v;
    out = ScriptValue();
    return {};
  }
  // A bare name suits the null kind alone; the other kinds need the map form to carry their
  // payload.
  if (!head->in_map) return std::unexpected(msgpack::payload_missing("newtype variant"));
  switch (kind) {
    case Kind::Null: break;
    case Kind::Bool: {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      out = boolean(*b);
      break;
    }
    case Kind::Int: {
      auto i = r.read_int(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
      if (!i) return std::unexpected(i.error());
      out = integer(*i);
      break;
    }
    case Kind::Float: {
      auto d = r.read_f64();
      if (!d) return std::unexpected(d.error());
      out = real(*d);
      break;
    }
    case Kind::Str: {
      auto s = r.read_text();
      if (!s) return std::unexpected(s.error());
      out = str(std::string(*s));
      break;
    }
    case Kind::List: {
      auto h = r.next();
      if (!h) return std::unexpected(h.error());
      if (h->family != Family::Array) {
        return std::unexpected(DecodeError::invalid_type(msgpack::describe(*h), "a sequence"));
      }
      List items;
      // The count comes from the input and is only a claim until the elements are read, so the
      // reservation goes through bounded_reservation() and the list grows as needed beyond it.
      items.reserve(msgpack::bounded_reservation<ScriptValue>(h->count));
      for (std::uint32_t i = 0; i < h->count; ++i) {
        ScriptValue item;
        // Recursion is bounded by the reader's depth budget.
        if (auto v = deserialize(r, item); !v) return v;
        items.push_back(std::move(item));
      }
      // Pairs with the next() that opened the array, once its last element is read; error paths
      // return without it.
      r.leave();
      out = list(std::move(items));
      break;
    }
    case Kind::Map: {
      auto h = r.next();
      if (!h) return std::unexpected(h.error());
      if (h->family != Family::Map) return std::unexpected(DecodeError::invalid_type(msgpack::describe(*h), "a map"));
      Map entries;
      for (std::uint32_t i = 0; i < h->count; ++i) {
        auto key = r.read_text();
        if (!key) return std::unexpected(key.error());
        ScriptValue item;
        if (auto v = deserialize(r, item); !v) return v;
        // A key given twice keeps the value met last.
        entries.insert_or_assign(std::string(*key), std::move(item));
      }
      r.leave();
      out = map(std::move(entries));
      break;
    }
  }
  // Closes the one-pair map around the payload, after the payload has been read completely.
  msgpack::end_payload(r, *head);
  return {};
}

namespace {

// Returns the size of kNames when the name is unknown. Callers must test for that before using the
// result as an index or a Kind.
std::size_t find_name(std::string_view name) {
  const auto& names = ScriptValue::kNames;
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// One tagged value from JSON text; the elements of tagged lists and maps.
json::DecodeResult<void> read_tagged_json(json::TextReader& r, ScriptValue& out) {
  // Gives the JSON overload a name of its own: deserialize is overloaded for two readers, so its
  // bare name could not be passed as a template argument to be deduced.
  return ScriptValue::deserialize(r, out);
}

}  // namespace

// Accepts the null kind's bare name or an object with exactly one member, named after a kind. The
// kind is known before the payload is read, so a payload of the wrong JSON type is refused rather
// than converted.
json::DecodeResult<void> ScriptValue::deserialize(json::TextReader& r, ScriptValue& out) {
  using json::DecodeError;
  using K = json::TextReader::Kind;
  auto head = r.next();
  if (!head) return std::unexpected(head.error());
  if (head->kind == K::String) {
    const std::size_t index = find_name(head->text);
    if (index == kNames.size()) return std::unexpected(DecodeError::unknown_variant(head->text, kNames));
    // A known name without a payload gets a different error from an unknown name, which was
    // refused just above.
    if (index != index_of(Kind::Null)) return std::unexpected(msgpack::payload_missing("newtype variant"));
    out = ScriptValue();
    return {};
  }
  if (head->kind != K::Object) return std::unexpected(DecodeError::invalid_type(json::describe(*head), "enum ScriptValue"));
  auto name = r.next_key();
  if (!name) return std::unexpected(name.error());
  if (!*name) return std::unexpected(DecodeError::invalid_length(0, "enum ScriptValue"));
  const std::size_t index = find_name(**name);
  if (index == kNames.size()) return std::unexpected(DecodeError::unknown_variant(**name, kNames));

  // Reads the payload's head and insists on one JSON type; `expected` is the wording for the
  // error. For arrays and objects only the opening has been read when this returns.
  const auto payload = [&](K want, std::string_view expected) -> json::DecodeResult<json::TextReader::Head> {
    auto h = r.next();
    if (!h) return std::unexpected(h.error());
    if (h->kind != want) return std::unexpected(DecodeError::invalid_type(json::describe(*h), expected));
    return h;
  };
  switch (static_cast<Kind>(index)) {
    case Kind::Null: {
      // The null kind is also accepted as an object member, provided that its payload is null.
      auto h = payload(K::Null, "unit");
      if (!h) return std::unexpected(h.error());
      out = ScriptValue();
      break;
    }
    case Kind::Bool: {
      auto h = payload(K::Boolean, "a boolean");
      if (!h) return std::unexpected(h.error());
      out = boolean(h->boolean);
      break;
    }
    case Kind::Int: {
      auto h = payload(K::Number, "i64");
      if (!h) return std::unexpected(h.error());
      const auto i = h->number.as_i64();
      if (!i) {
        // The two errors tell a number out of range from one of the wrong sort:
        // 9223372036854775808 is an integer that does not fit and is an invalid value, while 1.5
        // is an invalid type.
        return std::unexpected(h->number.integral ? DecodeError::invalid_value(json::describe(*h), "i64")
                                                  : DecodeError::invalid_type(json::describe(*h), "i64"));
      }
      out = integer(*i);
      break;
    }
    case Kind::Float: {
      auto h = payload(K::Number, "f64");
      if (!h) return std::unexpected(h.error());
      // Integral numbers are accepted here as well, so a payload of 1 reads as the float 1.0; the
      // tag decides the kind, unlike in read_plain().
      out = real(h->number.real);
      break;
    }
    case Kind::Str: {
      auto h = payload(K::String, "a string");
      if (!h) return std::unexpected(h.error());
      out = str(std::move(h->text));
      break;
    }
    case Kind::List: {
      auto h = payload(K::Array, "a sequence");
      if (!h) return std::unexpected(h.error());
      if (auto v = store(read_json_list(r, read_tagged_json), out); !v) return v;
      break;
    }
    case Kind::Map: {
      auto h = payload(K::Object, "a map");
      if (!h) return std::unexpected(h.error());
      if (auto v = store(read_json_map(r, read_tagged_json), out); !v) return v;
      break;
    }
  }
  // The object must end after its one member. `out` has already been assigned by now, so a second
  // member gives an error with `out` changed.
  auto end = r.next_key();
  if (!end) return std::unexpected(end.error());
  if (*end) return std::unexpected(DecodeError::invalid_length(2, "enum ScriptValue"));
  return {};
}

// Free functions under these names let the record templates handle a script value like any other
// field, found through its namespace.
void msgpack_write(msgpack::Writer& w, const ScriptValue& v) { v.serialize(w); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ScriptValue& out) {
  return ScriptValue::deserialize(r, out);
}
void json_write(json::TextWriter& w, const ScriptValue& v) { v.serialize(w); }

// The null kind prints as its bare name, the others as the name around the payload, such as
// Int(5).
void debug_fmt(util::DebugWriter& w, const ScriptValue& v) {
  const std::string_view name = ScriptValue::kNames[v.value().index()];
  std::visit(Overloaded{
                 [&](ScriptValue::Null) { w.raw(name); },
                 [&](const auto& payload) { w.debug_tuple(name).field(payload).finish(); },
             },
             v.value());
}

}  // namespace drovik::types::script_value
