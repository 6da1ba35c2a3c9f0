/*
 * Gives each logged or faulted Call a readable name. The text is a group prefix and a snake_case
 * function name, with a class between them where the call is a method, as in
 * appkit::Application::send_event. The lookup is a single switch without state or locking, so it
 * can run on any thread, whether or not the model's lock is held. The views returned point at
 * string literals and stay valid for the whole run.
 */
#include "macos/sim/calls.h"

namespace drovik::macos::sim {

// The text is written out by hand and not derived from the enumerator, so a new Call needs a case
// here and a renamed one keeps its old text. The compiler rejects two cases for one Call, but not
// two cases with the same text, which would make two calls look alike to a reader.
std::string_view call_name(Call call) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // Call that was added without a name.
  switch (call) {
    case Call::CopyCurrentAsciiCapableKeyboardLayoutInputSource:
      return "carbon::copy_current_ascii_capable_keyboard_layout_input_source";
    case Call::GetInputSourceProperty: return "carbon::get_input_source_property";
    case Call::KeyTranslate: return "carbon::key_translate";
    case Call::GetNextProcess: return "carbon::get_next_process";
    case Call::GetProcessPid: return "carbon::get_process_pid";
    case Call::GetApplicationEventTarget: return "carbon::get_application_event_target";
    case Call::InstallEventHandler: return "carbon::install_event_handler";
    case Call::RemoveEventHandler: return "carbon::remove_event_handler";
    case Call::GetEventKind: return "carbon::get_event_kind";
    case Call::GetEventParameter: return "carbon::get_event_parameter";
    case Call::CopyProcessName: return "carbon::copy_process_name";
    case Call::DataCreateMutable: return "cf::data_create_mutable";
    case Call::RunLoopGetMain: return "cf::run_loop_get_main";
    case Call::MachPortCreateRunLoopSource: return "cf::mach_port_create_run_loop_source";
    case Call::GetActiveDisplayList: return "cg::get_active_display_list";
    case Call::DisplayCreateUuidFromDisplayId: return "cg::display_create_uuid_from_display_id";
    case Call::DisplayGetDisplayIdFromUuid: return "cg::display_get_display_id_from_uuid";
    case Call::DisplayRegisterReconfigurationCallback: return "cg::display_register_reconfiguration_callback";
    case Call::DisplayRemoveReconfigurationCallback: return "cg::display_remove_reconfiguration_callback";
    case Call::WarpMouseCursorPosition: return "cg::warp_mouse_cursor_position";
    case Call::AssociateMouseAndMouseCursorPosition: return "cg::associate_mouse_and_mouse_cursor_position";
    case Call::SetLocalEventsSuppressionInterval: return "cg::set_local_events_suppression_interval";
    case Call::WindowListCopyWindowInfo: return "cg::window_list_copy_window_info";
    case Call::EventTapCreate: return "cg::event_tap_create";
    case Call::EventTapEnable: return "cg::event_tap_enable";
    case Call::EventSourceButtonState: return "cg::event_source_button_state";
    // Enumerators do not always show their group: GetPid is ax::get_pid, while GetProcessPid above
    // is carbon::get_process_pid. The prefix tells them apart.
    case Call::CreateSystemWide: return "ax::create_system_wide";
    case Call::CreateApplication: return "ax::create_application";
    case Call::SetMessagingTimeout: return "ax::set_messaging_timeout";
    case Call::GetPid: return "ax::get_pid";
    case Call::CopyAttributeValue: return "ax::copy_attribute_value";
    case Call::SetAttributeValue: return "ax::set_attribute_value";
    case Call::PerformAction: return "ax::perform_action";
    case Call::GetWindow: return "ax::get_window";
    case Call::CreateWithRemoteToken: return "ax::create_with_remote_token";
    // Filed under ax::, not cf::, although the enumerator does not say so.
    case Call::ValueCreate: return "ax::value_create";
    case Call::ObserverCreate: return "ax::observer_create";
    case Call::ObserverAddNotification: return "ax::observer_add_notification";
    case Call::ObserverRemoveNotification: return "ax::observer_remove_notification";
    case Call::ObserverGetRunLoopSource: return "ax::observer_get_run_loop_source";
    case Call::IsProcessTrustedWithOptions: return "ax::is_process_trusted_with_options";
    case Call::GetConnectionIdForPsn: return "skylight::get_connection_id_for_psn";
    case Call::CopyManagedDisplaySpaces: return "skylight::copy_managed_display_spaces";
    case Call::CopyActiveMenuBarDisplayIdentifier: return "skylight::copy_active_menu_bar_display_identifier";
    case Call::ManagedDisplayGetCurrentSpace: return "skylight::managed_display_get_current_space";
    case Call::SpaceGetType: return "skylight::space_get_type";
    case Call::GetDisplayMenubarHeight: return "skylight::get_display_menubar_height";
    case Call::GetCurrentCursorLocation: return "skylight::get_current_cursor_location";
    case Call::FindWindowAndOwner: return "skylight::find_window_and_owner";
    case Call::CopyAssociatedWindows: return "skylight::copy_associated_windows";
    case Call::CopyWindowsWithOptionsAndTags: return "skylight::copy_windows_with_options_and_tags";
    case Call::WindowQueryWindows: return "skylight::window_query_windows";
    case Call::WindowQueryResultCopyWindows: return "skylight::window_query_result_copy_windows";
    case Call::WindowIsOrderedIn: return "skylight::window_is_ordered_in";
    case Call::SetWindowListBrightness: return "skylight::set_window_list_brightness";
    // Front process calls belong to skylight::, whereas stepping through processes with
    // GetNextProcess is carbon::.
    case Call::GetFrontProcess: return "skylight::get_front_process";
    case Call::SetFrontProcessWithOptions: return "skylight::set_front_process_with_options";
    case Call::PostEventRecordTo: return "skylight::post_event_record_to";
    case Call::RegisterConnectionNotifyProc: return "skylight::register_connection_notify_proc";
    // The names in this group follow the C++ functions of the appkit namespace, so a name can be
    // searched for in the sources once its prefix is dropped.
    case Call::SetActivationPolicy: return "appkit::Application::set_activation_policy";
    case Call::FinishLaunching: return "appkit::Application::finish_launching";
    // The wait for events uses this value as the key of its faults, both late and failing ones,
    // and writes no log record under it itself. SendEvent and UpdateWindows are the reverse:
    // logged, with no fault looked up.
    case Call::NextEventMatchingMask: return "appkit::Application::next_event_matching_mask";
    case Call::SendEvent: return "appkit::Application::send_event";
    case Call::UpdateWindows: return "appkit::Application::update_windows";
    case Call::PostEvent: return "appkit::Application::post_event";
    case Call::OtherEventWithType: return "appkit::Event::other_event_with_type";
    // Here the word Event moves into the class part, while OtherEventWithType above keeps its
    // whole name after the class.
    case Call::EventWithCgEvent: return "appkit::Event::with_cg_event";
    case Call::RunningApplicationWithProcessIdentifier: return "appkit::RunningApplication::with_process_identifier";
    // These two are the key-value observers of a running application. The notification center's
    // pair below also ends in add_observer and remove_observer, so the class part is what
    // separates them.
    case Call::AddObserver: return "appkit::RunningApplication::add_observer";
    case Call::RemoveObserver: return "appkit::RunningApplication::remove_observer";
    case Call::RunningApplicationsWithBundleIdentifier:
      return "appkit::RunningApplication::running_applications_with_bundle_identifier";
    case Call::NotificationCenterAddObserver: return "appkit::NotificationCenter::add_observer";
    case Call::NotificationCenterRemoveObserver: return "appkit::NotificationCenter::remove_observer";
    // A free function, hence no class in the name. As a fault key it makes the list of screens
    // come back empty.
    case Call::Screens: return "appkit::screens";
    case Call::PerformFeedbackPattern: return "appkit::HapticFeedbackPerformer::perform_feedback_pattern";
    case Call::PasteboardClearContents: return "appkit::Pasteboard::clear_contents";
    // Logged for failed calls too, so the name alone does not mean the text was stored; the
    // record's result, 1 or 0, tells.
    case Call::PasteboardSetString: return "appkit::Pasteboard::set_string";
    case Call::Activate: return "appkit::Application::activate";
    case Call::ActivateIgnoringOtherApps: return "appkit::Application::activate_ignoring_other_apps";
    case Call::AlertRunModal: return "appkit::Alert::run_modal";
    // From here to the graphics context the names are free functions and stray further from the
    // enumerators: StatusItemCreate becomes status_bar_status_item_with_length, and ButtonSetImage
    // gains a status_bar_ prefix. Search for the text and not for the enumerator when following a
    // name back.
    case Call::StatusItemCreate: return "appkit::status_bar_status_item_with_length";
    case Call::StatusItemRemove: return "appkit::status_bar_remove_status_item";
    case Call::StatusItemButton: return "appkit::status_item_button";
    case Call::StatusItemSetVisible: return "appkit::status_item_set_visible";
    case Call::StatusItemSetLength: return "appkit::status_item_set_length";
    case Call::StatusItemSetMenu: return "appkit::status_item_set_menu";
    case Call::ButtonSetImage: return "appkit::status_bar_button_set_image";
    case Call::MenuRemoveAllItems: return "appkit::menu_remove_all_items";
    case Call::MenuAddItem: return "appkit::menu_add_item";
    case Call::MenuItemSetEnabled: return "appkit::menu_item_set_enabled";
    case Call::MenuItemSetState: return "appkit::menu_item_set_state";
    case Call::BitmapImageRepCreate: return "appkit::bitmap_image_rep_create";
    case Call::GraphicsContextCreate: return "appkit::graphics_context_with_bitmap_image_rep";
    case Call::DisplayLinkCreateWithActiveCgDisplays: return "corevideo::display_link_create_with_active_cg_displays";
    case Call::DisplayLinkSetOutputCallback: return "corevideo::display_link_set_output_callback";
    case Call::DisplayLinkStart: return "corevideo::display_link_start";
    case Call::DisplayLinkStop: return "corevideo::display_link_stop";
    // The group already says fsevents, so the function part is shortened to stream_create and
    // stream_start.
    case Call::FsEventStreamCreate: return "fsevents::stream_create";
    case Call::FsEventStreamStart: return "fsevents::stream_start";
    case Call::ExecutablePath: return "system::executable_path";
    case Call::SpawnDetached: return "system::spawn_detached";
    case Call::RunProgram: return "system::run_program";
  }
  // Reached only by a value without a case, such as a stray integer cast to Call. Without this
  // return such a value would run off the end of a function that must return something, which is
  // undefined behaviour.
  return "unknown";
}

}  // namespace drovik::macos::sim
