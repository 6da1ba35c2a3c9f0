#include "config/lua_source.h"

#include <algorithm>

#include <fmt/format.h>

#include "lua_runtime/value.h"
#include "util/debug.h"
#include "util/float_text.h"

namespace drovik::config {
namespace {

namespace rt = lua::runtime;
using Kind = SourceValue::Kind;
using rt::Type;

// Deeper nesting is refused: it bounds the C++ recursion and the Lua stack that a reading needs.
constexpr std::size_t kMaxDepth = 128;
// A key and a value on the stack per level of nesting, and a few for the reads in between.
constexpr int kStackNeeded = 2 * static_cast<int>(kMaxDepth) + 16;

// What the engine expects a record's key to be. A byte string there names no field, so its value
// is only walked; where keys are names they are read as texts, which refuse byte strings.
constexpr std::string_view kFieldIdentifier = "field identifier";

ReadError failure(std::string message) { return ReadError{std::move(message), std::nullopt, {}}; }

// Kinds that carry no configuration anywhere.
bool is_unsupported(lua_State* L, int index, Type type) {
  switch (type) {
    case Type::Function:
    case Type::Thread:
    case Type::UserData:
    case Type::Other: return true;
    case Type::LightUserData: return !rt::is_null(L, index);
    default: return false;
  }
}

ReadError unsupported_error(Type type) {
  return failure(fmt::format("unsupported value type `{}`", rt::type_name(type)));
}

// One reading: the Lua state and the tables being read.
class Reading {
 public:
  explicit Reading(lua_State* L) : L_(L) {}

  lua_State* state() const { return L_; }

  // Takes the table at `index` onto the path of tables being read, unless that nests too deep.
  template <class Read>
  ReadResult<void> inside(int index, Read&& read) {
    if (path_.depth() >= kMaxDepth) return std::unexpected(failure(fmt::format("tables nested deeper than {}", kMaxDepth)));
    const auto scope = path_.enter(L_, index);
    return read();
  }

  // A pair whose key or value is a table still being read closes a cycle.
  ReadResult<void> check_pair(int key, int value) const {
    if (path_.contains(L_, key) || path_.contains(L_, value)) return std::unexpected(failure("recursive table detected"));
    return {};
  }

  ReadResult<void> check_element(int value) const { return check_pair(value, value); }

  // Refuses an unsupported kind or a cycle anywhere inside the value at `index`.
  ReadResult<void> walk(int index) {
    const Type type = rt::type_of(L_, index);
    if (is_unsupported(L_, index, type)) return std::unexpected(unsupported_error(type));
    if (type != Type::Table) return {};
    return inside(index, [&] {
      return rt::for_each_raw_pair(L_, index, [&](int key, int value) -> ReadResult<void> {
        if (auto checked = check_pair(key, value); !checked) return checked;
        if (auto walked = walk(key); !walked) return walked;
        return walk(value);
      });
    });
  }

 private:
  lua_State* L_;
  rt::TablePath path_;
};

// One Lua value on the stack, as the reading engine sees it.
class LuaValue final : public SourceValue {
 public:
  LuaValue(Reading& reading, int index)
      : reading_(reading), L_(reading.state()), index_(index), type_(rt::type_of(L_, index)), kind_(kind_of()) {}

  Kind kind() const override { return kind_; }
  bool boolean() const override { return lua_toboolean(L_, index_) != 0; }
  std::int64_t integer() const override { return rt::integer_of(floating()).value_or(0); }
  double floating() const override { return lua_tonumber(L_, index_); }
  std::string_view text() const override { return rt::string_at(L_, index_).bytes; }

  std::string found() const override {
    switch (kind_) {
      case Kind::Unset: return "Option value";
      case Kind::Boolean: return fmt::format("boolean `{}`", boolean());
      case Kind::Integer: return fmt::format("integer `{}`", integer());
      case Kind::Float: return fmt::format("floating point `{}`", util::float_with_point(floating()));
      case Kind::String: return fmt::format("string {}", util::quote_debug(text()));
      case Kind::Bytes: return "byte array";
      case Kind::Table: return "map";
      case Kind::Array: return "sequence";
      default: return std::string(rt::type_name(type_));
    }
  }

  ReadError error(std::string message) const override { return failure(std::move(message)); }

  ReadError invalid_type(std::string_view expected) const override {
    if (is_unsupported(L_, index_, type_)) return unsupported_error(type_);
    return SourceValue::invalid_type(expected);
  }

  // Where a record, a list or a map is wanted, the value is named by its bare kind.
  ReadError invalid_container(std::string_view) const override {
    return error(invalid_type_message(rt::type_name(type_), "table"));
  }

  // A table is read by key even when it has a list part: a record's keys then fail as integers.
  bool positional_records() const override { return false; }

  ReadResult<void> entries(std::string_view key_expected, EntryVisitor visit) const override {
    if (type_ != Type::Table) return std::unexpected(invalid_container(key_expected));
    return reading_.inside(index_, [&] {
      return rt::for_each_raw_pair(L_, index_, [&](int key_at, int value_at) -> ReadResult<void> {
        if (auto checked = reading_.check_pair(key_at, value_at); !checked) return checked;
        const LuaValue key(reading_, key_at);
        const LuaValue value(reading_, value_at);
        if (key.kind_ == Kind::String || (key.kind_ == Kind::Bytes && key_expected == kFieldIdentifier))
          return visit(key.text(), value);
        if (key.kind_ == Kind::Bytes) return std::unexpected(key.error(invalid_value_message(key.found(), key_expected)));
        return std::unexpected(key.invalid_type(key_expected));
      });
    });
  }

  // t[1], t[2], ... up to the first nil; other keys are not part of the list.
  ReadResult<void> elements(std::string_view expected, ElementVisitor visit) const override {
    if (type_ != Type::Table) return std::unexpected(invalid_container(expected));
    return reading_.inside(index_, [&]() -> ReadResult<void> {
      for (int position = 1;; ++position) {
        lua_rawgeti(L_, index_, position);
        const int at = lua_gettop(L_);
        if (lua_isnil(L_, at)) {
          lua_pop(L_, 1);
          return {};
        }
        auto visited = reading_.check_element(at);
        if (visited) visited = visit(static_cast<std::size_t>(position - 1), LuaValue(reading_, at));
        lua_pop(L_, 1);
        if (!visited) return visited;
      }
    });
  }

  ReadResult<void> walk() const override { return reading_.walk(index_); }

  ReadResult<std::size_t> word_from_other(WordList words) const override {
    if (type_ != Type::Table) return std::unexpected(error("bad enum value"));
    if (auto walked = walk(); !walked) return std::unexpected(std::move(walked.error()));
    if (!has_one_entry()) return std::unexpected(not_one_entry());
    lua_pushnil(L_);
    lua_next(L_, index_);
    ReadError refused = entry_for_word(LuaValue(reading_, lua_gettop(L_) - 1), words);
    lua_pop(L_, 2);
    return std::unexpected(std::move(refused));
  }

  // The key turns into the variant's name: a text as it is, a number as its text form (which
  // names no variant); any other key cannot name one.
  ReadResult<void> variant_entry(VariantVisitor visit) const override {
    if (type_ != Type::Table) return std::unexpected(invalid_container("map with a single key"));
    if (!has_one_entry()) return std::unexpected(not_one_entry());
    return reading_.inside(index_, [&]() -> ReadResult<void> {
      lua_pushnil(L_);
      lua_next(L_, index_);
      const int value_at = lua_gettop(L_);
      auto visited = visit_variant(LuaValue(reading_, value_at - 1), value_at, visit);
      lua_pop(L_, 2);
      return visited;
    });
  }

 private:
  bool has_one_entry() const {
    std::size_t entries = 0;
    lua_pushnil(L_);
    while (entries < 2 && lua_next(L_, index_) != 0) {
      lua_pop(L_, 1);
      ++entries;
    }
    // After a second entry its key is still on the stack.
    if (entries == 2) lua_pop(L_, 1);
    return entries == 1;
  }

  ReadError not_one_entry() const { return error(invalid_value_message("map", "map with a single key")); }

  ReadResult<void> visit_variant(const LuaValue& key, int value_at, VariantVisitor visit) const {
    std::string number;
    std::string_view name;
    switch (key.kind_) {
      case Kind::String: name = key.text(); break;
      case Kind::Integer: name = number = fmt::format("{}", key.integer()); break;
      case Kind::Float: name = number = util::float_plain(key.floating()); break;
      case Kind::Bytes: return std::unexpected(key.error("a variant name is not valid UTF-8"));
      default:
        return std::unexpected(
            key.error(fmt::format("a variant name must be a string or a number, not {}", rt::type_name(key.type_))));
    }
    if (auto checked = reading_.check_pair(key.index_, value_at); !checked) return checked;
    return visit(name, LuaValue(reading_, value_at));
  }

  // A table's one entry given for a word: its key names the word, but the words of these
  // enumerations stand alone and an entry always carries a value.
  ReadError entry_for_word(const LuaValue& key, WordList words) const {
    if (key.kind_ != Kind::String) return key.error(invalid_type_message(key.found(), "variant identifier"));
    if (std::ranges::find(words, key.text()) == words.end())
      return key.error(unknown_variant_message(key.text(), words));
    return error(invalid_type_message("newtype variant", "unit variant"));
  }

  Kind kind_of() const {
    switch (type_) {
      case Type::Nil: return Kind::Unset;
      case Type::Boolean: return Kind::Boolean;
      case Type::LightUserData: return rt::is_null(L_, index_) ? Kind::Unset : Kind::Other;
      case Type::Integer: return Kind::Integer;
      case Type::Number: return Kind::Float;
      case Type::String: return rt::string_at(L_, index_).utf8 ? Kind::String : Kind::Bytes;
      case Type::Table: return rt::is_array_shaped(L_, index_) ? Kind::Array : Kind::Table;
      default: return Kind::Other;
    }
  }

  Reading& reading_;
  lua_State* L_;
  int index_;
  Type type_;
  Kind kind_;
};

}  // namespace

namespace detail {

bool reserve_reading_stack(lua_State* L) { return lua_checkstack(L, kStackNeeded) != 0; }

ReadResult<void> use_lua_value(lua_State* L, int index, FunctionRef<ReadResult<void>(const SourceValue&)> use) {
  Reading reading(L);
  return use(LuaValue(reading, rt::absolute_index(L, index)));
}

}  // namespace detail
}  // namespace drovik::config
