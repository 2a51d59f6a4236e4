# SPDX-License-Identifier: MIT
# The formatting check itself: over a folder holding one misformatted and one formatted file,
# it must fail and name the first alone.
# cmake -DCLANG_FORMAT=PATH -DSOURCE_DIR=DIR -DWORK_DIR=DIR -P check_format_catches.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/.clang-format DESTINATION ${WORK_DIR})
file(WRITE ${WORK_DIR}/engine/bad.cpp "int  Twice( int x ){return 2*x;}\n")
file(WRITE ${WORK_DIR}/engine/good.h "inline int Twice(int x) { return 2 * x; }\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DCLANG_FORMAT=${CLANG_FORMAT} -DSOURCE_DIR=${WORK_DIR}
                        -P ${CMAKE_CURRENT_LIST_DIR}/check_format.cmake
                RESULT_VARIABLE status
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a misformatted file:\n${output}")
endif()
if(NOT output MATCHES "not clang-formatted.*engine/bad\\.cpp")
  message(FATAL_ERROR "the check did not name engine/bad.cpp:\n${output}")
endif()
if(output MATCHES "good\\.h")
  message(FATAL_ERROR "the check named the formatted engine/good.h:\n${output}")
endif()
message(STATUS "the check names engine/bad.cpp and passes engine/good.h")
