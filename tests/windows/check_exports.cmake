# SPDX-License-Identifier: MIT
# Build check: a 64-bit Windows DLL whose export table names exactly the expected functions.
#   cmake -DOBJDUMP=... -DMODULE=file -DEXPECTED=name,name [-DFILE_NAME=name] -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)
check_required(check_exports OBJDUMP MODULE EXPECTED)

if(DEFINED FILE_NAME)
  get_filename_component(actual_name "${MODULE}" NAME)
  if(NOT actual_name STREQUAL FILE_NAME)
    check_failed("module file is named '${actual_name}', expected '${FILE_NAME}'")
  endif()
endif()

check_objdump(dump read -p)
if(NOT dump MATCHES "file format pei-x86-64")
  check_failed("'${MODULE}' is not a 64-bit x86-64 PE file")
endif()
# The file header's characteristics list DLL for a dynamic library (flag 0x2000).
if(NOT dump MATCHES "\n\t?DLL\n")
  check_failed("'${MODULE}' is not marked as a DLL")
endif()

# The export names follow "[Ordinal/Name Pointer] Table", one "[ i] name" line each, up to a
# blank line. Without an export table the heading is missing.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  check_failed("'${MODULE}' has no export table")
endif()
string(SUBSTRING "${dump}" ${at} -1 tail)
string(FIND "${tail}" "\n\n" end)
string(SUBSTRING "${tail}" 0 ${end} table)
string(REPLACE "\n" ";" lines "${table}")
set(exports)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  endif()
endforeach()

string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT exports)
list(SORT expected)
if(NOT exports STREQUAL expected)
  list(LENGTH exports count)
  string(JOIN ", " found ${exports})
  string(JOIN ", " wanted ${expected})
  check_failed("'${MODULE}' exports ${count} names: ${found} (expected exactly: ${wanted})")
endif()
message(STATUS "exports: ${exports}")
