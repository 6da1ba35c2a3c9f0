#pragma once
// The golden files of the configuration tests.

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include "source_paths.h"

namespace drovik::config {

// The content of tests/golden/config/<name>.
inline std::string golden(std::string_view name) {
  std::ifstream in(std::string(DROVIK_SOURCE_DIR) + "/tests/golden/config/" + std::string(name), std::ios::binary);
  if (!in) throw std::runtime_error("missing golden file " + std::string(name));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace drovik::config
