#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion in bash itself, with bash-completion loaded as an interactive shell has
# it: registered for vadozadi-render (complete -p), and a table of command lines, each split
# into words as bash splits them at COMP_WORDBREAKS ("=" is a word of its own), with what the
# completion offers for the last one.
# Usage: completion_test.sh SCRIPT
# Not set -u: the completion runs in an interactive shell, which has it off.
set -o pipefail
script=$1
loader=/usr/share/bash-completion/bash_completion
if [[ ! -r $loader ]]; then
  echo "bash-completion is not installed ($loader): scripts/install-deps.sh installs it" >&2
  exit 1
fi
# bash-completion's loader wants an interactive-looking shell; it reads no terminal here.
# shellcheck disable=SC1090
source "$loader"
# shellcheck disable=SC1090
source "$script"

failed=0
passed=0
check() {  # check LABEL EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  expected: [%s]\n  got:      [%s]\n' "$1" "$2" "$3" >&2
  fi
}

check "complete -p" "complete -F _vadozadi_render vadozadi-render" "$(complete -p vadozadi-render)"

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/coffee.png" "$files/chelsea.png" "$files/clip.mp4"
cd "$files" || exit 1

# compopt works only in a completion that bash started: record what it was asked instead.
compopt() {
  local IFS=' '
  options+=" $*"
}

# LABEL | EXPECTED (the offers, joined by spaces; "+nospace" when no space may follow them) |
# WORDS after the program's name
cases=(
  "long option by prefix|--frames --frames-in-flight|--fr"
  "hidden options are not offered||--help-"
  "parameter names with =|Property= +nospace|-p Prop"
  "parameter names with a space, escaped|Sample\\ A= Sample\\ B= +nospace|-p Sam"
  "the long name of -p|Smoothness= +nospace|--param Smo"
  "parameter names within an opening quote|Color Loop= +nospace|-p \"Col"
  "popup entries after =|Luminance Lightness|-p Property = L"
  "popup entries in any case of the name|Hue|-p property = H"
  "popup entries of a name with a space|AB ABA|-p Color\\ Loop = AB"
  "popup entries within an opening quote|Color Loop=BA Color Loop=BAB|-p \"Color Loop=BA"
  "no entries for a slider||-p Smoothness = "
  "choices of -d|8 16 float|-d "
  "choices after --quality=|low|--quality = l"
  "nothing for a number||--frames "
  "files for -o|coffee.png|-o co"
  "files for --flow=|chelsea.png|--flow = che"
  "files for the input|clip.mp4|cl"
)
for row in "${cases[@]}"; do
  IFS='|' read -r label expected line <<<"$row"
  # The words as typed (bash keeps their quoting), split at spaces that are neither escaped nor
  # quoted; a trailing space starts an empty word.
  words=(vadozadi-render)
  word=""
  quoted=""
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == '\' ]]; then
      word+=${line:i:2}
      i=$((i + 1))
    elif [[ $c == '"' ]]; then
      word+=$c
      [[ $quoted ]] && quoted="" || quoted=1
    elif [[ $c == ' ' && ! $quoted ]]; then
      words+=("$word")
      word=""
    else
      word+=$c
    fi
  done
  words+=("$word")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMP_LINE="vadozadi-render $line"
  # The line as typed has no spaces around "=": join them as bash had them in the line.
  COMP_LINE=${COMP_LINE// = /=}
  COMP_LINE=${COMP_LINE// =/=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  options=""
  _vadozadi_render vadozadi-render "${words[-1]}" "${words[-2]}"
  [[ $options == *"-o nospace"* ]] && COMPREPLY+=(+nospace)
  check "$label" "$expected" "${COMPREPLY[*]}"
done
echo "completion: $passed passed, $failed failed"
((failed == 0))
