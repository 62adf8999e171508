#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace sumira_test
{
// `count` values drawn evenly from [low, high) by a generator seeded with
// `seed`: reproducible weights for tests and benchmarks alike.
inline std::vector<float> random_values (std::size_t count, unsigned seed, float low = -0.5f, float high = 0.5f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (low, high);
    std::vector<float> values (count);
    for (auto& v : values)
        v = distribution (generator);
    return values;
}
} // namespace sumira_test
