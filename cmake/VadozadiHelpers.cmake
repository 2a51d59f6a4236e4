# SPDX-License-Identifier: MIT
# Small helpers shared by every directory of the project.

# Warnings on the project's own targets only, so third-party sources build as they are.
function(vadozadi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wnull-dereference)
  # GCC 12 reports a false -Wrestrict inside std::string concatenation at -O3 (GCC bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(VADOZADI_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vadozadi_add_test(name [SOURCES files...] [LIBS targets...] [LABEL label]
#                   [DEFINES definitions...] [DEPENDS targets...] [INCLUDES directories...]
#                   [PROPERTIES name value...])
# One GoogleTest program <name>_test from <name>_test.cpp (or the given sources), with the
# project root on its include path. Its tests carry the one label LABEL (the name by default):
# gtest_discover_tests cannot pass a list, and ctest's label filters are regular expressions,
# so a label such as "reliability_fault_sweep" is selected by "reliability" and "fault_sweep".
function(vadozadi_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;DEFINES;DEPENDS;INCLUDES;PROPERTIES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vadozadi_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}_test.cpp)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR} ${ARG_INCLUDES})
  target_compile_definitions(${name}_test PRIVATE ${ARG_DEFINES})
  if(ARG_DEPENDS)
    add_dependencies(${name}_test ${ARG_DEPENDS})
  endif()
  vadozadi_warnings(${name}_test)
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 180 PROPERTIES LABELS "${ARG_LABEL}" ${ARG_PROPERTIES})
endfunction()

# vadozadi_uses(target WHAT...): the target is built after, and told where to find, what it
# runs or loads: `module` (VADOZADI_MODULE_PATH, the Vadozadi module), `property_list`
# (VADOZADI_PROPERTY_LIST_PATH, where the platform keeps it beside the module), `render`
# (VADOZADI_RENDER_PATH, vadozadi-render), `join` (VADOZADI_JOIN_PATH, vadozadi-join),
# `fake_module` (VADOZADI_FAKE_MODULE_PATH) and `source` (VADOZADI_SOURCE_DIR).
function(vadozadi_uses target)
  foreach(what ${ARGN})
    if(what STREQUAL "module")
      target_compile_definitions(${target} PRIVATE VADOZADI_MODULE_PATH="$<TARGET_FILE:Vadozadi>")
      add_dependencies(${target} Vadozadi)
    elseif(what STREQUAL "property_list")
      target_compile_definitions(${target} PRIVATE
                                 VADOZADI_PROPERTY_LIST_PATH="${VADOZADI_PIPL_BIN}")
      if(TARGET vadozadi_pipl)
        add_dependencies(${target} vadozadi_pipl)
      endif()
    elseif(what STREQUAL "render")
      target_compile_definitions(${target} PRIVATE
                                 VADOZADI_RENDER_PATH="$<TARGET_FILE:vadozadi-render>")
      add_dependencies(${target} vadozadi-render Vadozadi)
    elseif(what STREQUAL "join")
      target_compile_definitions(${target} PRIVATE
                                 VADOZADI_JOIN_PATH="$<TARGET_FILE:vadozadi-join>")
      add_dependencies(${target} vadozadi-join)
    elseif(what STREQUAL "fake_module")
      target_compile_definitions(${target} PRIVATE
                                 VADOZADI_FAKE_MODULE_PATH="$<TARGET_FILE:vadozadi_fake_module>")
      add_dependencies(${target} vadozadi_fake_module)
    elseif(what STREQUAL "source")
      target_compile_definitions(${target} PRIVATE VADOZADI_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    else()
      message(FATAL_ERROR "vadozadi_uses(${target}): unknown '${what}'")
    endif()
  endforeach()
endfunction()
