#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs the test stages: the one command behind "all tests pass".
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
Usage: scripts/test.sh [STAGE...]
Runs the named stages in the order given, every stage in this order when none is named:
  native    configure, build and test with GCC (unit, end-to-end, tools, reliability, gallery,
            formatting)
  windows   Vadozadi.aex cross-built with mingw-w64, its build checks and tests under Wine
  asan      AddressSanitizer + UndefinedBehaviorSanitizer over the tests, the fault sweep included
  tsan      ThreadSanitizer over the concurrent renders
  fuzz      the libFuzzer targets, VADOZADI_FUZZ_SECONDS (default 60) each from the committed
            corpus
  browser   vadozadi-render --preview's page in headless Chromium (installs chromium and
            python3-websockets first)
  fresh     the README's demo and examples on a fresh Debian 12 root (as root only; skipped
            otherwise)
  deb       the Debian package (scripts/package-deb.sh, lintian) installed with apt-get into a
            fresh Debian 12 root, the README's package block run there, then purged (as root
            only; skipped otherwise)
  cluster   vadozadi-farm on a real Slurm cluster of three nodes in network namespaces (as root
            only; skipped otherwise); installs Slurm and MUNGE

VADOZADI_JOBS sets how many jobs the builds and tests run at once (default: every core,
nproc); scripts/demo.sh, scripts/package-win64.sh and scripts/package-deb.sh take it too.
EOF
}
all_stages=(native windows asan tsan fuzz browser fresh deb cluster)

stages=()
for arg in "$@"; do
  case "$arg" in
    -h | --help)
      usage
      exit 0
      ;;
    native | windows | asan | tsan | fuzz | browser | fresh | deb | cluster) stages+=("$arg") ;;
    *)
      echo "test.sh: unknown stage '$arg'" >&2
      usage >&2
      exit 2
      ;;
  esac
done
if ((${#stages[@]} == 0)); then stages=("${all_stages[@]}"); fi

scripts/install-deps.sh
jobs=${VADOZADI_JOBS:-$(nproc)}

banner() { printf '\n=== %s ===\n' "$*" >&2; }

# run_ctest PRESET [CTEST OPTION...]: runs the preset's tests (the sanitizer options live in the test presets)
# and keeps every test's output in build/PRESET/test-results.xml, since ctest shows only the
# output of a failed test; reported PATTERN prints the matching lines of it.
run_ctest() {
  local preset=$1
  shift
  ctest --preset "$preset" -j "$jobs" --output-junit "$PWD/build/$preset/test-results.xml" \
    --test-output-size-passed 1048576 "$@"
}
reported() { grep -ohE "$2" "build/$1/test-results.xml" || true; }

stage_native() {
  banner "native: configure, build, test"
  cmake --preset native
  cmake --build --preset native -j "$jobs"
  ctest --preset native -j "$jobs" -LE browser  # the browser stage runs those
}

stage_windows() {
  banner "windows: Vadozadi.aex cross-built with mingw-w64, build checks and tests under Wine"
  # The wrapper keeps one Wine server up for the whole run; stop it however the stage ends.
  trap 'cmake/wine-emulator.sh build/mingw/wine --stop' EXIT
  CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" cmake --workflow --preset mingw
  # The release archives (their module checked against the render table once more), then
  # docs/windows.md's way of trying the archived module under Wine, run as written.
  VADOZADI_JOBS="$jobs" scripts/package-win64.sh >/dev/null
  local try
  try=$(awk '/^<!-- run by scripts\/test.sh windows/ { want = 1; next }
             want && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' docs/windows.md)
  if [[ -z "$try" ]]; then
    echo "windows: docs/windows.md has no block that tries the module" >&2
    return 1
  fi
  bash -euo pipefail -c "$try" | grep '^render table: '
  cmake/wine-emulator.sh build/mingw/wine --stop
  trap - EXIT
}

# A sanitizer report stops its test at once (halt_on_error) and fails the stage.
stage_asan() {
  banner "asan: AddressSanitizer + UndefinedBehaviorSanitizer over the tests and the fault sweep"
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  run_ctest asan
  # Each fault-sweep test prints the fault points it tried; their sum is the sweep's size.
  reported asan '[A-Za-z0-9_/ ]+: [0-9]+ fault points' >&2
  reported asan 'fault points tried: [0-9]+' |
    awk '{ n += $NF } END { printf "fault sweep: %d fault points tried\n", n }' >&2
}

stage_tsan() {
  banner "tsan: ThreadSanitizer over the concurrent renders"
  cmake --preset tsan
  cmake --build --preset tsan -j "$jobs"
  run_ctest tsan
  reported tsan 'concurrent renders: [^<]*' >&2
}

stage_fuzz() {
  banner "fuzz: libFuzzer targets, ${VADOZADI_FUZZ_SECONDS:-60} s each from the committed corpus"
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  run_ctest fuzz --timeout $((${VADOZADI_FUZZ_SECONDS:-60} + 300))
  reported fuzz '[a-z_]+_fuzzer: [0-9?]+ executions[^<]*' >&2
}

# The native build's preview server in a real browser; the native stage's ctest skips this test
# where Chromium is missing.
stage_browser() {
  banner "browser: the preview page in headless Chromium"
  scripts/install-deps.sh --browser
  cmake --preset native
  cmake --build --preset native -j "$jobs" --target vadozadi-render vadozadi_frei0r
  ctest --preset native -L browser --output-on-failure
}

stage_fresh() {
  banner "fresh: the README's demo and examples on a fresh Debian 12 root"
  if [[ $(id -u) -ne 0 ]]; then
    echo "fresh: skipped: making and entering a root needs root (CI runs as root)" >&2
    return 0
  fi
  scripts/fresh-machine-check.sh
}

stage_deb() {
  banner "deb: the Debian package installed, run and purged on a fresh Debian 12 root"
  if [[ $(id -u) -ne 0 ]]; then
    echo "deb: skipped: making and entering a root needs root (CI runs as root)" >&2
    return 0
  fi
  VADOZADI_JOBS="$jobs" scripts/package-deb-check.sh
}

stage_cluster() {
  banner "cluster: vadozadi-farm on a Slurm cluster of three namespace nodes"
  if [[ $(id -u) -ne 0 ]]; then
    echo "cluster: skipped: network namespaces, a bridge and Slurm's daemons need root (CI runs as root)" >&2
    return 0
  fi
  scripts/install-deps.sh --cluster
  cmake --preset native
  cmake --build --preset native -j "$jobs"
  # Each test prints a line of what it saw (or why it skipped); the results keep them.
  ctest --preset cluster -j "$jobs" --output-junit "$PWD/build/native/cluster-results.xml" \
    --test-output-size-passed 1048576
  grep -ohE '(SKIPPED|farm recipe|lost node|resubmit|input changed): [^<]*' \
    build/native/cluster-results.xml >&2 || true
}

for s in "${stages[@]}"; do
  "stage_$s"
done
echo "test.sh: passed: ${stages[*]}" >&2
