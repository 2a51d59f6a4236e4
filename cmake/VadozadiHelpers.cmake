# SPDX-License-Identifier: MIT
# Small helpers shared by every directory of the project.

# Warnings on the project's own targets only, so third-party sources build as they are.
function(vadozadi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wnull-dereference)
  if(VADOZADI_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vadozadi_add_test(name [SOURCES files...] [LIBS targets...])
# Adds tests/<dir>/<name>_test.cpp (or the given sources) as one GoogleTest program.
function(vadozadi_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}_test.cpp)
  endif()
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR})
  vadozadi_warnings(${name}_test)
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 180 PROPERTIES LABELS "${name}")
endfunction()
