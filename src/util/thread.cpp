#include "util/thread.h"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <unordered_map>

namespace drovik::util {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::thread::id, std::string> names;
};

// Never destroyed: detached threads may still register or leave while statics are torn down.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Holds the calling thread's entry for the duration of its body.
class Registration {
 public:
  explicit Registration(std::string name) {
    const std::string os_name = os_thread_name(name);
    pthread_setname_np(pthread_self(), os_name.c_str());
    std::lock_guard lock(registry().mutex);
    registry().names.insert_or_assign(std::this_thread::get_id(), std::move(name));
  }
  ~Registration() {
    std::lock_guard lock(registry().mutex);
    registry().names.erase(std::this_thread::get_id());
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
};

}  // namespace

std::string os_thread_name(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() <= os_thread_name_limit) return std::string(name);
  std::size_t cut = os_thread_name_limit;
  // Back up over continuation bytes so the cut falls before the lead byte of a sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

Result<std::thread> spawn_named(std::string name, std::move_only_function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable noexcept {
      Registration registration(std::move(name));
      body();
    });
  } catch (const std::system_error& e) {
    return fail(Error::from_io(e.code()));
  }
}

std::optional<std::string> current_thread_name() {
  std::lock_guard lock(registry().mutex);
  const auto it = registry().names.find(std::this_thread::get_id());
  if (it == registry().names.end()) return std::nullopt;
  return it->second;
}

}  // namespace drovik::util
