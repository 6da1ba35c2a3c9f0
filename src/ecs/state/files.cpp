/*
 * Finds the state folder, writes and reads the files there, and moves unusable ones aside. Writing
 * creates the missing folders first and then replaces the file, while reading is capped and
 * refuses text that is not UTF-8.
 */
#include "ecs/state/files.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "util/files.h"
#include "util/utf8.h"
#include "util/xdg.h"

namespace drovik::ecs::state {

Result<std::filesystem::path> state_folder() {
  auto home = util::state_home();
  if (!home) return fail(Error::not_found(std::string(kNoStateFolder)));
  return *home / "drovik";
}

Result<void> write_state_file(const std::filesystem::path& path, std::string_view contents) {
  if (path.has_parent_path())
    if (auto made = util::create_folders(path.parent_path()); !made) return made;
  return util::write_file_atomic(path, contents);
}

Result<std::string> read_state_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Result<std::string> contents = util::read_file_contents(path, max_bytes);
  if (contents && !util::is_valid_utf8(*contents)) return fail(Error::io("stream did not contain valid UTF-8"));
  return contents;
}

bool something_at(const std::filesystem::path& path) {
  // The link itself is examined, so a dangling symlink counts as something. A path that cannot be
  // examined, for example for want of permission, gives another type than not_found and counts
  // too.
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

Result<std::optional<std::filesystem::path>> keep_aside(const std::filesystem::path& path) {
  std::filesystem::path bad = path;
  // Appends to the name without a separator: "state.json" becomes "state.json.bad".
  bad += ".bad";
  if (std::rename(path.c_str(), bad.c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(Error::from_errno(errno));
  }
  return bad;
}

}  // namespace drovik::ecs::state
