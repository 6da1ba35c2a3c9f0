#pragma once
// The focus the daemon asked the OS for, while the OS may still apply it. An application slow to
// come to the front takes a focus late, after whatever the user did meanwhile, and the daemon's
// request is never a later choice than the user's next act. One record keeps both: the requests on
// their way, and the window that must end focused, which every later act names: a press on a
// window, a key or a command (through the request it makes), the pointer's focus, a focus the OS
// reports for another window. A report of a request overtaken so is only its echo: the focus goes
// back to the window chosen, and the report is not followed. A press on bare desktop chooses no
// window.
//
// A request to another application has landed once its window is reported focused with that
// application in front. One within the application in front is reported at once and may land again
// when its switch to the front does: it stays on its way a while, and a press overtakes it still;
// any other choice (a key, a command, the pointer, the OS's focus) then ends it, since the user may
// pick that window again through the OS, or by a key, and must get it.

#include <chrono>
#include <vector>

#include "manager/types.h"
#include "world/entity.h"
#include "world/time.h"

namespace drovik::ecs::focus {

// How long a request nobody overtook counts as on its way. Past it a report of its window is a
// focus of the OS's, as a pick from the Dock would be.
inline constexpr std::chrono::seconds kRequestLands{5};
// How long a request the user overtook waits for its echo, from the act that overtook it.
inline constexpr std::chrono::seconds kOvertakenLands{10};

struct FocusOnItsWay {
  struct Request {
    manager::WindowId window = 0;
    world::Entity application;
    // Until when a report of the window may be this request's landing.
    world::Duration until{};
    // Asked of an application not in front: done once reported.
    bool other_application = false;
    // Reported once already (within the application in front).
    bool landed = false;
    // A later act chose another window.
    bool overtaken = false;
  };
  std::vector<Request> requests;
  // The latest choice: the window that must end focused. 0: none known yet.
  manager::WindowId chosen = 0;
  world::Entity chosen_entity;
};

// How the application asked stood when the daemon asked.
enum class AskedOf {
  // Not in front: the request is done once its window is reported.
  OtherApplication,
  // In front, with another window focused.
  Front,
  // In front with this window focused already: no report may come but that of its switch.
  FrontHoldingIt,
};

// The daemon asks the OS to focus `window` of `application`: its request is the latest choice, and
// overtakes those still on their way for other windows.
void asked(FocusOnItsWay& way, manager::WindowId window, world::Entity entity, world::Entity application, AskedOf of,
           world::Duration now);

// The user pressed `window`; the OS will report it.
void chosen(FocusOnItsWay& way, manager::WindowId window, world::Entity entity, world::Duration now);

enum class Reported {
  // A focus to follow: a request landing, or a choice of the OS's or the user's.
  Follow,
  // The late landing of a request the user has overtaken since: the focus goes back to
  // `FocusOnItsWay::chosen`.
  Echo,
};

// The OS reports `window` of `application` focused, with its application in front. Another window
// of the application a request on its way asked for is that application's own word as it comes to
// the front, not a choice: it is followed, and the request still stands.
Reported reported(FocusOnItsWay& way, manager::WindowId window, world::Entity entity, world::Entity application,
                  world::Duration now);

}  // namespace drovik::ecs::focus
