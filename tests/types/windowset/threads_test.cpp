// Window sets cross threads as values: readers on other threads walk, copy and drop a set while
// sets derived from it are edited. Run under ThreadSanitizer, any write to a list that another
// thread can still see is reported.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sample.h"
#include "support/bounded_wait.h"
#include "types/windowset/window_set.h"

namespace drovik::types::windowset::threads_test {
namespace {

using testing::deep_copy;
using testing::sample;

// A sum over every field an edit can change, so that readers really read the records.
std::uint64_t checksum(const WindowSet& set) {
  auto sum = static_cast<std::uint64_t>(set.focused.value_or(0));
  for (const DisplaySet& d : set.displays) {
    for (const WorkspaceSet& w : d.workspaces) {
      sum = sum * 31 + w.number + (w.active ? 1 : 0);
      for (const ColumnSet& c : w.columns) {
        sum = sum * 31 + static_cast<std::uint64_t>(c.kind) + c.selected + static_cast<std::uint64_t>(c.width_ratio * 8);
        for (const WindowRec& r : c.windows) {
          sum = sum * 31 + static_cast<std::uint64_t>(r.id) + (r.focused ? 2 : 0) + (r.managed ? 4 : 0) + r.title.size();
        }
      }
      for (const WindowRec& r : w.floating) sum = sum * 31 + static_cast<std::uint64_t>(r.id) + (r.floating ? 8 : 0);
    }
  }
  return sum;
}

TEST(WindowSetThreads, ReadersOfASetAreUndisturbedByEditsOfSetsDerivedFromIt) {
  const WindowSet source = sample();
  const std::uint64_t expected = checksum(deep_copy(source));
  constexpr int kReaders = 3;
  // Reads each reader makes while the edits go on, so that the check below is not vacuous.
  constexpr int kReadsWhileEditing = 20;
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::atomic<std::uint64_t> last_mismatch{0};
  std::array<std::atomic<int>, kReaders> reads{};

  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      while (!stop.load()) {
        const WindowSet mine = source;  // copies handles only, concurrently with the editor's copies
        const std::uint64_t sum = checksum(mine);
        if (sum != expected) {
          mismatches.fetch_add(1);
          last_mismatch = sum;
        }
        reads[static_cast<std::size_t>(i)].fetch_add(1);
      }
    });
  }

  const auto fewest_reads = [&] {
    int fewest = reads[0].load();
    for (const auto& r : reads) fewest = std::min(fewest, r.load());
    return fewest;
  };
  const auto edit_round = [&source] {
    WindowSet edited = source.focus(12).set_managed(13, false).width(14, 0.75);
    edited = edited.stack_as(10, 14, true).set_floating(20, true).shift_following(31, 3, false).unstack(12);
    edited = edited.swap(11, 40).view(3);
    // Taking from a set this thread holds alone writes its lists in place.
    take_window(edited.displays, 14);
  };
  for (int round = 0; round < 300; ++round) edit_round();
  // Edits go on until every reader has read often enough alongside them.
  const ::testing::AssertionResult read_enough = test_support::wait_until(
      [&] {
        edit_round();
        return fewest_reads() >= kReadsWhileEditing;
      },
      [&] { return fmt::format("the slowest reader read {} times", fewest_reads()); });
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_TRUE(read_enough);
  EXPECT_EQ(mismatches.load(), 0) << "a reader saw checksum " << last_mismatch.load() << " instead of " << expected;
  EXPECT_EQ(checksum(source), expected);
}

// A holder on another thread reads its copy and drops it while this thread edits the same lists:
// once the other copy is gone the edit may write in place, and must see the reads as finished.
TEST(WindowSetThreads, ListsDroppedOnAnotherThreadCanBeWrittenInPlaceSafely) {
  const std::uint64_t expected = checksum(deep_copy(sample().focus(12)));
  for (int round = 0; round < 200; ++round) {
    WindowSet mine = sample().focus(12);
    std::atomic<std::uint64_t> seen{0};
    std::thread holder([copy = mine, &seen]() mutable {
      seen = checksum(copy);
      copy = WindowSet{};
    });
    for (std::int32_t id : {11, 13, 14, 20, 21}) take_window(mine.displays, id);
    mine = mine.focus(40);
    holder.join();
    // The holder saw its copy as it was when taken, whatever this thread did to its own.
    ASSERT_EQ(seen.load(), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace drovik::types::windowset::threads_test
