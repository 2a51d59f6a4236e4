// SPDX-License-Identifier: MIT
// A decoy for the ymm stack check: one aligned 256-bit store to the stack, never called.
extern "C" __declspec(dllexport) void VadozadiYmmStackDecoy() {
  __asm__ volatile("sub $64, %%rsp\n\tvmovaps %%ymm0, 0x20(%%rsp)\n\tadd $64, %%rsp" ::: "memory");
}
