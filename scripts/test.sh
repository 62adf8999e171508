#!/usr/bin/env bash
# Builds and runs every test: a Release tree in build/, then a tree with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/setup.sh"

echo "== Release build and tests"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== Sanitized build and tests"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSUMIRA_SANITIZE=ON -DSUMIRA_BENCHMARKS=OFF
cmake --build "$root/build-asan" -j"$jobs"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="${ASAN_OPTIONS_SUMIRA:-detect_leaks=1}"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
