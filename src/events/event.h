#pragma once
// The one message through which everything outside the world reaches it. Producers on other
// threads and OS callbacks send an `Event` through the EventSender (events/sender.h); each
// frame the pump moves the queued events into the world's `Event` messages, and the input
// family (indices 20 to 29) is copied once more into `InputEvent` messages for the pointer and
// gesture systems.
//
// The variants keep a fixed order: the index of a variant is part of the contract (the input
// family is a range of indices). Each variant is a struct with its fields in their fixed
// order, `name` and `fields` describing it for the diagnostic form; variants of one shape share
// a template. Events are cloneable: a
// clone shares retained OS objects, reply senders and subscriber handles.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "events/foreign.h"
#include "events/subscriber.h"
#include "macos/appkit.h"
#include "macos/coregraphics.h"
#include "platform/modifiers.h"
#include "platform/process/serial_number.h"
#include "types/commands.h"
#include "types/record.h"
#include "types/script_state.h"
#include "types/state.h"
#include "types/window_state.h"
#include "types/wire.h"
#include "util/channel.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::events {

// Who reported a destroyed window: its accessibility observer, or a window-server notification.
enum class DestroySource : std::uint8_t { Accessibility, SpaceNotification };
void debug_fmt(util::DebugWriter& w, DestroySource source);

// The sending end of a request's one-slot reply channel; the handling system answers into it.
using ReplySender = util::BoundedSender<types::wire::Response>;

// A variant's name as a template argument, so that variants of one shape share a template.
template <std::size_t N>
struct VariantName {
  char text[N];
  constexpr VariantName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// The shapes that several variants share.
template <VariantName Name>
struct NoData {
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields = std::tuple{};
};
template <VariantName Name>
struct WithPid {
  std::int32_t pid = 0;
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields = std::tuple{types::field("pid", &WithPid::pid)};
};
template <VariantName Name>
struct WithPsn {
  platform::process::ProcessSerialNumber psn;
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields = std::tuple{types::field("psn", &WithPsn::psn)};
};
template <VariantName Name>
struct WithWindowId {
  std::int32_t window_id = 0;
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields = std::tuple{types::field("window_id", &WithWindowId::window_id)};
};
// `point` is the pointer location as the event tap reports it.
template <VariantName Name>
struct WithPointer {
  macos::cg::Point point;
  platform::Modifiers modifiers;
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields =
      std::tuple{types::field("point", &WithPointer::point), types::field("modifiers", &WithPointer::modifiers)};
};
// A wheel tick: `point` is where the pointer stood as the wheel turned, as the event tap reports
// it (none where not known), left out of the diagnostic form: the wheel acts on the row shown there.
template <VariantName Name>
struct WheelMovement {
  double delta = 0;
  std::optional<macos::cg::Point> point = std::nullopt;
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields = std::tuple{types::field("delta", &WheelMovement::delta)};
};
template <VariantName Name>
struct WithSpaceId {
  std::uint64_t space_id = 0;
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields = std::tuple{types::field("space_id", &WithSpaceId::space_id)};
};
template <VariantName Name>
struct WithDisplayId {
  std::uint32_t display_id = 0;
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields = std::tuple{types::field("display_id", &WithDisplayId::display_id)};
};
// `msg` describes the OS notification that caused the event.
template <VariantName Name>
struct WithMessage {
  std::string msg;
  static constexpr std::string_view name = Name.view();
  static constexpr auto fields = std::tuple{types::field("msg", &WithMessage::msg)};
};

struct Event {
  // ---- Program
  using Exit = NoData<"Exit">;
  using ProcessesLoaded = NoData<"ProcessesLoaded">;
  // A configuration handed to the world at start; printed as a tuple variant.
  struct InitialConfig {
    std::shared_ptr<config::Config> config;
    static constexpr std::string_view name = "InitialConfig";
    static constexpr bool unnamed = true;
    static constexpr auto fields = std::tuple{types::field("config", &InitialConfig::config)};
  };
  // A watched configuration file changed; printed as a tuple variant.
  struct ConfigRefresh {
    std::shared_ptr<const manager::ConfigChange> change;
    static constexpr std::string_view name = "ConfigRefresh";
    static constexpr bool unnamed = true;
    static constexpr auto fields = std::tuple{types::field("change", &ConfigRefresh::change)};
  };

  // ---- Applications
  // `observer` is the workspace observer, seen as the key-value observer that the new process
  // record registers with its running application.
  struct ApplicationLaunched {
    platform::process::ProcessSerialNumber psn;
    std::shared_ptr<macos::appkit::KeyValueObserver> observer;
    static constexpr std::string_view name = "ApplicationLaunched";
    static constexpr auto fields = std::tuple{types::field("psn", &ApplicationLaunched::psn),
                                              types::field("observer", &ApplicationLaunched::observer)};
  };
  using ApplicationTerminated = WithPsn<"ApplicationTerminated">;
  using ApplicationFrontSwitched = WithPsn<"ApplicationFrontSwitched">;
  using ApplicationActivated = WithPid<"ApplicationActivated">;
  using ApplicationDeactivated = WithPid<"ApplicationDeactivated">;
  using ApplicationVisible = WithPid<"ApplicationVisible">;
  using ApplicationHidden = WithPid<"ApplicationHidden">;

  // ---- Windows
  // The accessibility element of a new window, not yet resolved to a window id.
  struct WindowCreated {
    std::shared_ptr<const util::AXUIWrapper> element;
    static constexpr std::string_view name = "WindowCreated";
    static constexpr auto fields = std::tuple{types::field("element", &WindowCreated::element)};
  };
  // Emitted by the world when it spawns a window.
  struct WindowSpawned {
    std::int32_t window_id = 0;
    std::int32_t pid = 0;
    std::string app_name;
    std::string bundle_id;
    std::string title;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    types::state::Frame frame;
    bool floating = false;
    bool managed = false;
    static constexpr std::string_view name = "WindowSpawned";
    static constexpr auto fields = std::tuple{
        types::field("window_id", &WindowSpawned::window_id), types::field("pid", &WindowSpawned::pid),
        types::field("app_name", &WindowSpawned::app_name),   types::field("bundle_id", &WindowSpawned::bundle_id),
        types::field("title", &WindowSpawned::title),         types::field("role", &WindowSpawned::role),
        types::field("subrole", &WindowSpawned::subrole),     types::field("frame", &WindowSpawned::frame),
        types::field("floating", &WindowSpawned::floating),   types::field("managed", &WindowSpawned::managed)};
  };
  struct WindowDestroyed {
    std::int32_t window_id = 0;
    DestroySource source = DestroySource::Accessibility;
    static constexpr std::string_view name = "WindowDestroyed";
    static constexpr auto fields = std::tuple{types::field("window_id", &WindowDestroyed::window_id),
                                              types::field("source", &WindowDestroyed::source)};
  };
  using WindowFocused = WithWindowId<"WindowFocused">;
  using WindowMoved = WithWindowId<"WindowMoved">;
  using WindowResized = WithWindowId<"WindowResized">;
  using WindowMinimized = WithWindowId<"WindowMinimized">;
  using WindowDeminimized = WithWindowId<"WindowDeminimized">;
  using WindowTitleChanged = WithWindowId<"WindowTitleChanged">;

  // ---- Pointer and gestures (the input family)
  using MouseDown = WithPointer<"MouseDown">;
  using MouseUp = WithPointer<"MouseUp">;
  using MouseDragged = WithPointer<"MouseDragged">;
  // What the daemon's own look at the window under a still pointer was decided against, as a row
  // it slid came to rest: the window focused then (0 for none) and the row's display, the active
  // one then. The look is out of date once another window has the focus or another display is
  // active.
  struct PointerLook {
    std::int32_t focused_window = 0;
    std::uint32_t display_id = 0;
  };
  // `look` is set on the daemon's own look (PointerLook) and left out of the diagnostic form.
  struct MouseMoved {
    macos::cg::Point point;
    platform::Modifiers modifiers;
    std::optional<PointerLook> look = std::nullopt;
    static constexpr std::string_view name = "MouseMoved";
    static constexpr auto fields =
        std::tuple{types::field("point", &MouseMoved::point), types::field("modifiers", &MouseMoved::modifiers)};
  };
  struct Swipe {
    double delta = 0;
    std::uint64_t fingers = 0;
    double distance_cm = 0;
    // Seconds the step took by the OS's time stamps of its gesture events; 0 when unknown.
    double elapsed = 0;
    static constexpr std::string_view name = "Swipe";
    static constexpr auto fields =
        std::tuple{types::field("delta", &Swipe::delta), types::field("fingers", &Swipe::fingers),
                   types::field("distance_cm", &Swipe::distance_cm), types::field("elapsed", &Swipe::elapsed)};
  };
  struct VerticalSwipe {
    double delta = 0;
    std::uint64_t fingers = 0;
    static constexpr std::string_view name = "VerticalSwipe";
    static constexpr auto fields =
        std::tuple{types::field("delta", &VerticalSwipe::delta), types::field("fingers", &VerticalSwipe::fingers)};
  };
  using VerticalScrollTick = WheelMovement<"VerticalScrollTick">;
  using Scroll = WheelMovement<"Scroll">;
  // `point` is where the pointer stood as the fingers touched, as the event tap reports it (none
  // where not known), left out of the diagnostic form: the gesture acts on the row shown there.
  struct TouchpadDown {
    std::optional<macos::cg::Point> point = std::nullopt;
    static constexpr std::string_view name = "TouchpadDown";
    static constexpr auto fields = std::tuple{};
  };
  using TouchpadUp = NoData<"TouchpadUp">;

  // ---- Spaces and displays
  using SpaceCreated = WithSpaceId<"SpaceCreated">;
  using SpaceDestroyed = WithSpaceId<"SpaceDestroyed">;
  using SpaceChanged = NoData<"SpaceChanged">;
  using DisplayAdded = WithDisplayId<"DisplayAdded">;
  using DisplayRemoved = WithDisplayId<"DisplayRemoved">;
  using DisplayMoved = WithDisplayId<"DisplayMoved">;
  using DisplayResized = WithDisplayId<"DisplayResized">;
  using DisplayConfigured = WithDisplayId<"DisplayConfigured">;
  using DisplayChanged = NoData<"DisplayChanged">;

  // ---- Mission Control
  using MissionControlShowAllWindows = NoData<"MissionControlShowAllWindows">;
  using MissionControlShowFrontWindows = NoData<"MissionControlShowFrontWindows">;
  using MissionControlShowDesktop = NoData<"MissionControlShowDesktop">;
  using MissionControlExit = NoData<"MissionControlExit">;

  // ---- Dock, menus, menu bar, wake and appearance
  using DockDidChangePref = WithMessage<"DockDidChangePref">;
  using DockDidRestart = WithMessage<"DockDidRestart">;
  using MenuOpened = WithWindowId<"MenuOpened">;
  using MenuClosed = WithWindowId<"MenuClosed">;
  using MenuBarHiddenChanged = WithMessage<"MenuBarHiddenChanged">;
  // Also forces an event-tap check in the frame that takes it.
  using SystemWoke = WithMessage<"SystemWoke">;
  using ThemeChanged = NoData<"ThemeChanged">;

  // ---- Requests; those that expect an answer carry the sending end of its reply channel.
  struct Command {
    types::commands::Command command;
    static constexpr std::string_view name = "Command";
    static constexpr auto fields = std::tuple{types::field("command", &Command::command)};
  };
  struct StateQuery {
    types::state::StateQueryKind kind{};
    ReplySender respond_to;
    static constexpr std::string_view name = "StateQuery";
    static constexpr auto fields = std::tuple{types::field("kind", &StateQuery::kind),
                                              types::field("respond_to", &StateQuery::respond_to)};
  };
  struct WindowSetQuery {
    ReplySender respond_to;
    static constexpr std::string_view name = "WindowSetQuery";
    static constexpr auto fields = std::tuple{types::field("respond_to", &WindowSetQuery::respond_to)};
  };
  struct StateSubscribe {
    std::shared_ptr<Subscriber> subscriber;
    static constexpr std::string_view name = "StateSubscribe";
    static constexpr auto fields = std::tuple{types::field("subscriber", &StateSubscribe::subscriber)};
  };
  struct ScriptState {
    types::script_state::ScriptStateRequest request;
    ReplySender respond_to;
    static constexpr std::string_view name = "ScriptState";
    static constexpr auto fields = std::tuple{types::field("request", &ScriptState::request),
                                              types::field("respond_to", &ScriptState::respond_to)};
  };

  using Value = std::variant<
      Exit, ProcessesLoaded, InitialConfig, ConfigRefresh, ApplicationLaunched, ApplicationTerminated,
      ApplicationFrontSwitched, ApplicationActivated, ApplicationDeactivated, ApplicationVisible, ApplicationHidden,
      WindowCreated, WindowSpawned, WindowDestroyed, WindowFocused, WindowMoved, WindowResized, WindowMinimized,
      WindowDeminimized, WindowTitleChanged, MouseDown, MouseUp, MouseDragged, MouseMoved, Swipe, VerticalSwipe,
      VerticalScrollTick, Scroll, TouchpadDown, TouchpadUp, SpaceCreated, SpaceDestroyed, SpaceChanged, DisplayAdded,
      DisplayRemoved, DisplayMoved, DisplayResized, DisplayConfigured, DisplayChanged, MissionControlShowAllWindows,
      MissionControlShowFrontWindows, MissionControlShowDesktop, MissionControlExit, DockDidChangePref,
      DockDidRestart, MenuOpened, MenuClosed, MenuBarHiddenChanged, SystemWoke, ThemeChanged, Command, StateQuery,
      WindowSetQuery, StateSubscribe, ScriptState>;

  // The input family: MouseDown (20) through TouchpadUp (29).
  static constexpr std::size_t kFirstInput = 20;
  static constexpr std::size_t kLastInput = 29;

  Value value;

  // Copying, moving and destroying a variant of 55 alternatives is a large instantiation; it is
  // made once, in event.cpp, instead of in every file that handles events.
  Event();
  Event(const Event&);
  Event(Event&&) noexcept;
  Event& operator=(const Event&);
  Event& operator=(Event&&) noexcept;
  ~Event();
  template <class Alt>
    requires std::is_constructible_v<Value, Alt&&> && (!std::is_same_v<std::remove_cvref_t<Alt>, Event>)
  Event(Alt&& alt) : value(std::forward<Alt>(alt)) {}

  // The variant's position in the declaration order, 0 to 54.
  std::size_t index() const { return value.index(); }
  std::string_view name() const;
  bool is_input() const { return index() >= kFirstInput && index() <= kLastInput; }
  // Whether the event must reach the world at once while the frames follow the display refresh:
  // exit, commands, mouse buttons and fingers landing on the trackpad (which stop a gliding
  // strip). Pointer moves, drags and gesture samples wait for the next refresh, where their
  // effect shows anyway; taken between two refreshes, each would add a second step to it.
  bool must_not_wait() const;

  template <class Alt>
  bool is() const {
    return std::holds_alternative<Alt>(value);
  }
  template <class Alt>
  const Alt* get_if() const {
    return std::get_if<Alt>(&value);
  }
  template <class Alt>
  Alt* get_if() {
    return std::get_if<Alt>(&value);
  }
};

static_assert(std::variant_size_v<Event::Value> == 55);
static_assert(std::is_same_v<std::variant_alternative_t<Event::kFirstInput, Event::Value>, Event::MouseDown>);
static_assert(std::is_same_v<std::variant_alternative_t<Event::kLastInput, Event::Value>, Event::TouchpadUp>);
static_assert(std::is_same_v<std::variant_alternative_t<54, Event::Value>, Event::ScriptState>);

// The variant name, then its fields in order: Exit, InitialConfig(Config),
// WindowDestroyed { window_id: 7, source: Accessibility }.
void debug_fmt(util::DebugWriter& w, const Event& event);

// A pointer or gesture event copied for the mouse and scroll systems.
struct InputEvent {
  Event event;
};

// InputEvent(MouseMoved { .. })
void debug_fmt(util::DebugWriter& w, const InputEvent& input);

}  // namespace drovik::events
