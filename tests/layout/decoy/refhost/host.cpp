// SPDX-License-Identifier: MIT
// Decoy for the layering check: a reference host that takes the plug-in's holders.
#include "hostapi/holders.h"
