/*
 * Checks the file helpers against a real temporary folder: atomic replacement, creation of new
 * files and folders, and capped reading. Most tests loop over a table whose entries first arrange
 * the file system, then run one helper and inspect both its result and what is left on disk.
 * Links, permissions and leftovers matter as much as contents. Two scope guards change
 * process-wide state, the creation mask and the file-size limit, and undo it on leaving, even when
 * an assertion returns early.
 */
#include "util/files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace drovik::util::files_test {
namespace {

namespace fs = std::filesystem;

// Reads without the helpers under test. A file that can't be opened gives an empty string and no
// error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Member order matters: folder_ is built first because dir_ takes its path, and target_ is built
// from dir_.
class AtomicWrite : public ::testing::Test {
 protected:
  test_support::TempFolder folder_;
  fs::path dir_ = folder_.path();
  fs::path target_ = dir_ / "state.json";
};

TEST_F(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
  ASSERT_TRUE(write_file_atomic(target_, "first"));
  ASSERT_TRUE(write_file_atomic(target_, "second, longer"));
  // Shorter than the contents before it, so any leftover tail of the old file would show.
  ASSERT_TRUE(write_file_atomic(target_, "3"));
  EXPECT_EQ(read_file(target_), "3");
  // The suffix is added to the whole name and doesn't replace the extension: state.json becomes
  // state.json.tmp.
  EXPECT_EQ(temporary_sibling(target_), dir_ / "state.json.tmp");
  EXPECT_FALSE(fs::exists(temporary_sibling(target_)));
}

TEST_F(AtomicWrite, WhatStandsAtTheTemporaryIsReplacedNeverWrittenThrough) {
  const fs::path other = dir_ / "other.txt";
  const struct {
    const char* what;
    // Receives the path the atomic write will use for its temporary and puts something in the way
    // there.
    std::function<void(const fs::path& tmp)> plant;
  } cases[] = {
      {"a link to another file", [&](const fs::path& tmp) { fs::create_symlink(other, tmp); }},
      // Created through, the link would make a file wherever it points.
      {"a dangling link", [&](const fs::path& tmp) { fs::create_symlink(dir_ / "aim", tmp); }},
      // Truncated in place, the temporary would empty the other name of the same file.
      {"a hard link to another file", [&](const fs::path& tmp) { fs::create_hard_link(other, tmp); }},
      {"a stale temporary", [](const fs::path& tmp) { std::ofstream(tmp) << "left by a failed save, much longer"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an emptied folder, so links and files planted by the one before can't
    // influence it.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    std::ofstream(other) << "someone else's";
    std::ofstream(target_) << "old";
    c.plant(temporary_sibling(target_));
    const auto result = write_file_atomic(target_, "new");
    ASSERT_TRUE(result) << result.error().display();
    // symlink_status doesn't follow links, so a planted link that had been renamed onto the target
    // would be seen as a link.
    EXPECT_EQ(fs::symlink_status(target_).type(), fs::file_type::regular);
    // A count of 2 would mean that the target had become a second name for other.txt.
    EXPECT_EQ(fs::hard_link_count(target_), 1u);
    EXPECT_EQ(read_file(target_), "new");
    EXPECT_EQ(read_file(other), "someone else's");
    EXPECT_FALSE(fs::exists(dir_ / "aim"));
    // fs::exists follows links and would report a dangling link as absent, so the entry itself is
    // examined.
    EXPECT_EQ(fs::symlink_status(temporary_sibling(target_)).type(), fs::file_type::not_found);
  }
}

// Sets the process's file-creation mask for one scope.
class CreationMask {
 public:
  // umask returns the mask it replaces, and that is the only way it is learnt here. The mask
  // belongs to the whole process, so other threads creating files during the scope would be
  // affected too.
  explicit CreationMask(mode_t mask) : old_(::umask(mask)) {}
  ~CreationMask() { ::umask(old_); }

 private:
  mode_t old_;
};

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions(); }

TEST_F(AtomicWrite, WhatIsCreatedIsTheOwnersAloneWhateverTheMask) {
  fs::create_directory(dir_ / "theirs");
  // Set explicitly because the mode from create_directory depends on the current mask. 0755 also
  // differs from the 0700 given to new folders, so a helper that changed this folder would be
  // noticed.
  fs::permissions(dir_ / "theirs", fs::perms(0755), fs::perm_options::replace);
  // Open to everyone; the usual one; and one that takes the owner's bits too.
  for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0777}}) {
    SCOPED_TRACE(::testing::Message() << "mask " << std::oct << mask);
    // Clears the previous round's results, so that the modes checked below come from this mask.
    // Removing a missing path is not an error.
    for (const char* made : {"theirs/a", "created.json", "atomic.json"}) fs::remove_all(dir_ / made);
    {
      CreationMask scope(mask);
      // Under mask 0777 a plain mkdir leaves a folder with no permissions at all, and an ordinary
      // user could not then create b inside a. The owner's bits must therefore be restored on each
      // level before going down to the next.
      ASSERT_TRUE(create_folders(dir_ / "theirs/a/b"));
      ASSERT_TRUE(create_new_file(dir_ / "created.json", "x"));
      ASSERT_TRUE(write_file_atomic(dir_ / "atomic.json", "x"));
      // A file that is replaced is private as well, whatever it was before.
      fs::permissions(dir_ / "atomic.json", fs::perms(0644), fs::perm_options::replace);
      // The new contents arrive in a fresh file, so the 0644 set just before doesn't carry over as
      // it would if the old file were rewritten in place.
      ASSERT_TRUE(write_file_atomic(dir_ / "atomic.json", "y"));
    }
    EXPECT_EQ(mode_of(dir_ / "theirs/a"), fs::perms(0700));
    EXPECT_EQ(mode_of(dir_ / "theirs/a/b"), fs::perms(0700));
    EXPECT_EQ(mode_of(dir_ / "created.json"), fs::perms(0600));
    EXPECT_EQ(mode_of(dir_ / "atomic.json"), fs::perms(0600));
    // A folder that was there keeps its mode.
    EXPECT_EQ(mode_of(dir_ / "theirs"), fs::perms(0755));
  }
}

// Keeps the file-size limit low for one scope, so writes beyond it fail with EFBIG.
class FileSizeLimit {
 public:
  // Crossing the limit raises SIGXFSZ, whose default action ends the process, so the signal is
  // ignored before the limit drops. The limit holds for every regular file the process writes, so
  // the scope should contain little besides the write under test.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    // Only the soft limit is lowered. The hard limit stays, because an unprivileged process could
    // not raise it again afterwards.
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    // The limit goes back up before the old signal handler returns, so no write can meet the low
    // limit with the default action in force.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(AtomicWrite, AFailedStepKeepsTheOldFile) {
  const struct {
    const char* what;
    // Prepares the failure and attempts the write while it holds.
    std::function<Result<void>(const fs::path& target)> attempt;
    const char* message_start;
  } cases[] = {
      {"write fails half-way",
       [](const fs::path& target) {
         FileSizeLimit limit(4096);
         // The contents are 65536 bytes against a limit of 4096, so the start fits and the failure
         // comes after data has already reached the temporary.
         return write_file_atomic(target, std::string(64 * 1024, 'x'));
       },
       "IO error: writing "},
      {"rename fails: the target is a folder",
       [](const fs::path& target) {
         // A file can't be renamed over a folder. The old contents move to a file inside that
         // folder, where the check after the attempt looks for them.
         fs::remove(target);
         fs::create_directory(target);
         std::ofstream(target / "inside") << "old";
         return write_file_atomic(target, "new");
       },
       "IO error: renaming "},
      {"the temporary cannot be created",
       [](const fs::path& target) {
         fs::create_directory(temporary_sibling(target));
         // With a file inside, the folder can't be removed as an empty one to make room for the
         // temporary.
         std::ofstream(temporary_sibling(target) / "inside") << "not ours";
         return write_file_atomic(target, "new");
       },
       "IO error: creating "},
  };
  for (const auto& c : cases) {
    // remove_all is needed for both paths, since an earlier case may have left a non-empty folder
    // at either.
    fs::remove_all(target_);
    fs::remove_all(temporary_sibling(target_));
    std::ofstream(target_) << "old";
    const auto result = c.attempt(target_);
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().display().starts_with(c.message_start)) << result.error().display();
    // The message must also carry the system's error number, not just the step that failed.
    EXPECT_NE(result.error().display().find("(os error"), std::string::npos) << result.error().display();
    const fs::path old_content = fs::is_directory(target_) ? target_ / "inside" : target_;
    EXPECT_EQ(read_file(old_content), "old") << c.what;
    // Our temporary is gone; a folder that was in its place is not ours and stays.
    const fs::path tmp = temporary_sibling(target_);
    if (fs::is_directory(tmp)) EXPECT_EQ(read_file(tmp / "inside"), "not ours") << c.what;
    else EXPECT_FALSE(fs::exists(tmp)) << c.what;
  }
}

TEST_F(AtomicWrite, AMissingFolderIsAnErrorNamingThePath) {
  // The temporary is the first thing created, so the error names it and not the target. The
  // missing folder is not made on the way.
  const auto result = write_file_atomic(dir_ / "missing" / "state.json", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "IO error: creating " + (dir_ / "missing" / "state.json.tmp").string() +
                ": No such file or directory (os error 2)");
}

TEST_F(AtomicWrite, CreateFoldersMakesTheMissingAncestorsOnly) {
  std::ofstream(dir_ / "plain") << "a file";
  // The cases share one tree and depend on their order: a/b exists because a/b/c was made first,
  // and the last path goes through c to make a/b/d. An empty name stands for the test's own
  // folder, and plain/inside fails because plain is a file.
  const struct {
    const char* folder;  // under the test's folder
    bool made;
  } cases[] = {
      {"a/b/c", true},
      {"a/b", true},  // exists already
      {"", true},
      {"plain/inside", false},
      {"a/b/c/../d", true},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir_ / c.folder;
    const auto result = create_folders(folder);
    EXPECT_EQ(bool(result), c.made) << c.folder;
    EXPECT_EQ(fs::is_directory(folder), c.made) << c.folder;
    if (!result) {
      EXPECT_NE(result.error().display().find("(os error"), std::string::npos) << result.error().display();
    }
  }
  EXPECT_EQ(read_file(dir_ / "plain"), "a file");
  // The new folders must also be usable, so a write into the deepest one of the first case has to
  // succeed.
  EXPECT_TRUE(write_file_atomic(dir_ / "a/b/c/state.json", "x"));
}

TEST_F(AtomicWrite, CreateNewFileNeverReplacesAnEntry) {
  // An entry already in place is an ordinary outcome: the call succeeds and holds false. True
  // means that the file was created and written.
  const struct {
    const char* what;
    std::function<void(const fs::path& target)> prepare;
    bool written;
  } cases[] = {
      {"nothing there", [](const fs::path&) {}, true},
      {"a file", [](const fs::path& target) { std::ofstream(target) << "old"; }, false},
      {"a folder", [](const fs::path& target) { fs::create_directory(target); }, false},
      // A dangling link is an entry too: following it would create a file wherever it points.
      {"a dangling link", [](const fs::path& target) { fs::create_symlink(target.parent_path() / "aim", target); },
       false},
  };
  // Both durability settings must give the same visible result, so every case runs under each.
  for (const auto durability : {Durability::Flushed, Durability::Unflushed}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(durability == Durability::Flushed ? "flushed" : "unflushed");
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      c.prepare(target_);
      // Taken without following links, so that a dangling link counts as a link and not as
      // nothing.
      const auto before = fs::symlink_status(target_).type();
      const auto result = create_new_file(target_, "new", durability);
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, c.written);
      if (c.written) EXPECT_EQ(read_file(target_), "new");
      else EXPECT_EQ(fs::symlink_status(target_).type(), before);
      EXPECT_FALSE(fs::exists(dir_ / "aim"));
      // Nothing but the target is left in the folder.
      const auto entries = std::distance(fs::directory_iterator(dir_), {});
      // When an entry was there before, it must be the only one, so a leftover helper file would
      // raise the count to 2. The folder listing counts a dangling link as well.
      EXPECT_EQ(entries, fs::symlink_status(target_).type() == fs::file_type::not_found ? 0 : 1);
    }
  }
}

TEST_F(AtomicWrite, CreateNewFileLeavesNothingAfterAFailedWrite) {
  // Declared outside the block so that the limit is lifted before the checks run and possibly
  // print.
  Result<bool> result;
  {
    FileSizeLimit limit(4096);
    result = create_new_file(target_, std::string(64 * 1024, 'x'));
  }
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().display().starts_with("IO error: writing ")) << result.error().display();
  // A partial file left at the target would block a retry, because create_new_file doesn't replace
  // an existing entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 0);
}

TEST_F(AtomicWrite, ReadingGivesTheWholeFileOrAnError) {
  // Past one read's worth, with bytes no text holds.
  std::string large(200'000, 'a');
  // A zero byte would cut the contents short if they were handled as a C string, and ff never
  // occurs in valid UTF-8. Both must come back unchanged.
  large[70'000] = '\0';
  large[150'000] = '\xff';
  const struct {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    // Holds a value when reading should succeed. Otherwise error is the exact message expected.
    std::optional<std::string> contents;
    std::string error;
  } cases[] = {
      {"an empty file", [](const fs::path& p) { std::ofstream(p, std::ios::binary); }, "", ""},
      {"a large file, at the cap", [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << large; }, large, ""},
      {"a file one byte over the cap", [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << large << 'b'; },
       std::nullopt, "IO error: " + target_.string() + " is larger than 200000 bytes"},
      {"no file", [](const fs::path&) {}, std::nullopt, "IO error: No such file or directory (os error 2)"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt,
       "IO error: Is a directory (os error 21)"},
      // Opening a FIFO for reading would wait for a writer; a device may never end.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt,
       "IO error: " + target_.string() + " is not a regular file"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, std::nullopt,
       "IO error: " + target_.string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes whatever kind of entry the last case left. For a link that is the link itself, so
    // /dev/zero is not touched.
    fs::remove_all(target_);
    c.prepare(target_);
    // The cap equals the size of the large file: 200000 bytes still pass, and 200001 are refused.
    const Result<std::string> read = read_file_contents(target_, large.size());
    if (c.contents) {
      ASSERT_TRUE(read) << read.error().display();
      // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not 200000
      // characters.
      EXPECT_TRUE(*read == *c.contents) << "read " << read->size() << " bytes";
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().display(), c.error);
    }
  }
}

}  // namespace
}  // namespace drovik::util::files_test
