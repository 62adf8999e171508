#!/usr/bin/env bash
# Builds and runs every test: a Release tree in build/, a tree with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, and a tree
# with ThreadSanitizer in build-tsan/. Every pass runs even when an earlier one
# has failing tests; the exit status reports any.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
failed=0

bash "$root/scripts/setup.sh"

echo "== Release build and tests"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j"$jobs"
# Every tree's tests run with a virtual display of their own, started for that
# tree: the bundle's editor opens in a real window there, never on a display
# the machine's user or another job has.
bash "$root/scripts/with-display.sh" ctest --test-dir "$root/build" --output-on-failure -j"$jobs" || failed=1

echo "== Sanitized build and tests"
# Every test program but the bundle-hosting ones, sanitized at -O1: those ran
# above on the Release build, and leaving them out here spares a second
# sanitized build of the framework.
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DSUMIRA_SANITIZE=ON -DSUMIRA_BENCHMARKS=OFF -DSUMIRA_HOST_TESTS=OFF
cmake --build "$root/build-asan" -j"$jobs"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    bash "$root/scripts/with-display.sh" ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" || failed=1

echo "== ThreadSanitizer build and tests"
# Every test program ctest finds, the bundle tests included, with JUCE built
# under ThreadSanitizer too, so the framework's threads and locks are seen. The
# tests carry their ThreadSanitizer options (stop at the first report, the
# suppressions in tests/thread-sanitizer.supp).
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -g1 -DNDEBUG" -DSUMIRA_THREAD_SANITIZER=ON -DSUMIRA_BENCHMARKS=OFF
cmake --build "$root/build-tsan" -j"$jobs"
bash "$root/scripts/with-display.sh" ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" || failed=1

if ((failed)); then
    echo "test: some tests failed (see above)" >&2
fi
exit "$failed"
