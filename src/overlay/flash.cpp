/*
 * Sizes, places and draws a brief message box in one reusable overlay window. The size computed
 * from the text goes into the AppKit frame, and the manager takes that frame with the text and an
 * alpha. The same short-text test picks the box's size and the way the view draws it, so the two
 * agree. A view's alpha is fixed when it is made, so another alpha needs another call of `show`.
 */
#include "overlay/flash.h"

#include <algorithm>
#include <cstddef>

#include "overlay/overlay.h"

namespace drovik::overlay {

namespace {

// One above the border and dim overlays.
constexpr std::int64_t kFlashLevel = 4;
constexpr double kShortSide = 150;
constexpr double kShortRadius = 24;
constexpr double kPillHeight = 64;
constexpr double kTextInset = 24;
constexpr double kMargin = 20;
constexpr double kFontSize = 30;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character: "é" is the
// two bytes C3 A9 and counts 1.
std::size_t scalar_values(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

bool is_short_flash_text(std::string_view text) { return scalar_values(text) < 3; }

cg::Size flash_box_size(std::string_view text) {
  if (is_short_flash_text(text)) return {kShortSide, kShortSide};
  const appkit::AttributedString measured{std::string(text), appkit::Font::system_font_of_size(kFontSize), {}, {}};
  // A text 100 wide gives 148; one 50 wide gives 98, raised to 140; one 800 wide gives 848, cut to
  // 780, and draw_rect then truncates it to the 732 left between the insets.
  return {std::clamp(measured.size().width + 2 * kTextInset, 140.0, 780.0), kPillHeight};
}

cg::Rect flash_box_frame(cg::Size size, double display_min_y, double display_max_x, double top_inset,
                         double primary_height) {
  const double top = display_min_y + top_inset;
  // With a 150 × 150 box, a right edge at 1440, an inset of 25 and a primary height of 900: x is
  // 1440 - 150 - 20 = 1270 and y is 900 - (25 + 20 + 150) = 705, the box's bottom edge.
  return {{display_max_x - size.width - kMargin, primary_height - (top + kMargin + size.height)}, size};
}

std::shared_ptr<FlashMessageView> FlashMessageView::make(cg::Rect frame, std::string text, bool short_text,
                                                         float alpha) {
  if (!appkit::class_is_registered(kClassName)) appkit::register_class(kClassName, "NSView", {"dealloc", "drawRect:"});
  auto view = std::make_shared<FlashMessageView>(std::move(text), short_text, alpha);
  view->frame = frame;
  return view;
}

void FlashMessageView::draw_rect(cg::Rect) {
  const cg::Rect b = bounds();
  const double alpha = alpha_;
  const double radius = short_ ? kShortRadius : b.size.height / 2;
  appkit::BezierPath box = appkit::BezierPath::rounded_rect(b, radius, radius);
  appkit::Color::srgb(0.12, 0.12, 0.12, 0.88 * alpha).set_fill();
  box.fill();
  box.set_line_width(1.0);
  appkit::set_stroke_color(appkit::Color::srgb(1, 1, 1, 0.15 * alpha));
  box.stroke();

  appkit::ParagraphStyle paragraph = appkit::ParagraphStyle::default_style();
  paragraph.alignment = appkit::text_alignment_center;
  paragraph.line_break_mode = appkit::line_break_by_truncating_tail;
  const appkit::Font font = short_ ? appkit::Font::bold_system_font_of_size(b.size.height * 0.595)
                                   : appkit::Font::system_font_of_size(kFontSize);
  const appkit::AttributedString string{text_, font, appkit::Color::srgb(1, 1, 1, 0.95 * alpha), paragraph};
  const cg::Size measured = string.size();
  const double y = b.origin.y + (b.size.height - measured.height) / 2;
  if (short_)
    string.draw_in_rect({{b.origin.x + (b.size.width - measured.width) / 2, y}, {measured.width, measured.height}});
  else
    string.draw_in_rect({{b.origin.x + kTextInset, y}, {std::max(b.size.width - 2 * kTextInset, 1.0), measured.height}});
}

void FlashMessageManager::show(cg::Rect frame, std::string_view text, float alpha) {
  // The view's origin is 0, 0 because it is relative to the window; only the window gets the
  // screen position.
  auto view = FlashMessageView::make({{0, 0}, frame.size}, std::string(text), is_short_flash_text(text), alpha);
  if (window_) {
    window_->set_content_view(std::move(view));
    window_->set_frame(frame, true);
    window_->order_front();
    return;
  }
  appkit::Window window = make_overlay_window(frame);
  window.set_level(kFlashLevel);
  window.set_content_view(std::move(view));
  window.order_front();
  window_ = std::move(window);
}

void FlashMessageManager::hide() {
  if (!window_) return;
  window_->order_out();
  // Released before the handle is dropped; the empty `window_` makes the next `show` build a new
  // window.
  window_->release();
  window_.reset();
}

}  // namespace drovik::overlay
