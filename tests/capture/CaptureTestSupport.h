#pragma once

// Shared by the capture tests: a scratch folder for capture files, a model
// whose every block is scripted by the test, and captures made straight from
// a model, as the reader would hand them over.

#include "capture/LoadedCapture.h"
#include "support/CaptureDocuments.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace capturetest
{
// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchFolder
{
public:
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sumira-capture", ""))
    {
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Writes the bytes and returns the file's full path.
    juce::String write (const juce::String& name, const std::string& bytes) const
    {
        const auto target = file (name);
        EXPECT_TRUE (target.replaceWithData (bytes.data(), bytes.size())) << name;
        return target.getFullPathName();
    }

    juce::String write (const juce::String& name, const nlohmann::json& document) const
    {
        return write (name, document.dump());
    }

    juce::File folder;
};

// A mono model that runs a function of (frame number, input sample) and
// counts its frames; it reports its destruction through an optional flag.
class ScriptedModel : public nam::DSP
{
public:
    using Script = std::function<double (std::int64_t frame, double x)>;

    explicit ScriptedModel (Script s, bool* destroyedFlag = nullptr, double rate = 48000.0)
        : nam::DSP (1, 1, rate), script (std::move (s)), destroyed (destroyedFlag)
    {
    }
    ~ScriptedModel() override
    {
        if (destroyed != nullptr)
            *destroyed = true;
    }

    void process_block (double** input, double** output, int frames) override
    {
        for (int i = 0; i < frames; ++i, ++frame)
            output[0][i] = script (frame, input[0][i]);
    }

    Script script;
    bool* destroyed;
    std::int64_t frame = 0;
};

// A model that plays its input unchanged.
inline ScriptedModel::Script identity()
{
    return [] (std::int64_t, double x) { return x; };
}

// A capture built for hostRate around the model, as the reader hands it over:
// run at the host's rate, or at modelRate through the resampler.
inline std::unique_ptr<olnam::LoadedCapture> makeCapture (std::unique_ptr<nam::DSP> model, double hostRate,
                                                          double playbackLoudness = -18.0,
                                                          std::optional<double> modelRate = {})
{
    auto capture = std::make_unique<olnam::LoadedCapture>();
    capture->preparedRate = hostRate;
    capture->sampleRate = modelRate.value_or (hostRate);
    capture->resample = modelRate.has_value() && std::abs (*modelRate - hostRate) >= 1.0;
    capture->runRate = capture->resample ? *modelRate : hostRate;
    capture->playbackLoudness = playbackLoudness;
    model->Reset (capture->runRate, 512);
    capture->model = std::move (model);
    return capture;
}

inline std::unique_ptr<olnam::LoadedCapture> makeCapture (ScriptedModel::Script script, double hostRate,
                                                          double playbackLoudness = -18.0, bool* destroyed = nullptr)
{
    return makeCapture (std::make_unique<ScriptedModel> (std::move (script), destroyed), hostRate, playbackLoudness);
}

inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}
} // namespace capturetest
