// Reading a configuration document of realistic size: 300 lines with 50 window rules.
// Target: under 2 ms per document.

#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "config/toml_document.h"

namespace {

// Generates one configuration text and times parsing it. The text is built once before the loop,
// so an iteration covers the parse and the release of its result. A parse error marks the
// benchmark as failed with the parser's own message.
std::string three_hundred_lines() {
  std::string text =
      "[options]\n"
      "focus_follows_mouse = true\n"
      "preset_column_widths = [0.25, 0.33333, 0.5, 0.66667, 0.75, 1.0]\n"
      "sliver_width = 8\n"
      "border_radius = \"auto\"\n"
      "mouse_resize_modifier = \"alt + cmd\"\n"
      "\n[bindings]\n";
  // The remainders keep the keys within 0 to 9 and f1 to f12: i = 13 gives "alt - 3" and "cmd -
  // f2".
  for (int i = 0; i < 20; ++i) text += fmt::format("window_focus_{} = [\"alt - {}\", \"cmd - f{}\"]\n", i, i % 10, i % 12 + 1);
  // Each rule adds six lines, the blank one included, under a table name of its own, since TOML
  // rejects a table defined twice. The bool prints as true or false, a valid TOML value.
  for (int i = 0; i < 50; ++i)
    text += fmt::format(
        "\n[windows.rule{}]\n"
        "title = \"^(Preferences|Settings) {}.*$\"\n"
        "bundle_id = \"org.example.app{}\"\n"
        "floating = {}\n"
        "bindings_passthrough = [\"cmd - q\"]\n",
        i, i, i, i % 2 == 0);
  text +=
      "\n[decorations.active.border]\nenabled = true\ncolor = \"#FF8000\"\nwidth = 2.5\n"
      "\n[decorations.menu.indicator]\nstyle = \"multi\"\nformat = \"roman\"\n"
      "\n[swipe.gesture]\nfingers_count = 3\ndirection = \"Natural\"\n";
  return text;
}

void BM_ReadTomlDocument(benchmark::State& state) {
  const std::string text = three_hundred_lines();
  for (auto _ : state) {
    auto document = drovik::config::read_toml_document(text);
    if (!document) state.SkipWithError(document.error().display().c_str());
    benchmark::DoNotOptimize(document);
  }
  // Counted from the text, so it follows changes to the generator: 8 + 20 + 300 + 13 = 341.
  state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_ReadTomlDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
