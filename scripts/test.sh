#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test stage: the one command behind "all tests pass".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

stage() { printf '\n=== %s ===\n' "$*" >&2; }

stage "native: configure, build, test"
cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

stage "windows: Vadozadi.aex cross-built with mingw-w64, build checks and tests under Wine"
# The wrapper keeps one Wine server up for the whole run; stop it however the stage ends.
trap 'cmake/wine-emulator.sh build/mingw/wine --stop' EXIT
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" cmake --workflow --preset mingw
cmake/wine-emulator.sh build/mingw/wine --stop
trap - EXIT

# Sanitizer and fuzz stages. A report stops the stage at once (halt_on_error) and fails CI.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/reliability/lsan_suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

stage "asan: AddressSanitizer + UndefinedBehaviorSanitizer over the unit and end-to-end tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" -LE fault_sweep
if [[ -x build/asan/tests/reliability/fault_sweep_test ]]; then
  # Run directly rather than through ctest, so that its count of fault points reaches the log.
  build/asan/tests/reliability/fault_sweep_test --gtest_brief=1 >build/asan/fault_sweep.log 2>&1 || {
    cat build/asan/fault_sweep.log >&2
    exit 1
  }
  grep -E 'fault points|PASSED' build/asan/fault_sweep.log >&2
fi

stage "tsan: ThreadSanitizer over the concurrent renders"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" -V >build/tsan/concurrency.log 2>&1 || {
  tail -n 80 build/tsan/concurrency.log >&2
  exit 1
}
grep -E 'concurrent renders|tests passed' build/tsan/concurrency.log >&2 || true

stage "fuzz: libFuzzer targets, ${VADOZADI_FUZZ_SECONDS:-60} s each from the committed corpus"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
fuzzed=0
for fuzzer in build/fuzz/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer")
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  log="build/fuzz/$name.log"
  # The committed corpus stays read-only; new inputs go to the scratch copy.
  if ! "$fuzzer" -max_total_time="${VADOZADI_FUZZ_SECONDS:-60}" -timeout=30 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/$name-" "$work" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$name: failed; the crashing input is build/fuzz/$name-*" >&2
    exit 1
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$name: ${executions:-?} executions, no crash, no sanitizer report" >&2
  rm -rf "$work"
  fuzzed=$((fuzzed + 1))
done
echo "fuzz: $fuzzed passed, 0 failed"
