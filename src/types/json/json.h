#pragma once
// JSON helpers shared by the client's output lines.

#include <string_view>

#include <nlohmann/json.hpp>

namespace drovik::types::json {

// Turns the JSON value form of an enumeration value into one flat object: a one-member object
// {N: P} becomes an object whose member `tag` holds the variant name N, beside P's members when P
// is an object (a member of P named like the tag wins), nothing more when P is null, or P under
// "value" otherwise. Any other value comes back unchanged. Only the top level is flattened.
nlohmann::json flatten_tag(nlohmann::json value, std::string_view tag);

}  // namespace drovik::types::json
