# SPDX-License-Identifier: MIT
# Build check: every DLL in the module's import table is one of the allowed system DLLs.
#   cmake -DOBJDUMP=... -DMODULE=file -DALLOWED=kernel32.dll,msvcrt.dll -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)
check_required(check_imports OBJDUMP MODULE ALLOWED)
check_objdump(dump read -p)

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
