#pragma once

#include "processor/Biquad.h"
#include "processor/DspCommon.h"
#include "processor/ImpulseResponseHandOver.h"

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

    // Any thread but the audio thread, one at a time: offers a response, which
    // must already be normalised. The next chunk gives it to the convolution,
    // which resamples it to the running rate on its own thread and crossfades
    // to it; a response offered before that chunk is replaced, unheard.
    void handOverResponse (juce::AudioBuffer<float>&& response, double responseRate);

    // Any thread but the audio thread: frees what the hand-over has spent.
    void collectSpentResponse() { handOver.collectSpent(); }

    // The audio thread, or while audio is stopped: the convolution's engine
    // belongs to them.
    int getLatency() const { return convolution.getLatency(); }

    // Audio thread: n <= maxBlock samples of the mono chain signal, in place.
    void process (float* mono, int n, Controls controls) noexcept;

private:
    void redesign (float micPosition, float lowCutHz, float highCutHz) noexcept;

    double fs = 48000.0;
    // No added latency. Its loads must not interleave with process, so only the
    // audio thread loads into it while audio runs; its own background thread
    // builds each new engine and frees the old ones.
    juce::dsp::Convolution convolution;
    ImpulseResponseHandOver handOver; // responses on their way to the convolution
    juce::AudioBuffer<float> cabBuffer;
    Biquad micShelf, micPeak, lowCut1, lowCut2, highCut1, highCut2;
    float lastMicPosition = -1.0f, lastLowCutHz = -1.0f, lastHighCutHz = -1.0f;
    bool cabRedesign = true;
};
