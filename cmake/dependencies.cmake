# Every dependency is a Debian package (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(luajit REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(tomlplusplus REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(re2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)

if(DROVIK_TESTS)
  find_package(GTest REQUIRED)
endif()
# The test build compiles the benchmarks as well.
if(DROVIK_BENCH OR DROVIK_TESTS)
  find_package(benchmark REQUIRED)
endif()
