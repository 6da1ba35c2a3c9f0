#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"

namespace drovik::config::snapshot_test {
namespace {

// A snapshot whose two keys always agree, so a reader can tell a torn one.
InnerConfig numbered(std::uint16_t n) {
  InnerConfig inner;
  inner.options.sliver_width = n;
  inner.options.padding_top = n;
  return inner;
}

TEST(ConfigSnapshot, ReadersKeepTheirSnapshotWhileAnotherThreadSwaps) {
  constexpr std::uint16_t kSwaps = 2000;
  Config config(numbered(1));
  const auto held = config.inner();

  std::vector<Config> snapshots;
  for (std::uint16_t n = 2; n <= kSwaps; ++n) snapshots.emplace_back(numbered(n));

  std::atomic<bool> done{false};
  std::thread writer([copy = config, &snapshots, &done]() mutable {
    for (const Config& next : snapshots) copy.replace_inner_from(next);
    done.store(true, std::memory_order_release);
  });

  std::uint16_t last = 1;
  std::size_t torn = 0, backwards = 0;
  while (!done.load(std::memory_order_acquire)) {
    const auto now = config.inner();
    if (now->options.sliver_width != now->options.padding_top) ++torn;
    if (*now->options.sliver_width < last) ++backwards;
    last = *now->options.sliver_width;
    // The accessors take the snapshot of their own call.
    const std::uint16_t width = config.sliver_width();
    if (width < last) ++backwards;
  }
  writer.join();

  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(backwards, 0u);
  EXPECT_EQ(held->options.sliver_width, 1);
  EXPECT_EQ(held->options.padding_top, 1);
  EXPECT_EQ(config.sliver_width(), kSwaps);
  // The cell let go of the snapshot it replaced; only this reader still holds it.
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace drovik::config::snapshot_test
