// SPDX-License-Identifier: MIT
// Numbers and names as the tool reads and shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/text.h"

namespace vadozadi::tools {

// ASCII lower case, for names and choices compared without regard to case.
using refhost::Lower;
// The text without leading and trailing blanks and tabs.
std::string Trim(const std::string& text);
// A finite number, all of the (trimmed) text; a leading '+' is allowed.
bool ParseNumber(const std::string& text, double& value);
// A whole number, all of the (trimmed) text.
bool ParseInt(const std::string& text, std::int64_t& value);
// A number as the tool shows it in messages and listings: printf's %g.
std::string FormatNumber(double value);

// The candidate nearest to a misspelt name, compared without regard to case: a name that
// begins with the text or is within a third of its length in edits; empty when none is near.
std::string Suggest(const std::string& text, const std::vector<std::string>& candidates);

}  // namespace vadozadi::tools
