// The CAPTURE amp with the WaveNet most captures use (two arrays of ten layers,
// dilations 1 to 512, kernel 3, channels 16 then 8), written as a .nam file:
// the whole chain playing it at 48 kHz (the model runs directly) and 44.1 kHz
// (through the resampler), the player's resampler on its own, and the time to
// load the file.

#include "RealTimeFactor.h"
#include "capture/CapturePlayer.h"
#include "capture/CaptureReader.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"
#include "support/CaptureDocuments.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
// The capture file, written once per process under the temporary folder.
const juce::String& typicalCaptureFile()
{
    static const juce::String path = [] {
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("sumira-bench-typical-wavenet.nam");
        file.replaceWithText (sumira_test::typicalWaveNetCapture (2024, 48000.0).dump());
        return file.getFullPathName();
    }();
    return path;
}

void fillSine (juce::AudioBuffer<float>& buffer, double& phase, double rate)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i, phase += 2.0 * M_PI * 110.0 / rate)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, (float) (0.25 * std::sin (phase)));
}

// processBlock with CAPTURE playing the typical WaveNet; counter "rtf".
void chainWithCapture (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);

    KeltoProcessor processor;
    auto* amp = processor.apvts.getParameter (ParamID::amp);
    amp->setValueNotifyingHost (amp->convertTo0to1 (4.0f));
    processor.prepareToPlay (rate, block);
    juce::ValueTree captureState ("KELTO");
    captureState.setProperty ("namPath", typicalCaptureFile(), nullptr);
    processor.getCaptureSlot().restoreState (captureState);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;
    // Past the crossfade: only the capture plays.
    for (int i = 0; i < (int) (0.1 * rate) / block + 1; ++i)
    {
        fillSine (buffer, phase, rate);
        processor.processBlock (buffer, midi);
    }
    if (! processor.getCapturePlayer().hasCapture.load())
        state.SkipWithError ("the capture did not load");

    for (auto _ : state)
    {
        state.PauseTiming();
        fillSine (buffer, phase, rate);
        state.ResumeTiming();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTimeFactor (state, block, rate);
}

// The player alone with a model that costs nothing (the base model copies its
// input): at 44.1 kHz with a 48 kHz capture this is the resampler's cost, both
// directions; at 48 kHz the player's own overhead. Counter "rtf".
void playerResampling (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);

    auto capture = std::make_unique<olnam::LoadedCapture>();
    capture->preparedRate = rate;
    capture->sampleRate = 48000.0;
    capture->resample = std::abs (rate - 48000.0) >= 1.0;
    capture->runRate = capture->resample ? 48000.0 : rate;
    capture->model = std::make_unique<nam::DSP> (1, 1, 48000.0);
    capture->model->Reset (capture->runRate, 512);

    CapturePlayer player;
    player.prepare (rate, block);
    player.setCapture (std::move (capture));
    std::vector<float> buffer ((size_t) block, 0.0f);
    double phase = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto& x : buffer)
            x = (float) (0.25 * std::sin (phase += 2.0 * M_PI * 110.0 / rate));
        state.ResumeTiming();
        player.process (buffer.data(), block, 0.0f, -18.0f);
        benchmark::DoNotOptimize (buffer.data());
    }
    reportRealTimeFactor (state, block, rate);
}

// Reading the file: read, parse, build, warm-up and loudness estimate.
void loadTypicalCapture (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto& path = typicalCaptureFile();
    for (auto _ : state)
    {
        juce::String error;
        auto capture = olnam::loadCaptureFile (path, rate, error);
        if (capture == nullptr)
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (capture.get());
    }
}
} // namespace

BENCHMARK (chainWithCapture)->ArgNames ({ "rate", "block" })->ArgsProduct ({ { 48000, 44100 }, { 64, 512 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (playerResampling)->ArgNames ({ "rate", "block" })->ArgsProduct ({ { 48000, 44100 }, { 64, 512 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (loadTypicalCapture)->ArgName ("rate")->Arg (48000)->Arg (44100)->Iterations (5)->Unit (benchmark::kMillisecond);
