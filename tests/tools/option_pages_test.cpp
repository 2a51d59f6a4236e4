// SPDX-License-Identifier: MIT
// The manual page and the bash completion as committed: what vadozadi-render writes today, and
// a page that man reads without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/option_table.h"

namespace vadozadi::tools {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command's standard output; its exit status in `status`.
std::string Output(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}

struct GeneratedFile {
  const char* option;
  const char* path;  // in the source tree
};

TEST(OptionPages, CommittedFilesAreWhatTheToolWrites) {
  for (const GeneratedFile& file : {GeneratedFile{"--help-man", "docs/man/vadozadi-render.1"},
                                    {"--help-completion", "scripts/completion/vadozadi-render"}}) {
    int status = -1;
    const std::string written =
        Output(std::string("'") + VADOZADI_RENDER_PATH + "' " + file.option, status);
    ASSERT_EQ(status, 0) << file.option;
    EXPECT_EQ(written, ReadFile(std::string(VADOZADI_SOURCE_DIR) + "/" + file.path))
        << file.path << " is not what the option table gives; write it again with\n  "
        << VADOZADI_RENDER_PATH << " " << file.option << " > " << file.path;
  }
}

TEST(OptionPages, ManReadsThePageWithoutWarnings) {
  const std::string page = std::string(VADOZADI_SOURCE_DIR) + "/docs/man/vadozadi-render.1";
  int status = -1;
  // man-db and groff (scripts/install-deps.sh); warnings go to stdout with the text.
  const std::string text =
      Output("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -l '" + page + "' 2>&1 | col -b", status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_EQ(text.find("warning"), std::string::npos) << text;
  for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n",
                              "\nEXIT STATUS\n", "\nEXAMPLES\n", "\nFILES\n", "\nSEE ALSO\n"}) {
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
  EXPECT_NE(text.find("vadozadi-render IN -o OUT [options]"), std::string::npos) << text;
  for (const OptionRow& row : OptionTable()) {
    if (row.hidden) continue;
    std::string tag;  // "-p, --param "NAME=VALUE""
    for (const std::string& name : row.names) tag += (tag.empty() ? "" : ", ") + name;
    if (!row.value.empty()) tag += " " + row.value;
    EXPECT_NE(text.find("\n       " + tag), std::string::npos) << tag;
  }
  // Each line fits the page: the examples are broken with backslashes where they would not.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t width = 0;
    for (const char c : line) width = c == '\t' ? (width / 8 + 1) * 8 : width + 1;
    EXPECT_LE(width, 80u) << line;
  }
}

}  // namespace
}  // namespace vadozadi::tools
