// SPDX-License-Identifier: MIT
// Decoy for the layering check: holders that include the stage above them, closing a circle.
#include "hostapi/holders.h"

#include "engine/stage.h"
