// SPDX-License-Identifier: MIT
// vadozadi-render's manual page and bash completion, written from the option table: the files
// under docs/man/ and scripts/completion/ are their output, and a test keeps them so.
#pragma once

#include <string>
#include <vector>

namespace vadozadi::tools {

// An example of the manual: what it does and the arguments after the program's name.
struct ManualExample {
  const char* what;
  std::vector<std::string> args;
};
const std::vector<ManualExample>& ManualExamples();

// vadozadi-render.1, in roff: NAME, SYNOPSIS, DESCRIPTION, OPTIONS (the table's rows), EXIT
// STATUS, EXAMPLES, FILES, SEE ALSO.
std::string ManualPage();

// A parameter of the module as the completion offers it after -p: "NAME=", then its entries.
struct CompletedParam {
  std::string name;
  std::vector<std::string> entries;  // a popup's entries; empty for other kinds
};

// The bash completion script: the options, their choices and files, and after -p the given
// parameters. For bash-completion's loader (share/bash-completion/completions/vadozadi-render).
std::string BashCompletion(const std::vector<CompletedParam>& params);

}  // namespace vadozadi::tools
