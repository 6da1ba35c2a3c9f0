#pragma once
// A value worked out at most once, by whichever thread asks first, and read by any number of
// threads afterwards. Unlike a bare std::once_flag it can also say, without waiting or filling
// it, whether the value is there yet (for diagnostic forms).

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "util/debug.h"

namespace drovik::util {

template <class T>
class OnceCell {
 public:
  // The value, computing it with `make` when this is the first call; concurrent first callers
  // wait for the one that computes.
  template <class F>
  const T& get_or_init(F&& make) const {
    std::call_once(once_, [&] {
      value_.emplace(std::forward<F>(make)());
      ready_.store(true, std::memory_order_release);
    });
    return *value_;
  }

  // The value when it has been computed; null otherwise.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  mutable std::once_flag once_;
  mutable std::optional<T> value_;
  mutable std::atomic<bool> ready_{false};
};

// The value's form once computed, else <uninit>.
template <class T>
void debug_fmt(DebugWriter& w, const OnceCell<T>& cell) {
  if (const T* value = cell.get()) w.value(*value);
  else w.raw("<uninit>");
}

}  // namespace drovik::util
