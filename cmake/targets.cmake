# Helpers that give every target of the project the same shape:
#   drovik_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   drovik_test(NAME SOURCES ... [DEPS ...] [THREADED])
#   drovik_bench(NAME SOURCES ... [DEPS ...])
# Include paths are rooted at src/, so code includes "util/channel.h", "world/world.h", ...

set(DROVIK_WARNINGS -Wall -Wextra -Wpedantic -Werror)
# Our own sources also refuse silent narrowing; tests and benchmarks do not need it.
set(DROVIK_SRC_WARNINGS ${DROVIK_WARNINGS} -Wconversion -Wshadow)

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

# A test executable; its cases are discovered by CTest when the tests run.
# THREADED tests also run in the ThreadSanitizer build (label "threads").
function(drovik_test name)
  cmake_parse_arguments(A "THREADED" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${DROVIK_WARNINGS})
  target_compile_definitions(${name} PRIVATE DROVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             DROVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels unit)
  if(A_THREADED)
    set(labels threads)  # gtest_discover_tests takes one label word per property value
    set_property(GLOBAL APPEND PROPERTY DROVIK_THREADED_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}")
endfunction()

function(drovik_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_options(${name} PRIVATE ${DROVIK_WARNINGS})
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
# src/, tests/, bench/ and fuzz/ each mirror this list. Two folders also hold a lower library:
# src/lua/runtime sits just below `types`, and the event sources of src/platform
# (drovik_platform_sources) just above `manager`.
set(DROVIK_LAYERS
  util errors log activity
  world
  macos
  types platform config events
  transport
  manager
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
