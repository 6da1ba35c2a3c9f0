#include "util/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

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

// Everything up to the rename; the caller removes the temporary when this fails.
Result<void> fill_temporary(int fd, std::string_view contents, const std::filesystem::path& tmp) {
  if (auto written = write_all(fd, contents, tmp); !written) return written;
  if (::fsync(fd) != 0) return fail(step_error("flushing", tmp, errno));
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

Result<bool> create_new_file(const std::filesystem::path& path, std::string_view contents) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec) return false;

  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = path.parent_path() /
           fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) return fail(step_error("creating", temp, errno));
  }

  Result<void> written = fill_temporary(fd, contents, temp);
  if (::close(fd) != 0 && written) written = fail(step_error("closing", temp, errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail(std::move(written.error()));
  }

  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_error = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return true;
  if (link_error == EEXIST) return false;
  return fail(step_error("linking", path, link_error));
}

}  // namespace drovik::util
