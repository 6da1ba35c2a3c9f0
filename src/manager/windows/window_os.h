#pragma once
// The macOS window object: reads a window of another application through its Accessibility
// element, keeps the frame the world lays it out in, and moves, resizes, focuses and raises it.
//
// Threads: title, role, subrole, pid, corner radius and the application element are cached in
// cells that any number of threads may fill and read at once; the frame and the paddings change
// only through the non-const operations, which the world calls for one window from one task at a
// time. Moves and resizes hold the application's enhanced-user-interface guard
// (manager/windows/enhanced_ui.h), shared with the application's other windows.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "config/config.h"
#include "manager/os_util/ax.h"
#include "manager/windows/enhanced_ui.h"
#include "manager/windows/window.h"
#include "util/once_cell.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::manager::windows {

// The window-server id of a window element. InvalidInput "{}: Unable to get window id from
// element {}." when it has none (or 0).
Result<WindowId> ax_window_id(const util::AXUIWrapper& element);

class WindowOS final : public WindowApi {
 public:
  // Builds the object for a window element, refusing (InvalidWindow) an element whose subrole
  // is "AXUnknown" or that is not a standard or floating window, unless a matching window rule
  // sets `manage`. The title, role and subrole are read (and cached) on the way.
  static Result<std::unique_ptr<WindowOS>> new_with_config(const util::AXUIWrapper& element,
                                                           const config::Config& config,
                                                           const std::optional<std::string>& bundle_id);
  // The same with the default configuration and no bundle id.
  static Result<std::unique_ptr<WindowOS>> create(const util::AXUIWrapper& element) {
    return new_with_config(element, config::Config(), std::nullopt);
  }

  WindowId id() const override { return id_; }
  IRect frame() const override { return frame_; }
  std::optional<util::AXUIWrapper> element() const override { return element_; }
  Result<std::string> title() const override;
  void invalidate_title() const override;
  Result<std::string> identifier() const override;
  Result<bool> child_role() const override;
  Result<std::string> role() const override;
  Result<std::string> subrole() const override;
  bool is_alive() const override;
  bool is_minimized() const override;
  bool is_full_screen() const override;
  void reposition(IVec2 origin) override;
  void resize(IVec2 size) override;
  Result<IRect> update_frame() override;
  Result<void> focus_without_raise(platform::process::ProcessSerialNumber psn, const Window& focused,
                                   platform::process::ProcessSerialNumber focused_psn) const override;
  Result<void> focus_with_raise(platform::process::ProcessSerialNumber psn) const override;
  void raise_without_focus() const override;
  Result<Pid> pid() const override;
  void set_padding(PaddingSide side, std::int32_t pixels) override;
  std::int32_t horizontal_padding() const override { return horizontal_padding_; }
  std::int32_t vertical_padding() const override { return vertical_padding_; }
  std::optional<double> border_radius() const override;

  // A standard window (whatever its role), or a floating one with the role "AXWindow".
  bool is_real() const;

  // Holds the application's enhanced user interface off for one move or resize. None when the
  // application does not use it, or when it cannot be asked: the move then goes ahead without.
  std::optional<EnhancedUiGuard> disable_enhanced_ui() const;
  // The owning application's element, made once; none when the pid or the element failed.
  std::optional<util::AXUIWrapper> app_reference() const;

  // WindowOS { id: .., ax_element: .., frame: .., ... }: every field in declaration order;
  // a cache not filled yet shows as <uninit>, a lock held elsewhere as <locked>.
  friend void debug_fmt(util::DebugWriter& w, const WindowOS& window);

 private:
  // A text read once and kept, except "AXUnknown"; the first value stored stays.
  class RoleCell {
   public:
    std::optional<std::string> get() const;
    void keep(const std::string& value) const;

   private:
    mutable std::mutex mutex_;
    mutable std::optional<std::string> value_;
  };

  WindowOS(util::AXUIWrapper element, WindowId id) : element_(std::move(element)), id_(id) {}

  Result<std::string> cached_role(const RoleCell& cell, std::string_view attribute) const;
  void set_ax_position(IVec2 origin);
  void set_ax_size(IVec2 size);
  void make_key_window(platform::process::ProcessSerialNumber psn) const;

  const util::AXUIWrapper element_;
  const WindowId id_;
  IRect frame_;
  std::int32_t vertical_padding_ = 0;
  std::int32_t horizontal_padding_ = 0;

  util::OnceCell<std::optional<double>> border_radius_;
  util::OnceCell<Result<Pid>> pid_;
  util::OnceCell<std::optional<util::AXUIWrapper>> app_reference_;
  util::OnceCell<EnhancedUiStateHandle> enhanced_ui_state_;
  // Once set the application is known not to use the attribute; later moves skip the guard
  // without locking anything.
  mutable std::atomic<bool> enhanced_ui_absent_{false};
  mutable std::shared_mutex title_mutex_;
  mutable std::optional<std::string> title_;
  RoleCell role_;
  RoleCell subrole_;
};

}  // namespace drovik::manager::windows
