# SPDX-License-Identifier: MIT
# The formatting check itself: over a folder holding misformatted and formatted sources, a
# misformatted file in a build tree and links that lead back up, it must fail and name the
# misformatted sources alone, without entering the build tree or following a link.
# cmake -DCLANG_FORMAT=PATH -DSOURCE_DIR=DIR -DWORK_DIR=DIR -P check_format_catches.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(COPY ${SOURCE_DIR}/.clang-format DESTINATION ${WORK_DIR})
file(WRITE ${WORK_DIR}/engine/bad.cpp "int  Twice( int x ){return 2*x;}\n")
file(WRITE ${WORK_DIR}/engine/good.h "inline int Twice(int x) { return 2 * x; }\n")
file(WRITE ${WORK_DIR}/tests/unit/deep.h "inline int  Thrice(int x) {return 3*x;}\n")
file(WRITE ${WORK_DIR}/build/native/generated.cpp "int  Generated( ){return 0;}\n")
file(CREATE_LINK ${WORK_DIR} ${WORK_DIR}/build/native/up SYMBOLIC)
file(CREATE_LINK ${WORK_DIR}/engine ${WORK_DIR}/tests/engine_again SYMBOLIC)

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
if(NOT output MATCHES "not clang-formatted.*tests/unit/deep\\.h")
  message(FATAL_ERROR "the check did not name tests/unit/deep.h:\n${output}")
endif()
if(output MATCHES "good\\.h|generated\\.cpp|engine_again|Cyclic")
  message(FATAL_ERROR "the check named a formatted file, entered the build tree or followed a link:\n${output}")
endif()
message(STATUS "the check names engine/bad.cpp and tests/unit/deep.h alone")
