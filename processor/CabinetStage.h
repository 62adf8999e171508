#pragma once

#include "processor/Biquad.h"
#include "processor/DspCommon.h"

#include <juce_dsp/juce_dsp.h>

// The cabinet section of the chain: convolution with the chosen impulse
// response, the microphone-position filter on the convolved signal, the Cab On
// crossfade, then the fourth-order low and high cuts on everything.
class CabinetStage
{
public:
    // The frame's smoothers this section moves, and its one-pole rate.
    struct Controls
    {
        Smoothed& amount; // Cab On, 0/1
        Smoothed& micPosition;
        Smoothed& lowCutHz;
        Smoothed& highCutHz;
        float onePole;
    };

    // Audio stopped: sizes the work buffer, prepares and resets the convolution,
    // clears the filters and redesigns them at the next chunk.
    void prepare (double sampleRate, int maxBlock);

    // Message thread (or the thread restoring state), never the audio thread:
    // the convolution resamples the response to the running rate and swaps it
    // in on its own thread, crossfading. The response must already be normalised.
    void loadImpulseResponse (juce::AudioBuffer<float>&& response, double responseRate);

    int getLatency() const { return convolution.getLatency(); }

    // Audio thread: n <= maxBlock samples of the mono chain signal, in place.
    void process (float* mono, int n, Controls controls) noexcept;

private:
    void redesign (float micPosition, float lowCutHz, float highCutHz) noexcept;

    double fs = 48000.0;
    juce::dsp::Convolution convolution; // no added latency, its own loading thread
    juce::AudioBuffer<float> cabBuffer;
    Biquad micShelf, micPeak, lowCut1, lowCut2, highCut1, highCut2;
    float lastMicPosition = -1.0f, lastLowCutHz = -1.0f, lastHighCutHz = -1.0f;
    bool cabRedesign = true;
};
