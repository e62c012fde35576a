#!/usr/bin/env bash
# Runs the fault matrix (the `faults` test) in one process and writes its table to
# docs/fault-matrix.md. Builds the test first in BUILD_DIR (default: build).
#
#   scripts/fault-matrix.sh            BRENVO_MATRIX_JOBS=N runs N cells at a time (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
[ -f "$dir/CMakeCache.txt" ] ||
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVO_WERROR=ON >/dev/null
cmake --build "$dir" --target fault_matrix_test
"$dir/tests/faults/fault_matrix_test" --write-matrix=docs/fault-matrix.md
echo "wrote docs/fault-matrix.md: $(tail -n 1 docs/fault-matrix.md)"
