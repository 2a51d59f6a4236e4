// SPDX-License-Identifier: MIT
// A decoy for the zmm stack check: one aligned 512-bit store to the stack, never called.
extern "C" __declspec(dllexport) void VadozadiZmmStackDecoy() {
  __asm__ volatile("sub $128, %%rsp\n\tvmovdqa64 %%zmm1, 0x40(%%rsp)\n\tadd $128, %%rsp" ::
                       : "memory");
}
