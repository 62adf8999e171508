#pragma once

#include <benchmark/benchmark.h>

// Every benchmark reports its speed as the real-time factor "rtf": processing
// time divided by the duration of the audio processed, so 0.05 means 5 % of
// one core at that rate and anything below 1 keeps up. Lower is faster.
inline void reportRealTimeFactor (benchmark::State& state, double framesPerIteration, double sampleRate)
{
    const double audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / sampleRate;
    state.counters["rtf"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same, from a time the benchmark measured itself.
inline void reportRealTimeFactor (benchmark::State& state, double seconds, double frames, double sampleRate)
{
    state.counters["rtf"] = frames > 0.0 ? seconds * sampleRate / frames : 0.0;
}
