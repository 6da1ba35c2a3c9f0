#pragma once
// A private bootstrap namespace for the tests of one process: XDG_RUNTIME_DIR points at a fresh
// directory of mode 0700, and every claim gets a name of its own.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace drovik::test_support {

inline void use_private_mach_namespace() {
  static const bool done = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "drovik-mach-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    static std::string made;
    made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return true;
  }();
  (void)done;
}

inline std::string unique_service_name(std::string_view what) {
  static std::atomic<int> counter{0};
  use_private_mach_namespace();
  return fmt::format("com.drovik.test.{}.{}.{}", what, ::getpid(), counter.fetch_add(1));
}

}  // namespace drovik::test_support
