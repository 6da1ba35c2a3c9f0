#include "config/color.h"

#include <optional>

#include "util/debug.h"

namespace drovik::config {
namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// One component from two bytes. Bytes of a multi-byte character are never digits, so a pair
// that cuts through one does not read.
double component(char high, char low) {
  const auto l = hex_digit(low);
  if (!l) return 1.0;
  if (high == '+') return *l / 255.0;
  const auto h = hex_digit(high);
  if (!h) return 1.0;
  return (*h * 16 + *l) / 255.0;
}

}  // namespace

Color parse_hex_color(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return Color::white();
  return {component(text[0], text[1]), component(text[2], text[3]), component(text[4], text[5])};
}

void debug_fmt(util::DebugWriter& w, const Color& color) {
  w.debug_tuple("").field(color.red).field(color.green).field(color.blue).finish();
}

}  // namespace drovik::config
