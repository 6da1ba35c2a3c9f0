// Target: decoding and re-encoding a typical request takes under 1 µs.
#include <benchmark/benchmark.h>

#include "types/argv/argv.h"
#include "types/wire.h"

namespace {

using drovik::types::commands::Command;
using drovik::types::commands::Direction;
using drovik::types::commands::MoveFocus;
using drovik::types::commands::Operation;
using drovik::types::wire::MessagePack;
using drovik::types::wire::Request;

// Shared body of the two request benchmarks: the request is encoded once before timing starts,
// then each iteration decodes those same bytes and encodes the result, so the measured time covers
// both directions.
void decode_encode(benchmark::State& state, const Request& request) {
  const std::vector<std::uint8_t> body = MessagePack::encode(request).value();
  for (auto _ : state) {
    auto decoded = MessagePack::decode<Request>(body);
    auto encoded = MessagePack::encode(*decoded);
    // The encoded bytes are built from the decoded request, so keeping them alive keeps both steps
    // in the measurement.
    benchmark::DoNotOptimize(encoded);
  }
  // The body counts once per iteration although it is both read and written: 1000 iterations over
  // a 20-byte body report 20,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// `drovik send-cmd window focus east`
void BM_RequestFocusEast(benchmark::State& state) {
  decode_encode(state, Request::Command{Command::Window{Operation::Focus{Direction::East}}});
}
BENCHMARK(BM_RequestFocusEast);

// The longest command the words make: a move to a numbered row.
void BM_RequestVirtualMoveNumber(benchmark::State& state) {
  decode_encode(state, Request::Command{Command::Window{Operation::VirtualMoveNumber{4, MoveFocus::Stay}}});
}
BENCHMARK(BM_RequestVirtualMoveNumber);

void BM_ParseCommandWords(benchmark::State& state) {
  // Built outside the loop, so allocating the words is not timed, only parsing them.
  const std::vector<std::string> words = {"window", "virtualsend", "3"};
  for (auto _ : state) {
    auto command = drovik::types::argv::parse_command(words);
    benchmark::DoNotOptimize(command);
  }
}
BENCHMARK(BM_ParseCommandWords);

}  // namespace
