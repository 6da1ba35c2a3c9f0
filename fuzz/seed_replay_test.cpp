// Replays the seeds of one fuzz target (DROVIK_FUZZ_TARGET) through its entry point, one test
// per seed, so that the ordinary test build catches a regression on any seed without a fuzzer
// engine. The entry point aborts on a broken property; the sanitizers of the test build report
// what they see as in a fuzzing run.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "source_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace drovik::fuzzing {
namespace {

namespace fs = std::filesystem;

struct Seed {
  std::string name;  // unique, as a test name
  fs::path path;
};

// Every file under fuzz/<layer>/corpus/<target>/, in path order.
std::vector<Seed> seeds() {
  std::vector<fs::path> paths;
  const fs::path fuzz = fs::path(DROVIK_SOURCE_DIR) / "fuzz";
  for (const fs::directory_entry& layer : fs::directory_iterator(fuzz)) {
    const fs::path corpus = layer.path() / "corpus" / DROVIK_FUZZ_TARGET;
    if (!fs::is_directory(corpus)) continue;
    for (const fs::directory_entry& file : fs::recursive_directory_iterator(corpus))
      if (file.is_regular_file()) paths.push_back(file.path());  // follows links to shared fixtures
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Seed> out;
  std::set<std::string> taken;
  for (const fs::path& path : paths) {
    std::string name = path.filename().string();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    const std::string base = name;
    for (int n = 2; !taken.insert(name).second; ++n) name = base + "_" + std::to_string(n);
    out.push_back({name, path});
  }
  return out;
}

// Test names and failures show the seed's path.
void PrintTo(const Seed& seed, std::ostream* out) { *out << seed.path.lexically_relative(DROVIK_SOURCE_DIR).string(); }

TEST(SeedReplay, TheTargetHasSeeds) { EXPECT_FALSE(seeds().empty()) << "no seed under fuzz/*/corpus/" DROVIK_FUZZ_TARGET; }

class Seeds : public ::testing::TestWithParam<Seed> {};

TEST_P(Seeds, RunThroughTheEntryPoint) {
  const Seed& seed = GetParam();
  std::ifstream in(seed.path, std::ios::binary);
  ASSERT_TRUE(in) << seed.path;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A buffer of exactly the seed's size, as a fuzzer hands it over, so that a read past its end
  // is reported.
  const std::size_t size = bytes.size();
  const auto data = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(size, 1));
  std::copy(bytes.begin(), bytes.end(), data.get());
  EXPECT_EQ(LLVMFuzzerTestOneInput(size == 0 ? nullptr : data.get(), size), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Seeds, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<Seed>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Seeds);

}  // namespace
}  // namespace drovik::fuzzing
