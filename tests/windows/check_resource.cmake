# SPDX-License-Identifier: MIT
# Build check: the module holds exactly one resource of the type, and in the language given,
# with the id given, and its bytes are the expected file's bytes.
#   cmake -DWRESTOOL=... -DMODULE=file -DTYPE=PIPL -DNAME=16000 -DLANGUAGE=1033
#         -DEXPECTED=pipl.bin -DOUT=extracted.bin -P check_resource.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)
check_required(check_resource WRESTOOL MODULE TYPE NAME LANGUAGE EXPECTED OUT)
if(NOT EXISTS "${EXPECTED}")
  check_failed("expected bytes '${EXPECTED}' do not exist")
endif()

# Every resource of the type, in any language: a copy under another language or id would
# let a host pick the wrong one.
execute_process(COMMAND "${WRESTOOL}" -l "--type=${TYPE}" "${MODULE}" OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  check_failed("cannot list the resources of '${MODULE}': ${errors}")
endif()
string(STRIP "${listing}" listing)
string(REPLACE "\n" ";" found "${listing}")
list(LENGTH found count)
set(wanted "--type='${TYPE}' --name=${NAME} --language=${LANGUAGE} ")
if(NOT count EQUAL 1 OR NOT listing MATCHES "^${wanted}")
  check_failed("'${MODULE}' should hold one resource ${wanted}and holds ${count} of "
               "type ${TYPE}: ${listing}")
endif()

# wrestool succeeds with empty output when nothing matches, so the size is compared too.
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(REMOVE "${OUT}")
execute_process(COMMAND "${WRESTOOL}" -x --raw "--type=${TYPE}" "--name=${NAME}"
                        "--language=${LANGUAGE}" "${MODULE}"
                OUTPUT_FILE "${OUT}" ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  check_failed("cannot extract the resource from '${MODULE}': ${errors}")
endif()
file(SIZE "${OUT}" actual_size)
file(SIZE "${EXPECTED}" expected_size)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${EXPECTED}"
                RESULT_VARIABLE different)
if(NOT different EQUAL 0)
  file(READ "${OUT}" actual_hex HEX)
  file(READ "${EXPECTED}" expected_hex HEX)
  check_failed("resource ${TYPE} ${NAME} (${actual_size} bytes) differs from "
               "'${EXPECTED}' (${expected_size} bytes)\n"
               "resource: ${actual_hex}\nexpected: ${expected_hex}")
endif()
message(STATUS "resource ${TYPE} ${NAME} language ${LANGUAGE}: ${actual_size} bytes as expected")
