#include "util/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace drovik::util {
namespace {

Error step_error(std::string_view step, const std::filesystem::path& path, int err) {
  return Error::io(fmt::format("{} {}: {}", step, path.string(), Error::from_errno(err).text()));
}

Result<void> write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(step_error("writing", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Everything up to the rename; the caller removes the temporary when this fails. The data and
// what reading it back needs (size, blocks) reach the disk before the rename can; the file's
// times are not worth a flush of their own.
Result<void> fill_temporary(int fd, std::string_view contents, const std::filesystem::path& tmp) {
  if (auto written = write_all(fd, contents, tmp); !written) return written;
  if (::fdatasync(fd) != 0) return fail(step_error("flushing", tmp, errno));
  return {};
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view contents) {
  const std::filesystem::path tmp = temporary_sibling(target);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // Nothing was created, so nothing is removed: the path may hold something that is not ours.
  if (fd < 0) return fail(step_error("creating", tmp, errno));

  Result<void> result = fill_temporary(fd, contents, tmp);
  // close() can report a deferred write error, so its failure counts too.
  if (::close(fd) != 0 && result) result = fail(step_error("closing", tmp, errno));
  if (result && ::rename(tmp.c_str(), target.c_str()) != 0)
    result = fail(step_error(fmt::format("renaming {} to", tmp.string()), target, errno));
  if (!result) {
    ::unlink(tmp.c_str());
    return result;
  }

  // Make the rename itself durable. Some file systems refuse fsync on a folder; the new file is
  // in place by now either way, so that is not a failure of the write.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace drovik::util
