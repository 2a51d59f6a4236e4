// SPDX-License-Identifier: MIT
// Decoy for the layering check: a stage whose header includes the shell's holders.
#pragma once

#include "host/holders.h"
