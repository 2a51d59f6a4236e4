// SPDX-License-Identifier: MIT
// Decoy for the layering check: a file layer that reads the command line.
#include "tools/command_line.h"
