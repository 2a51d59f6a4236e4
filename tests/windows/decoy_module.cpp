// SPDX-License-Identifier: MIT
// A DLL built the way Vadozadi.aex must not be, to prove that the build checks catch it.
#include <windows.h>

// No export list: the linker exports every function defined here, DecoyExtraExport included.
extern "C" int MainEntry() { return GetSystemMetrics(SM_CXSCREEN); }  // imports USER32
extern "C" int PluginDataEntryFunction2() { return 0; }
extern "C" int DecoyExtraExport() { return 1; }
