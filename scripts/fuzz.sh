#!/usr/bin/env bash
# Builds the two fuzz targets in a clang tree (build-fuzz/, AddressSanitizer
# and UndefinedBehaviorSanitizer, coverage for everything they reach) and runs
# each for the given number of seconds (default 60), one after the other:
# model files, then saved states. Further arguments go to libFuzzer.
#
# The corpora grow in build-fuzz/corpus/<target>/, starting from the seeds the
# build writes; a finding (crash, sanitizer report, more than 10 s for one
# input, more than 2 GB) is written to build-fuzz/findings/ and fails the run.
# Run with -jobs=N, libFuzzer's logs land in build-fuzz/logs/<target>/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
jobs="$(nproc)"
tree="$root/build-fuzz"
failed=0

bash "$root/scripts/setup.sh" fuzz

cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -g -DNDEBUG" \
    -DSUMIRA_FUZZ=ON -DSUMIRA_BENCHMARKS=OFF -DSUMIRA_HOST_TESTS=OFF
cmake --build "$tree" -j"$jobs" --target sumira_fuzz_model sumira_fuzz_state sumira_fuzz_corpus

mkdir -p "$tree/findings"
for target in model state; do
    corpus="$tree/corpus/$target"
    mkdir -p "$corpus" "$tree/logs/$target"
    echo "== Fuzzing $target for ${seconds} s"
    # From a folder of its own: with -jobs, libFuzzer writes its logs (fuzz-N.log) there.
    (cd "$tree/logs/$target" &&
        ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$tree/tests/fuzz/sumira_fuzz_$target" "$corpus" "$tree/tests/fuzz/seeds/$target" \
        -dict="$root/tests/fuzz/$target.dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -malloc_limit_mb=2048 -artifact_prefix="$tree/findings/$target-" -print_final_stats=1 "$@") || failed=1
done

if ((failed)); then
    echo "fuzz: a target reported a finding (see above and $tree/findings/)" >&2
fi
exit "$failed"
