# SPDX-License-Identifier: MIT
# Checks that the module's dynamic symbol table defines exactly MainEntry and
# PluginDataEntryFunction2. Usage: cmake -DMODULE=<file> -DNM=<nm> -P check_exports.cmake
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "module not found: ${MODULE}")
endif()
if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -D --defined-only "${MODULE}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; ld adds version nodes as absolute symbols (type A) only when a
  # version tag is used, which ours is not, so every line counts.
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    list(APPEND names "${CMAKE_MATCH_2}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected nm line: '${line}'")
  endif()
endforeach()
list(SORT names)
set(expected "MainEntry;PluginDataEntryFunction2")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "module exports '${names}', expected exactly '${expected}'")
endif()
message(STATUS "module exports exactly: ${names}")
