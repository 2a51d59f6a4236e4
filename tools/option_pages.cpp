// SPDX-License-Identifier: MIT
// The manual page and the bash completion, both read off the option table.
#include "tools/option_pages.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tools/option_table.h"

namespace vadozadi::tools {

namespace {

// Text for a roff text line: backslashes and dashes escaped (a plain '-' is a hyphen that may be
// typeset as another character, so options would not copy), a leading control character made
// plain.
std::string RoffText(const std::string& text) {
  // Each character is escaped on its own, so ".5-1" becomes "\&.5\-1". A text may pass through
  // here just once, since a second pass would turn "\-" into "\e\-" and print the backslash.
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // roff takes a line that opens with a dot or an apostrophe as a request and would not print it;
  // the zero-width "\&" in front prevents that. Just the start of the whole text is tested, so
  // text of several lines is passed line by line or has later lines that open with something else.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// Help text as roff lines: its lines flow as one paragraph, but an indented line (an example)
// stands on its own.
std::string RoffParagraph(const std::string& text) {
  std::string out;
  std::size_t from = 0;
  // The <= gives an empty text one empty line, and a text that ends in a newline one empty line
  // more. When no newline is left, end is the text's size and from becomes size + 1, which ends
  // the loop.
  while (from <= text.size()) {
    const auto end = std::min(text.find('\n', from), text.size());
    const std::string line = text.substr(from, end - from);
    if (line.starts_with(" ")) {
      // The break on either side keeps roff from filling the example into its neighbours. Both
      // branches end in a newline, which ManualPage relies on: a request such as .PP counts only
      // at the start of a line.
      out += ".br\n" + RoffText(line) + "\n.br\n";
    } else {
      out += RoffText(line) + "\n";
    }
    from = end + 1;
  }
  return out;
}

// "\fB\-p\fR, \fB\-\-param\fR \fI"NAME=VALUE"\fR": a row's tag in OPTIONS.
std::string RoffTag(const OptionRow& row) {
  std::string tag;
  // Every name of the row is listed, where NamesAndValue in the option table stops at shown_names.
  // The tag has to stay on one line, because .TP takes just the next line as its tag.
  for (const std::string& name : row.names) {
    tag += (tag.empty() ? "\\fB" : ", \\fB") + RoffText(name) + "\\fR";
  }
  return row.value.empty() ? tag : tag + " \\fI" + RoffText(row.value) + "\\fR";
}

// A command line as the shell takes it: each argument quoted where it has to be, a line
// longer than the page continued on the next with a backslash, an option beside its value.
std::string ShellWords(const std::vector<std::string>& args) {
  constexpr std::size_t kWidth = 64;  // an 80-column page less its indents
  // Arguments are first gathered into units that must not be split over two lines, then the units
  // are laid out by width.
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    const bool plain = arg.find_first_of(" \"'$`\\;&|<>()*?#~") == std::string::npos;
    const std::string word = plain ? arg : "\"" + arg + "\"";
    // An option joins the argument after it unless it already holds a space, that is, has its
    // value, or that argument is an option too. So "-o", "out.png" become the unit "-o out.png",
    // while "--list-params" stays alone.
    const bool is_value = !words.empty() && words.back().starts_with("-") &&
                          words.back().find(' ') == std::string::npos && !word.starts_with("-");
    if (is_value) {
      words.back() += " " + word;
    } else {
      words.push_back(word);
    }
  }
  std::string text = TheProgramText().name;
  std::size_t line = text.size();
  for (const std::string& word : words) {
    // The 1 is the space before the word and the 2 the room for " \" should the line end after it.
    // In the first example the line stands at 59 after Sample A; Sample B with its -p has 21
    // characters, and 59 + 1 + 21 + 2 = 83 exceeds 64, so it moves down.
    if (line + 1 + word.size() + 2 > kWidth) {
      text += " \\\n ";
      // The new line already holds one space, and the word adds another, so continued lines are
      // indented by two.
      line = 1;
    }
    text += " " + word;
    line += 1 + word.size();
  }
  return text;
}

// A bash word in single quotes: a quote inside as '\''.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // A single-quoted word cannot contain its own quote, so the word is closed, an escaped quote
  // added and the word reopened: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Text inside a bash $'...' word.
std::string Ansi(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // These two characters would otherwise start an escape or end the word.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

// The names of the rows whose value the shell completes as given, separated by '|' for a case.
std::string NamesCompleting(Completes completes) {
  std::string names;
  for (const OptionRow& row : OptionTable()) {
    // Flags are left out because the word after them is not their value. For kParam the result is
    // "-p|--param". Each kind asked for needs at least one visible row, since a case arm without a
    // pattern is a bash syntax error.
    if (row.hidden || row.value.empty() || row.completes != completes) continue;
    for (const std::string& name : row.names) names += (names.empty() ? "" : "|") + name;
  }
  return names;
}

}  // namespace

const std::vector<ManualExample>& ManualExamples() {
  // The arguments are kept as the program receives them, without shell quotes; ShellWords adds
  // those when the page is written.
  static const std::vector<ManualExample> examples = {
      {"Re-colour a still between two samples, lightness looping A to B and back:",
       {"coffee.png", "-o", "out.png", "-p", "Sample A=10%,90%", "-p", "Sample B=90%,10%", "-p",
        "Color Loop=ABA", "-p", "Property=Lightness", "-p", "Smoothness=10"}},
      {"Take the shape from another picture:",
       {"coffee.png", "-o", "cat-shaped.png", "--flow", "chelsea.png"}},
      {"Twelve frames of a still into a sequence, the phase turning:",
       {"chelsea.png", "-o", "cat.%03d.png", "--frames", "12", "-p", "Phase=0..330"}},
      {"Every frame of a video, its audio copied unchanged:", {"clip.mp4", "-o", "out.mp4"}},
      {"A video with a chosen codec and quality:",
       {"clip.mp4", "-o", "out.mp4", "--codec", "libx264", "--crf", "18"}},
      {"A sequence with a moving flow layer into a video at 24 frames a second:",
       {"in.%04d.png", "-o", "out.mov", "--fps", "24", "--flow", "mask.%04d.png"}},
      {"A half-size preview:", {"clip.mp4", "-o", "preview.mp4", "--downsample", "1/2"}},
      {"The module's parameters, their ranges, defaults and choices:", {"--list-params"}},
  };
  return examples;
}

std::string ManualPage() {
  const ProgramText& program = TheProgramText();
  const std::string name = program.name;
  std::string page =
      ".\\\" SPDX-License-Identifier: MIT\n"
      ".\\\" Written by " +
      name +
      " --help-man from its option table (tools/option_table.cpp): change the "
      "table, not this file.\n";
  std::string upper;
  // Only ASCII letters are raised, whatever the locale, so the page comes out the same everywhere.
  for (const char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  page += ".TH " + RoffText(upper) + " 1 \"\" \"Vadozadi\" \"User Commands\"\n";
  // Options and file names read better unhyphenated and without stretched spaces.
  page += ".nh\n.ad l\n";
  // The "name \- purpose" form on one line is what whatis and apropos index, so it must not be
  // broken up.
  page += ".SH NAME\n" + RoffText(name) + " \\- " + RoffText(program.purpose) + "\n";

  page += ".SH SYNOPSIS\n";
  for (const char* form : program.synopses) {
    page += "\\fB" + RoffText(name) + "\\fR";
    const std::string synopsis = form;
    for (std::size_t from = 0; from < synopsis.size();) {
      const auto end = std::min(synopsis.find(' ', from), synopsis.size());
      const std::string word = synopsis.substr(from, end - from);
      const bool upper_case = word.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
      // The dash is tested first: "-o" and "[--open]" turn bold, "IN" and "OUT]" italic for having
      // no lower-case letter, and "[options]" stays plain.
      page += word.find('-') != std::string::npos ? " \\fB" + RoffText(word) + "\\fR"
              : upper_case                        ? " \\fI" + RoffText(word) + "\\fR"
                                                  : " " + RoffText(word);
      from = end + 1;
    }
    page += "\n.br\n";
  }
  page +=
      ".SH DESCRIPTION\n" + RoffParagraph(program.summary) + ".PP\n" + RoffParagraph(program.notes);

  page += ".SH OPTIONS\n";
  for (const OptionRow& row : OptionTable()) {
    if (row.hidden) continue;
    // Rows that have no help of their own in --help, such as --crf, still get a full entry here
    // through their manual text.
    page += ".TP\n" + RoffTag(row) + "\n" + RoffParagraph(ManualText(row));
  }

  page += ".SH \"EXIT STATUS\"\n";
  for (const auto& status : program.exit_statuses) {
    page += ".TP\n.B " + std::to_string(status.code) + "\n" + RoffText(status.meaning) + "\n";
  }

  page += ".SH EXAMPLES\n";
  for (const ManualExample& example : ManualExamples()) {
    // The command may span lines, yet one RoffText call is enough: the first line opens with the
    // program's name and the continued ones with a space. The .nf keeps the line breaks as
    // ShellWords set them.
    page += ".PP\n" + RoffText(example.what) + "\n.PP\n.RS\n.nf\n" +
            RoffText(ShellWords(example.args)) + "\n.fi\n.RE\n";
  }

  // These literals are roff already, with their dashes escaped by hand, so just the name goes
  // through RoffText.
  page +=
      ".SH FILES\n"
      ".TP\n.I PREFIX/lib/vadozadi/Vadozadi.so\n"
      "the module, when no \\fB\\-\\-plugin\\fR is given: the one installed beside the "
      "program (in a build tree, \\fI../host/Vadozadi.so\\fR), never one found on a search "
      "path\n"
      ".TP\n.I PREFIX/share/bash\\-completion/completions/" +
      RoffText(name) +
      "\n"
      "the bash completion of the options and, after \\fB\\-p\\fR, of the module's "
      "parameters\n";
  page += ".SH \"SEE ALSO\"\n.BR ffmpeg (1),\n.BR oiiotool (1)\n";
  return page;
}

namespace {

// The script's head and the completion of -p's value: the module's parameter names and each
// one's popup entries.
std::string ParamCompletion(const std::string& name, const std::vector<CompletedParam>& params) {
  std::string param_names, param_entries;
  for (const CompletedParam& p : params) {
    std::string entries;
    // The separator is added after Ansi so that its backslash is not doubled; bash turns it into a
    // newline when it reads the $'...' word. Hue and Lightness give $'Hue\nLightness'.
    for (const std::string& e : p.entries) entries += (entries.empty() ? "" : "\\n") + Ansi(e);
    param_names += "\n  " + ShellQuote(p.name);
    // A parameter without entries still adds an empty word, because the script finds a parameter's
    // entries by the index of its name in the other array.
    param_entries += "\n  $'" + entries + "'";
  }
  return "# SPDX-License-Identifier: MIT\n"
         "# bash completion for " +
         name +
         ": its options, their files and choices, and after -p\n"
         "# the module's parameters (\"NAME=\") and popup entries. Written by `" +
         name +
         " --help-completion`\n"
         "# from its option table and the module it loaded: change the table, not this file.\n"
         "# Needs bash-completion (_init_completion, _filedir).\n\n"
         "# The module's parameters, and each one's popup entries (one a line).\n"
         "_vadozadi_render_param_names=(" +
         param_names +
         "\n)\n"
         "_vadozadi_render_param_entries=(" +
         param_entries +
         "\n)\n\n"
         "# -p's value: \"NAME=\" of a parameter, then a popup's entry. The word may be quoted: a\n"
         "# name with a space goes in as Color\\ Loop=, or whole within an opening quote (\"Color\n"
         "# Loop=AB), where the shell replaces the whole word; without one, only what follows "
         "'='.\n"
         "_vadozadi_render_param() {\n"
         "  local typed=${1//[\\\\\\\"\\']/} quoted= i IFS=$'\\n'\n"
         "  [[ $1 == [\\\"\\']* ]] && quoted=1\n"
         "  COMPREPLY=()\n"
         "  if [[ $typed == *=* ]]; then\n"
         "    local param=${typed%%=*} entry\n"
         "    for i in \"${!_vadozadi_render_param_names[@]}\"; do\n"
         "      [[ ${_vadozadi_render_param_names[i],,} == \"${param,,}\" ]] || continue\n"
         "      for entry in $(compgen -W \"${_vadozadi_render_param_entries[i]}\" -- "
         "\"${typed#*=}\"); do\n"
         "        COMPREPLY+=(\"${quoted:+$param=}$entry\")\n"
         "      done\n"
         "    done\n"
         "    return\n"
         "  fi\n"
         "  for i in \"${_vadozadi_render_param_names[@]}\"; do\n"
         "    [[ $i == \"$typed\"* ]] || continue\n"
         "    if [[ $quoted ]]; then COMPREPLY+=(\"$i=\"); else COMPREPLY+=(\"$(printf '%q=' "
         "\"$i\")\"); fi\n"
         "  done\n"
         "  compopt -o nospace\n"
         "}\n\n";
}

// The completion of the options and their values, from the table.
std::string OptionCompletion(const std::string& name) {
  std::string all_names;
  for (const OptionRow& row : OptionTable()) {
    if (row.hidden) continue;
    for (const std::string& n : row.names) all_names += (all_names.empty() ? "" : " ") + n;
  }
  std::string choice_cases;
  // Each choice row gets its own case arm, as its words differ: for --depth the arm is
  // "-d|--depth)" with the words '8 16 float'. The words are joined by spaces, so a choice must
  // not contain one.
  for (const OptionRow& row : OptionTable()) {
    if (row.hidden || row.completes != Completes::kChoice) continue;
    std::string names, words;
    for (const std::string& n : row.names) names += (names.empty() ? "" : "|") + n;
    for (const std::string& w : ValueChoices(row)) words += (words.empty() ? "" : " ") + w;
    choice_cases += "    " + names + ")\n      COMPREPLY=($(compgen -W " + ShellQuote(words) +
                    " -- \"$cur\"))\n      return\n      ;;\n";
  }
  // The arms on the previous word come first and return, so an option's value is never completed
  // as an option name. With -s, _init_completion also splits "--depth=8" into option and value;
  // "$split && return" then stops where no arm took it. What is left is an option name after a
  // dash, or else a file for IN.
  return "_vadozadi_render() {\n"
         "  local cur prev words cword split\n"
         "  _init_completion -s || return\n"
         "  case $prev in\n"
         "    " +
         NamesCompleting(Completes::kFile) +
         ")\n"
         "      _filedir\n"
         "      return\n"
         "      ;;\n" +
         choice_cases + "    " + NamesCompleting(Completes::kParam) +
         ")\n"
         "      _vadozadi_render_param \"$cur\"\n"
         "      return\n"
         "      ;;\n"
         "    " +
         NamesCompleting(Completes::kNothing) +
         ")\n"
         "      return\n"
         "      ;;\n"
         "  esac\n"
         "  $split && return\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W " +
         ShellQuote(all_names) +
         " -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  _filedir\n"
         "} &&\n"
         "  complete -F _vadozadi_render " +
         name + "\n";
}

}  // namespace

std::string BashCompletion(const std::vector<CompletedParam>& params) {
  // The options come from the table and the parameters from the caller, so the script has to be
  // written again when either changes.
  const std::string name = TheProgramText().name;
  return ParamCompletion(name, params) + OptionCompletion(name);
}

}  // namespace vadozadi::tools
