#pragma once
// Writing files so that a reader never sees half of one, and reading one whole.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace drovik::util {

// What the program writes is the user's alone, whatever the creation mask: the files hold window
// titles and the script that runs with the user's rights.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Creates `path` anew with kPrivateFileMode for writing: never through a symbolic link, and
// never over an entry that is there already. The descriptor, or -1 with errno set.
int create_private_file(const std::filesystem::path& path);

// The temporary sibling a write goes through: the target's name with ".tmp" appended
// ("state.json" -> "state.json.tmp"), in the same folder so the final rename stays on one file
// system.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Replaces `target` with `contents` atomically and durably: writes the temporary sibling, flushes
// its data to disk, renames it over the target and flushes the folder, so that after a power
// failure the target holds the old contents or the new, whole. The temporary is made afresh
// (private, see create_private_file) after removing whatever stands at its name, so a link
// planted there is never written through. On failure the temporary is removed, the old file is
// left as it was, and the IO error names the step and the path. The folder must exist. One
// writer per target at a time: concurrent writers would share the temporary.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view contents);

// Creates `folder` and its missing ancestors, each with kPrivateFolderMode, and flushes the folder
// above each one it made, so that a file written durably into it does not vanish with its new
// folders on a power failure. Folders that exist keep their modes. The IO error names the folder
// that could not be made.
Result<void> create_folders(const std::filesystem::path& folder);

// Whether create_new_file waits for the text to reach the disk before linking it into place.
// Unflushed suits a file that is worth as much empty as whole (a default file of comments): a
// power failure may leave it empty, and its writer does not wait for a busy disk.
enum class Durability { Flushed, Unflushed };

// Writes `path` with `contents` unless something is there already (a symbolic link too, even a
// dangling one): the text goes to a temporary sibling first, is flushed to disk (unless
// Unflushed) and is then hard-linked into place. Linking never replaces an existing entry, so an
// entry that appears meanwhile is kept, and a failed write never leaves a partial file at
// `path`. New files get kPrivateFileMode. True when the file was written, false
// when something was there. The folder must exist.
Result<bool> create_new_file(const std::filesystem::path& path, std::string_view contents,
                             Durability durability = Durability::Flushed);

// The whole file's bytes. Fails with the OS error when the file cannot be opened or a read
// fails: a half-read file is never returned. Only a regular file is read, and it is opened
// without waiting, so that a FIFO or a device in its place (a folder too) fails at once instead
// of holding the caller or feeding it without end; a file of more than `max_bytes` fails as
// well (each kind of file has its own cap).
Result<std::string> read_file_contents(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace drovik::util
