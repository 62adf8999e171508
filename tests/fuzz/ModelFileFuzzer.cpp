// Fuzzes the road of a model file: bytes, the bounded parse the capture reader
// uses, the model reader, Reset at 48 kHz with a small block, then a few
// blocks of a seeded signal. A refusal (an exception with a message) is a
// clean result; a crash, a sanitizer report, a timeout or an out-of-memory is
// a finding, and so is a non-finite output from a tame model (below), and a
// text that the bounded parse and the JSON library's own parse disagree on
// (one reads it, the other finds it is not JSON).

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
#include "nam/model_text.h"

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

// Whether the document describes a tame model: every weight (of nested
// models too) and every other fraction it holds (slopes, scales) is finite and
// within [-1, 1]. Whole numbers outside the weights are sizes and counts; the
// rates, levels and thresholds are not gains. A tame model fed a signal within
// [-1, 1] has no business playing a NaN or an infinity: an overflow needs
// gains no tame file holds, so a non-finite sample is a fault of the runtime
// (a NaN from a square root, or from a rational form past its range).
bool isTame (const nlohmann::json& document)
{
    const auto tameNumber = [] (const nlohmann::json& number, bool weight)
    {
        if (number.is_number_integer() && ! weight)
            return true;
        const double value = number.get<double>();
        return std::isfinite (value) && std::abs (value) <= 1.0;
    };
    struct Pending
    {
        const nlohmann::json* value;
        bool weights;
    };
    std::vector<Pending> pending { { &document, false } };
    while (! pending.empty())
    {
        const auto [value, weights] = pending.back();
        pending.pop_back();
        if (value->is_number() && ! tameNumber (*value, weights))
            return false;
        if (value->is_array())
            for (const auto& element : *value)
                pending.push_back ({ &element, weights });
        if (value->is_object())
            for (const auto& [key, member] : value->items())
                if (key != "sample_rate" && key != "loudness" && key != "input_level_dbu" && key != "output_level_dbu"
                    && key != "max_value")
                    pending.push_back ({ &member, weights || key == "weights" });
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto document = nlohmann::json::parse (data, data + size, nullptr, false);
    nlohmann::json bounded;
    try
    {
        bounded = nam::parse_model_text ({ reinterpret_cast<const char*> (data), size });
    }
    catch (const nlohmann::json::parse_error&)
    {
        if (! document.is_discarded())
            finding ("the bounded parse found JSON the library reads not to be JSON");
        return 0;
    }
    catch (const std::exception& e)
    {
        if (std::strlen (e.what()) == 0)
            finding ("a refusal without a message");
        return 0; // a limit: too many values, too deep, a non-number among the weights
    }
    if (document.is_discarded())
        finding ("the bounded parse read text the library finds is not JSON");

    std::unique_ptr<nam::DSP> model;
    try
    {
        nam::ModelFileRecord record;
        model = nam::build_model_consuming (std::move (bounded), record, false);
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

    const bool tame = isTame (document);
    std::mt19937 random (static_cast<std::uint32_t> (size));
    std::uniform_real_distribution<double> signal (-1.0, 1.0);
    for (const int frames : blocks)
    {
        for (auto& channel : in)
            for (auto& sample : channel)
                sample = signal (random);
        model->process_block (inPointers.data(), outPointers.data(), frames);
        if (tame)
            for (const auto& channel : out)
                for (int i = 0; i < frames; ++i)
                    if (! std::isfinite (channel[static_cast<std::size_t> (i)]))
                        finding ("a tame model played a non-finite sample");
    }
    return 0;
}
