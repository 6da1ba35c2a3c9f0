#pragma once
// Short messages near the top-right corner of the active display, in a dark rounded box that
// fades out; one at a time, in one overlay window.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "macos/appkit.h"

namespace drovik::overlay {

namespace appkit = macos::appkit;
namespace cg = macos::cg;

// The view of the flash window ("DrovikFlashMessageView").
class FlashMessageView : public appkit::CustomView {
 public:
  static constexpr std::string_view kClassName = "DrovikFlashMessageView";
  // The class is registered on first use.
  static std::shared_ptr<FlashMessageView> make(cg::Rect frame, std::string text, bool short_text, float alpha);
  FlashMessageView(std::string text, bool short_text, float alpha)
      : text_(std::move(text)), alpha_(alpha), short_(short_text) {}

  std::string_view class_name() const override { return kClassName; }
  void draw_rect(cg::Rect dirty) override;

 private:
  std::string text_;
  float alpha_ = 1;
  bool short_ = false;
};

// A text of fewer than 3 characters (Unicode scalar values) is short: a bold square.
bool is_short_flash_text(std::string_view text);

// The box's size: 150 × 150 for a short text, else the text's width in the system font of size
// 30 plus 48, kept within 140..780, and 64 high.
cg::Size flash_box_size(std::string_view text);

// Where the box goes, in AppKit coordinates: 20 points in from the right edge of the display
// (global top-left coordinates `display_min_y`, `display_max_x`) and 20 points below `top_inset`
// (the menu bar or the notch, whichever is taller); `primary_height` flips the y axis.
cg::Rect flash_box_frame(cg::Size size, double display_min_y, double display_max_x, double top_inset,
                         double primary_height);

// Owns the flash window (main thread only).
class FlashMessageManager {
 public:
  // Shows `text` at `alpha` in the box `frame` (AppKit coordinates), making the window on first use.
  void show(cg::Rect frame, std::string_view text, float alpha);
  // Orders the window out and releases it, when there is one.
  void hide();

  const std::optional<appkit::Window>& window() const { return window_; }

 private:
  std::optional<appkit::Window> window_;
};

}  // namespace drovik::overlay
