// SPDX-License-Identifier: MIT
// Decoy for the layering check: the front-end's header.
#pragma once
