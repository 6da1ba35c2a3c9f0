// One handler run on the worker's executor: the task, its coroutine, a window-set userdata over a
// cached 500-window set, the commit of the returned set and the task's finish. Target: under
// 20 us, copying no window list.
#include <functional>
#include <thread>

#include <benchmark/benchmark.h>

#include "lua/bridge/serve.h"
#include "lua/convert.h"
#include "lua/worker.h"

namespace drovik::lua::handler_bench {
namespace {

using executor::Async;
using executor::Executor;
using executor::Unit;

types::windowset::WindowSet big_set() {
  std::vector<types::windowset::ColumnSet> columns;
  for (int i = 0; i < 500; ++i) {
    types::windowset::WindowRec rec;
    rec.id = i + 1;
    rec.title = "window";
    columns.push_back(types::windowset::ColumnSet::single(rec));
  }
  types::windowset::WorkspaceSet workspace;
  workspace.columns = std::move(columns);
  types::windowset::DisplaySet display;
  display.workspaces.make_mut().push_back(std::move(workspace));
  types::windowset::WindowSet set;
  set.displays.make_mut().push_back(std::move(display));
  return set;
}

Async<Unit> warm(std::shared_ptr<world::DispatchWorld> d) {
  (void)co_await d->layout();
  co_return Unit{};
}

// Each run is a task of its own, as the worker spawns one for every handler of an event.
Async<Unit> runs(benchmark::State* state, std::function<worker::Task()> make_task,
                 std::shared_ptr<worker::EventTable> event, LuaRef handler) {
  for (auto _ : *state) co_await worker::dispatch_event(make_task(), "window_focused", event, handler);
  co_return Unit{};
}

void BM_HandlerRun(benchmark::State& state) {
  auto [world_tx, world_rx] = util::channel<world::WorldRequest>();
  auto [store_tx, store_rx] = util::channel<world::StoreRequest>();
  auto [to_world, from_lua] = util::channel<worker::FromLua>();
  auto dispatch = std::make_shared<world::DispatchWorld>(world::WorldAccess{world_tx, store_tx},
                                                         std::make_shared<std::atomic<std::uint64_t>>(0));
  auto rt = *LuaRuntime::from_source("drovik.on('window_focused', function(ev, set) return set end)", dispatch);
  // The world answers the one fetch; the guard held here keeps the set cached for every run.
  std::thread world([&] {
    auto request = world_rx.recv();
    const types::windowset::WindowSet set = big_set();
    std::vector<world::WorldRequest> requests;
    requests.push_back(std::move(*request));
    serve::answer_world_requests(std::move(requests), nullptr,
                                 [&] { return Result<types::windowset::WindowSet>(set); });
  });
  world::Dispatch period(dispatch);
  {
    Executor ex;
    ex.run(warm(dispatch));
  }
  world.join();
  lua_State* L = rt->state();
  (void)convert::to_lua(L, *convert::from_event(events::Event::WindowFocused{1}));
  auto event = std::make_shared<worker::EventTable>(L);
  const HandlerEntry entry = rt->registry()->handlers.at("window_focused").front();
  auto mask = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto current = std::make_shared<std::shared_ptr<LuaRuntime>>(rt);
  Executor ex;
  const auto make_task = [&] { return worker::Task{rt, to_world, mask, current, world::Queued(dispatch)}; };
  ex.run(runs(&state, make_task, event, entry.handler));
}
BENCHMARK(BM_HandlerRun);

}  // namespace
}  // namespace drovik::lua::handler_bench
