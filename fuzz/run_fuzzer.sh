#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One libFuzzer program as a test: VADOZADI_FUZZ_SECONDS (default 60) of fuzzing from a scratch
# copy of its committed corpus, which stays read-only. A crash or a sanitizer report fails the
# test and leaves the input that caused it as ARTIFACT_DIR/NAME-crash-* (or leak-, timeout-...).
# Usage: run_fuzzer.sh FUZZER CORPUS_DIR ARTIFACT_DIR
set -euo pipefail
fuzzer=$1 corpus=$2 artifacts=$3
name=$(basename "$fuzzer")
seconds=${VADOZADI_FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cp -r "$corpus/." "$work/"
log=$artifacts/$name.log
if ! "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$artifacts/$name-" "$work" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "$name: failed; the input that caused it is $artifacts/$name-*"
  exit 1
fi
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
[[ -n "$executions" ]] || {
  tail -n 20 "$log"
  echo "$name: libFuzzer printed no statistics"
  exit 1
}
echo "$name: $executions executions in $seconds s, no crash, no sanitizer report"
