#pragma once

#include "processor/dsp/Biquad.h"
#include "processor/cabinet/CabinetConvolution.h"
#include "processor/dsp/DspCommon.h"

#include <juce_audio_basics/juce_audio_basics.h>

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

    // Audio stopped, and never at the same time as handOverResponse: sizes the
    // work buffer, prepares the convolution (which keeps playing the last
    // response, rebuilt for this rate, from silence), clears the filters and
    // redesigns them at the next chunk.
    void prepare (double sampleRate, int maxBlock);

    // Any thread but the audio thread, one at a time: offers a response, which
    // must already be normalised. It is resampled to the running rate and built
    // into a convolver here; the next chunk crossfades to it. A response offered
    // before that chunk is replaced, unheard.
    void handOverResponse (juce::AudioBuffer<float>&& response, double responseRate);

    // Any thread but the audio thread: frees the convolver the audio thread stopped playing.
    void collectSpentResponse() { convolution.collectSpent(); }

    // The convolution's latency: none.
    int getLatency() const { return CabinetConvolution::latency; }

    // Audio thread: n <= maxBlock samples of the mono chain signal, in place.
    void process (float* mono, int n, Controls controls) noexcept;

private:
    void redesign (float micPosition, float lowCutHz, float highCutHz) noexcept;

    double fs = 48000.0;
    CabinetConvolution convolution;
    juce::AudioBuffer<float> cabBuffer;
    Biquad micShelf, micPeak, lowCut1, lowCut2, highCut1, highCut2;
    float lastMicPosition = -1.0f, lastLowCutHz = -1.0f, lastHighCutHz = -1.0f;
    bool cabRedesign = true;
};
