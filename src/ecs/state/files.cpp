#include "ecs/state/files.h"

#include <string>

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

Result<std::string> read_state_file(const std::filesystem::path& path) {
  Result<std::string> contents = util::read_file_contents(path);
  if (contents && !util::is_valid_utf8(*contents)) return fail(Error::io("stream did not contain valid UTF-8"));
  return contents;
}

}  // namespace drovik::ecs::state
