#include "ecs/triggers/application_event.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ecs/timeout.h"
#include "log/log.h"
#include "manager/process/process_os.h"
#include "manager/windows/enhanced_ui.h"

namespace drovik::ecs::triggers {

namespace {

constexpr log::Target kApplicationEventLog{"drovik::ecs::triggers"};

using platform::process::ProcessSerialNumber;

}  // namespace

void application_event_trigger(world::MessageReader<events::Event> events,
                               world::Query<world::Entity, world::Ref<BProcess>> processes,
                               world::Commands commands) {
  // PSNs whose entity this run queued: two reports of one launch in a frame must not make two
  // process entities, or the second would get an application of its own that outlives a quit.
  std::vector<ProcessSerialNumber> spawned;
  const auto known = [&](const ProcessSerialNumber& psn) {
    for (auto [entity, process] : processes)
      if (process->process->psn() == psn) return true;
    return std::find(spawned.begin(), spawned.end(), psn) != spawned.end();
  };

  while (const events::Event* event = events.next()) {
    if (const auto* launched = std::get_if<events::Event::ApplicationLaunched>(&event->value)) {
      if (known(launched->psn)) continue;
      std::unique_ptr<manager::process::ProcessApi> process =
          manager::process::Process::create(launched->psn, launched->observer);
      if (process->pid() == 0) {
        DROVIK_DEBUG(kApplicationEventLog, "Skipping process with PID 0 (likely kernel_task).");
        continue;
      }
      std::string message =
          fmt::format("Process '{}' did not become ready in {}s.", process->name(), kProcessReadyTimeout.count());
      Timeout timeout = Timeout::create(kProcessReadyTimeout, std::move(message), commands);
      spawned.push_back(launched->psn);
      commands.spawn(FreshMarker{}, std::move(timeout), BProcess{std::move(process)});
    } else if (const auto* terminated = std::get_if<events::Event::ApplicationTerminated>(&event->value)) {
      // Every entity of the PSN, so that no duplicate keeps a quit application's windows.
      for (auto [entity, process] : processes) {
        if (process->process->psn() != terminated->psn) continue;
        manager::windows::ENHANCED_UI_STATES.remove(process->process->pid());
        commands.entity(entity).despawn();
      }
    }
  }
}

}  // namespace drovik::ecs::triggers
