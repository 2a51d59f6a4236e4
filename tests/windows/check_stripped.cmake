# SPDX-License-Identifier: MIT
# Checks that a PE module ships stripped with its debug information beside it: no symbol table
# and no .debug_ sections in MODULE, a .gnu_debuglink section naming DEBUG_FILE's file name with
# the CRC-32 of its bytes, and DEBUG_FILE holding the debug information and the symbols.
#   cmake -DOBJDUMP=... -DMODULE=file -DDEBUG_FILE=file -DPYTHON=python3 -P check_stripped.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)
check_required(check_stripped OBJDUMP MODULE DEBUG_FILE PYTHON)

check_objdump(symbols "list the symbols of" -t)
string(REGEX MATCHALL "\n\\[ *[0-9]+\\]" symbol_lines "${symbols}")
list(LENGTH symbol_lines symbol_count)
if(NOT symbols MATCHES "no symbols" OR symbol_count GREATER 0)
  check_failed("'${MODULE}' is not stripped: it holds ${symbol_count} symbols")
endif()
check_objdump(sections "list the sections of" -h)
string(REGEX MATCHALL "\\.debug_[a-z_]+" debug_sections "${sections}")
if(debug_sections)
  list(JOIN debug_sections ", " debug_sections)
  check_failed("'${MODULE}' still holds debug sections: ${debug_sections}")
endif()

check_objdump(link "read the debug link of" -s -j .gnu_debuglink)
# The section's bytes: the file name, zeros up to a multiple of 4, the CRC-32 little-endian.
string(REGEX MATCHALL "\n [0-9a-f]+( [0-9a-f]+)+" rows "${link}")
set(hex "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\n [0-9a-f]+ +" "" row "${row}")
  string(REGEX REPLACE "  .*$" "" row "${row}")
  string(REPLACE " " "" row "${row}")
  string(APPEND hex "${row}")
endforeach()
get_filename_component(debug_name "${DEBUG_FILE}" NAME)
string(HEX "${debug_name}" name_hex)
if(NOT hex MATCHES "^${name_hex}00")
  check_failed("'${MODULE}' has no debug link to '${debug_name}' (section bytes: '${hex}')")
endif()
string(LENGTH "${hex}" hex_length)
math(EXPR crc_at "${hex_length} - 8")
string(SUBSTRING "${hex}" ${crc_at} 8 crc_bytes)
string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" linked_crc "${crc_bytes}")
execute_process(
  COMMAND "${PYTHON}" -c
          "import sys, zlib; print('%08x' % zlib.crc32(open(sys.argv[1], 'rb').read()))"
          "${DEBUG_FILE}"
  OUTPUT_VARIABLE file_crc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  check_failed("cannot read '${DEBUG_FILE}'")
endif()
if(NOT linked_crc STREQUAL file_crc)
  check_failed("the debug link of '${MODULE}' names CRC ${linked_crc}, '${DEBUG_FILE}' has ${file_crc}")
endif()

set(MODULE "${DEBUG_FILE}")
check_objdump(debug_sections "list the sections of" -h)
check_objdump(debug_symbols "list the symbols of" -t)
if(NOT debug_sections MATCHES "\\.debug_info" OR NOT debug_symbols MATCHES "MainEntry")
  check_failed("'${DEBUG_FILE}' holds no debug information or no symbol MainEntry")
endif()
