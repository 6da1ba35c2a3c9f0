/*
 * Flattens the JSON form of an enumeration value by moving map nodes into a new object; the input
 * is taken by value, so the moves empty only this function's own copy.
 */
#include "types/json/json.h"

#include <string>
#include <utility>

namespace drovik::types::json {

nlohmann::json flatten_tag(nlohmann::json value, std::string_view tag) {
  if (!value.is_object() || value.size() != 1) return value;
  // The name and the payload's members are moved out of their nodes, not copied.
  auto& outer = value.get_ref<nlohmann::json::object_t&>();
  // The extracted node owns the payload, so the reference below holds only while `variant` lives.
  auto variant = outer.extract(outer.begin());
  nlohmann::json& payload = variant.mapped();

  nlohmann::json flat = nlohmann::json::object();
  auto& members = flat.get_ref<nlohmann::json::object_t&>();
  // Inserted first, because a later insert_or_assign under the same name replaces it.
  members.insert_or_assign(std::string(tag), nlohmann::json(std::move(variant.key())));
  if (payload.is_object()) {
    auto& inner = payload.get_ref<nlohmann::json::object_t&>();
    while (!inner.empty()) {
      auto node = inner.extract(inner.begin());
      members.insert_or_assign(std::move(node.key()), std::move(node.mapped()));
    }
  } else if (!payload.is_null()) {
    members.insert_or_assign("value", std::move(payload));
  }
  return flat;
}

}  // namespace drovik::types::json
