// Targets: a state document of 500 windows encodes as MessagePack in under 100 µs, and the client
// prints it as a query answer (the JSON value form's text) in under 500 µs.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include "types/state.h"
#include "types/wire.h"

namespace {

using drovik::types::state::Frame;
using drovik::types::state::QueryState;
using drovik::types::state::VirtualWorkspaceState;
using drovik::types::state::WindowState;

// Ten rows of fifty windows, every optional field present.
QueryState document_of_500_windows() {
  QueryState doc;
  doc.timestamp = 1765500000;
  doc.active.display_id = 1;
  doc.active.native_workspace_id = 3;
  doc.active.virtual_workspace_number = 1;
  for (std::uint32_t row = 0; row < 10; ++row) {
    VirtualWorkspaceState workspace{row + 1, 3, row == 0, {}};
    for (std::int32_t i = 0; i < 50; ++i) {
      WindowState w;
      w.window_id = static_cast<std::int32_t>(row) * 1000 + i;
      w.bundle_id = "com.example.application" + std::to_string(i % 7);
      w.app_name = "Application " + std::to_string(i % 7);
      w.title = "Document " + std::to_string(i) + " \"draft\" — edited";
      w.role = "AXWindow";
      w.subrole = "AXStandardWindow";
      w.display_id = 1;
      w.frame = Frame{i * 800 - 4000, 25, 800, 1055};
      w.visible = i % 3 == 0;
      w.column = static_cast<std::uint64_t>(i);
      workspace.windows.push_back(std::move(w));
    }
    doc.virtual_workspaces.push_back(std::move(workspace));
  }
  return doc;
}

// Each iteration keeps the previous output alive until it has made the next one, as a running
// service's heap is never empty: otherwise glibc hands the ~120 KiB buffer back to the kernel after
// every iteration and the figures measure page faults instead of the writers.

void BM_QueryStateMessagePack500Windows(benchmark::State& state) {
  const QueryState doc = document_of_500_windows();
  const drovik::types::wire::Response response =
      drovik::types::wire::Response::Query{drovik::types::state::QueryPayload::State{doc}};
  std::vector<std::uint8_t> previous;
  for (auto _ : state) {
    auto body = drovik::types::wire::MessagePack::encode(response);
    benchmark::DoNotOptimize(body);
    previous = std::move(*body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * previous.size()));
}
BENCHMARK(BM_QueryStateMessagePack500Windows)->Unit(benchmark::kMicrosecond);

void BM_QueryStateJsonLine500Windows(benchmark::State& state) {
  const drovik::types::state::QueryPayload payload = drovik::types::state::QueryPayload::State{document_of_500_windows()};
  std::string previous;
  for (auto _ : state) {
    std::string line = drovik::types::state::value_text(payload);
    benchmark::DoNotOptimize(line);
    previous = std::move(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * previous.size()));
}
BENCHMARK(BM_QueryStateJsonLine500Windows)->Unit(benchmark::kMicrosecond);

}  // namespace
