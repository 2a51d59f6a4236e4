// SPDX-License-Identifier: MIT
// Everything of the reference host library in one include.
#pragma once

#include "refhost/area_sampling.h"
#include "refhost/audit.h"
#include "refhost/downsample.h"
#include "refhost/errors.h"
#include "refhost/faults.h"
#include "refhost/host.h"
#include "refhost/host_ops.h"
#include "refhost/host_options.h"
#include "refhost/image.h"
#include "refhost/iteration_pool.h"
#include "refhost/module.h"
#include "refhost/observations.h"
#include "refhost/parameters.h"
#include "refhost/property_list.h"
