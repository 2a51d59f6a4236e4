# SPDX-License-Identifier: MIT
# Decides whether the frei0r filter is built; included by frei0r/ and tests/frei0r/ alike.
# Sets VADOZADI_FREI0R_ENABLED, and VADOZADI_FREI0R_SKIPPED to the reason when it is off.

set(VADOZADI_FREI0R_ENABLED OFF)
set(VADOZADI_FREI0R_SKIPPED "")
if(NOT VADOZADI_BUILD_FREI0R)
  set(VADOZADI_FREI0R_SKIPPED "VADOZADI_BUILD_FREI0R is off")
elseif(CMAKE_CROSSCOMPILING OR WIN32)
  set(VADOZADI_FREI0R_SKIPPED "frei0r hosts load native Linux modules only")
else()
  find_path(VADOZADI_FREI0R_INCLUDE_DIR frei0r.h
            DOC "Directory holding frei0r.h (Debian: frei0r-plugins-dev)")
  if(NOT VADOZADI_FREI0R_INCLUDE_DIR)
    set(VADOZADI_FREI0R_SKIPPED "frei0r.h not found (install frei0r-plugins-dev)")
  elseif(NOT TARGET vadozadi_shell OR NOT TARGET vadozadi_refhost)
    set(VADOZADI_FREI0R_SKIPPED "vadozadi_shell or vadozadi_refhost is not built")
  else()
    set(VADOZADI_FREI0R_ENABLED ON)
  endif()
endif()
