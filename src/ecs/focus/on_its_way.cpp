#include "ecs/focus/on_its_way.h"

#include <algorithm>

namespace drovik::ecs::focus {

namespace {

using Request = FocusOnItsWay::Request;

// Who made a choice: a press is the user's beyond doubt; a request of the daemon's or the OS's
// report may be the user picking again a window asked for before.
enum class By { Press, Ask, Os };

void choose(FocusOnItsWay& way, manager::WindowId window, world::Entity entity, By by, world::Duration now) {
  std::erase_if(way.requests, [&](const Request& r) { return now >= r.until; });
  way.chosen = window;
  way.chosen_entity = entity;
  // A request reported once already may be picked again through the OS, by a key or a command: a
  // choice other than a press ends it.
  if (by != By::Press) std::erase_if(way.requests, [&](const Request& r) { return r.window != window && r.landed; });
  for (Request& r : way.requests) {
    if (r.window == window || r.overtaken) continue;
    r.overtaken = true;
    r.until = now + kOvertakenLands;
  }
}

}  // namespace

void asked(FocusOnItsWay& way, manager::WindowId window, world::Entity entity, world::Entity application, AskedOf of,
           world::Duration now) {
  choose(way, window, entity, By::Ask, now);
  // Asked again, the window's earlier requests are this one.
  std::erase_if(way.requests, [&](const Request& r) { return r.window == window; });
  way.requests.push_back({window, application, now + kRequestLands, of == AskedOf::OtherApplication,
                          of == AskedOf::FrontHoldingIt, false});
}

void chosen(FocusOnItsWay& way, manager::WindowId window, world::Entity entity, world::Duration now) {
  choose(way, window, entity, By::Press, now);
}

Reported reported(FocusOnItsWay& way, manager::WindowId window, world::Entity entity, world::Entity application,
                  world::Duration now) {
  std::erase_if(way.requests, [&](const Request& r) { return now >= r.until; });
  const auto request = std::ranges::find(way.requests, window, &Request::window);
  if (window == way.chosen) {
    if (request != way.requests.end()) {
      if (request->other_application) {
        way.requests.erase(request);
      } else {
        request->landed = true;
      }
    }
    return Reported::Follow;
  }
  if (request != way.requests.end()) {
    // Every request for another window than the one chosen was overtaken.
    way.requests.erase(request);
    return Reported::Echo;
  }
  const bool coming_to_front = std::ranges::any_of(way.requests, [&](const Request& r) {
    return !r.overtaken && !r.landed && r.window == way.chosen && r.application == application;
  });
  if (!coming_to_front) choose(way, window, entity, By::Os, now);
  return Reported::Follow;
}

}  // namespace drovik::ecs::focus
