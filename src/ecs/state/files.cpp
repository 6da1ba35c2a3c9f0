#include "ecs/state/files.h"

#include <cerrno>
#include <fstream>
#include <sstream>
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

Result<std::string> read_state_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::from_errno(errno != 0 ? errno : EIO));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(Error::from_errno(errno != 0 ? errno : EIO));
  std::string contents = std::move(text).str();
  if (!util::is_valid_utf8(contents)) return fail(Error::io("stream did not contain valid UTF-8"));
  return contents;
}

}  // namespace drovik::ecs::state
