/*
 * Checks the accessibility reads, the run loop helpers, the dark mode query and the symlink lookup
 * against a simulated desktop or, for the links, a real temporary folder. A desktop test takes an
 * element or observer from its desktop, may inject a fault into one system call, and then compares
 * the helper's value, error text or log output. The faults are one-shot and go in after the
 * set-up, because a set-up step that made the same call would use them up.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "desktop.h"
#include "log/filter.h"
#include "log/setup.h"
#include "manager/os_util/ax.h"
#include "manager/os_util/system.h"
#include "support/temp_folder.h"
#include "util/debug.h"

namespace drovik::util::os_util_test {
namespace {

namespace ax = macos::ax;
namespace cf = macos::cf;
namespace sim = macos::sim;
using test_support::Desktop;

// Each read, reduced to its outcome: the error, or nothing.
using Read = std::function<std::optional<Error>(const AXUIWrapper&)>;
// A template because the reads return results of different value types. A success of whatever type
// collapses to nullopt, so one table can compare them.
template <class R>
std::optional<Error> error_of(const R& result) {
  return result ? std::nullopt : std::optional<Error>(result.error());
}

// Four reads face the same two failures, so the wrappers around get_attribute must pass its error
// on unchanged.
TEST(AttributeReads, MapErrorCodesAndMissingValues) {
  struct Case {
    const char* attribute;
    Read read;
  };
  const Case reads[] = {
      {"AXTitle", [](const AXUIWrapper& e) { return error_of(e.get_attribute("AXTitle")); }},
      {"AXFocusedWindow", [](const AXUIWrapper& e) { return error_of(e.focused_window_element()); }},
      {"AXRole", [](const AXUIWrapper& e) { return error_of(e.role()); }},
      {"AXWindows", [](const AXUIWrapper& e) { return error_of(e.windows()); }},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.attribute);
    // A new desktop for each row keeps windows and faults of one row out of the next.
    Desktop d;
    d.open({});
    const AXUIWrapper app = d.application();
    // The read has to succeed first, with a window open, so that the errors below can come from
    // nothing but the injected fault.
    ASSERT_EQ(c.read(app), std::nullopt);

    // A refused read carries the code; only a success without a value is a missing value.
    d.scope->inject_fault(sim::Call::CopyAttributeValue, sim::Fault::error(ax::error_cannot_complete).once());
    // The text names get_attribute for the four rows alike, also for those that call
    // focused_window_element, role or windows.
    EXPECT_EQ(c.read(app),
              Error::generic("drovik::util::AXUIAttributes::get_attribute: MacOS Error Code: -25204"));
    // The earlier fault was spent on the read above, so this one meets a call that reports success
    // but hands back no value. The message then carries the attribute's name in place of a code.
    d.scope->inject_fault(sim::Call::CopyAttributeValue, sim::Fault::null().once());
    EXPECT_EQ(c.read(app), Error::invalid_input(fmt::format("nullptr while getting attribute {}.", c.attribute)));
  }
}

TEST(AttributeReads, GiveTheValues) {
  Desktop d;
  sim::WindowSpec desc;
  desc.title = "back";
  const auto back = d.open(desc);
  desc.title = "front";
  const auto front = d.open(desc);
  // The window opened first gets the focus, so the expected order below differs from the order of
  // opening: "back" comes at index 0 and "front" at index 1.
  d.scope->focus_window(back);
  const AXUIWrapper app = d.application();

  EXPECT_EQ(app.role(), "AXApplication");
  EXPECT_EQ(app.focused_window_element().value(), d.element(back));
  // Front to back, as the application lists them.
  const std::vector<AXUIWrapper> windows = app.windows().value();
  // Fatal, because the lines below index the vector.
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].get_attribute("AXTitle"), cf::Value::string("back"));
  EXPECT_EQ(windows[1], d.element(front));
}

// No windows is a success with an empty vector, distinct from the missing-value error that a null
// attribute gives.
TEST(AttributeReads, WindowsOfAnApplicationWithoutWindowsIsEmpty) {
  Desktop d;
  const Result<std::vector<AXUIWrapper>> windows = d.application().windows();
  ASSERT_TRUE(windows.has_value());
  EXPECT_TRUE(windows->empty());
}

TEST(AXUIWrapperHandle, RefusesNullAndPrintsItsForms) {
  EXPECT_EQ(AXUIWrapper::from_ptr({}).error(),
            Error::invalid_input("drovik::util::AXUIWrapper::from_ptr: nullptr passed."));
  Desktop d;
  const AXUIWrapper app = d.application();
  EXPECT_EQ(debug_string(app), "AXUIWrapper");
  // The display form is the address of the underlying element, whereas the debug form above is a
  // fixed word that stays the same from run to run.
  EXPECT_EQ(fmt::format("{}", app), fmt::format("{}", fmt::ptr(app.element().get())));
  // A copy is another reference to the same element.
  const AXUIWrapper copy = app;
  EXPECT_EQ(copy, app);
  EXPECT_EQ(app.element().shared().use_count(), copy.element().shared().use_count());
}

TEST(CreateArray, KeepsTheOrder) {
  const Result<cf::Value> array = create_array({cf::Value::integer(3), cf::Value::string("a"), cf::Value::integer(1)});
  ASSERT_TRUE(array.has_value());
  // as_array gives a pointer, so it is checked before the dereference below.
  ASSERT_NE(array->as_array(), nullptr);
  EXPECT_EQ(*array->as_array(), (cf::Array{cf::Value::integer(3), cf::Value::string("a"), cf::Value::integer(1)}));
}

// Adds to the desktop an observer for its application and that observer's run loop source. The
// base is built first, so pid is already set when the constructor uses it.
struct ObserverDesktop : Desktop {
  ObserverDesktop() {
    // EXPECT rather than ASSERT: a fatal assertion returns from the function in a way that a
    // constructor does not allow.
    EXPECT_EQ(ax::observer_create(pid, [](const ax::Observer&, const ax::Element&, std::string_view, void*) {},
                                  observer),
              ax::error_success);
    // Fetched once here, so a test can still ask the run loop about the source after a fault has
    // hidden it from the helper.
    source = ax::observer_get_run_loop_source(observer);
  }
  ax::Observer observer;
  cf::RunLoopSource source;
};

TEST(RunLoop, AddAttachesTheSourceToTheMainRunLoopInTheMode) {
  ObserverDesktop d;
  // Capturing starts before the source is added, since the debug line is written during that call.
  log::Capture capture(*log::Filter::parse("debug"));
  ASSERT_TRUE(add_run_loop(d.observer, cf::run_loop_common_modes).has_value());
  EXPECT_TRUE(cf::run_loop_contains_source(cf::run_loop_get_main(), d.source, cf::run_loop_common_modes));
  EXPECT_NE(capture.text().find("DEBUG drovik::util: "), std::string::npos);
  EXPECT_NE(capture.text().find(fmt::format("add runloop: {} observer {}", cf::run_loop_source_description(d.source),
                                            fmt::ptr(d.observer.get()))),
            std::string::npos)
      << capture.text();

  // Removal goes further than taking the source out of one mode: it invalidates the source, which
  // cannot be used again afterwards.
  remove_run_loop(d.observer);
  EXPECT_FALSE(cf::run_loop_source_is_valid(d.source));
  EXPECT_FALSE(cf::run_loop_contains_source(cf::run_loop_get_main(), d.source, cf::run_loop_common_modes));
  EXPECT_NE(capture.text().find("removing runloop: "), std::string::npos);
}

TEST(RunLoop, WithoutSourceOrMainRunLoopNothingIsAttached) {
  // Either lookup coming back null makes the whole registration fail, with the same error, so a
  // caller cannot tell from it which one was missing.
  for (const sim::Call missing : {sim::Call::ObserverGetRunLoopSource, sim::Call::RunLoopGetMain}) {
    SCOPED_TRACE(sim::call_name(missing));
    ObserverDesktop d;
    // Must follow the construction of ObserverDesktop, which fetches the source itself and would
    // otherwise consume the fault.
    d.scope->inject_fault(missing, sim::Fault::null().once());
    const Result<void> added = add_run_loop(d.observer, cf::run_loop_default_mode);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), Error::permission_denied(fmt::format("Unable to register run loop source for observer {} ",
                                                                  fmt::ptr(d.observer.get()))));
    EXPECT_FALSE(cf::run_loop_contains_source(cf::run_loop_get_main(), d.source, cf::run_loop_default_mode));
  }
}

TEST(RunLoop, RemoveWithoutSourceDoesNothing) {
  ObserverDesktop d;
  ASSERT_TRUE(add_run_loop(d.observer, cf::run_loop_default_mode).has_value());
  // Starts after the source was added, so the debug line of that call is not in the text. At trace
  // level an empty text means that the removal returned without logging.
  log::Capture capture(*log::Filter::parse("trace"));
  d.scope->inject_fault(sim::Call::ObserverGetRunLoopSource, sim::Fault::null().once());
  remove_run_loop(d.observer);
  EXPECT_TRUE(cf::run_loop_source_is_valid(d.source));
  EXPECT_EQ(capture.text(), "");
}

TEST(Appearance, FollowsTheUserDefaults) {
  Desktop d;
  EXPECT_FALSE(is_dark_mode());
  // The second query sees the change within the same process, so the answer is not cached by the
  // first.
  d.scope->set_dark_appearance(true);
  EXPECT_TRUE(is_dark_mode());
}

class SymlinkTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir / "file") << "x";
    std::filesystem::create_directory(dir / "sub");
  }
  // Declared before dir, whose initialiser needs the folder to exist: members are initialised in
  // declaration order, and canonical fails on a path that is not there.
  test_support::TempFolder folder;
  // Resolved, as the links' targets are.
  std::filesystem::path dir = std::filesystem::canonical(folder.path());
};

TEST_F(SymlinkTarget, ResolvesOnlyLinksThatLeadSomewhere) {
  namespace fs = std::filesystem;
  fs::create_symlink(dir / "file", dir / "direct");
  fs::create_symlink(dir / "direct", dir / "chain");
  // A relative target is read from the link's own directory: from dir/sub, "../file" leads to
  // dir/file, whatever the working directory of the test.
  fs::create_symlink("../file", dir / "sub" / "relative");
  // Creating a link does not check its target, so this succeeds and leaves a link to nothing.
  fs::create_symlink(dir / "missing", dir / "broken");
  fs::create_directory_symlink(dir / "sub", dir / "to-dir");
  struct Case {
    fs::path path;
    std::optional<fs::path> target;
  };
  // Paths that are no link, do not exist or lead nowhere share one answer, nullopt. A chain is
  // followed to its end: "chain" points to "direct", yet the expected target is "file".
  const Case cases[] = {
      {dir / "file", std::nullopt},
      {dir / "sub", std::nullopt},
      {dir / "nothing-here", std::nullopt},
      {dir / "direct", dir / "file"},
      {dir / "chain", dir / "file"},
      {dir / "sub" / "relative", dir / "file"},
      {dir / "broken", std::nullopt},
      {dir / "to-dir", dir / "sub"},
  };
  for (const Case& c : cases) EXPECT_EQ(symlink_target(c.path), c.target) << c.path;
}

}  // namespace
}  // namespace drovik::util::os_util_test
