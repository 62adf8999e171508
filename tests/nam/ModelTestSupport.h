#pragma once

// Shared by the model tests: reproducible random weights and signals, running
// a model block by block, and the message of an expected failure.

#include <algorithm>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nam/dsp.h"
#include "support/RandomValues.h"

namespace sumira_test
{
// A signal drawn evenly from [-amplitude, amplitude).
inline std::vector<double> random_signal (std::size_t frames, unsigned seed, double amplitude = 1.0)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> distribution (-amplitude, amplitude);
    std::vector<double> values (frames);
    for (auto& v : values)
        v = distribution (generator);
    return values;
}

// Runs multi-channel input (channel-major) through the model in blocks of `block` frames.
inline std::vector<std::vector<double>> run_blocks (nam::DSP& model, const std::vector<std::vector<double>>& input, int block)
{
    const std::size_t frames = input.front().size();
    std::vector<std::vector<double>> output (static_cast<std::size_t> (model.get_out_channels()),
                                             std::vector<double> (frames, 0.0));
    std::vector<double*> in (input.size()), out (output.size());
    for (std::size_t start = 0; start < frames; start += static_cast<std::size_t> (block))
    {
        const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), frames - start));
        for (std::size_t c = 0; c < input.size(); ++c)
            in[c] = const_cast<double*> (input[c].data()) + start;
        for (std::size_t c = 0; c < output.size(); ++c)
            out[c] = output[c].data() + start;
        model.process_block (in.data(), out.data(), n);
    }
    return output;
}

// The same for a one-in/one-out model.
inline std::vector<double> run_mono (nam::DSP& model, const std::vector<double>& input, int block)
{
    return run_blocks (model, { input }, block).front();
}

// The message of the exception the action throws, or "(no error)".
inline std::string error_of (const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "(no error)";
}
} // namespace sumira_test
