#pragma once
// A private bootstrap namespace for the tests of one process: XDG_RUNTIME_DIR points at a fresh
// directory of mode 0700, and every claim gets a name of its own.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/temp_folder.h"

namespace drovik::test_support {

inline void use_private_mach_namespace() {
  // Made once per process, and removed at its exit with the other statics.
  static const TempFolder folder;
  static const bool done = ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1) == 0;
  (void)done;
}

inline std::string unique_service_name(std::string_view what) {
  static std::atomic<int> counter{0};
  use_private_mach_namespace();
  return fmt::format("com.drovik.test.{}.{}.{}", what, ::getpid(), counter.fetch_add(1));
}

}  // namespace drovik::test_support
