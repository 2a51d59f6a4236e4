# SPDX-License-Identifier: MIT
# Checks that a shared object's dynamic symbol table defines exactly the expected names.
# Usage: cmake -DMODULE=<file> -DNM=<nm> [-DEXPECTED=name,name...] -P check_exports.cmake
# EXPECTED defaults to the effect module's two entry points.
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "module not found: ${MODULE}")
endif()
if(NOT NM)
  set(NM nm)
endif()
if(NOT EXPECTED)
  set(EXPECTED "MainEntry,PluginDataEntryFunction2")
endif()
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
get_filename_component(module_name "${MODULE}" NAME)
execute_process(COMMAND ${NM} -D --defined-only "${MODULE}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; ld adds version nodes as absolute symbols (type A) only when a
  # version tag is used, which ours are not, so every line counts.
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    list(APPEND names "${CMAKE_MATCH_2}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected nm line: '${line}'")
  endif()
endforeach()
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${module_name} exports '${names}', expected exactly '${expected}'")
endif()
message(STATUS "${module_name} exports exactly: ${names}")
