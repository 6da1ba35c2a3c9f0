#pragma once
// The JSON forms of records described as in record.h:
//   - the JSON value form: an object with every field, absent values as null, whose members
//     nlohmann keeps in ascending byte order of their names;
//   - the JSON text form: written straight into the text, members in field order, or in name
//     order for the text of the value form.

#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/json/json_text.h"
#include "types/record.h"
#include "types/tagged.h"

namespace drovik::types {

// A field's JSON value; an absent optional value is null.
template <class T>
nlohmann::json json_value(const T& v) {
  if constexpr (is_optional_v<T>) {
    return v ? json_value(*v) : nlohmann::json();
  } else {
    return nlohmann::json(v);
  }
}

namespace detail {

template <Record R, std::size_t... I>
void put_members(nlohmann::json::object_t& members, const R& record, std::index_sequence<I...>) {
  using Put = void (*)(nlohmann::json::object_t&, const R&);
  static constexpr Put put[] = {+[](nlohmann::json::object_t& m, const R& r) {
    constexpr auto f = std::get<I>(R::record_fields);
    m.emplace_hint(m.end(), f.name, json_value(r.*(f.member)));
  }...};
  // In name order, each member goes at the end of the object without a search.
  for (std::size_t i : RecordInfo<R>::by_name) put[i](members, record);
}

}  // namespace detail

template <Record R>
void record_to_json(nlohmann::json& j, const R& record) {
  j = nlohmann::json::object();
  detail::put_members(j.get_ref<nlohmann::json::object_t&>(), record,
                      std::make_index_sequence<RecordInfo<R>::size>{});
}

namespace detail {

template <Record R, std::size_t... I>
void write_members_by_name(json::TextWriter& w, const R& record, std::index_sequence<I...>) {
  using Put = void (*)(json::TextWriter&, const R&);
  static constexpr Put put[] = {+[](json::TextWriter& out, const R& r) {
    constexpr auto f = std::get<I>(R::record_fields);
    out.key(f.name);
    json_write(out, r.*(f.member));
  }...};
  for (std::size_t i : RecordInfo<R>::by_name) put[i](w, record);
}

}  // namespace detail

// Members in field order, or in name order when the writer asks for it (the text of the value
// form, written without building the value).
template <Record R>
void json_write_record(json::TextWriter& w, const R& record) {
  w.begin_object();
  if (w.members_by_name()) {
    detail::write_members_by_name(w, record, std::make_index_sequence<RecordInfo<R>::size>{});
  } else {
    std::apply([&](auto... f) { ((w.key(f.name), json_write(w, record.*(f.member))), ...); }, R::record_fields);
  }
  w.end_object();
}

// The JSON value of an enumeration whose variants all have named fields: a one-member object
// from the variant's serialized name to the object of its fields.
template <class Variant>
nlohmann::json tagged_record_json(const Variant& v) {
  nlohmann::json fields;
  std::visit([&](const auto& alt) { record_to_json(fields, alt); }, v);
  nlohmann::json tagged = nlohmann::json::object();
  tagged.emplace(serialized_name(v), std::move(fields));
  return tagged;
}

}  // namespace drovik::types
