#pragma once

#include "capture/CapturePlayer.h"
#include "capture/CaptureSlot.h"
#include "processor/cabinet/CabinetLibrary.h"
#include "processor/cabinet/CabinetStage.h"
#include "processor/stages/AmpPaths.h"
#include "processor/stages/DryPath.h"
#include "processor/stages/ChunkControls.h"
#include "processor/stages/InputStage.h"
#include "processor/stages/OutputStage.h"
#include "processor/parameters/ParameterSnapshot.h"
#include "processor/stages/ReverbStage.h"
#include "processor/stages/StereoDelay.h"
#include "processor/taps/PeakMeter.h"
#include "processor/taps/TunerRing.h"
#include "processor/taps/WaveFeed.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class KeltoProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    KeltoProcessor();
    ~KeltoProcessor() override;

    const juce::String getName() const override { return "Sumira"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 3.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // Written by the editor, read by the chain: mutes the output while the tuner shows.
    std::atomic<bool> tunerOpen { false };

    // Taps the editor reads without a lock (the tuner and the amp visual);
    // the audio thread is their only writer.
    TunerRing tunerRing;
    kelto::WaveFeed waveFeed;

    juce::AudioProcessorValueTreeState apvts;

    // Meters: the audio thread raises them once per chunk, the editor takes them.
    PeakMeter inputPeak, outputPeak;
    // Written by the audio thread once per chunk (the gate was open at some
    // sample, or the gate is off), read by the editor's gate light.
    std::atomic<bool> gateOpen { false };

    // Factory preset index, -1 for none. Written by the message thread
    // (a preset applied) and by whichever thread restores a state; read by the
    // editor and by saving.
    std::atomic<int> currentPreset { 0 };
    // Set once a preset has been applied or restored; only then does the saved
    // state name one. A fresh instance starts on Default without having chosen it.
    std::atomic<bool> presetChosen { false };

    // Message thread only. Returns every parameter but bypass, quality and input
    // gain to its default, then sets the preset's values; an index outside the
    // table changes nothing.
    void applyFactoryPreset (int index);

    // The tempo the synced delay follows. Any thread.
    double getHostTempo() const noexcept { return hostTempo.load (std::memory_order_relaxed); }

    CapturePlayer& getCapturePlayer() noexcept { return capturePlayer; }
    CaptureSlot& getCaptureSlot() noexcept { return captureSlot; }

    // Cabinet responses. Message thread or the thread restoring state, never the audio thread.
    // Reads an impulse-response file and makes it the Custom IR cabinet; false (and nothing
    // changed) when the file is refused.
    bool loadUserIR (const juce::File&);
    bool hasUserIR() const { return cabinetLibrary.hasUserIR(); }
    juce::String getUserIRName() const { return cabinetLibrary.getUserIRName(); }
    // The file the user response came from; the saved state records it.
    juce::String getUserIRPath() const { return cabinetLibrary.getUserIRPath(); }
    // Changes whenever the user response is replaced or forgotten, even by one with the same name.
    int getUserIRRevision() const { return cabinetLibrary.getUserIRRevision(); }
    // Hands the chosen response to the convolution when the choice or the user response changed.
    void rebuildCabinet();
    // A copy of the response last handed to the convolution, and its rate.
    std::vector<float> getCabinetIR (double& rate) const { return cabinetLibrary.getCabinetIR (rate); }

private:
    void timerCallback() override;

    // How a latency change reaches the host: at once from prepareToPlay, or
    // from the timer when the audio thread changed it (reporting takes locks).
    enum class LatencyReport
    {
        now,
        fromTimer
    };
    void updateLatency (LatencyReport);
    // The chain's latency: the oversamplers' and the cabinet's, and the capture player's.
    int chainLatency() const noexcept { return frameLatency.load() + capturePlayer.latency.load(); }
    // Tells the host the chain's latency when it differs from what the host was told.
    void reportLatency();
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n);

    // The chunk's one reading of the parameters and the frame's values.
    void readControls() noexcept;
    void sumToMono (const juce::AudioBuffer<float>& buffer, int start, int n);
    // The mono result on the first two output channels, any others silent.
    void spreadToOutputs (juce::AudioBuffer<float>& buffer, int start, int n);
    void handleCaptureLoaded (const olnam::CaptureInfo&);
    void settleRestoredValues (juce::ValueTree& state) const;
    void reportRestoredValues (const juce::ValueTree& state);

    double sampleRate = 48000.0;
    int maxBlock = 512;

    // The chain's latency in samples, in two parts that the chain owns:
    // frameLatency, the oversamplers' and the cabinet's, written by prepare and
    // by the audio thread at a quality change; and the capture player's
    // `latency`, written by whoever posts a capture (a load, restore, clear or
    // rate rebuild), so it is known before the audio thread plays the capture.
    // The dry path and the built-in amp's alignment follow both at once, each
    // moving to a new delay by a crossfade. Only reportLatency passes the sum
    // to the host, from prepareToPlay or the timer, which may run at the same
    // time on different threads: under latencyReportLock, so the host's value
    // is never written by two threads at once and the last report carries the
    // latest latency.
    std::atomic<int> frameLatency { 0 };
    juce::CriticalSection latencyReportLock;

    CapturePlayer capturePlayer;
    CaptureSlot captureSlot { capturePlayer, "nam" };

    // The stages, in the chain's order.
    DryPath dryPath; // the input delayed by the chain's latency, for bypass
    InputStage inputStage { { tunerRing, inputPeak, gateOpen, waveFeed } };
    AmpPaths ampPaths { capturePlayer }; // boost, built-in amp and capture path, oversampled

    CabinetStage cabinet; // convolution, microphone filter, Cab On crossfade, cuts
    // Held by whoever hands a response over (timer, editor, state restore,
    // prepare) from choosing it to posting it, so a hand-over is never
    // overtaken by an older one, and by prepare while it changes the rate the
    // responses are built for. The audio thread never takes it.
    juce::CriticalSection cabinetHandOverLock;

    StereoDelay delay;
    ReverbStage reverb;
    OutputStage outputStage { outputPeak };

    juce::AudioBuffer<float> monoBuffer;

    int settingsCountdown = 0;

    juce::AudioProcessorParameter* bypassParameter = nullptr;
    ParameterAtomics params;

    // Audio thread: what the current chunk reads.
    ChunkControls controls;

    // The host's tempo for the synced delay: the play head's at the last block
    // that reported one, 120 BPM until then. Only processBlock writes it; the
    // chunks read it, and getHostTempo from any thread.
    std::atomic<double> hostTempo { 120.0 };

    juce::AudioFormatManager formatManager;
    CabinetLibrary cabinetLibrary; // built-in and user responses, under its irLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeltoProcessor)
};
