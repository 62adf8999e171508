#pragma once

// Shared by the capture tests: a scratch folder for capture files, a model
// whose every block is scripted by the test, and captures made straight from
// a model, as the reader would hand them over.

#include "capture/CapturePlayer.h"
#include "capture/CaptureSlot.h"
#include "capture/LoadedCapture.h"
#include "support/CaptureDocuments.h"
#include "support/CaptureLoading.h"
#include "support/InstrumentedBuild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace capturetest
{
// Code built with a sanitizer runs many times slower: waits that let work get
// under way are longer there.
using sumira_test::instrumentedBuild;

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
// counts its frames; it reports its destruction to an optional callback.
class ScriptedModel : public nam::DSP
{
public:
    using Script = std::function<double (std::int64_t frame, double x)>;

    explicit ScriptedModel (Script s, std::function<void()> destroyed = {}, double rate = 48000.0)
        : nam::DSP (1, 1, rate), script (std::move (s)), onDestroyed (std::move (destroyed))
    {
    }
    ~ScriptedModel() override
    {
        if (onDestroyed)
            onDestroyed();
    }

    void process_block (double** input, double** output, int frames) override
    {
        for (int i = 0; i < frames; ++i, ++frame)
            output[0][i] = script (frame, input[0][i]);
    }

    Script script;
    std::function<void()> onDestroyed;
    std::int64_t frame = 0;
};

// A model that plays its input times a gain.
inline ScriptedModel::Script gainOf (double gain)
{
    return [gain] (std::int64_t, double x) { return gain * x; };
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

// A scripted capture at the host's rate; `destroyed` is set when its model goes.
inline std::unique_ptr<olnam::LoadedCapture> makeCapture (ScriptedModel::Script script, double hostRate,
                                                          double playbackLoudness = -18.0, bool* destroyed = nullptr)
{
    std::function<void()> note;
    if (destroyed != nullptr)
        note = [destroyed] { *destroyed = true; };
    return makeCapture (std::make_unique<ScriptedModel> (std::move (script), std::move (note)), hostRate,
                        playbackLoudness);
}

// Runs a signal through the player in host blocks, with the chain's drive and loudness target.
inline std::vector<float> play (CapturePlayer& player, std::vector<float> signal, int block, float driveDb = 0.0f,
                                std::optional<float> targetDb = -18.0f)
{
    for (std::size_t start = 0; start < signal.size(); start += (std::size_t) block)
        player.process (signal.data() + start, (int) std::min<std::size_t> ((std::size_t) block, signal.size() - start),
                        driveDb, targetDb);
    return signal;
}

inline std::vector<float> sine (int length, double frequency, double rate, float level)
{
    std::vector<float> x ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        x[(std::size_t) i] = level * (float) std::sin (2.0 * M_PI * frequency * i / rate);
    return x;
}

inline std::vector<float> impulse (int length, int at, float level = 1.0f)
{
    std::vector<float> x ((std::size_t) length, 0.0f);
    x[(std::size_t) at] = level;
    return x;
}

// Index of the largest magnitude.
inline int peakIndex (const std::vector<float>& x)
{
    return (int) (std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })
                  - x.begin());
}

inline double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

using sumira_test::finishLoading;
} // namespace capturetest
