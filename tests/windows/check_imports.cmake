# SPDX-License-Identifier: MIT
# Build check: every DLL in the module's import table is one of the allowed system DLLs.
#   cmake -DOBJDUMP=... -DMODULE=file -DALLOWED=kernel32.dll,msvcrt.dll -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
# The finding on one unwrapped line, so that tests and people can match it.
function(check_failed)
  string(JOIN "" text ${ARGN})
  message(NOTICE "error: ${text}")
  message(FATAL_ERROR "check failed")
endfunction()
foreach(var OBJDUMP MODULE ALLOWED)
  if(NOT DEFINED ${var})
    check_failed("check_imports: ${var} not given")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE dump ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  check_failed("cannot read '${MODULE}': ${errors}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
if(NOT entries)
  check_failed("'${MODULE}' has no import table (expected at least KERNEL32.dll)")
endif()

# Windows compares DLL names without regard to case.
string(TOLOWER "${ALLOWED}" allowed)
string(REPLACE "," ";" allowed "${allowed}")
set(imports)
set(unexpected)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  list(APPEND imports "${dll}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower IN_LIST allowed)
    list(APPEND unexpected "${dll}")
  endif()
endforeach()
if(unexpected)
  string(JOIN ", " extra ${unexpected})
  string(JOIN ", " all ${imports})
  check_failed("'${MODULE}' imports ${extra}, beyond the system DLLs ${ALLOWED} (all imports: ${all})")
endif()
message(STATUS "imports: ${imports}")
