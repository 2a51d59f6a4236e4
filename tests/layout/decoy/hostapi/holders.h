// SPDX-License-Identifier: MIT
// Decoy for the layering check: holders declared for the stage below.
#pragma once
