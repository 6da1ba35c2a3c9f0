#pragma once
// A configuration watcher that watches nothing: it records the paths it is asked to watch and
// unwatch, and fails them when told to. Its state is shared so that a test keeps it after the
// watcher has moved into the world.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "manager/config_watcher.h"

namespace drovik::test_support {

struct FakeConfigWatcherState {
  std::mutex mutex;
  // In call order, failed calls included.
  std::vector<std::filesystem::path> watched;
  std::vector<std::filesystem::path> unwatched;
  // When set, watch (unwatch) of that path fails with this error.
  std::optional<std::filesystem::path> fail_watch;
  std::optional<std::filesystem::path> fail_unwatch;
  Error error = Error::configuration_watcher("fake watcher refused");
};

class FakeConfigWatcher final : public manager::ConfigWatcher {
 public:
  explicit FakeConfigWatcher(std::shared_ptr<FakeConfigWatcherState> state) : state_(std::move(state)) {}
  // A new fake; `state`, when given, receives its state.
  static std::unique_ptr<FakeConfigWatcher> make(std::shared_ptr<FakeConfigWatcherState>* state = nullptr) {
    auto shared = std::make_shared<FakeConfigWatcherState>();
    if (state != nullptr) *state = shared;
    return std::make_unique<FakeConfigWatcher>(std::move(shared));
  }

  Result<void> watch(const std::filesystem::path& path) override {
    std::lock_guard lock(state_->mutex);
    state_->watched.push_back(path);
    if (state_->fail_watch == path) return fail(state_->error);
    return {};
  }

  Result<void> unwatch(const std::filesystem::path& path) override {
    std::lock_guard lock(state_->mutex);
    state_->unwatched.push_back(path);
    if (state_->fail_unwatch == path) return fail(state_->error);
    return {};
  }

 private:
  std::shared_ptr<FakeConfigWatcherState> state_;
};

}  // namespace drovik::test_support
