#pragma once
// A private temporary folder, removed with everything in it when it goes, also where a test took
// the permissions away. It needs no test framework, so the benchmarks' fixtures use it too.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace drovik::test_support {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "drovik-test-XXXXXX").string();
    // Nothing a test does can go on without its folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    root_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    make_removable(root_);
    std::filesystem::remove_all(root_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

 private:
  // Gives the owner back every folder a test made unreadable or unwritable, so that it empties.
  static void make_removable(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) make_removable(entry.path());
  }

  std::filesystem::path root_;
};

}  // namespace drovik::test_support
