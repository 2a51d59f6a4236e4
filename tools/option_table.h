// SPDX-License-Identifier: MIT
// vadozadi-render's options, each declared once: its names, value, help and what it sets. The
// parser, --help, the manual page and the shell completion are all read off this table.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vadozadi::tools {

struct Options;

// What the shell offers for an option's value.
enum class Completes {
  kNothing,  // a number, a ratio, a name the shell cannot know
  kFile,     // a file name
  kChoice,   // one of the words of the value as shown: "8|16|float"
  kParam,    // "NAME=" of one of the module's parameters, then a popup's entry
};

struct OptionRow {
  // "-p", "--param": the first is the one messages and --help name.
  std::vector<std::string> names{};
  // The value as --help shows it ("FILE", "N/D", "high|low"); empty: a flag, which takes none.
  std::string value{};
  // --help's text; each '\n' starts another line of its column.
  std::string help{};
  // Sets the option in Options; `name` is names[0], for messages. Throws UsageError for a value
  // the option does not take.
  std::function<void(Options& options, const std::string& value, const std::string& name)> apply{};
  Completes completes = Completes::kNothing;
  // How many of the names --help shows ("-h, --help": 2).
  int shown_names = 1;
  // --help shows the option on the line of the option before it, with that one's text.
  bool shares_line = false;
  // --help shows the option in its usage line (ProgramText::synopses), not in the list.
  bool in_synopsis = false;
  // The manual's text for the option, where --help's is shared with others (else `help`).
  std::string manual{};
  // Neither --help nor the manual shows it: the generators of the manual and the completion.
  bool hidden = false;
};

// The options of a run, read off the table; `Options` is in tools/command_line.h. Throws
// UsageError naming the bad argument.
Options ParseArguments(const std::vector<std::string>& args);

// --help: each row's names and value in a column beside its text.
std::string HelpText();

// Every option, in --help's order.
const std::vector<OptionRow>& OptionTable();

// The row with this name, or null.
const OptionRow* FindOption(const std::string& name);

// The manual's text for a row: its own, or --help's.
const std::string& ManualText(const OptionRow& row);

// The words of a kChoice value: "8|16|float" -> 8, 16, float.
std::vector<std::string> ValueChoices(const OptionRow& row);

// The text around the options, shared by --help and the manual.
struct ProgramText {
  const char* name;                   // "vadozadi-render"
  const char* purpose;                // the manual's NAME line, after the dash
  std::vector<const char*> synopses;  // the ways to run it, after the name: "IN -o OUT [options]"
  const char* summary;                // what a run does, and the kinds of file it takes
  const char* notes;                  // values, alpha and metadata
  struct ExitStatus {
    int code;
    const char* meaning;
  };
  std::vector<ExitStatus> exit_statuses;
};
const ProgramText& TheProgramText();

}  // namespace vadozadi::tools
