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
