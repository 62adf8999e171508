// sumira-run-model MODEL.nam IN.wav OUT.wav [--block N] [--rate HZ] [--warm-up]
//
// Builds a model file the way the plug-in's capture reader does, runs the first
// channel of IN.wav through it in blocks of N frames and writes the result as a
// mono 32-bit float WAV of the same length and rate. Every failure is reported
// on standard error with a non-zero exit status.

#include "ReadFile.h"
#include "WavFile.h"

#include "nam/dsp.h"
#include "nam/model_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// Large enough for any host block; small enough that no size computed from it overflows.
constexpr long maximumBlock = 1 << 20;

struct Options
{
    std::string modelPath, inputPath, outputPath;
    int block = 512;
    std::optional<double> rate;
    bool warmUp = false;
};

struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

const char* usage = "usage: sumira-run-model MODEL.nam IN.wav OUT.wav [--block N] [--rate HZ] [--warm-up]";

int parseBlock (const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > maximumBlock)
        throw UsageError ("--block needs a whole number from 1 to " + std::to_string (maximumBlock) + ", not \"" + text + "\".");
    return static_cast<int> (value);
}

double parseRate (const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || ! std::isfinite (value) || value <= 0.0)
        throw UsageError ("--rate needs a positive number of hertz, not \"" + text + "\".");
    return value;
}

Options parseArguments (int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                throw UsageError (argument + " needs a value.");
            return argv[++i];
        };
        if (argument == "--block")
            options.block = parseBlock (value());
        else if (argument == "--rate")
            options.rate = parseRate (value());
        else if (argument == "--warm-up")
            options.warmUp = true;
        else if (argument.size() > 1 && argument[0] == '-')
            throw UsageError ("unknown option " + argument + ".");
        else
            positional.push_back (argument);
    }
    if (positional.size() != 3)
        throw UsageError ("expected a model file, an input WAV and an output WAV.");
    options.modelPath = positional[0];
    options.inputPath = positional[1];
    options.outputPath = positional[2];
    return options;
}

// Read as the plug-in reads a capture: in bounded memory, weights straight into floats.
nlohmann::json readModelDocument (const std::string& path)
{
    const auto bytes = readWholeFile (path, "model file");
    return nam::parse_model_text ({ reinterpret_cast<const char*> (bytes.data()), bytes.size() }); // a parse error carries its own position
}

void run (const Options& options)
{
    nam::ModelFileRecord record;
    std::unique_ptr<nam::DSP> model = nam::build_model_consuming (readModelDocument (options.modelPath), record, false);
    if (model == nullptr)
        throw std::runtime_error ("The model file built no model.");
    if (model->get_in_channels() != 1 || model->get_out_channels() != 1)
        throw std::runtime_error ("The model has " + std::to_string (model->get_in_channels()) + " input and "
                                  + std::to_string (model->get_out_channels())
                                  + " output channels; only mono models can be run.");

    const wav::MonoAudio input = wav::readFirstChannel (options.inputPath);
    const double rate = options.rate.value_or (static_cast<double> (input.sampleRate));

    model->set_warm_up_on_reset (options.warmUp);
    model->Reset (rate, options.block);

    std::vector<double> in = input.samples;
    std::vector<double> out (in.size(), 0.0);
    for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t> (options.block))
    {
        const int frames = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (options.block), in.size() - start));
        double* inChannels[] = { in.data() + start };
        double* outChannels[] = { out.data() + start };
        model->process_block (inChannels, outChannels, frames);
    }

    wav::writeMonoFloat (options.outputPath, input.sampleRate, out);
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    try
    {
        options = parseArguments (argc, argv);
    }
    catch (const UsageError& e)
    {
        std::cerr << "sumira-run-model: " << e.what() << '\n' << usage << '\n';
        return exitUsage;
    }

    try
    {
        run (options);
    }
    catch (const std::exception& e)
    {
        std::cerr << "sumira-run-model: " << e.what() << '\n';
        return exitFailure;
    }
    catch (...)
    {
        std::cerr << "sumira-run-model: failed with an unknown error.\n";
        return exitFailure;
    }
    return 0;
}
