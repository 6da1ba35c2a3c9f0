#pragma once
// Configuration records read from Lua values: the Lua source of the reading engine, so that a
// script's table gives the same records and the same messages as the TOML file.
//
// How Lua values read:
// - nil and the null value stand for no value; a number is an integer by the integer rule
//   (lua::runtime::integer_of), else a float; a string is text when it is valid UTF-8, else a
//   byte string; a table is a sequence when it carries the array marker or has a length above
//   zero, else a map, and is always read by key where a record is wanted.
// - Functions, threads, userdata, light userdata other than null and foreign kinds carry no
//   configuration: "unsupported value type `{}`" wherever they stand, even deep inside the value
//   of a key that names no field. Where a record, list or map is wanted, any value that is no
//   table is refused as "invalid type: {bare type name}, expected table".
// - Tables are traversed raw, in Lua's order; no metamethod is consulted. A table met again
//   while it is still being read fails with "recursive table detected"; a table used in two
//   places that are not nested in one another is read twice.
// - Nesting deeper than 128 tables is refused.
// - An enumeration word takes a text; a one-entry table fails as a newtype variant, any other
//   table as a map that should have a single key, anything else with "bad enum value".
// - A variant with data is a table with one entry from its name to the data; a number key is
//   taken in its text form (and so names no variant), a key of any other kind is refused.

#include <optional>
#include <utility>

#include <lua.hpp>

#include "config/source.h"

namespace drovik::config {

namespace detail {
// Makes room on the Lua stack for the deepest reading; false when Lua cannot give it.
bool reserve_reading_stack(lua_State* L);
ReadResult<void> use_lua_value(lua_State* L, int index, FunctionRef<ReadResult<void>(const SourceValue&)> use);
}  // namespace detail

// Reads the value at `index` with `read`. Reading allocates nothing in Lua and calls no Lua code,
// but making room on the stack may raise a memory error: call it where a Lua error is caught
// (lua::runtime::protect).
template <class T>
ReadResult<T> read_lua_value(lua_State* L, int index, ReadResult<T> (*read)(const SourceValue&)) {
  // First, while nothing here needs a destructor.
  if (!detail::reserve_reading_stack(L)) return std::unexpected(ReadError{"stack overflow", std::nullopt, {}});
  std::optional<T> value;
  auto used = detail::use_lua_value(L, index, [&](const SourceValue& source) -> ReadResult<void> {
    auto got = read(source);
    if (!got) return std::unexpected(std::move(got.error()));
    value = std::move(*got);
    return {};
  });
  if (!used) return std::unexpected(std::move(used.error()));
  return std::move(*value);
}

}  // namespace drovik::config
