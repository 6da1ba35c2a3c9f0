/*
 * Runs the search for configuration files, and the writing of default ones, against a throwaway
 * folder tree. Each fixture test lays out files and variables below its own root, calls discovery,
 * ensure_lua_file or ConfigurationFile::settle, and checks the returned path, the files on disk
 * and often the captured log. A script found by settle outranks a TOML file, so tests that use
 * both calls run ensure_lua_file first. Environment, working directory and file size limit belong
 * to the whole process and are put back afterwards. The last tests need no files: they look for
 * legacy option keys in TOML text.
 */
#include "config/files.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "config/snippet.h"
#include "log/setup.h"
#include "source_paths.h"
#include "support/temp_folder.h"

namespace drovik::config::files_test {
namespace {

namespace fs = std::filesystem;

// The variables the fixture saves, clears and restores. One that a test sets but this list lacks
// would leak into later tests.
const char* const kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "DROVIK_CONFIG", "DROVIK_LUA"};

// A file that cannot be opened gives an empty string, not an error, so an equality check alone
// cannot tell a missing file from an empty one. Binary mode keeps the bytes unchanged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string golden(const char* name) {
  return read_file(fs::path(DROVIK_SOURCE_DIR) / "tests/golden/config" / name);
}

// A private file system corner with its own HOME and XDG folders; the environment and the working
// directory come back afterwards. "@" in a value stands for the corner's root.
class FilesTest : public ::testing::Test {
 protected:
  // Order matters: root_ must be known before set_env can expand "@", and the old values must be
  // saved before the variables are cleared. Clearing all of them keeps the settings of whoever
  // runs the tests out of the results.
  void SetUp() override {
    folder_.emplace();
    root_ = folder_->path();
    // The value is copied into a string, since the pointer from getenv may not survive later
    // changes to the environment. Variables that were not set get no entry, which TearDown reads
    // as "unset again".
    for (const char* name : kVariables)
      if (const char* value = std::getenv(name)) saved_[name] = value;
    cwd_ = fs::current_path();
    for (const char* name : kVariables) ::unsetenv(name);
    set_env("HOME", "@/home");
    set_env("XDG_CONFIG_DIRS", "@/etc1:@/etc2");
    fs::create_directories(root_ / "home");
  }

  // Leaves the working directory first, because a test may have moved into the folder that is
  // released last.
  void TearDown() override {
    fs::current_path(cwd_);
    for (const char* name : kVariables) {
      auto it = saved_.find(name);
      if (it == saved_.end()) ::unsetenv(name);
      else ::setenv(name, it->second.c_str(), 1);
    }
    folder_.reset();
  }

  // Replaces every "@", not just a leading one, so lists work: with root /r, "@/etc1:@/etc2"
  // becomes "/r/etc1:/r/etc2". A value therefore cannot contain a literal "@".
  std::string expand(std::string_view value) const {
    std::string out;
    for (const char c : value) {
      if (c == '@') out += root_.string();
      else out.push_back(c);
    }
    return out;
  }

  void set_env(const char* name, std::string_view value) { ::setenv(name, expand(value).c_str(), 1); }

  // The argument must not start with a slash: joining an absolute path would discard the root and
  // point outside the test's folder.
  fs::path path(std::string_view relative) const { return root_ / relative; }

  // Creates missing parent folders and replaces any earlier content.
  void make_file(std::string_view relative, std::string_view content = "x = 1\n") {
    const fs::path p = path(relative);
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the content is on file
    // before the next call reads it.
    std::ofstream(p, std::ios::binary) << content;
  }

  // A folder that does not exist lists as empty, because the error code overload yields an end
  // iterator. Names are sorted since directory order is unspecified.
  std::vector<std::string> listing(std::string_view relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path(relative), ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Made afresh by each SetUp, so that a test may start over within itself.
  std::optional<test_support::TempFolder> folder_;
  fs::path root_;
  fs::path cwd_;
  std::map<std::string, std::string> saved_;
};

// One row of a discovery table. The files are created below a fresh root, and the env entries are
// applied on top of what SetUp has set.
struct DiscoveryCase {
  const char* name;
  std::vector<const char*> files;
  std::map<std::string, std::string> env;  // values expanded; "" unsets
  const char* expected;                    // relative to the root, or null
};

TEST_F(FilesTest, ConfigurationFileDiscoveryOrder) {
  // Together the rows fix the order: $DROVIK_CONFIG, then .drovik and .drovik.toml in the home
  // folder, then the XDG home, then the XDG dirs from left to right. The home folder's .config
  // serves as XDG home when the variable is unset or relative.
  const DiscoveryCase cases[] = {
      {"nothing", {}, {}, nullptr},
      {".drovik before .drovik.toml", {"home/.drovik", "home/.drovik.toml"}, {}, "home/.drovik"},
      {"home before XDG", {"home/.drovik.toml", "home/.config/drovik/drovik.toml"}, {}, "home/.drovik.toml"},
      {"XDG home before XDG dirs",
       {"xdg/drovik/drovik.toml", "etc1/drovik/drovik.toml"},
       {{"XDG_CONFIG_HOME", "@/xdg"}},
       "xdg/drovik/drovik.toml"},
      {"XDG dirs in order", {"etc2/drovik/drovik.toml"}, {}, "etc2/drovik/drovik.toml"},
      {"relative XDG entries ignored",
       {"home/.config/drovik/drovik.toml"},
       {{"XDG_CONFIG_HOME", "relative"}, {"XDG_CONFIG_DIRS", "etc1"}},
       "home/.config/drovik/drovik.toml"},
      {"variable first", {"custom.toml", "home/.drovik"}, {{"DROVIK_CONFIG", "@/custom.toml"}}, "custom.toml"},
      {"variable not UTF-8", {"home/.drovik.toml"}, {{"DROVIK_CONFIG", "@/\xff.toml"}}, "home/.drovik.toml"},
      {"no HOME", {"home/.drovik", "etc1/drovik/drovik.toml"}, {{"HOME", ""}}, "etc1/drovik/drovik.toml"},
      {"script names are not TOML names", {"home/.drovik.lua", "home/.config/drovik/init.lua"}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once for this test, so each row first undoes the
    // previous state. Without a new root, files from earlier rows would still be found.
    TearDown();
    SetUp();
    for (const char* file : c.files) make_file(file);
    for (const auto& [name, value] : c.env) {
      if (value.empty()) ::unsetenv(name.c_str());
      else set_env(name.c_str(), value);
    }
    log::Capture capture(*log::Filter::parse("trace"));
    const auto found = discover_configuration_file();
    if (c.expected == nullptr) EXPECT_EQ(found, std::nullopt);
    else EXPECT_EQ(found, path(c.expected));
    // Even at trace level nothing is logged, which includes the row whose variable is not valid
    // UTF-8: it is passed over without a warning.
    EXPECT_EQ(capture.text(), "");
  }
}

TEST_F(FilesTest, LuaFileDiscoveryOrder) {
  // The names differ by place: .drovik.lua in the home folder, but init.lua in the XDG folders.
  // The first row shows that a TOML file does not count as a script.
  const DiscoveryCase cases[] = {
      {"nothing", {"home/.drovik.toml"}, {}, nullptr},
      {"home before XDG", {"home/.drovik.lua", "home/.config/drovik/init.lua"}, {}, "home/.drovik.lua"},
      {"XDG home", {"home/.config/drovik/init.lua", "etc1/drovik/init.lua"}, {}, "home/.config/drovik/init.lua"},
      {"XDG dirs", {"etc2/drovik/init.lua"}, {}, "etc2/drovik/init.lua"},
      {"variable first", {"my.lua", "home/.drovik.lua"}, {{"DROVIK_LUA", "@/my.lua"}}, "my.lua"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (const char* file : c.files) make_file(file);
    for (const auto& [name, value] : c.env) set_env(name.c_str(), value);
    const auto found = discover_lua_file();
    if (c.expected == nullptr) EXPECT_EQ(found, std::nullopt);
    else EXPECT_EQ(found, path(c.expected));
  }
}

TEST_F(FilesTest, MissingFileNamedByVariableWarnsAndFallsBack) {
  make_file("home/.drovik.toml");
  make_file("home/.config/drovik/init.lua");
  set_env("DROVIK_CONFIG", "@/gone.toml");
  set_env("DROVIK_LUA", "@/gone.lua");
  log::Capture capture(*log::Filter::parse("trace"));
  EXPECT_EQ(discover_configuration_file(), path("home/.drovik.toml"));
  EXPECT_EQ(discover_lua_file(), path("home/.config/drovik/init.lua"));
  const std::string text = capture.text();
  EXPECT_NE(text.find(" WARN drovik::config: "), std::string::npos) << text;
  EXPECT_NE(text.find("drovik::config::discover_configuration_file: $DROVIK_CONFIG is set to " +
                      path("gone.toml").string() +
                      ", but the file does not exist. Falling back to default locations.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("drovik::config::discover_lua_file: $DROVIK_LUA is set to " + path("gone.lua").string() +
                      ", but the file does not exist. Falling back to default locations.\n"),
            std::string::npos)
      << text;
  // Exactly two lines, one for each variable: nothing else is logged while falling back.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(FilesTest, DirectoriesAndLinksCountByWhatTheyPointAt) {
  fs::create_directories(path("home/.drovik"));  // a directory is taken (its reading fails later)
  EXPECT_EQ(discover_configuration_file(), path("home/.drovik"));

  // Removing works because the directory is empty, and it frees the name for the link created
  // next.
  fs::remove(path("home/.drovik"));
  fs::create_symlink(path("nowhere.toml"), path("home/.drovik"));  // dangling: skipped
  make_file("real.toml");
  fs::create_symlink(path("real.toml"), path("home/.drovik.toml"));
  // The result is the link's own path, not that of real.toml behind it.
  EXPECT_EQ(discover_configuration_file(), path("home/.drovik.toml"));
}

TEST_F(FilesTest, NothingAnywhereWritesTheDefaultScript) {
  log::Capture capture(*log::Filter::parse("info"));
  const auto script = ensure_lua_file();
  const fs::path expected = path("home/.config/drovik/init.lua");
  ASSERT_EQ(script, expected);
  EXPECT_EQ(read_file(expected), golden("init.lua"));
  // The size guards the comparison above, which would also hold if both reads came back empty.
  EXPECT_EQ(fs::file_size(expected), 598u);
  // Nothing but the script may remain, so a temporary file left over from writing would fail here.
  EXPECT_EQ(listing("home/.config/drovik"), std::vector<std::string>{"init.lua"});
  EXPECT_NE(capture.text().find("INFO drovik::config: "), std::string::npos);
  EXPECT_NE(capture.text().find("Created default Lua script at " + expected.string() + "\n"), std::string::npos)
      << capture.text();

  // The script is in charge from now on: no TOML path, snippets in Lua.
  const auto settled = ConfigurationFile::settle();
  ASSERT_TRUE(settled.has_value());
  // Two layers: the outer one says that settling succeeded, and the empty inner one says that no
  // TOML file is in use because a script is. dialect_for turns that empty value into Lua, and a
  // path into Toml.
  EXPECT_EQ(*settled, std::nullopt);
  EXPECT_EQ(snippet::dialect_for(*settled), snippet::SnippetDialect::Lua);
  EXPECT_NE(capture.text().find("drovik::config::CONFIGURATION_FILE::{{closure}}: " + expected.string() +
                                " is in charge; the TOML configuration is ignored\n"),
            std::string::npos)
      << capture.text();
  EXPECT_FALSE(fs::exists(path("home/.config/drovik/drovik.toml")));
}

TEST_F(FilesTest, OnlyATomlFileWritesNoScript) {
  make_file("home/.drovik.toml");
  log::Capture capture(*log::Filter::parse("info"));
  EXPECT_EQ(ensure_lua_file(), std::nullopt);
  // Not even the folder for the script may be created when a TOML file is already active.
  EXPECT_FALSE(fs::exists(path("home/.config")));
  EXPECT_NE(capture.text().find("drovik::config::ensure_lua_file: " + path("home/.drovik.toml").string() +
                                " is the active configuration; not creating a default init.lua\n"),
            std::string::npos)
      << capture.text();

  const auto settled = ConfigurationFile::settle();
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(*settled, path("home/.drovik.toml"));
  EXPECT_EQ(snippet::dialect_for(*settled), snippet::SnippetDialect::Toml);
}

TEST_F(FilesTest, ScriptInChargeHidesANamedTomlFile) {
  make_file("custom.toml");
  make_file("home/.drovik.lua");
  set_env("DROVIK_CONFIG", "@/custom.toml");
  EXPECT_EQ(ensure_lua_file(), path("home/.drovik.lua"));
  // Capturing starts only now, so the text holds what settle and the discovery below log, not what
  // ensure_lua_file did.
  log::Capture capture(*log::Filter::parse("info"));
  const auto settled = ConfigurationFile::settle();
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(*settled, std::nullopt);
  // Discovery still finds the TOML file; it is settle that sets it aside in favour of the script.
  EXPECT_EQ(discover_configuration_file(), path("custom.toml"));
  // The ignored file is named in a warning, beside the script that wins.
  const std::string text = capture.text();
  const std::size_t at =
      text.find("drovik::config::CONFIGURATION_FILE::{{closure}}: " + path("home/.drovik.lua").string() +
                " is in charge; the TOML configuration " + path("custom.toml").string() + " is ignored\n");
  ASSERT_NE(at, std::string::npos) << text;
  const std::size_t line = text.rfind('\n', at);
  EXPECT_NE(text.substr(line == std::string::npos ? 0 : line, at).find(" WARN drovik::config: "), std::string::npos)
      << text;
}

TEST_F(FilesTest, ExistingDefaultFilesAreNeverOverwritten) {
  // XDG_CONFIG_HOME is used unchanged for writing, so a relative value puts the files below the
  // working directory, where discovery (which ignores relative values) does not look.
  fs::current_path(root_);
  set_env("XDG_CONFIG_HOME", "cfg");
  // make_file writes below root_, which is now also the working directory, so these are the very
  // files that the relative "cfg" leads to.
  make_file("cfg/drovik/init.lua", "-- mine\n");
  make_file("cfg/drovik/drovik.toml", "[options]\n");
  log::Capture capture(*log::Filter::parse("trace"));

  // Discovery finds nothing here, so the call goes on to its default location and meets the
  // existing file. That counts as success, and the path comes back relative, just as the variable
  // gave it.
  EXPECT_EQ(ensure_lua_file(), fs::path("cfg/drovik/init.lua"));
  const auto toml = create_default_configuration_file();
  ASSERT_TRUE(toml.has_value());
  EXPECT_EQ(*toml, fs::path("cfg/drovik/drovik.toml"));
  EXPECT_EQ(read_file(path("cfg/drovik/init.lua")), "-- mine\n");
  EXPECT_EQ(read_file(path("cfg/drovik/drovik.toml")), "[options]\n");
  EXPECT_EQ(listing("cfg/drovik"), (std::vector<std::string>{"drovik.toml", "init.lua"}));
  // No "Created default" line may appear, since nothing was created.
  EXPECT_EQ(capture.text(), "");
}

TEST_F(FilesTest, NothingAnywhereAndNoScriptCreatesTheDefaultToml) {
  set_env("XDG_CONFIG_HOME", "@/xdg");
  log::Capture capture(*log::Filter::parse("info"));
  // Called without ensure_lua_file before it, so there is neither script nor TOML file, and settle
  // has to write the default TOML itself.
  const auto settled = ConfigurationFile::settle();
  const fs::path expected = path("xdg/drovik/drovik.toml");
  ASSERT_TRUE(settled.has_value()) << settled.error().display();
  EXPECT_EQ(*settled, expected);
  EXPECT_EQ(read_file(expected), golden("drovik.toml"));
  EXPECT_EQ(fs::file_size(expected), 46u);
  EXPECT_NE(capture.text().find("Created default configuration at " + expected.string() + "\n"), std::string::npos)
      << capture.text();
}

// XDG_CONFIG_DIRS is still set, but it only serves for searching and offers no place to write. The
// missing script is just a warning with an empty result, whereas settle logs an error and returns
// the same message to its caller.
TEST_F(FilesTest, NoHomeAnywhereFailsWithoutEndingTheProcess) {
  ::unsetenv("HOME");
  set_env("XDG_CONFIG_HOME", "");  // empty counts as unset
  log::Capture capture(*log::Filter::parse("info"));

  EXPECT_EQ(ensure_lua_file(), std::nullopt);
  EXPECT_NE(capture.text().find(" WARN drovik::config: "), std::string::npos);
  EXPECT_NE(capture.text().find("preparing Lua script: neither XDG_CONFIG_HOME nor HOME is set\n"), std::string::npos)
      << capture.text();

  const auto settled = ConfigurationFile::settle();
  ASSERT_FALSE(settled.has_value());
  const std::string message =
      "drovik::config::CONFIGURATION_FILE::{{closure}}::{{closure}}: Unable to create default configuration: "
      "neither XDG_CONFIG_HOME nor HOME is set";
  EXPECT_EQ(settled.error().text(), message);
  EXPECT_NE(capture.text().find("ERROR drovik::config: "), std::string::npos);
  EXPECT_NE(capture.text().find(message + "\n"), std::string::npos) << capture.text();
}

TEST_F(FilesTest, UnwritableConfigurationHomeLeavesNothingBehind) {
  // A plain file takes the name of the configuration home, so creating the folder xdg/drovik below
  // it must fail.
  make_file("xdg", "a file where a folder should be");
  set_env("XDG_CONFIG_HOME", "@/xdg");
  log::Capture capture(*log::Filter::parse("info"));
  EXPECT_EQ(ensure_lua_file(), std::nullopt);
  // The text after the last colon is not checked, because the system's wording of the reason may
  // vary.
  EXPECT_NE(capture.text().find("preparing Lua script: creating " + path("xdg/drovik").string() + ": "),
            std::string::npos)
      << capture.text();
  EXPECT_FALSE(ConfigurationFile::settle().has_value());
}

// A write that fails part-way (the file size limit stops it after a few bytes) must leave neither
// a partial default file nor its temporary.
TEST_F(FilesTest, FailedWriteLeavesNoPartialFile) {
  set_env("XDG_CONFIG_HOME", "@/xdg");
  // The folder exists beforehand, so that the failure comes from writing the file and not from
  // creating the folder.
  fs::create_directories(path("xdg/drovik"));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write returns an error instead.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit low = saved;
  // 20 bytes is less than either default file, 598 for the script and 46 for the TOML, so both
  // writes break off. Only the soft limit is lowered, which allows it to be raised again.
  low.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  std::optional<fs::path> script;
  // Declared outside the block so that the checks can wait until the limit is back to normal;
  // under the low limit, output that the test program itself writes to a file could fail too.
  ConfigurationFile::Value settled;
  {
    log::Capture capture(*log::Filter::parse("off"));
    script = ensure_lua_file();
    settled = ConfigurationFile::settle();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(script, std::nullopt);
  ASSERT_FALSE(settled.has_value());
  EXPECT_NE(settled.error().text().find("Unable to create default configuration: writing "), std::string::npos)
      << settled.error().text();
  // The folder was made by the test itself, so an empty listing means that neither a partial file
  // nor a temporary was left in it.
  EXPECT_EQ(listing("xdg/drovik"), std::vector<std::string>{});
}

// CONFIGURATION_FILE settles on first use and keeps that result for the process. This must
// therefore be the first use in the test process; an earlier one would have fixed a path below
// another folder.
TEST_F(FilesTest, ConfigurationFileIsSettledOnce) {
  make_file("home/.drovik.toml");
  const auto& first = CONFIGURATION_FILE.get();
  make_file("home/.drovik.lua");  // a script that appears later does not move the TOML path
  const auto& second = *CONFIGURATION_FILE;
  // Comparing addresses shows that get() and the dereference give the same stored object, not two
  // equal results.
  EXPECT_EQ(&first, &second);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, path("home/.drovik.toml"));
}

TEST(DeprecatedOptions, ListsLegacyKeysInTheirFixedOrder) {
  struct Case {
    const char* toml;
    std::vector<std::string_view> keys;
  };
  // Only keys directly inside an [options] table count: a top-level padding_top does not, and
  // "options = 5" simply has none. Values are not examined, so a wrong type or a subtable such as
  // [options.dim_inactive_color] still counts. The last row writes all sixteen legacy keys in
  // reverse and adds animation_speed, which is not one of them; the result must come back in the
  // fixed order without it.
  const Case cases[] = {
      {"[options]\nborder_width = 2\npadding_top = 1\n", {"padding_top", "border_width"}},
      {"[bindings]\nwindow_focus_west = \"alt - h\"\n", {}},
      {"options = 5\n", {}},
      {"padding_top = 1\n[padding]\ntop = 2\n", {}},
      {"[options]\nswipe_deceleration = \"any value\"\nfoo = 1\n[options.dim_inactive_color]\n",
       {"dim_inactive_color", "swipe_deceleration"}},
      {"[options]\n"
       "swipe_deceleration=1\nswipe_sensitivity=1\ncontinuous_swipe=1\nswipe_gesture_direction=1\n"
       "swipe_gesture_fingers=1\nborder_radius=1\nborder_width=1\nborder_opacity=1\nborder_color=1\n"
       "border_active_window=1\ndim_inactive_color=1\ndim_inactive_windows=1\npadding_right=1\n"
       "padding_left=1\npadding_bottom=1\npadding_top=1\nanimation_speed=1\n",
       {"padding_top", "padding_bottom", "padding_left", "padding_right", "dim_inactive_windows",
        "dim_inactive_color", "border_active_window", "border_color", "border_opacity", "border_width",
        "border_radius", "swipe_gesture_fingers", "swipe_gesture_direction", "continuous_swipe",
        "swipe_sensitivity", "swipe_deceleration"}},
  };
  for (const auto& c : cases) {
    const auto keys = deprecated_options_in_input(c.toml);
    ASSERT_TRUE(keys.has_value()) << c.toml;
    EXPECT_EQ(*keys, c.keys) << c.toml;
  }
}

TEST(DeprecatedOptions, TextThatIsNotTomlGivesTheReadersError) {
  const auto keys = deprecated_options_in_input("[options]\nborder_width = \n");
  ASSERT_FALSE(keys.has_value());
  EXPECT_TRUE(keys.error().starts_with("TOML parse error at line 2, column ")) << keys.error();
}

}  // namespace
}  // namespace drovik::config::files_test
