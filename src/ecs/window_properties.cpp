#include "ecs/window_properties.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "util/float_text.h"

namespace drovik::ecs {

namespace {

constexpr std::int32_t kMaxPadding = 50;

// A decimal number exactly as written: no spaces, an optional sign, digits with an optional
// fraction and exponent, or the words for infinity and not-a-number. Beyond a double's range it
// is still a number: an infinity when too large, zero when too small.
std::optional<double> parse_number(std::string_view field) {
  // from_chars takes no leading '+', which a written number may have.
  if (field.size() > 1 && field.front() == '+' && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = util::read_decimal(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return value;
}

std::int32_t clamped_padding(std::optional<std::int32_t> pixels) {
  return std::clamp(pixels.value_or(0), 0, kMaxPadding);
}

}  // namespace

WindowProperties::WindowProperties(const manager::app::ApplicationApi& application,
                                   const manager::windows::WindowApi& window, const config::Config& config) {
  const std::string bundle_id = application.bundle_id().value_or(std::string());
  const Result<std::string> title = window.title();
  const Result<std::string> role = window.role();
  const Result<std::string> subrole = window.subrole();
  const auto present = [](const Result<std::string>& r) {
    return r ? std::optional<std::string_view>(*r) : std::nullopt;
  };
  rules_ = config.find_window_properties(title ? std::string_view(*title) : std::string_view(), bundle_id,
                                         present(role), present(subrole));
}

std::int32_t WindowProperties::vertical_padding() const {
  return clamped_padding(first(&config::WindowParams::vertical_padding));
}

std::int32_t WindowProperties::horizontal_padding() const {
  return clamped_padding(first(&config::WindowParams::horizontal_padding));
}

std::optional<GridRatios> parse_grid(std::string_view text) {
  std::vector<double> numbers;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    const std::string_view field = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (const std::optional<double> n = parse_number(field)) {
      // An infinite or undefined position is no position: the grid is not valid.
      if (!std::isfinite(*n)) return std::nullopt;
      numbers.push_back(*n);
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (numbers.size() != 6) return std::nullopt;
  const double columns = numbers[0];
  const double rows = numbers[1];
  if (columns <= 0 || rows <= 0) return std::nullopt;
  return GridRatios{numbers[2] / columns, numbers[3] / rows, numbers[4] / columns, numbers[5] / rows};
}

std::optional<GridRatios> WindowProperties::grid_ratios() const {
  for (const config::WindowParams& rule : rules_) {
    if (!rule.grid) continue;
    if (std::optional<GridRatios> grid = parse_grid(*rule.grid)) return grid;
  }
  return std::nullopt;
}

std::vector<std::pair<std::uint8_t, platform::Modifiers>> WindowProperties::passthrough_keys() const {
  std::vector<std::pair<std::uint8_t, platform::Modifiers>> keys;
  for (const config::WindowParams& rule : rules_)
    keys.insert(keys.end(), rule.parsed_passthrough.begin(), rule.parsed_passthrough.end());
  return keys;
}

}  // namespace drovik::ecs
