#pragma once

// The neural runtime's kernels are built for x86-64-v3 and for AVX-512 and
// chosen at load time; its benchmarks run each path in turn (the last
// argument: 0 the build's baseline, 1 AVX-512), so one run compares them.
// Times are the thread's processor time, so other work on a loaded machine
// does not count against a path.

#include <benchmark/benchmark.h>

#include <ctime>

#include "nam/kernels.h"

// Selects the path, or marks the benchmark skipped where the processor lacks it.
inline bool select_instruction_set (benchmark::State& state, long argument)
{
    const auto set = argument == 0 ? nam::kernels::baseline_table().instruction_set : nam::kernels::InstructionSet::avx512;
    if (! nam::kernels::select (set))
    {
        state.SkipWithError ("this processor lacks AVX-512");
        return false;
    }
    state.SetLabel (nam::kernels::name_of (set));
    return true;
}

inline double thread_seconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1e-9 * static_cast<double> (now.tv_nsec);
}
