#pragma once
// The border around the focused window and the dimming of everything else: one transparent,
// click-through window per screen whose view fills the screen with the dim colour, clears a
// rounded hole over the focused window and strokes the border around it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "macos/appkit.h"

namespace drovik::overlay {

namespace appkit = macos::appkit;
namespace cg = macos::cg;

// sRGB components, 0 to 1.
struct Rgb {
  double red = 0;
  double green = 0;
  double blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct OverlayBorder {
  Rgb color;
  double opacity = 1;
  // Points.
  double width = 0;
  // The corner radius, in points.
  double radius = 0;
  friend bool operator==(const OverlayBorder&, const OverlayBorder&) = default;
};

// What one overlay window shows. Numbers compare exactly: any change redraws.
struct DimParams {
  // The focused window in the view's coordinates (origin at the screen's top left, y growing
  // downwards); none when it does not overlap this screen.
  std::optional<cg::Rect> cutout;
  std::optional<OverlayBorder> border;
  Rgb dim_color;
  float dim_opacity = 0;
  friend bool operator==(const DimParams&, const DimParams&) = default;
};

// The view of one overlay window ("DrovikDimView"): flipped, so its coordinates are the cut-out's.
class DimView : public appkit::CustomView {
 public:
  static constexpr std::string_view kClassName = "DrovikDimView";
  // The class is registered on first use.
  static std::shared_ptr<DimView> make(cg::Rect frame, DimParams params);
  explicit DimView(DimParams params) : params_(std::move(params)) {}

  std::string_view class_name() const override { return kClassName; }
  void draw_rect(cg::Rect dirty) override;
  bool is_flipped() const override { return true; }
  const DimParams& params() const { return params_; }

 private:
  DimParams params_;
};

// A borderless, transparent, click-through, shadowless window above normal windows, on every
// space, out of the window cycle and of full screen. Frame in AppKit coordinates.
appkit::Window make_overlay_window(cg::Rect frame);

// The height that flips global top-left coordinates into AppKit's bottom-left ones: the screen
// at origin (0, 0), else the first; 0 without screens.
double primary_screen_height();
double primary_screen_height(const std::vector<appkit::Screen>& screens);

// Owns the overlay windows, one per screen in the OS's screen order (main thread only).
class OverlayManager {
 public:
  // Shows the dimming with the focused window's rectangle (global, top-left origin) cut out and
  // bordered on every screen it overlaps.
  void update(Rgb dim_color, std::optional<cg::Rect> focus, std::optional<OverlayBorder> border, float dim_opacity);
  // Orders every window out, keeping them for the next update.
  void hide_all();
  // Orders every window out and releases them.
  void remove_all();

  bool hidden() const { return hidden_; }
  const std::vector<std::pair<appkit::Window, DimParams>>& windows() const { return windows_; }

 private:
  std::vector<std::pair<appkit::Window, DimParams>> windows_;
  bool hidden_ = false;
};

}  // namespace drovik::overlay
