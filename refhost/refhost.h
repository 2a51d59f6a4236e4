// SPDX-License-Identifier: MIT
// Everything of the reference host library in one include.
#pragma once

#include "refhost/area_sampling.h"
#include "refhost/errors.h"
#include "refhost/host.h"
#include "refhost/image.h"
#include "refhost/module.h"
