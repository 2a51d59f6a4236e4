// SPDX-License-Identifier: MIT
// Decoy for the layering check: a stage whose header includes the interface's holders.
#pragma once

#include "hostapi/holders.h"
