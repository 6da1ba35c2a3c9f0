// Process entry of the single `drovik` executable.

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "log/setup.h"
#include "main/version.h"

int main(int argc, char** argv) {
  // Before anything else, so that every later step can log.
  drovik::log::init();
  CLI::App app{"A sliding, tiling window manager", "drovik"};
  app.set_version_flag("-V,--version", std::string("drovik ") + drovik::main::version_text());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    // Help and version are successes; every real parse error is status 2.
    return code == 0 ? 0 : 2;
  }
  return 0;
}
