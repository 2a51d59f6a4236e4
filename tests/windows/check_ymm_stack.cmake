# SPDX-License-Identifier: MIT
# Build check: no aligned 256-bit or 512-bit load or store addressed through rsp or rbp in the
# module. The Windows stack is 16-byte aligned, so such a move (vmovaps, vmovapd, vmovdqa,
# vmovdqa32 or vmovdqa64 with a ymm or zmm register) can fault on real Windows although Wine
# runs it; GCC emits them when it spills or passes 32 or 64-byte values on the stack (GCC bug
# 54412). Arithmetic with a memory operand and the unaligned moves do not care.
#   cmake -DOBJDUMP=... -DMODULE=file [-DEXPECT_AVX2=ON] [-DEXPECT_AVX512=ON]
#         -P check_ymm_stack.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_common.cmake)
check_required(check_ymm_stack OBJDUMP MODULE)
check_objdump(dump disassemble -d --no-show-raw-insn)

# AT&T syntax: "vmovaps %ymm0,0x20(%rsp)" or "vmovdqa64 0x40(%rbp),%zmm3", also with an index.
set(aligned_move "vmov(aps|apd|dqa|dqa32|dqa64)[ \t]+")
set(stack_operand "[-0-9a-fx]*\\(%r[sb]p[,)]")
string(REGEX MATCHALL "${aligned_move}[^\n]*%[yz]mm[^\n]*" ymm_moves "${dump}")
set(offending)
foreach(line IN LISTS ymm_moves)
  if(line MATCHES "${stack_operand}")
    list(APPEND offending "${line}")
  endif()
endforeach()
list(LENGTH offending count)
if(count GREATER 0)
  list(SUBLIST offending 0 5 first)
  string(JOIN "; " shown ${first})
  check_failed("'${MODULE}' holds ${count} aligned ymm or zmm moves through rsp or rbp: ${shown}")
endif()

# The check means something only where 256-bit code was built in at all.
if(EXPECT_AVX2)
  string(REGEX MATCH "%ymm" any_ymm "${dump}")
  if(NOT any_ymm)
    check_failed("'${MODULE}' holds no ymm instruction at all, expected the AVX2 loops")
  endif()
endif()
if(EXPECT_AVX512)
  string(REGEX MATCH "%zmm" any_zmm "${dump}")
  if(NOT any_zmm)
    check_failed("'${MODULE}' holds no zmm instruction at all, expected the AVX-512 loops")
  endif()
endif()
message(STATUS "'${MODULE}': no aligned ymm or zmm move through rsp or rbp")
