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
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Waits for what another thread does, polling; false once `seconds` have
// passed (a bound on a hang, far above the real wait).
inline bool waitUntil (const std::function<bool()>& condition, double seconds = 20.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

// Reads for the loader scripted by path, recording what was read and where each
// capture was freed. A path containing "hold" blocks until released; "throws"
// and "throws anything" throw; "missing..." fails; any other path loads a
// capture of that path around a scripted model.
class ScriptedReads
{
public:
    olnam::Loader::ReadFunction function()
    {
        return [this] (const juce::String& path, double rate, juce::String& error) { return read (path, rate, error); };
    }

    void waitUntilHolding (const juce::String& path)
    {
        std::unique_lock<std::mutex> l (mutex);
        changed.wait (l, [&] { return holding.count (path) > 0; });
    }

    void release (const juce::String& path)
    {
        const std::lock_guard<std::mutex> l (mutex);
        released.insert (path);
        changed.notify_all();
    }

    std::vector<juce::String> reads() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return readPaths;
    }

    // The thread that freed the capture read from this path, if it is gone.
    std::optional<std::thread::id> freedOn (const juce::String& path) const
    {
        const std::lock_guard<std::mutex> l (mutex);
        const auto found = freed.find (path);
        return found != freed.end() ? std::optional (found->second) : std::nullopt;
    }

    int made() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return madeCount;
    }

    int freedCount() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return (int) freedTotal;
    }

private:
    std::unique_ptr<olnam::LoadedCapture> read (const juce::String& path, double rate, juce::String& error)
    {
        {
            std::unique_lock<std::mutex> l (mutex);
            readPaths.push_back (path);
            if (path.contains ("hold"))
            {
                holding.insert (path);
                changed.notify_all();
                changed.wait (l, [&] { return released.count (path) > 0; });
            }
        }
        if (path == "throws")
            throw std::runtime_error ("boom");
        if (path == "throws anything")
            throw 42;
        if (path.startsWith ("missing"))
        {
            error = "File not found";
            return nullptr;
        }

        {
            const std::lock_guard<std::mutex> l (mutex);
            ++madeCount;
        }
        auto model = std::make_unique<ScriptedModel> (gainOf (1.0), [this, path] {
            const std::lock_guard<std::mutex> l (mutex);
            freed[path] = std::this_thread::get_id();
            ++freedTotal;
        });
        auto capture = makeCapture (std::move (model), rate);
        capture->path = path;
        capture->captureText = "{\"path\": \"" + path + "\"}";
        return capture;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::set<juce::String> holding, released;
    std::vector<juce::String> readPaths;
    std::map<juce::String, std::thread::id> freed;
    int madeCount = 0;
    std::size_t freedTotal = 0;
};

using sumira_test::finishLoading;
} // namespace capturetest
