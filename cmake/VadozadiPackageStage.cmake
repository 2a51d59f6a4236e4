# SPDX-License-Identifier: MIT
# Run by CPack on the staged install tree before it makes the Debian package: what
# dh_compress does for a Debian package, manual pages compressed with gzip -9n (Debian policy
# 12.1), so that the install rules stay one for every kind of install.
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot compress the manual page ${page}")
    endif()
  endif()
endforeach()
