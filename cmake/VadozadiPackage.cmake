# SPDX-License-Identifier: MIT
# The Debian package, made by CPack's DEB generator from the install rules (scripts/package-deb.sh
# runs it): everything `cmake --install` puts under PREFIX goes under /usr, the dependencies come
# from dpkg-shlibdeps, the version from project(VERSION).
set(VADOZADI_PACKAGE_MAINTAINER "Vadozadi contributors <vadozadi@vadozadi.example>" CACHE STRING
    "Maintainer field of the Debian package: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vadozadi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "${VADOZADI_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video effect that maps colours along the shape of a layer")
# The package's one file name, vadozadi_<version>_<architecture>.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VADOZADI_SUPPORT_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vadozadi-farm is a Python 3 program; the libraries' packages are added by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
# The frei0r hosts are optional: the filter needs none of them to be installed; nor does
# anything but vadozadi-farm need Slurm's commands.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "ffmpeg, melt, kdenlive, shotcut, gstreamer1.0-plugins-bad, slurm-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Installed programs and modules carry no symbols (Debian policy 10.1); the build keeps its own.
set(CPACK_STRIP_FILES ON)
# The extended description below the summary, as plain lines of at most 80 characters; CPack
# indents them and turns the empty line into the paragraph mark (deb-control(5)).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
QK Vadozadi samples a ramp of colours from the frame along the line between
two points and lays it out along the contours of one property of the frame
(a channel, luminance, lightness, hue or saturation), smoothed, shifted by a
phase and looped.

This package holds vadozadi-render, which renders stills, image sequences and
videos with the effect on the command line, the effect's module, and the
frei0r filter vadozadi.so with its descriptions for Kdenlive and Shotcut:
ffmpeg, MLT (melt, Kdenlive, Shotcut) and GStreamer find it as vadozadi.]])

# A Debian package carries its licence as /usr/share/doc/PACKAGE/copyright and, as a native
# package, a changelog.gz there: written from the project's version, dated by
# SOURCE_DATE_EPOCH when it is set (scripts/package-deb.sh sets it to the commit's date).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/changelog CONTENT
"vadozadi (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${VADOZADI_PACKAGE_MAINTAINER}  ${changelog_date}
")
find_program(VADOZADI_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
  COMMAND ${VADOZADI_GZIP} -9nkf ${PROJECT_BINARY_DIR}/package/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/package/changelog VERBATIM)
add_custom_target(vadozadi_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/package/changelog.gz DESTINATION share/doc/vadozadi)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/vadozadi RENAME copyright)

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/VadozadiPackageStage.cmake)
include(CPack)
