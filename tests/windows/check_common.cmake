# SPDX-License-Identifier: MIT
# What the build-check scripts share: the one-line finding, required arguments, objdump output.

# The finding on one unwrapped line, so that tests and people can match it.
function(check_failed)
  string(JOIN "" text ${ARGN})
  message(NOTICE "error: ${text}")
  message(FATAL_ERROR "check failed")
endfunction()

# check_required(<check name> <variable>...): every variable given with -D.
function(check_required check)
  foreach(var IN LISTS ARGN)
    if(NOT DEFINED ${var})
      check_failed("${check}: ${var} not given")
    endif()
  endforeach()
endfunction()

# check_objdump(<output variable> <what fails> <objdump option>...): objdump's output for MODULE.
function(check_objdump out what)
  execute_process(COMMAND "${OBJDUMP}" ${ARGN} "${MODULE}" OUTPUT_VARIABLE dump
                  ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    check_failed("cannot ${what} '${MODULE}': ${errors}")
  endif()
  set(${out} "${dump}" PARENT_SCOPE)
endfunction()
