/*
 * Feeds process launches, terminations and front switches into the event channel. start() first
 * walks the running processes and reports each as launched, then installs a Carbon handler whose
 * static callback() extracts the serial number and event kind. Both routes end in
 * process_handler(), which picks the event for the kind, so a process found at start and one
 * launched later look the same to the receiver. The returned guard owns the handler and the
 * removal of the Carbon registration.
 */
#include "sources/process/process_handler.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"

namespace drovik::platform::process {

namespace carbon = macos::carbon;

namespace {

constexpr log::Target kProcessHandlerLog{"drovik::platform::process"};

}  // namespace

Result<Guard<ProcessHandler>> ProcessHandler::start(events::EventSender events,
                                                    std::shared_ptr<workspace::WorkspaceObserver> observer) {
  DROVIK_INFO(kProcessHandlerLog, "Registering process_handler");
  auto handler = std::make_unique<ProcessHandler>(std::move(events), std::move(observer));
  // The iterator's first non-zero answer is the end of the list.
  carbon::ProcessSerialNumber psn = carbon::no_process;
  while (carbon::get_next_process(psn) == macos::no_err) handler->process_handler({psn.high, psn.low}, carbon::event_app_launched);

  // These kinds must match the cases in process_handler(): one added only here would arrive and be
  // logged as unknown.
  static constexpr std::array<carbon::EventTypeSpec, 3> kTypes = {{
      {carbon::event_class_application, carbon::event_app_launched},
      {carbon::event_class_application, carbon::event_app_terminated},
      {carbon::event_class_application, carbon::event_app_front_switched},
  }};
  // Starts as null so that the check below also catches an installation that reports success
  // without giving a reference.
  carbon::EventHandlerRef ref = nullptr;
  const macos::OSStatus status = carbon::install_event_handler(carbon::get_application_event_target(),
                                                               &ProcessHandler::callback, kTypes, handler.get(), ref);
  if (status != macos::no_err || ref == nullptr)
    return fail(Error::permission_denied(
        "drovik::platform::process::ProcessHandler::start: Error registering process event handler."));
  DROVIK_DEBUG(kProcessHandlerLog, "Registered process_handler (result = {}): {}", status, static_cast<const void*>(ref));
  // The reference is captured by value, since the local is gone by then. The unnamed parameter
  // owns the handler until the closure's body has finished, so its address stays valid during the
  // removal.
  return Guard<ProcessHandler>(std::move(handler), [ref](std::unique_ptr<ProcessHandler>) {
    DROVIK_INFO(kProcessHandlerLog, "Unregistering process_handler: {}", static_cast<const void*>(ref));
    (void)carbon::remove_event_handler(ref);
  });
}

macos::OSStatus ProcessHandler::callback(carbon::EventHandlerCallRef, carbon::EventRef event, void* user_data) {
  if (user_data == nullptr) {
    DROVIK_ERROR(kProcessHandlerLog, "Zero passed to Process Handler.");
    return macos::no_err;
  }
  carbon::ProcessSerialNumber psn{};
  // An event without a readable serial number is dropped without a log line, as there is no
  // process to report.
  if (carbon::get_event_parameter(event, carbon::event_param_process_id, carbon::type_process_serial_number, nullptr,
                                  sizeof(psn), nullptr, &psn) != macos::no_err)
    return macos::no_err;
  static_cast<const ProcessHandler*>(user_data)->process_handler({psn.high, psn.low}, carbon::get_event_kind(event));
  return macos::no_err;
}

void ProcessHandler::process_handler(ProcessSerialNumber psn, std::uint32_t kind) const {
  // Holds the outcome of whichever send runs; an unknown kind returns from inside the switch and
  // never reaches the check. A failed send is only logged, so one failure during the walk in
  // start() does not stop the remaining processes from being reported.
  Result<void> sent;
  switch (kind) {
    case carbon::event_app_launched: sent = events_.send(events::Event::ApplicationLaunched{psn, observer_}); break;
    case carbon::event_app_terminated: sent = events_.send(events::Event::ApplicationTerminated{psn}); break;
    case carbon::event_app_front_switched: sent = events_.send(events::Event::ApplicationFrontSwitched{psn}); break;
    default: DROVIK_ERROR(kProcessHandlerLog, "Unknown process event: {}", kind); return;
  }
  if (!sent) DROVIK_ERROR(kProcessHandlerLog, "error sending event: {}", sent.error());
}

}  // namespace drovik::platform::process
