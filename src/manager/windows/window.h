#pragma once
// The world's interface to one window of another application, and the component that holds it
// on a window entity. One macOS implementation (WindowOS); tests use substitutes.
//
// Threads: the frame commit calls reposition and resize for many windows at once on a task
// pool, one task per window, so every implementation must be usable from a pool thread. The
// operations marked const may run concurrently on one object (their caches are thread-safe);
// the others need the object exclusively (the world hands each window to one task). Different
// window objects share no state that reposition and resize change.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "errors/errors.h"
#include "manager/boxed.h"
#include "manager/os_util/ax.h"
#include "manager/types.h"
#include "platform/process/serial_number.h"

namespace drovik::manager::windows {

class Window;

// Which padding set_padding stores: top and bottom, or left and right.
enum class PaddingSide : std::uint8_t { Vertical = 0, Horizontal = 1 };

// A window's logical frame is its on-screen frame grown by its horizontal padding on the left
// and right and by its vertical padding at top and bottom; the world lays windows out in
// logical frames and the window adds and removes the padding when it talks to the OS.
class WindowApi {
 public:
  virtual ~WindowApi() = default;

  // Fixed for the window's life.
  virtual WindowId id() const = 0;
  // The cached logical frame, as last set or read; no OS call.
  virtual IRect frame() const = 0;
  // A new reference to the window's Accessibility element; none when it has none.
  virtual std::optional<util::AXUIWrapper> element() const = 0;
  // Read once and kept until invalidate_title.
  virtual Result<std::string> title() const = 0;
  virtual void invalidate_title() const = 0;
  // Read at each call.
  virtual Result<std::string> identifier() const = 0;
  // The role is "AXSheet" or "AXDrawer".
  virtual Result<bool> child_role() const = 0;
  // Read once and kept, except "AXUnknown", which is asked again next time.
  virtual Result<std::string> role() const = 0;
  virtual Result<std::string> subrole() const = 0;
  // The window still answers (its role can be read now).
  virtual bool is_alive() const = 0;
  // False when the OS cannot say.
  virtual bool is_minimized() const = 0;
  virtual bool is_full_screen() const = 0;
  // Moves the logical frame's top-left corner to `origin`; nothing when it is there already.
  // The cached frame follows at once.
  virtual void reposition(IVec2 origin) = 0;
  // Resizes the logical frame; nothing when it has that size already. Afterwards the cached
  // frame is what the OS reports (the application may refuse or constrain the size).
  virtual void resize(IVec2 size) = 0;
  // Reads the frame from the OS into the cache and returns it.
  virtual Result<IRect> update_frame() = 0;
  // Makes the window key in the front application without changing the stacking order. Within
  // the application of `focused` it hands the focus over in two steps 20 ms apart; when another
  // application came to the front in between, the user's switch stands and the request ends there.
  // Fails where the OS refused the switch or the request ended so; a switch taken may still land
  // late.
  virtual Result<void> focus_without_raise(platform::process::ProcessSerialNumber psn, const Window& focused,
                                           platform::process::ProcessSerialNumber focused_psn) const = 0;
  // Brings the application to the front with this window key and raised. Fails as above.
  virtual Result<void> focus_with_raise(platform::process::ProcessSerialNumber psn) const = 0;
  virtual void raise_without_focus() const = 0;
  // The owning process, worked out once; a failure is kept too.
  virtual Result<Pid> pid() const = 0;
  // Applied from the next move or resize.
  virtual void set_padding(PaddingSide side, std::int32_t pixels) = 0;
  virtual std::int32_t horizontal_padding() const = 0;
  virtual std::int32_t vertical_padding() const = 0;
  // The window's corner radius when it can be determined; worked out once.
  virtual std::optional<double> border_radius() const = 0;
};

// The component of a window entity: it owns the window object, and dropping it drops the
// object.
class Window : public Boxed<WindowApi> {
 public:
  using Boxed::Boxed;
};

}  // namespace drovik::manager::windows
