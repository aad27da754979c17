# Helpers that keep each folder's CMakeLists.txt to a line or two.

# kavrel_library(<folder> [DEPS targets...] [PRIVATE_DEPS targets...])
# Builds the static library kavrel_<folder with / replaced by _> from every
# .cpp directly in the calling folder. Includes are rooted at the source tree:
# #include "dbm/fed.h".
function(kavrel_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXTRA_SOURCES" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources AND NOT ARG_EXTRA_SOURCES)
    # A folder without sources yet links as its dependencies alone.
    add_library(kavrel_${name} INTERFACE)
    target_include_directories(kavrel_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(kavrel_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(kavrel_${name} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(kavrel_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kavrel_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kavrel_test(<folder> DEPS targets... [PCH headers...] [SOURCES files...])
# Builds <folder>_tests from every *.cpp in the calling folder (recursively),
# or from SOURCES when given, and registers each GoogleTest case with ctest.
# Test code is built lighter than the libraries it tests: -O1 -g1 in the
# default build type, and GoogleTest with the common standard headers (and
# the PCH headers) precompiled once per test program.
function(kavrel_test folder)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PCH;SOURCES;LABELS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  if(ARG_NAME)
    set(name ${ARG_NAME})
  endif()
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    KAVREL_TEST_MODELS="${CMAKE_SOURCE_DIR}/tests/models"
    KAVREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_compile_options(${name}_tests PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
  target_precompile_headers(${name}_tests PRIVATE
    <gtest/gtest.h> <algorithm> <cstdint> <functional> <map> <memory> <random> <sstream> <string> <vector>
    ${ARG_PCH})
  if(ARG_LABELS)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# kavrel_benchmark(<name> <source> DEPS targets...)
# A relative source path is taken from the top of the source tree (bench/x.cpp).
function(kavrel_benchmark name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
