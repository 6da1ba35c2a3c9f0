#pragma once
// The OS calls of the simulated desktop by name, for fault injection and the call log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovik::macos::sim {

enum class Call : std::uint16_t {
  // carbon
  CopyCurrentAsciiCapableKeyboardLayoutInputSource,
  GetInputSourceProperty,
  KeyTranslate,
  GetNextProcess,
  GetProcessPid,
  CopyProcessName,
  GetApplicationEventTarget,
  InstallEventHandler,
  RemoveEventHandler,
  GetEventKind,
  GetEventParameter,
  // cf
  DataCreateMutable,
  RunLoopGetMain,
  MachPortCreateRunLoopSource,
  // cg
  GetActiveDisplayList,
  DisplayCreateUuidFromDisplayId,
  DisplayGetDisplayIdFromUuid,
  WarpMouseCursorPosition,
  AssociateMouseAndMouseCursorPosition,
  SetLocalEventsSuppressionInterval,
  WindowListCopyWindowInfo,
  EventTapCreate,
  EventTapEnable,
  EventSourceButtonState,
  DisplayRegisterReconfigurationCallback,
  DisplayRemoveReconfigurationCallback,
  // ax
  CreateSystemWide,
  CreateApplication,
  SetMessagingTimeout,
  GetPid,
  CopyAttributeValue,
  SetAttributeValue,
  PerformAction,
  GetWindow,
  CreateWithRemoteToken,
  ValueCreate,
  ObserverCreate,
  ObserverAddNotification,
  ObserverRemoveNotification,
  ObserverGetRunLoopSource,
  IsProcessTrustedWithOptions,
  // skylight
  GetConnectionIdForPsn,
  CopyManagedDisplaySpaces,
  CopyActiveMenuBarDisplayIdentifier,
  ManagedDisplayGetCurrentSpace,
  SpaceGetType,
  GetDisplayMenubarHeight,
  GetCurrentCursorLocation,
  FindWindowAndOwner,
  CopyAssociatedWindows,
  CopyWindowsWithOptionsAndTags,
  WindowQueryWindows,
  WindowQueryResultCopyWindows,
  WindowIsOrderedIn,
  SetWindowListBrightness,
  GetFrontProcess,
  SetFrontProcessWithOptions,
  PostEventRecordTo,
  RegisterConnectionNotifyProc,
  // appkit
  SetActivationPolicy,
  FinishLaunching,
  NextEventMatchingMask,
  SendEvent,
  UpdateWindows,
  PostEvent,
  OtherEventWithType,
  EventWithCgEvent,
  RunningApplicationWithProcessIdentifier,
  AddObserver,
  RemoveObserver,
  RunningApplicationsWithBundleIdentifier,
  NotificationCenterAddObserver,
  NotificationCenterRemoveObserver,
  Screens,
  PerformFeedbackPattern,
  PasteboardClearContents,
  PasteboardSetString,
  Activate,
  ActivateIgnoringOtherApps,
  AlertRunModal,
  // appkit: status bar, menus and drawing
  StatusItemCreate,
  StatusItemRemove,
  StatusItemButton,
  StatusItemSetVisible,
  StatusItemSetLength,
  StatusItemSetMenu,
  ButtonSetImage,
  MenuRemoveAllItems,
  MenuAddItem,
  MenuItemSetEnabled,
  MenuItemSetState,
  BitmapImageRepCreate,
  GraphicsContextCreate,
  // corevideo
  DisplayLinkCreateWithActiveCgDisplays,
  DisplayLinkSetOutputCallback,
  DisplayLinkStart,
  DisplayLinkStop,
  // fsevents
  FsEventStreamCreate,
  FsEventStreamStart,
  // system
  ExecutablePath,
  SpawnDetached,
  RunProgram,
};

// The call's name in the layer: "carbon::key_translate".
std::string_view call_name(Call call);

// An injected failure. A call that returns a status returns `code`; a call that returns only an
// object (or a flag) returns null (or false). A status call faulted with code 0 reports success
// and gives no value (an attribute read that succeeds with a null value).
struct Fault {
  static Fault error(std::int32_t code) { return Fault{code, std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }
  static Fault null() { return error(0); }
  // Not a failure: the call succeeds, but what it changes lands `by` later on the monotonic clock
  // (at the first call into the OS after that), as the window server makes a front switch
  // asynchronously; reads give the old state until then. Front switches
  // (SetFrontProcessWithOptions) take it, and so does the program's wait for events
  // (NextEventMatchingMask), which it holds up that long, or until the faults are cleared.
  static Fault lands_late(std::chrono::nanoseconds by) {
    Fault f = error(0);
    f.late = by;
    return f;
  }
  // Only calls about `id` fail: the pid, window id, display id, space id or key code the call
  // is about.
  Fault about(std::int64_t id) const {
    Fault f = *this;
    f.subject = id;
    return f;
  }
  // Only calls naming `attribute` fail: an attribute, action, notification or key path.
  Fault named(std::string attribute) const {
    Fault f = *this;
    f.name = std::move(attribute);
    return f;
  }
  // Only the next `n` matching calls fail.
  Fault times(std::size_t n) const {
    Fault f = *this;
    f.remaining = n;
    return f;
  }
  Fault once() const { return times(1); }

  std::int32_t code = 0;
  std::optional<std::int64_t> subject;
  std::optional<std::string> name;
  // Unset: every matching call until the faults are cleared.
  std::optional<std::size_t> remaining;
  // Set: the call succeeds late rather than fail.
  std::optional<std::chrono::nanoseconds> late;
};

}  // namespace drovik::macos::sim
