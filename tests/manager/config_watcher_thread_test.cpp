/*
 * Runs the configuration watchers on real files in a temporary folder and reads their reports from
 * the receiving end of an event channel. The fixture owns both ends: a test hands the sender to a
 * watcher or handler, changes files, and calls wait_for, which drains the receiver and records
 * each change in `seen`. That list grows for the whole test, so a check that a path was not
 * reported means something only after a later, expected report has come through. Event streams run
 * on the simulated desktop, whose count of live streams shows whether one was started and stopped.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/sender.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "macos/sim/fsevents.h"
#include "manager/config_watcher.h"
#include "support/temp_folder.h"
#include "util/channel.h"

namespace drovik::manager::config_watcher_thread_test {
namespace {

namespace fs = std::filesystem;
namespace sim = macos::sim;
using namespace std::chrono_literals;

// How long a report may take to arrive; generous, the tests end as soon as it is there.
constexpr auto kPatience = 10s;
// Small against kPatience: 10 s leaves room for about 200 polls of 50 ms before a wait gives up.
constexpr std::chrono::milliseconds kShortPoll{50};

// Truncates an existing file in place instead of replacing it. The stream closes on return, so the
// text has reached the file before the test's next step.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// Grows the file, so its size changes as well as its modification time.
void append(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::app);
  out << text;
}

// A folder of its own for each test, a desktop for the streams' faults and call log, and the
// world's end of the event channel.
class Watching : public ::testing::Test {
 protected:
  Watching() {
    auto [tx, rx] = util::channel<events::Event>();
    // Both ends sit in optionals because they come out of one call in the constructor body, and so
    // that a test can close the channel by resetting the receiver.
    sender.emplace(events::EventSender{std::move(tx), nullptr});
    receiver.emplace(std::move(rx));
  }

  // The reports received within kPatience until `done` holds for the last one; none at the
  // deadline.
  std::optional<ConfigChange> wait_for(const std::function<bool(const ConfigChange&)>& done) {
    // Set once before the loop, so a stream of unrelated reports cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      // Does not block: queued reports are taken one after another, and the 5 ms sleep happens
      // only once the queue is empty.
      if (auto event = receiver->try_recv()) {
        const auto* refresh = event->get_if<events::Event::ConfigRefresh>();
        EXPECT_NE(refresh, nullptr) << "only configuration refreshes are sent";
        // Another kind of event has failed the test already; skipping it avoids dereferencing null
        // below.
        if (refresh == nullptr) continue;
        // Recorded before `done` is asked, so reports that do not match, and the one that does,
        // are all visible to seen_any.
        seen.push_back(*refresh->change);
        if (done(*refresh->change)) return *refresh->change;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    // Not fatal: the test goes on, which is why callers may ignore the returned value.
    ADD_FAILURE() << "no matching report within the time allowed";
    return std::nullopt;
  }

  // The path list must be exactly this one path; a report naming two paths does not match. Reports
  // passed over are consumed, so a later wait cannot find them again.
  std::optional<ConfigChange> wait_for(ChangeKind kind, const fs::path& path) {
    return wait_for([&](const ConfigChange& c) { return c.kind == kind && c.paths == std::vector<fs::path>{path}; });
  }

  // Looks only at what wait_for has drained; a report still queued in the channel is not noticed.
  bool seen_any(const fs::path& path) const {
    for (const ConfigChange& c : seen)
      for (const fs::path& p : c.paths)
        if (p == path) return true;
    return false;
  }

  // Declared first and so destroyed last, after the folder and the channel. `folder` must also
  // stay ahead of `dir`, which is initialised from it.
  sim::DesktopScope desktop;
  test_support::TempFolder folder;
  fs::path dir = folder.path();
  std::optional<events::EventSender> sender;
  std::optional<events::EventReceiver> receiver;
  std::vector<ConfigChange> seen;
};

TEST_F(Watching, PlainFileEditsRenamesAndRemovalsAreReported) {
  const fs::path file = dir / "drovik.toml";
  write_file(file, "a = 1\n");
  auto watcher = setup_config_watcher(*sender, file).value();
  EXPECT_EQ(sim::live_file_event_streams(), 1u);

  append(file, "b = 2\n");
  wait_for(ChangeKind::ModifyData, file);

  // An editor's save: a new file renamed over the old one. The rename carries the data change.
  write_file(dir / "drovik.toml.tmp", "c = 3\n");
  fs::rename(dir / "drovik.toml.tmp", file);
  wait_for(ChangeKind::ModifyData, file);
  // The path now names a different file than the one first watched, so this edit shows that
  // watching follows the path across the replacement.
  append(file, "d = 4\n");
  wait_for(ChangeKind::ModifyData, file);
  EXPECT_FALSE(seen_any(dir / "drovik.toml.tmp"));

  fs::remove(file);
  wait_for(ChangeKind::Remove, file);
  // The path stays watched: written again, it is reported again.
  write_file(file, "e = 5\n");
  wait_for(ChangeKind::Create, file);

  // Dropping the watcher must stop its stream, which the count of live streams confirms.
  watcher.reset();
  EXPECT_EQ(sim::live_file_event_streams(), 0u);
}

TEST_F(Watching, UnwatchedPathsAreNoLongerReported) {
  struct Case {
    const char* kind;
    std::function<std::unique_ptr<ConfigWatcher>(std::shared_ptr<ConfigHandler>)> make;
  };
  const Case cases[] = {
      {"event stream", [](auto h) { return std::make_unique<EventStreamWatcher>(std::move(h)); }},
      {"polling", [](auto h) { return std::make_unique<PollWatcher>(std::move(h), kShortPoll); }},
  };
  // Both cases share the folder and `seen`; the kind in the file names keeps one case's reports
  // from being taken for the other's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path a = dir / (std::string(c.kind) + "-a"), b = dir / (std::string(c.kind) + "-b");
    write_file(a, "1");
    write_file(b, "1");
    auto watcher = c.make(std::make_shared<ConfigHandler>(*sender));
    ASSERT_TRUE(watcher->watch(a));
    ASSERT_TRUE(watcher->watch(b));
    ASSERT_TRUE(watcher->unwatch(a));
    EXPECT_EQ(watcher->unwatch(a), fail(Error::configuration_watcher(a.string() + ": path is not watched")));
    // The unwatched file is changed first, so that b's report, once here, marks a point by which
    // a's change had its chance to show up.
    append(a, "22");
    append(b, "22");
    wait_for(ChangeKind::ModifyData, b);
    EXPECT_FALSE(seen_any(a));
  }
}

TEST_F(Watching, LinkedConfigurationsArePolledAtTheLinkAndTheTarget) {
  const fs::path first = dir / "first.toml", second = dir / "second.toml", link = dir / "drovik.toml";
  write_file(first, "a = 1\n");
  write_file(second, "b = 1\n");
  fs::create_symlink(first, link);
  auto watcher = setup_config_watcher(*sender, link, kShortPoll).value();
  // The poller does the watching; no event stream runs.
  EXPECT_EQ(sim::live_file_event_streams(), 0u);

  append(first, "a = 2\n");
  wait_for(ChangeKind::ModifyData, first);
  // The link is re-pointed the way tools do it: a new link renamed over the old one.
  fs::create_symlink(second, dir / "link.tmp");
  // Neither target is edited here, so the report has to come from the link itself and must name
  // the link's path.
  fs::rename(dir / "link.tmp", link);
  wait_for(ChangeKind::ModifyData, link);
}

TEST_F(Watching, LinkedConfigurationsArePolledEveryThreeSeconds) {
  const fs::path target = dir / "target.toml", link = dir / "drovik.toml";
  write_file(target, "a = 1\n");
  fs::create_symlink(target, link);
  // No interval is passed, so the default applies. The wait allows 10 s, enough for three polls of
  // 3 s.
  auto watcher = setup_config_watcher(*sender, link).value();
  append(target, "a = 2\n");
  wait_for(ChangeKind::ModifyData, target);
}

TEST_F(Watching, DroppingAPollerReturnsAtOnce) {
  const fs::path file = dir / "drovik.toml";
  write_file(file, "");
  auto watcher = std::make_unique<PollWatcher>(std::make_shared<ConfigHandler>(*sender), std::chrono::hours(1));
  ASSERT_TRUE(watcher->watch(file));
  // Taken after watch has succeeded, so only the drop is timed.
  const auto before = std::chrono::steady_clock::now();
  watcher.reset();
  // Far below the hour it would otherwise wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(Watching, PathsThatCannotBeWatchedFailWithTheOsText) {
  const fs::path missing = dir / "missing.toml";
  EXPECT_EQ(setup_config_watcher(*sender, missing).error(),
            Error::configuration_watcher(missing.string() + ": No such file or directory (os error 2)"));
  const fs::path file = dir / "drovik.toml";
  write_file(file, "");
  // Used up by the one failing start below, so the later setup of the broken link does not meet
  // it.
  desktop->inject_fault(sim::Call::FsEventStreamStart, sim::Fault::null().once());
  const auto failed = setup_config_watcher(*sender, file);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::ConfigurationWatcher);
  EXPECT_EQ(sim::live_file_event_streams(), 0u);
  // A broken link is watched as what it is, a path.
  fs::create_symlink(dir / "nowhere", dir / "broken.toml");
  EXPECT_TRUE(setup_config_watcher(*sender, dir / "broken.toml"));
}

TEST_F(Watching, DroppedEventsAreLoggedOnceAndNeverReachTheWorld) {
  const fs::path file = dir / "drovik.toml";
  write_file(file, "");
  log::Capture capture(*log::Filter::parse("warn"));
  auto watcher = setup_config_watcher(*sender, file).value();
  sim::drop_file_events();
  sim::drop_file_events();
  // The stream reports in order: once the edit arrives the drops were handled.
  append(file, "x = 1\n");
  wait_for(ChangeKind::ModifyData, file);
  for (const ConfigChange& c : seen) EXPECT_EQ(c.kind, ChangeKind::ModifyData);
  const std::string text = capture.text();
  const std::string line = "config watcher error: Watching config file: file events were dropped for " + file.string();
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The first full line and the last occurrence of its prefix must start at the same place, so two
  // drops have left exactly one error line.
  EXPECT_EQ(text.find(line), text.rfind("config watcher error")) << text;
}

TEST_F(Watching, HandlerForwardsEveryChangeAndLogsFailedSends) {
  log::Capture capture(*log::Filter::parse("warn"));
  ConfigHandler handler(*sender);
  const ConfigChange access{ChangeKind::Access, {dir / "x"}};
  handler.handle_event(access);
  // Read without waiting: handle_event has put the change in the channel by the time it returns.
  auto event = receiver->try_recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event->get_if<events::Event::ConfigRefresh>()->change, access);
  EXPECT_EQ(util::debug_string(access), "ConfigChange { kind: Access, paths: [\"" + (dir / "x").string() + "\"] }");
  // Destroying the receiver closes the channel, so the next send fails; the handler must log that
  // and return normally.
  receiver.reset();
  handler.handle_event(access);
  EXPECT_NE(capture.text().find("error sending config refresh: Generic error: sending on a closed channel"),
            std::string::npos)
      << capture.text();
}

}  // namespace
}  // namespace drovik::manager::config_watcher_thread_test
