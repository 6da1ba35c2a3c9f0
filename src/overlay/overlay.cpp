/*
 * Keeps one transparent window per screen that dims it, leaves a hole over the focused window and
 * strokes a border there. Each update flips the focus rectangle into AppKit coordinates, derives
 * what every screen must show, and compares that with what its window showed last, so that a view
 * is replaced only when something differs. Windows and screens are matched by index. Hiding keeps
 * the windows for reuse, while removing releases them.
 */
#include "overlay/overlay.h"

namespace drovik::overlay {

namespace {

// Must stay below the level of the flash window in flash.cpp, or the dimming could cover its
// messages.
constexpr std::int64_t kOverlayLevel = 3;

void ensure_class(std::string_view name) {
  if (!appkit::class_is_registered(name)) appkit::register_class(name, "NSView", {"drawRect:", "isFlipped"});
}

}  // namespace

std::shared_ptr<DimView> DimView::make(cg::Rect frame, DimParams params) {
  ensure_class(kClassName);
  auto view = std::make_shared<DimView>(std::move(params));
  view->frame = frame;
  return view;
}

void DimView::draw_rect(cg::Rect) {
  const cg::Rect b = bounds();
  appkit::Color::srgb(params_.dim_color.red, params_.dim_color.green, params_.dim_color.blue, params_.dim_opacity)
      .set_fill();
  appkit::bezier_path_fill_rect(b);
  if (!params_.cutout) return;
  const cg::Rect& c = *params_.cutout;
  // Half of the stroke lies outside the cut-out: a border 4 wide grows an 800 × 600 hole by 2 on
  // each side, to 804 × 604. Without a border the hole is the cut-out itself, with square corners.
  const double grow = params_.border ? params_.border->width / 2 : 0.0;
  const double radius = params_.border ? params_.border->radius : 0.0;
  // The hole reaches the border's outer side, as the stroke is centred on the window's edge.
  if (appkit::has_current_graphics_context()) {
    appkit::set_current_compositing_operation(appkit::compositing_operation_clear);
    const cg::Rect hole{{c.origin.x - grow, c.origin.y - grow}, {c.size.width + 2 * grow, c.size.height + 2 * grow}};
    appkit::BezierPath::rounded_rect(hole, radius, radius).fill();
    // Put back before the border is drawn, as a stroke in clear mode would erase instead of paint.
    appkit::set_current_compositing_operation(appkit::compositing_operation_source_over);
  }
  if (!params_.border) return;
  const OverlayBorder& border = *params_.border;
  appkit::BezierPath path = appkit::BezierPath::rounded_rect(c, border.radius, border.radius);
  path.set_line_width(border.width);
  appkit::set_stroke_color(appkit::Color::srgb(border.color.red, border.color.green, border.color.blue, border.opacity));
  path.stroke();
}

appkit::Window make_overlay_window(cg::Rect frame) {
  appkit::Window window = appkit::Window::init_with_content_rect(frame, appkit::window_style_mask_borderless,
                                                                 appkit::backing_store_buffered, false);
  // Both this and the clear background are needed for the desktop to show through the hole and the
  // translucent dim.
  window.set_opaque(false);
  window.set_background_color(appkit::clear_color());
  window.set_ignores_mouse_events(true);
  window.set_has_shadow(false);
  window.set_level(kOverlayLevel);
  window.set_collection_behavior(
      appkit::window_collection_behavior_can_join_all_spaces | appkit::window_collection_behavior_transient |
      appkit::window_collection_behavior_stationary | appkit::window_collection_behavior_ignores_cycle |
      appkit::window_collection_behavior_full_screen_none);
  return window;
}

double primary_screen_height(const std::vector<appkit::Screen>& screens) {
  for (const appkit::Screen& s : screens)
    if (s.frame.origin.x == 0 && s.frame.origin.y == 0) return s.frame.size.height;
  return screens.empty() ? 0.0 : screens.front().frame.size.height;
}

double primary_screen_height() { return primary_screen_height(appkit::screens()); }

void OverlayManager::update(Rgb dim_color, std::optional<cg::Rect> focus, std::optional<OverlayBorder> border,
                            float dim_opacity) {
  const std::vector<appkit::Screen> screens = appkit::screens();
  const double h = primary_screen_height(screens);
  std::optional<cg::Rect> flipped;
  // With a height of 900, a window at y 50 that is 600 high gets y = 900 - 50 - 600 = 250, its
  // bottom edge.
  if (focus) flipped = cg::Rect{{focus->origin.x, h - focus->origin.y - focus->size.height}, focus->size};

  // Indices no longer match the screens after one is added or removed, so all windows go and the
  // loop below makes new ones.
  if (windows_.size() != screens.size()) {
    for (auto& [window, params] : windows_) {
      window.order_out();
      window.release();
    }
    windows_.clear();
  }
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const cg::Rect& s = screens[i].frame;
    DimParams params{std::nullopt, border, dim_color, dim_opacity};
    if (flipped) {
      const cg::Rect& r = *flipped;
      // Strict comparisons: a window that only touches a screen's edge gets no hole there. The
      // cut-out is not clipped, so a window starting 100 points left of this screen has x = -100
      // and its border runs on across both screens.
      const bool overlaps = s.origin.y < r.origin.y + r.size.height && s.origin.x < r.origin.x + r.size.width &&
                            r.origin.x < s.origin.x + s.size.width && r.origin.y < s.origin.y + s.size.height;
      if (overlaps)
        params.cutout = cg::Rect{{r.origin.x - s.origin.x, (s.origin.y + s.size.height) - (r.origin.y + r.size.height)},
                                 r.size};
    }
    if (i < windows_.size()) {
      auto& [window, stored] = windows_[i];
      if (params == stored) {
        // The parameters are relative to the screen, so they can be equal although the screen
        // itself has moved or changed size.
        window.set_frame(s, false);
      } else {
        window.set_content_view(DimView::make(s, params));
        window.set_frame(s, true);
        stored = std::move(params);
      }
      // Needed only after hide_all took the windows out; new windows are ordered in as they are
      // made.
      if (hidden_) window.order_front();
    } else {
      appkit::Window window = make_overlay_window(s);
      window.set_content_view(DimView::make(s, params));
      window.order_front();
      windows_.emplace_back(std::move(window), std::move(params));
    }
  }
  hidden_ = false;
}

void OverlayManager::hide_all() {
  if (hidden_) return;
  for (auto& [window, params] : windows_) window.order_out();
  hidden_ = true;
}

void OverlayManager::remove_all() {
  for (auto& [window, params] : windows_) {
    window.order_out();
    window.release();
  }
  windows_.clear();
  // The next update makes its windows afresh and orders them in itself, so nothing is left to
  // bring back.
  hidden_ = false;
}

}  // namespace drovik::overlay
