# Every dependency is a Debian package (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(luajit REQUIRED IMPORTED_TARGET luajit)
pkg_check_modules(tomlplusplus REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(re2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc)
# Without sanitizers LuaJIT and ICU come from their static archives (in the same -dev packages):
# every client command is a process start, and loading them as shared libraries was most of it.
# Sanitizer builds keep the shared libraries.
if(NOT DROVIK_SANITIZE)
  find_library(DROVIK_LUAJIT_ARCHIVE NAMES libluajit-5.1.a REQUIRED)
  find_library(DROVIK_ICUUC_ARCHIVE NAMES libicuuc.a REQUIRED)
  find_library(DROVIK_ICUDATA_ARCHIVE NAMES libicudata.a REQUIRED)
  set_target_properties(PkgConfig::luajit PROPERTIES INTERFACE_LINK_LIBRARIES "${DROVIK_LUAJIT_ARCHIVE};m;dl")
  set_target_properties(PkgConfig::icu PROPERTIES
    INTERFACE_LINK_LIBRARIES "${DROVIK_ICUUC_ARCHIVE};${DROVIK_ICUDATA_ARCHIVE};dl;Threads::Threads")
endif()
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
