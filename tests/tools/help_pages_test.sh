#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A manual page written by help2man from a program's --help: man reads it without a warning
# (as lintian runs it), its NAME line names the program, and it shows every option the --help
# lists. Usage: help_pages_test.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2
name=$(basename "$program")
fail() {
  echo "FAILED: $name: $*" >&2
  exit 1
}
[[ -s $page ]] || fail "no manual page $page (the build writes it with help2man)"
command -v man >/dev/null || fail "man not found (man-db; scripts/install-deps.sh installs it)"

# groff's warnings go to standard error, the page to standard output.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
text=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>"$errors" | col -bx) ||
  fail "man -l $page failed: $(cat "$errors")"
[[ ! -s $errors ]] || fail "man --warnings reports: $(cat "$errors")"
grep -q "^NAME\$" <<<"$text" || fail "the page has no NAME section"
grep -A1 "^NAME\$" <<<"$text" | grep -qE "^ +$name +- " || fail "its NAME line does not name $name"

# Each option the --help names (-o, --codec, ...), in the page's text with lines broken at a
# hyphen joined again.
help=$("$program" --help) || fail "$name --help exited $?"
mapfile -t options < <(grep -oE -- '(^|[][ ,(|])--?[a-zA-Z][a-zA-Z0-9-]*' <<<"$help" |
  sed 's/^[^-]*//' | sort -u)
((${#options[@]} > 0)) || fail "found no option in its --help"
joined=$(sed -z 's/-\n *\([a-z]\)/-\1/g' <<<"$text")
for option in "${options[@]}"; do
  grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|\$)" <<<"$joined" ||
    fail "the page does not show $option, which --help lists"
done
echo "$name: ${#options[@]} options of --help in $page, no warning from man"
