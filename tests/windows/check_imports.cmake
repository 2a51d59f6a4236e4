# SPDX-License-Identifier: MIT
# Build check: every DLL in the module's import table is one of the allowed system DLLs.
#   cmake -DOBJDUMP=... -DMODULE=file "-DALLOWED=kernel32.dll;msvcrt.dll" -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var OBJDUMP MODULE ALLOWED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_imports: ${var} not given")
  endif()
endforeach()

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}" OUTPUT_VARIABLE dump ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read '${MODULE}': ${errors}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
if(NOT entries)
  message(FATAL_ERROR "'${MODULE}' has no import table (expected at least KERNEL32.dll)")
endif()

# Windows compares DLL names without regard to case.
string(TOLOWER "${ALLOWED}" allowed)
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
  message(FATAL_ERROR "'${MODULE}' imports ${unexpected}, which is not a system DLL it may "
                      "depend on (allowed: ${ALLOWED}; all imports: ${imports})")
endif()
message(STATUS "imports: ${imports}")
