// Fuzzes the road of a model file: bytes, the JSON parser, the model reader,
// Reset at 48 kHz with a small block, then a few blocks of a seeded signal.
// A refusal (an exception with a message) is a clean result; a crash, a
// sanitizer report, a timeout or an out-of-memory is a finding, and so is a
// non-finite output from a model whose numbers are all finite floats.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 64;
constexpr int blocks[] { 64, 1, 37, 64, 64 };

[[noreturn]] void finding (const char* what)
{
    std::fprintf (stderr, "finding: %s\n", what);
    std::abort();
}

// Every number of the document, weights and nested models included, is a
// finite float: no weight was infinite or beyond float's range to start with.
bool numbersAreFiniteFloats (const nlohmann::json& document)
{
    std::vector<const nlohmann::json*> pending { &document };
    while (! pending.empty())
    {
        const auto* value = pending.back();
        pending.pop_back();
        if (value->is_number() && ! std::isfinite (static_cast<float> (value->get<double>())))
            return false;
        if (value->is_structured())
            for (const auto& element : *value)
                pending.push_back (&element);
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto document = nlohmann::json::parse (data, data + size, nullptr, false);
    if (document.is_discarded())
        return 0;

    std::unique_ptr<nam::DSP> model;
    try
    {
        nam::ModelFileRecord record;
        model = nam::build_model (document, record, false);
        // As the capture reader prepares a model: warm-up on, the run rate and 512 at most.
        model->set_warm_up_on_reset (true);
        model->Reset (sampleRate, maxBlock);
    }
    catch (const std::exception& e)
    {
        if (std::strlen (e.what()) == 0)
            finding ("a refusal without a message");
        return 0;
    }

    const auto inputs = static_cast<std::size_t> (model->get_in_channels());
    const auto outputs = static_cast<std::size_t> (model->get_out_channels());
    std::vector<std::vector<double>> in (inputs, std::vector<double> (maxBlock)), out (outputs, std::vector<double> (maxBlock));
    std::vector<double*> inPointers, outPointers;
    for (auto& channel : in)
        inPointers.push_back (channel.data());
    for (auto& channel : out)
        outPointers.push_back (channel.data());

    const bool finiteModel = numbersAreFiniteFloats (document);
    std::mt19937 random (static_cast<std::uint32_t> (size));
    std::uniform_real_distribution<double> signal (-1.0, 1.0);
    for (const int frames : blocks)
    {
        for (auto& channel : in)
            for (auto& sample : channel)
                sample = signal (random);
        model->process_block (inPointers.data(), outPointers.data(), frames);
        if (finiteModel)
            for (const auto& channel : out)
                for (int i = 0; i < frames; ++i)
                    if (! std::isfinite (channel[static_cast<std::size_t> (i)]))
                        finding ("a model of finite weights played a non-finite sample");
    }
    return 0;
}
