#pragma once

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <string>

// The most memory the process held resident during a stretch of work, above
// what it held when the stretch began, in MB (Linux: the kernel's high-water
// mark, reset through /proc/self/clear_refs). Freed heap is handed back to the
// system first, so that work reusing it still shows. Reported as the counter
// "peak_MB": the largest over a benchmark's iterations.
class PeakMemory
{
public:
    PeakMemory()
    {
        malloc_trim (0);
        std::ofstream ("/proc/self/clear_refs") << "5";
        startKiB = statusKiB ("VmRSS:");
    }

    double aboveStartMB() const { return (double) std::max (0L, statusKiB ("VmHWM:") - startKiB) / 1024.0; }

    // Keeps the largest figure seen in the counter.
    void report (benchmark::State& state) const
    {
        auto& counter = state.counters["peak_MB"];
        counter = std::max ((double) counter, aboveStartMB());
    }

private:
    static long statusKiB (const std::string& field)
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind (field, 0) == 0)
                return std::stol (line.substr (field.size()));
        return 0;
    }

    long startKiB = 0;
};
