#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <cerrno>
#include <system_error>
#include <vector>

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
Result<void> fill_temporary(int fd, std::string_view contents, const std::filesystem::path& tmp,
                            Durability durability = Durability::Flushed) {
  if (auto written = write_all(fd, contents, tmp); !written) return written;
  if (durability == Durability::Flushed && ::fdatasync(fd) != 0) return fail(step_error("flushing", tmp, errno));
  return {};
}

// Makes the folder's entries durable. Some file systems refuse fsync on a folder; what the
// folder holds is in place by then either way, so that is no failure.
void sync_folder(const std::filesystem::path& folder) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

int create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  // The mode given to open passes through the creation mask; the file is new and ours, so it
  // gets exactly the private mode whatever the mask is.
  if (fd >= 0 && ::fchmod(fd, kPrivateFileMode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = err;
    return -1;
  }
  return fd;
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view contents) {
  const std::filesystem::path tmp = temporary_sibling(target);
  // A temporary left by an earlier failed save, or anything planted at its name, goes first: the
  // new one is made afresh and never opened through a link. What cannot be removed (a folder)
  // makes the creation fail below, and stays.
  ::unlink(tmp.c_str());
  const int fd = create_private_file(tmp);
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

  // Make the rename itself durable.
  sync_folder(target.parent_path());
  return {};
}

Result<void> create_folders(const std::filesystem::path& folder) {
  // The folders missing now, deepest first; each one's entry lives in the folder above it.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0) {
      // Made meanwhile by someone else: theirs, left as it is.
      if (errno == EEXIST && std::filesystem::is_directory(*it, ec)) continue;
      return fail(step_error("creating", *it, errno));
    }
    // The creation mask may have taken bits from the owner as well, and then even the folder
    // could not be opened to set them.
    ::chmod(it->c_str(), kPrivateFolderMode);
  }
  for (const std::filesystem::path& made : missing) sync_folder(made.parent_path());
  return {};
}

Result<bool> create_new_file(const std::filesystem::path& path, std::string_view contents, Durability durability) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec) return false;

  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = path.parent_path() /
           fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));
    fd = create_private_file(temp);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) return fail(step_error("creating", temp, errno));
  }

  Result<void> written = fill_temporary(fd, contents, temp, durability);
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

Result<std::string> read_file_contents(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno));
  auto refuse = [&](Error error) -> Result<std::string> {
    ::close(fd);
    return fail(std::move(error));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(Error::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return refuse(Error::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return refuse(Error::io(fmt::format("{} is not a regular file", path.string())));
  auto too_large = [&] {
    return refuse(Error::io(fmt::format("{} is larger than {} bytes", path.string(), max_bytes)));
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
  std::string contents;
  contents.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(Error::from_errno(errno));
    }
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > max_bytes - contents.size()) return too_large();
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return contents;
}

}  // namespace drovik::util
