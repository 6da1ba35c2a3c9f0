/*
 * Finds windows by guessing: it counts through element ids, builds a remote token for each, and
 * asks the accessibility server which window the resulting element belongs to. Ids still wanted
 * are struck off the unresolved list and wrapped as windows; other hits are ignored. The loop ends
 * when the list is empty, the deadline has passed or the ids run out, and what was found so far is
 * returned.
 */
#include "manager/window_scan.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "log/log.h"
#include "macos/accessibility.h"
#include "macos/appkit.h"
#include "macos/corefoundation.h"
#include "manager/os_util/ax.h"
#include "manager/windows/window_os.h"
#include "platform/clock.h"

namespace drovik::manager {

namespace {

constexpr log::Target kWindowScanLog{"drovik::manager"};
// Bytes 0 to 3 hold the pid, 8 to 11 the magic number and 12 to 19 the element id; 4 to 7 stay
// zero.
constexpr std::size_t kTokenSize = 20;
constexpr std::uint32_t kTokenMagic = 0x636f636f;

// Lowest byte first: 0x0102 in two bytes is written as 02 01.
void put_le(std::uint8_t* at, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string id_list(const std::vector<WindowId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

}  // namespace

std::vector<windows::Window> bruteforce_windows(Pid pid, std::optional<std::string> bundle_id,
                                                std::vector<WindowId> unresolved, const config::Config& config,
                                                BruteforceGate& gate) {
  DROVIK_DEBUG(kWindowScanLog, "{} has unresolved window on other desktops, bruteforcing them.", pid);
  // Held until the function returns, so each return below gives the permit back.
  const BruteforcePermit permit = gate.acquire();

  std::vector<windows::Window> found;
  const macos::cf::MutableData token = macos::cf::data_create_mutable(kTokenSize);
  if (!token) {
    DROVIK_ERROR(kWindowScanLog, "error creating mutable data");
    return found;
  }
  // Growing the data fills it with zeros and must come before the byte pointer is taken.
  macos::cf::data_increase_length(token, kTokenSize);
  std::uint8_t* bytes = macos::cf::data_get_mutable_byte_ptr(token);
  if (bytes == nullptr) {
    DROVIK_ERROR(kWindowScanLog, "error creating mutable data");
    return found;
  }
  put_le(bytes, static_cast<std::uint32_t>(pid), 4);
  put_le(bytes + 8, kTokenMagic, 4);

  // Started only after the permit is held, so waiting at the gate does not use up the scan's time.
  const platform::Instant deadline = platform::now() + kScanDeadline;
  const macos::appkit::AutoreleasePool pool;
  for (std::uint64_t element_id = 0; element_id < kScanElementLimit; ++element_id) {
    if (unresolved.empty()) break;
    // The clock is read at 0, 256, 512 and so on, so a scan can overrun its deadline by up to 255
    // further probes.
    if (element_id % kScanClockStride == 0 && platform::now() >= deadline) {
      DROVIK_WARN(kWindowScanLog, "{}: giving up the brute-force scan at element {} with {} window(s) unresolved: {}", pid,
                  element_id, unresolved.size(), id_list(unresolved));
      break;
    }
    // Only the last eight bytes change; the pid and magic number are reused.
    put_le(bytes + 12, element_id, 8);
    macos::ax::Element element = macos::ax::create_with_remote_token(token);
    if (!element) continue;
    macos::cg::WindowId window_id = 0;
    if (macos::ax::get_window(element, window_id) != macos::ax::error_success || window_id == 0) continue;
    const auto at = std::find(unresolved.begin(), unresolved.end(), static_cast<WindowId>(window_id));
    if (at == unresolved.end()) continue;
    // Struck off before the window is built, so a window that fails below is not tried again
    // through another element.
    unresolved.erase(at);
    DROVIK_DEBUG(kWindowScanLog, "Found window {}", window_id);
    auto wrapper = util::AXUIWrapper::from_ptr(std::move(element));
    if (!wrapper) {
      DROVIK_WARN(kWindowScanLog, "{}", wrapper.error());
      continue;
    }
    auto window = windows::WindowOS::new_with_config(*wrapper, config, bundle_id);
    if (!window) {
      DROVIK_WARN(kWindowScanLog, "{}", window.error());
      continue;
    }
    found.emplace_back(std::move(*window));
  }
  return found;
}

}  // namespace drovik::manager
