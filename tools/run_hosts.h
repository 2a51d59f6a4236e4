// SPDX-License-Identifier: MIT
// The reference hosts of a run: the module loaded, set up, and given the run's parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refhost/refhost.h"
#include "tools/param_values.h"
#include "tools/run_plan.h"

namespace vadozadi::tools {

// The module at `plugin`, or, when empty, the one built or installed beside this program
// (never a search of PATH or the working directory); its property list likewise, when
// `property_list` is empty. Throws RunError naming where it looked.
std::shared_ptr<const refhost::Module> LoadPlugin(std::string plugin, std::string property_list,
                                                  const char* argv0, std::string* loaded_from);

// Runs the plug-in's setup on the host; throws RunError with its code and audit on failure.
void SetUp(refhost::Host& host);

// Sets the parameter values on a host: keyframes over the run (a ramp ends at the plan's last
// time), layers by name, points on the full-resolution input scaled to a preview's layers.
// Throws UsageError for a name the plug-in does not declare (with the nearest one) or a value
// it does not take.
void ApplyParameters(refhost::Host& host, const std::vector<ParamArgument>& params,
                     const RunPlan& plan);

// One host per frame in flight, each set up and given the parameters and a still flow layer.
std::vector<std::unique_ptr<refhost::Host>> MakeHosts(
    const std::shared_ptr<const refhost::Module>& module, const refhost::HostOptions& options,
    const RunPlan& plan, const std::vector<ParamArgument>& params,
    const std::shared_ptr<const refhost::OwnedImage>& still_flow);

// A line of --list-params: name, type, range or choices, default.
std::string DescribeParam(const refhost::ParamInfo& param);

}  // namespace vadozadi::tools
