# SPDX-License-Identifier: MIT
# Toolchain for 64-bit Windows with mingw-w64 (posix threads), tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VADOZADI_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix compilers: the win32 thread model has no std::mutex or std::thread.
set(CMAKE_C_COMPILER ${VADOZADI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VADOZADI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VADOZADI_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VADOZADI_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${VADOZADI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ runtimes (libgcc, libstdc++, winpthread): the module and the test programs
# then import only Windows system DLLs, and Wine needs no mingw DLLs on its path.
# No -march here: the baseline x86-64 target (SSE2) keeps 32-byte values off the
# 16-byte-aligned Windows stack; AVX code is confined to files that opt in and are checked.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

# Test programs, test discovery and build-time generators run through Wine, in a private
# prefix inside the build tree with one persistent server.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-emulator.sh;${CMAKE_BINARY_DIR}/wine")
endif()
