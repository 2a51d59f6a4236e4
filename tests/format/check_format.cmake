# SPDX-License-Identifier: MIT
# Fails, naming each file, when a C++ source below SOURCE_DIR differs from what clang-format
# makes of it with the repository's .clang-format. Build trees (build*/), out/ and hidden
# folders are not sources.
# cmake -DCLANG_FORMAT=PATH -DSOURCE_DIR=DIR -P check_format.cmake
# The policies of this CMake: GLOB_RECURSE must not follow symlinks, or a Wine prefix in a
# build tree (dosdevices/z: is /) makes it walk the whole file system.
cmake_minimum_required(VERSION 3.25)
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format not found (Debian: clang-format, which scripts/install-deps.sh installs)")
endif()

# Nor are build trees entered at all: they hold no sources of ours and many other files.
file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h)
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
list(FILTER folders EXCLUDE REGEX "^(build.*|out|\\..*)$")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${SOURCE_DIR}/${folder} AND NOT IS_SYMLINK ${SOURCE_DIR}/${folder})
    file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp
         ${SOURCE_DIR}/${folder}/*.h)
    list(APPEND sources ${found})
  endif()
endforeach()
if(NOT sources)
  message(FATAL_ERROR "no C++ sources below ${SOURCE_DIR}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run --Werror ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status
                ERROR_VARIABLE report)
if(status EQUAL 0)
  list(LENGTH sources count)
  message(STATUS "${count} C++ files as clang-format writes them")
  return()
endif()
string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error: code should be clang-formatted" lines "${report}")
set(files "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ":[0-9]+:[0-9]+: error: .*" "" file "${line}")
  list(APPEND files ${file})
endforeach()
list(REMOVE_DUPLICATES files)
if(NOT files)
  message(FATAL_ERROR "clang-format failed (exit ${status}):\n${report}")
endif()
list(JOIN files "\n  " listed)
message(FATAL_ERROR "not clang-formatted (clang-format -i FILE rewrites one):\n  ${listed}")
