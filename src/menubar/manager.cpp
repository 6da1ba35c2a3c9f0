/*
 * Builds the status item's menu, turns its choices into commands, and renders the workspace rows
 * into the item's image. A choice travels from AppKit to MenuActionTarget::perform, which sends an
 * event and leaves the menu's state alone. The other direction starts at MenuBarManager::update,
 * which compares its input with cached copies of what was last applied and changes the AppKit
 * objects where they differ. Rebuilding the menu drops the caches that describe its items, so it
 * has to come before enabled states and check marks. The image is laid out as a view, captured in
 * a bitmap, painted if colours are configured, and recorded as shown once the button has taken it.
 */
#include "menubar/manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "accessibility_prompt/accessibility_prompt.h"
#include "log/log.h"
#include "macos/system.h"
#include "platform/version.h"
#include "util/numbers.h"

namespace drovik::menubar {

namespace {

constexpr log::Target kManagerLog{"drovik::menubar"};

using types::commands::Command;
using types::commands::Operation;
using cg_rect = macos::cg::Rect;

constexpr double kSpacing = 5.0;
constexpr double kSymbolHeight = 14.0;
constexpr std::string_view kToolTip = "Drovik window manager";
// The Accessibility list under Privacy & Security in System Settings.
constexpr std::string_view kAccessibilitySettingsLink =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

appkit::View horizontal_stack() {
  appkit::View stack = appkit::View::stack_view();
  stack.set_orientation(appkit::user_interface_layout_orientation_horizontal);
  stack.set_spacing(kSpacing);
  return stack;
}

// Centres the parts vertically, so a symbol and a text of different heights share one middle line.
appkit::View centred_stack() {
  appkit::View stack = horizontal_stack();
  stack.set_alignment(appkit::layout_attribute_center_y);
  return stack;
}

}  // namespace

// ---- the action target

const std::vector<std::string>& MenuActionTarget::selectors() {
  // These names have to agree with the branches in perform and with the actions passed to
  // add_item. A name without a branch, such as dealloc, passes through perform with no effect.
  static const std::vector<std::string> all{"dealloc",
                                            "setWidth:",
                                            "centerWindow:",
                                            "toggleManaged:",
                                            "copyWindowRule:",
                                            "openAccessibilitySettings:",
                                            "showAccessibilityInstructions:",
                                            "resetAccessibilityPermission:",
                                            "quitDrovik:",
                                            "hideMenuBar:"};
  return all;
}

// The constructor is private, so the instance is made with new here instead of through
// make_shared.
std::shared_ptr<MenuActionTarget> MenuActionTarget::create(events::EventSender sender) {
  // An Objective-C class name is unique within the process, so a second manager must reuse the
  // registered class instead of declaring it again.
  if (!appkit::class_is_registered(kClassName)) appkit::register_class(kClassName, "NSObject", selectors());
  return std::shared_ptr<MenuActionTarget>(new MenuActionTarget(std::move(sender)));
}

void MenuActionTarget::send_command(Command command) const {
  if (auto sent = sender_.send(events::Event::Command{std::move(command)}); !sent)
    DROVIK_WARN(kManagerLog, "unable to send menu bar command").kv("error", sent.error());
}

// Picks the command by comparing selector names; an unknown name matches no branch and is ignored.
// Only the width action reads the sender, whose tag carries the percentage.
void MenuActionTarget::perform(std::string_view selector, const appkit::MenuItem& sender) {
  if (selector == "setWidth:") {
    const std::int64_t tag = sender.tag();
    // rebuild_menu stores tags from 32-bit percentages, so a tag outside that range is dropped
    // before it can become a width.
    if (tag < std::numeric_limits<std::int32_t>::min() || tag > std::numeric_limits<std::int32_t>::max()) return;
    // The tag is a whole percentage and the command takes a fraction: the "50%" item has tag 50
    // and sends 0.5.
    send_command(Command::Window{Operation::SetWidth{static_cast<double>(tag) / 100.0}});
  } else if (selector == "centerWindow:") {
    send_command(Command::Window{Operation::Center{}});
  } else if (selector == "toggleManaged:") {
    send_command(Command::Window{Operation::Manage{}});
  } else if (selector == "copyWindowRule:") {
    send_command(Command::Window{Operation::CopyRule{}});
  } else if (selector == "hideMenuBar:") {
    send_command(Command::MenuBar{false});
  } else if (selector == "quitDrovik:") {
    send_command(Command::Quit{});
  } else if (selector == "openAccessibilitySettings:") {
    const std::vector<std::string> link{std::string(kAccessibilitySettingsLink)};
    if (auto started = macos::system::start_program("/usr/bin/open", link); !started)
      DROVIK_WARN(kManagerLog, "unable to open permission settings")
          .kv("error", started.error())
          .kv("pane", accessibility_prompt::permission_name(platform::macos_major_version()));
  } else if (selector == "showAccessibilityInstructions:") {
    // The dialog runs modally, which AppKit allows only on the main thread.
    if (!appkit::is_main_thread()) {
      DROVIK_WARN(kManagerLog, "unable to show setup instructions outside the main thread");
      return;
    }
    accessibility_prompt::handle_accessibility_setup_action(accessibility_prompt::show_accessibility_setup());
  } else if (selector == "resetAccessibilityPermission:") {
    accessibility_prompt::handle_accessibility_setup_action(accessibility_prompt::AccessibilitySetupAction::Reset);
  }
}

// ---- creation and removal

MenuBarManager::MenuBarManager(events::EventSender sender, bool visible)
    : status_bar_(appkit::StatusBar::system()),
      status_item_(status_bar_.status_item_with_length(appkit::variable_status_item_length)),
      menu_(appkit::Menu::create()),
      action_target_(MenuActionTarget::create(std::move(sender))),
      visible_(visible) {
  // With automatic enabling on, AppKit would decide each item's state from its target and override
  // the set_enabled calls made in rebuild_menu and update.
  menu_.set_autoenables_items(false);
  status_item_.set_menu(menu_);
  if (!visible) status_item_.set_visible(false);
}

// The status item is exchanged for an empty one, so the destructor of the moved-from manager finds
// nothing to remove and the item stays in the bar with its new owner. The initialisers follow the
// declaration order of the fields, which is the order they run in.
MenuBarManager::MenuBarManager(MenuBarManager&& other) noexcept
    : width_items_(std::move(other.width_items_)),
      focus_items_(std::move(other.focus_items_)),
      width_percents_(std::move(other.width_percents_)),
      checked_percents_(std::move(other.checked_percents_)),
      content_(std::move(other.content_)),
      status_bar_(other.status_bar_),
      status_item_(std::exchange(other.status_item_, appkit::StatusItem())),
      menu_(std::move(other.menu_)),
      action_target_(std::move(other.action_target_)),
      toggle_managed_item_(std::move(other.toggle_managed_item_)),
      copy_rule_item_(std::move(other.copy_rule_item_)),
      focus_state_(other.focus_state_),
      visible_(other.visible_) {}

MenuBarManager::~MenuBarManager() {
  // The item leaves the status bar first; the menu, its items and the target go with us.
  if (status_item_) status_bar_.remove_status_item(status_item_);
}

appkit::MenuItem MenuBarManager::add_item(const appkit::Menu& menu, const std::shared_ptr<MenuActionTarget>& target,
                                          std::string_view title, std::optional<std::string_view> action) {
  appkit::MenuItem item = appkit::MenuItem::create(title, action, "");
  // An item without an action is a plain heading and gets no target.
  if (action) item.set_target(target);
  menu.add_item(item);
  return item;
}

// The flag is kept beside the AppKit state because update_menu_bar compares it with the wanted
// visibility and calls this only on a difference.
void MenuBarManager::set_visible(bool visible) {
  status_item_.set_visible(visible);
  visible_ = visible;
}

// ---- the menu

std::vector<std::int32_t> MenuBarManager::width_percents_of(const std::vector<double>& presets) {
  std::vector<std::int32_t> percents;
  for (const double preset : presets) {
    // Infinite, NaN, zero and negative presets are skipped before the conversion to an integer.
    if (!std::isfinite(preset) || preset <= 0) continue;
    const auto percent = util::saturating_round<std::int32_t>(preset * 100.0);
    // A tiny preset can still round to zero: 0.004 becomes 0.4, then 0, and gets no menu item.
    if (percent > 0) percents.push_back(percent);
  }
  // unique removes only neighbouring duplicates, so the sort has to come first. Presets 0.5, 0.25
  // and 0.501 become 50, 25 and 50, and end as 25 and 50.
  std::ranges::sort(percents);
  const auto [first, last] = std::ranges::unique(percents);
  percents.erase(first, last);
  return percents;
}

// Empties the menu and fills it again from the percentages. The stored item handles are cleared
// together with the menu, so update never sets states on items that are no longer in it.
void MenuBarManager::rebuild_menu(const std::vector<std::int32_t>& percents) {
  menu_.remove_all_items();
  width_items_.clear();
  focus_items_.clear();
  toggle_managed_item_.reset();
  copy_rule_item_.reset();

  const auto separator = [&] { menu_.add_item(appkit::MenuItem::separator()); };
  add_item(menu_, action_target_, "Drovik \u2014 Running", std::nullopt).set_enabled(false);
  separator();
  add_item(menu_, action_target_, "Window width", std::nullopt).set_enabled(false);
  for (const std::int32_t percent : percents) {
    appkit::MenuItem item = add_item(menu_, action_target_, fmt::format("{}%", percent), "setWidth:");
    // perform reads the width back from this tag, not from the title.
    item.set_tag(percent);
    // The item goes into both lists: focus_items_ drives whether it is enabled, width_items_
    // whether it carries a check mark.
    focus_items_.push_back(item);
    width_items_.emplace_back(percent, item);
  }
  separator();
  focus_items_.push_back(add_item(menu_, action_target_, "Center Window", "centerWindow:"));
  toggle_managed_item_ = add_item(menu_, action_target_, "Toggle Managed", "toggleManaged:");
  separator();
  copy_rule_item_ = add_item(menu_, action_target_, "Copy Window Rule", "copyWindowRule:");
  separator();
  add_item(menu_, action_target_, "Hide Menu Bar", "hideMenuBar:").set_tool_tip("Show again with: drovik showmenu");
  add_item(menu_, action_target_, "Quit Drovik", "quitDrovik:");

  width_percents_ = percents;
  // The new items have none of the earlier states. Emptying both caches makes the comparisons in
  // update fail, so states and marks are applied again even if the focus has not changed.
  focus_state_.reset();
  checked_percents_.reset();
}

void MenuBarManager::update(std::uint32_t active_row, const std::vector<std::uint32_t>& rows,
                            const config::Config& config, bool has_focus, bool focus_managed, double width_ratio) {
  const std::vector<std::int32_t> percents = width_percents_of(config.preset_column_widths());
  // The second test forces the first build: with no usable presets both lists are empty and equal,
  // yet the menu has no items.
  if (percents != width_percents_ || !toggle_managed_item_) rebuild_menu(percents);

  // The pair holds managed first and focused second, and the assignment below must keep that
  // order. Width and centring items need a managed window, while toggling and copying a rule need
  // only a focused one.
  if (focus_state_ != std::pair{focus_managed, has_focus}) {
    for (const appkit::MenuItem& item : focus_items_) item.set_enabled(focus_managed);
    if (toggle_managed_item_) toggle_managed_item_->set_enabled(has_focus);
    if (copy_rule_item_) copy_rule_item_->set_enabled(has_focus);
    focus_state_ = std::pair{focus_managed, has_focus};
  }

  // A percentage matches when the real width is less than one point away, which absorbs the
  // rounding of presets: a ratio of 0.3333 gives 33.33 and checks 33. Neighbouring presets can
  // both match, as 33 and 34 do at 33.5. Without a managed focus the list stays empty and clears
  // the marks.
  std::vector<std::int32_t> matching;
  if (focus_managed)
    for (const std::int32_t p : width_percents_)
      if (std::abs(width_ratio * 100.0 - static_cast<double>(p)) < 1.0) matching.push_back(p);
  // After a rebuild the cache holds no list at all, which differs even from an empty one, so the
  // states are written at least once.
  if (checked_percents_ != matching) {
    for (const auto& [percent, item] : width_items_)
      item.set_state(std::ranges::find(matching, percent) != matching.end() ? 1 : 0);
    checked_percents_ = std::move(matching);
  }

  refresh_status(active_row, rows, config);
}

// ---- the status image

appkit::View MenuBarManager::indicator_field(double font_size, std::string_view text, bool bold) {
  appkit::View label = appkit::View::label_with_string(text);
  label.set_font(bold ? appkit::Font::bold_system_font_of_size(font_size)
                      : appkit::Font::system_font_of_size(font_size));
  return label;
}

appkit::View MenuBarManager::format_indicator(const config::menubar::IndicatorLabel& label, double font_size) {
  return indicator_field(font_size, label.text, label.bold);
}

std::optional<appkit::View> MenuBarManager::build_descriptor_symbol(const config::menubar::Descriptor& descriptor) {
  // The fallback name applies to a descriptor without a symbol; refresh_status calls this only
  // when one is set.
  const std::string name = descriptor.symbol.value_or("fish.fill");
  std::optional<appkit::Image> image = appkit::Image::with_system_symbol_name(name, std::nullopt);
  if (!image) {
    DROVIK_WARN(kManagerLog, "unable to load menu bar descriptor symbol").kv("symbol", name);
    return std::nullopt;
  }
  image->set_template(true);
  const macos::cg::Size natural = image->size();
  // Scales the width with the fixed height: a natural size of 20 by 16 gives 14 * 1.25 = 17.5. A
  // height of zero would divide by zero, so such an image becomes a square.
  const double width = natural.height > 0 ? kSymbolHeight * (natural.width / natural.height) : kSymbolHeight;
  image->set_size({width, kSymbolHeight});
  appkit::View view = appkit::View::image_view();
  view.set_image(*image);
  view.set_image_scaling(appkit::image_scale_proportionally_up_or_down);
  view.set_frame_size({width, kSymbolHeight});
  // White in the mask, so the gradient paints the symbol too.
  if (descriptor.tint_symbol_white) view.set_content_tint_color(appkit::Color::white());
  return view;
}

// Tries the button's window first, then the main screen, and falls back to 1.0 when neither gives
// a positive scale, so bitmap sizes are never multiplied by zero.
double MenuBarManager::backing_scale_factor(const appkit::StatusItem& item) {
  std::optional<double> scale;
  if (auto button = item.button()) scale = button->window_backing_scale_factor();
  if (!scale) scale = appkit::main_screen_backing_scale_factor();
  return scale && *scale > 0 ? *scale : 1.0;
}

std::optional<appkit::BitmapImageRep> bitmap_rep(cg_rect rect, double scale) {
  auto bitmap = appkit::BitmapImageRep::create(util::saturating_round<std::int32_t>(rect.size.width * scale),
                                               util::saturating_round<std::int32_t>(rect.size.height * scale), 8, 4,
                                               true, false, 0, 0);
  // The bitmap is created in pixels, then given its size in points. At scale 2 a 30 by 20 point
  // rectangle has 60 by 40 pixels but still draws at 30 by 20.
  if (bitmap) bitmap->set_size(rect.size);
  return bitmap;
}

std::optional<appkit::Image> MenuBarManager::content_image(const appkit::StatusItem& item, const appkit::View& view,
                                                           double width, double height) {
  // Written as negated comparisons so that a NaN size is refused along with zero and negative
  // ones.
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  const double scale = backing_scale_factor(item);
  const cg_rect rect{{0, 0}, {width, height}};
  // The view belongs to no window here, so it needs a frame and an explicit layout pass before its
  // subviews have positions to draw at.
  view.set_frame(rect);
  view.layout_subtree_if_needed();
  auto bitmap = bitmap_rep(rect, scale);
  if (!bitmap) return std::nullopt;
  view.cache_display_in_rect(rect, *bitmap);
  appkit::Image image = appkit::Image::with_size(rect.size);
  image.add_representation(*bitmap);
  // AppKit uses only the opacity of a template image and picks a colour that suits the menu bar.
  image.set_template(true);
  return image;
}

// Paints the whole rectangle first and then cuts it to the mask's shape. The colour list must not
// be empty, because the fallback fill takes its first entry; refresh_status checks that before
// calling.
std::optional<appkit::Image> MenuBarManager::gradient_image(const appkit::StatusItem& item, const appkit::Image& mask,
                                                            const std::vector<config::Color>& colors, double angle,
                                                            double width, double height) {
  std::vector<appkit::Color> ns_colors;
  for (const config::Color& c : colors) ns_colors.push_back(appkit::Color::srgb(c.red, c.green, c.blue, 1.0));
  const cg_rect rect{{0, 0}, {width, height}};
  auto bitmap = bitmap_rep(rect, backing_scale_factor(item));
  if (!bitmap) return std::nullopt;
  auto context = appkit::GraphicsContext::with_bitmap_image_rep(*bitmap);
  if (!context) return std::nullopt;

  // Drawing goes to the current context, so the bitmap's context replaces it for these steps. Both
  // early returns lie before the save, which keeps save and restore paired.
  appkit::GraphicsContext::save_graphics_state();
  appkit::GraphicsContext::set_current(*context);
  if (auto gradient = appkit::Gradient::with_colors(ns_colors)) {
    gradient->draw_in_rect(rect, angle);
  } else {
    ns_colors.front().set_fill();
    appkit::bezier_path_fill_rect(rect);
  }
  // Destination-in keeps the colour only where the template is opaque.
  mask.draw_in_rect(rect, appkit::compositing_operation_destination_in, 1.0);
  appkit::GraphicsContext::restore_graphics_state();

  // This image is not marked as a template, since AppKit would then discard the colours just
  // painted.
  appkit::Image image = appkit::Image::with_size(rect.size);
  image.add_representation(*bitmap);
  return image;
}

bool MenuBarManager::install(const appkit::StatusItem& item, const std::optional<appkit::Image>& image) {
  auto button = item.button();
  if (!button) {
    DROVIK_WARN(kManagerLog, "unable to update menu bar: status item has no button");
    return false;
  }
  button->set_image(image);
  if (image) {
    button->set_image_position(1);
    button->set_tool_tip(kToolTip);
    item.set_length(appkit::variable_status_item_length);
  } else {
    // With no image the item shrinks to zero width; the next real image sets the variable length
    // again.
    item.set_length(0.0);
  }
  return true;
}

void MenuBarManager::refresh_status(std::uint32_t active_row, const std::vector<std::uint32_t>& rows,
                                    const config::Config& config) {
  const std::shared_ptr<const config::InnerConfig> inner = config.inner();
  // Indicators are on by default: only an explicit false in the decorations turns them off.
  const bool indicators_on = !(inner->decorations && inner->decorations->workspace_menu_status == false);
  MenuBarContent next{MenuBarContent::Indicators{}};
  if (indicators_on) next = MenuBarContent{MenuBarContent::Indicators{rows, active_row}};
  // Only rows and active row are compared, so a changed font, colour or descriptor goes unnoticed
  // here. Callers use invalidate_content after a configuration change. With indicators off the
  // compared content is empty, and row changes cause no new rendering.
  if (content_ == next) return;
  const config::menubar::Content shown = config::menubar::content(*inner, rows.size(), active_row);

  std::optional<appkit::View> descriptor;
  if (shown.descriptor) {
    appkit::View stack = centred_stack();
    // Tracks whether a part was really added. If the symbol fails to load and there is no text,
    // the descriptor stays out and its empty stack takes no spacing in the outer one.
    bool any = false;
    if (shown.descriptor->symbol) {
      if (auto symbol = build_descriptor_symbol(*shown.descriptor)) {
        stack.add_arranged_subview(*symbol);
        any = true;
      }
    }
    if (shown.descriptor->text) {
      appkit::View label = appkit::View::label_with_string(*shown.descriptor->text);
      // A size of 0 asks AppKit for the default menu bar font size.
      label.set_font(appkit::Font::menu_bar_font_of_size(0));
      stack.add_arranged_subview(label);
      any = true;
    }
    if (any) descriptor = stack;
  }

  std::optional<appkit::View> indicators;
  if (indicators_on) {
    appkit::View stack = centred_stack();
    for (const auto& label : shown.indicators.labels)
      stack.add_arranged_subview(format_indicator(label, shown.indicators.font_size));
    indicators = stack;
  }

  appkit::View outer = horizontal_stack();
  const auto add = [&](const std::optional<appkit::View>& part) {
    if (part) outer.add_arranged_subview(*part);
  };
  if (shown.indicators_first) {
    add(indicators);
    add(descriptor);
  } else {
    add(descriptor);
    add(indicators);
  }

  const macos::cg::Size fitting = outer.fitting_size();
  // The height is capped at the bar's thickness, so a tall layout cannot give an image higher than
  // the bar.
  const double height = std::min(fitting.height, status_bar_.thickness());
  std::optional<appkit::Image> image = content_image(status_item_, outer, fitting.width, height);
  // If painting fails, the uncoloured template image is kept and installed.
  if (image && !shown.colors.empty())
    if (auto painted = gradient_image(status_item_, *image, shown.colors, shown.angle, fitting.width, height))
      image = std::move(painted);
  // The content is recorded only after a successful install. When the item has no button the old
  // record stays, and the next update tries again.
  if (install(status_item_, image)) content_ = std::move(next);
}

}  // namespace drovik::menubar
