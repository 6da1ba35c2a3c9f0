#pragma once
// The status item in the menu bar: its menu of actions on the focused window, its image of the
// workspace rows, and the object that turns menu choices into commands for the world. Main
// thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/menubar.h"
#include "events/sender.h"
#include "macos/appkit.h"
#include "types/commands.h"

namespace drovik::menubar {

namespace appkit = macos::appkit;

// Receives the menu's actions and sends each as a command through the event channel; it never
// touches the world itself.
class MenuActionTarget final : public appkit::RuntimeObject {
 public:
  static constexpr std::string_view kClassName = "DrovikMenuActionTarget";

  // Declares the class on first use in the process, then makes an instance owning `sender`.
  static std::shared_ptr<MenuActionTarget> create(events::EventSender sender);

  std::string_view class_name() const override { return kClassName; }
  void perform(std::string_view selector, const appkit::MenuItem& sender) override;

  // Wraps the command as an event; a failed send is logged and the command is lost.
  void send_command(types::commands::Command command) const;

  // The selectors, in the order the class declares them.
  static const std::vector<std::string>& selectors();

 private:
  explicit MenuActionTarget(events::EventSender sender) : sender_(std::move(sender)) {}
  events::EventSender sender_;
};

// What the installed image shows.
struct MenuBarContent {
  // The rows of the current space and the active one; both empty with indicators off.
  struct Indicators {
    std::vector<std::uint32_t> rows;
    std::optional<std::uint32_t> active_row;
    friend bool operator==(const Indicators&, const Indicators&) = default;
  };
  // A plain text image (the permission wait's).
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  std::variant<Indicators, Text> value;
  friend bool operator==(const MenuBarContent&, const MenuBarContent&) = default;
};

// A new bitmap of `rect`'s point size at `scale` (pixels rounded half away from zero, saturated);
// none when the system refuses it.
std::optional<appkit::BitmapImageRep> bitmap_rep(macos::cg::Rect rect, double scale);

class MenuBarManager {
 public:
  // Creates the status item (hidden unless `visible`), its menu and the action target.
  MenuBarManager(events::EventSender sender, bool visible);
  ~MenuBarManager();
  MenuBarManager(MenuBarManager&& other) noexcept;
  MenuBarManager& operator=(MenuBarManager&&) = delete;
  MenuBarManager(const MenuBarManager&) = delete;
  MenuBarManager& operator=(const MenuBarManager&) = delete;

  // Appends an item with an empty key equivalent; with an action, aimed at `target`.
  static appkit::MenuItem add_item(const appkit::Menu& menu, const std::shared_ptr<MenuActionTarget>& target,
                                   std::string_view title, std::optional<std::string_view> action);

  // Refreshes the menu (rebuilt only when the presets change), its enabled states and check
  // marks (only when their inputs change), then the status image (only when what it shows
  // changes). `width_ratio` counts only when `focus_managed`.
  void update(std::uint32_t active_row, const std::vector<std::uint32_t>& rows, const config::Config& config,
              bool has_focus, bool focus_managed, double width_ratio);

  // Labels of the indicator part.
  static appkit::View indicator_field(double font_size, std::string_view text, bool bold);
  static appkit::View format_indicator(const config::menubar::IndicatorLabel& label, double font_size);
  // The descriptor's symbol view; none (with a warning) for a name the system does not know.
  static std::optional<appkit::View> build_descriptor_symbol(const config::menubar::Descriptor& descriptor);
  // The view rendered at the item's scale into a template image; none for an empty size or a
  // refused bitmap.
  static std::optional<appkit::Image> content_image(const appkit::StatusItem& item, const appkit::View& view,
                                                    double width, double height);
  // The template image painted with the colours (one: a fill; more: a gradient at `angle`);
  // none when a bitmap or context cannot be made.
  static std::optional<appkit::Image> gradient_image(const appkit::StatusItem& item, const appkit::Image& mask,
                                                     const std::vector<config::Color>& colors, double angle,
                                                     double width, double height);
  // Puts the image (or none, taking no room) on the item's button; false when it has none.
  static bool install(const appkit::StatusItem& item, const std::optional<appkit::Image>& image);
  static double backing_scale_factor(const appkit::StatusItem& item);

  // Width percentages of the configured presets: finite, positive, rounded, ascending, unique.
  static std::vector<std::int32_t> width_percents_of(const std::vector<double>& presets);

  const appkit::StatusItem& status_item() const { return status_item_; }
  const appkit::Menu& menu() const { return menu_; }
  const std::shared_ptr<MenuActionTarget>& action_target() const { return action_target_; }
  bool visible() const { return visible_; }
  void set_visible(bool visible);
  // Forgets the installed content, so the next update renders again.
  void invalidate_content() { content_.reset(); }
  // The permission wait keeps its own text content here.
  std::optional<MenuBarContent>& content() { return content_; }

 private:
  void rebuild_menu(const std::vector<std::int32_t>& percents);
  void refresh_status(std::uint32_t active_row, const std::vector<std::uint32_t>& rows, const config::Config& config);

  std::vector<std::pair<std::int32_t, appkit::MenuItem>> width_items_;
  std::vector<appkit::MenuItem> focus_items_;
  std::vector<std::int32_t> width_percents_;
  std::optional<std::vector<std::int32_t>> checked_percents_;
  std::optional<MenuBarContent> content_;
  appkit::StatusBar status_bar_;
  appkit::StatusItem status_item_;
  appkit::Menu menu_;
  std::shared_ptr<MenuActionTarget> action_target_;
  std::optional<appkit::MenuItem> toggle_managed_item_;
  std::optional<appkit::MenuItem> copy_rule_item_;
  // (focused window managed, a window focused) as last applied.
  std::optional<std::pair<bool, bool>> focus_state_;
  bool visible_ = true;
};

}  // namespace drovik::menubar
