# Helpers that give every target of the project the same shape:
#   drovik_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   drovik_test(NAME SOURCES ... [DEPS ...] [THREADED] [TIMEOUT seconds REASON "why"])
#   drovik_fuzz(NAME SOURCES ... [DEPS ...])
#   drovik_bench(NAME SOURCES ... [DEPS ...])
# Include paths are rooted at src/, so code includes "util/channel.h", "world/world.h", ...

set(DROVIK_WARNINGS -Wall -Wextra -Wpedantic -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12's std::stable_sort calls its own deprecated std::get_temporary_buffer, and clang
  # reports that use inside the system header at every instantiation.
  list(APPEND DROVIK_WARNINGS -Wno-deprecated-declarations)
endif()
# GCC 12 at -O2 and above reports overlapping copies inside libstdc++'s own string concatenation
# ("a" + std::string&&), depending on what it inlines, so any file may trip it: the Release test
# build broke twice so. A real overlap is caught at run time by AddressSanitizer's
# memcpy-param-overlap check, which the test build runs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND DROVIK_WARNINGS -Wno-restrict)
endif()
# Our own sources also refuse silent narrowing; tests and benchmarks do not need it.
set(DROVIK_SRC_WARNINGS ${DROVIK_WARNINGS} -Wconversion -Wshadow)
# Under the sanitizers, the code that only drives ours (tests, benchmarks, fuzz entry points) is
# not optimized: it is most of what those trees compile, it takes 40% less time so, and the code
# under test keeps the tree's optimization.
set(DROVIK_DRIVER_OPTIONS ${DROVIK_WARNINGS})
if(DROVIK_SANITIZE)
  list(APPEND DROVIK_DRIVER_OPTIONS -O0)
endif()

function(drovik_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    target_compile_options(${name} PRIVATE ${DROVIK_SRC_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# The time limits, in seconds: a stuck test fails within its limit instead of stalling the run.
# Each case of the end-to-end binary is a test of its own, with DROVIK_TEST_TIMEOUT; every other
# test binary runs all its cases in one process, with DROVIK_BINARY_TIMEOUT. A test binary that
# truly needs longer raises its limit with drovik_test's TIMEOUT and says why in REASON.
set(DROVIK_TEST_TIMEOUT 60)
set(DROVIK_BINARY_TIMEOUT 300)

# The time limit a test target asks for: the default, or a longer one that gives its reason.
function(drovik_test_timeout out name timeout reason)
  if(NOT timeout)
    set(${out} ${DROVIK_BINARY_TIMEOUT} PARENT_SCOPE)
    return()
  endif()
  if(NOT timeout MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${name}: TIMEOUT must be a whole number of seconds, not '${timeout}'")
  endif()
  if(reason STREQUAL "")
    message(FATAL_ERROR "${name}: a TIMEOUT other than ${DROVIK_BINARY_TIMEOUT} s needs a REASON")
  endif()
  set(${out} ${timeout} PARENT_SCOPE)
endfunction()

# In the batched trees (the sanitizer builds) every test target reuses one precompiled header of
# GoogleTest, GoogleMock, nlohmann json and the standard headers the tests use most, instead of
# parsing them again in each batch. The headers' own macros (fmt's, spdlog's) vary between
# targets, so theirs stay out. The tree without batches keeps checking that each file includes
# what it uses.
function(drovik_use_test_headers name)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  if(NOT TARGET drovik_test_headers)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/test_headers.cpp CONTENT "")
    add_library(drovik_test_headers OBJECT ${PROJECT_BINARY_DIR}/generated/test_headers.cpp)
    target_link_libraries(drovik_test_headers PRIVATE GTest::gmock GTest::gtest)
    target_compile_options(drovik_test_headers PRIVATE ${DROVIK_DRIVER_OPTIONS})
    target_precompile_headers(drovik_test_headers PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
      <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <optional>
      <set> <sstream> <string> <thread> <utility> <vector>)
  endif()
  target_precompile_headers(${name} REUSE_FROM drovik_test_headers)
endfunction()

# A test executable, run as one test: all its cases in one process, as a developer runs it. A
# process per case cost ten times the CPU of the cases themselves (each start of a sanitized
# executable maps and later scans its runtime's tables), so the suite's small cases stay in one.
# `--gtest_brief` prints only the cases that fail. THREADED tests also run in the
# ThreadSanitizer build (label "threads"). Every test can include the shared helpers of
# tests/support that need no library ("support/bounded_wait.h").
function(drovik_test name)
  cmake_parse_arguments(A "THREADED" "TIMEOUT;REASON" "SOURCES;DEPS" ${ARGN})
  drovik_test_timeout(timeout ${name} "${A_TIMEOUT}" "${A_REASON}")
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${DROVIK_DRIVER_OPTIONS})
  drovik_use_test_headers(${name})
  set(labels unit)
  if(A_THREADED)
    set(labels threads)
    set_property(GLOBAL APPEND PROPERTY DROVIK_THREADED_TESTS ${name})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

# The sanitizer trees compile the benchmarks only so that none stops compiling; they never run
# there, so their own files skip the sanitizers' instrumentation (a fifth of their compile time).
function(drovik_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_options(${name} PRIVATE ${DROVIK_DRIVER_OPTIONS})
  if(DROVIK_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# A fuzz target NAME (ending in _fuzz) whose SOURCES define the entry point LLVMFuzzerTestOneInput.
# With DROVIK_FUZZ (clang) NAME is linked with libFuzzer, in the tree of the sanitizers the tests
# run under; the test build also links the same sources into NAME_seeds, a test that feeds the
# entry point every seed under fuzz/*/corpus/NAME/, so that a regression on any seed fails the
# tests even where the fuzzers are not built.
function(drovik_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(DROVIK_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    target_compile_options(${name} PRIVATE ${DROVIK_DRIVER_OPTIONS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY DROVIK_FUZZ_TARGETS ${name})
  endif()
  if(DROVIK_TESTS)
    drovik_test(${name}_seeds SOURCES ${A_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/seed_replay_test.cpp DEPS ${A_DEPS})
    target_compile_definitions(${name}_seeds PRIVATE DROVIK_FUZZ_TARGET="${name}")
  endif()
endfunction()

# The libraries a fuzz target links are instrumented for the fuzzer's coverage, and only they:
# the rest of the tree, which the tests run, is spared the counters and comparison hooks (in a
# program without the fuzzer they are the sanitizer runtime's empty defaults).
function(drovik_finish_fuzz_targets)
  get_property(todo GLOBAL PROPERTY DROVIK_FUZZ_TARGETS)
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${property})
      if(libs)
        list(APPEND todo ${libs})
      endif()
    endforeach()
  endwhile()
endfunction()

# `threaded_tests` builds just the executables the ThreadSanitizer run needs.
function(drovik_finish_threaded_tests)
  get_property(threaded GLOBAL PROPERTY DROVIK_THREADED_TESTS)
  add_custom_target(threaded_tests)
  if(threaded)
    add_dependencies(threaded_tests ${threaded})
  endif()
endfunction()

# The layer folders from the bottom up: a folder may use only the folders listed before it.
# src/, tests/, bench/ and fuzz/ each mirror this list.
set(DROVIK_LAYERS
  util errors log activity
  world
  macos
  lua_runtime
  types platform config events
  transport
  manager
  sources
  accessibility_prompt
  support
  pasteboard overlay
  ecs menubar commands lua
  setup
  reader client
  main)

# Adds each listed subfolder of the current folder that has a CMakeLists.txt.
macro(drovik_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# The targets of the most files compile in larger batches: each batch parses the headers that the
# world model's files share, which takes most of a batch's time, so three batches of 24 cost a
# third less than nine of 8. Only where the files' local names keep apart in one batch.
function(drovik_large_batches)
  if(CMAKE_UNITY_BUILD)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD_BATCH_SIZE 24)
  endif()
endfunction()
