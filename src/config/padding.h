/*
 * Holds four optional edges that deserialize_padding_options() fills from a source value and
 * debug_fmt() prints for diagnosis.
 */
#pragma once
// The [padding] section: the screen-edge padding in points.

#include <cstdint>
#include <optional>

#include "config/source.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::config::padding {

struct PaddingOptions {
  // Unset stays distinct from 0; a configured value lies in 0 to 65535.
  std::optional<std::uint16_t> top;
  std::optional<std::uint16_t> bottom;
  std::optional<std::uint16_t> left;
  std::optional<std::uint16_t> right;

  friend bool operator==(const PaddingOptions&, const PaddingOptions&) = default;
};

ReadResult<PaddingOptions> deserialize_padding_options(const SourceValue& value);

void debug_fmt(util::DebugWriter& w, const PaddingOptions& v);

}  // namespace drovik::config::padding
