#pragma once
// The window rules that match one window now, and the values the world takes from them. Built
// on demand from the window's and its application's current answers and the current
// configuration, used within one system run and dropped: a window can match other rules after a
// reload or a title change, so every use asks again.
//
// Each field is decided by the first rule in the list that sets it; the grid by the first rule
// whose grid text is valid; pass-through keys are gathered from every rule.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "config/config.h"
#include "manager/app/application.h"
#include "manager/windows/window.h"
#include "platform/modifiers.h"

namespace drovik::ecs {

// A window's frame as fractions of the display's usable width and height.
struct GridRatios {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const GridRatios&, const GridRatios&) = default;
};

class WindowProperties {
 public:
  // Asks the application for its bundle id (none: the empty text) and the window for its title
  // (unreadable: the empty text), role and subrole (unreadable: absent), then keeps the rules
  // that match. Never fails; a window that matches nothing has no rules.
  WindowProperties(const manager::app::ApplicationApi& application, const manager::windows::WindowApi& window,
                   const config::Config& config);
  explicit WindowProperties(std::vector<config::WindowParams> rules) : rules_(std::move(rules)) {}

  // The matching rules, in the order the configuration gave them.
  const std::vector<config::WindowParams>& rules() const { return rules_; }

  std::optional<bool> floating() const { return first(&config::WindowParams::floating); }
  // The column a new window is inserted at.
  std::optional<std::uint64_t> index() const { return first(&config::WindowParams::index); }
  std::optional<bool> dont_focus() const { return first(&config::WindowParams::dont_focus); }
  // Pixels kept free at top and bottom, and at left and right: 0 to 50, 0 when no rule sets it.
  std::int32_t vertical_padding() const;
  std::int32_t horizontal_padding() const;
  std::optional<config::InitialWindowWidth> width() const { return first(&config::WindowParams::width); }
  // The corner radius of the focus border around this window.
  std::optional<double> border_radius() const { return first(&config::WindowParams::border_radius); }

  // The frame of the first valid grid. A grid is "columns:rows:x:y:width:height", six decimal
  // numbers written exactly (fields that are not numbers are dropped), all finite, with more
  // than zero columns and rows; the answer is (x / columns, y / rows, width / columns,
  // height / rows).
  std::optional<GridRatios> grid_ratios() const;

  // The (virtual key code, modifiers) chords of every rule, rule after rule, duplicates kept.
  std::vector<std::pair<std::uint8_t, platform::Modifiers>> passthrough_keys() const;

 private:
  template <class T>
  std::optional<T> first(std::optional<T> config::WindowParams::*field) const {
    for (const config::WindowParams& rule : rules_)
      if (rule.*field) return rule.*field;
    return std::nullopt;
  }

  std::vector<config::WindowParams> rules_;
};

// The grid of one rule's text, or none when it is not valid.
std::optional<GridRatios> parse_grid(std::string_view text);

}  // namespace drovik::ecs
