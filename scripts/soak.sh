#!/usr/bin/env bash
# Runs the soak: Erase-Program-Verify cycles back to back against the simulated device with random
# faults, then prints the outcome counts, memory, descriptors and threads. Not part of the default
# test run. Builds it first in BUILD_DIR (default: build).
#
#   scripts/soak.sh [CYCLES [SEED]]     default 1000 cycles, seed 1
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] ||
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_WERROR=ON >/dev/null
cmake --build "$dir" --target soak_test
BRENVO_SOAK_CYCLES=${1:-1000} BRENVO_SOAK_SEED=${2:-1} "$dir/tests/faults/soak_test"
