#pragma once

#include "processor/dsp/Biquad.h"
#include "processor/cabinet/CabinetConvolution.h"
#include "processor/dsp/DspCommon.h"
#include "processor/stages/ChunkControls.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// The cabinet section of the chain: convolution with the chosen impulse
// response, the microphone-position filter on the convolved signal, the Cab On
// crossfade, then the fourth-order low and high cuts on everything.
class CabinetStage
{
public:
    // Audio stopped, and never at the same time as handOverResponse: sizes the
    // work buffer, prepares the convolution (which plays the response given
    // last, rebuilt for this rate, from silence and without a fade), clears the
    // filters and redesigns them at the next chunk.
    void prepare (double sampleRate, int maxBlock);

    // Any thread but the audio thread, one at a time: offers a response, which
    // must already be normalised. It is resampled to the running rate and built
    // into a convolver here; the next chunk crossfades to it. A response offered
    // before that chunk is replaced, unheard.
    void handOverResponse (juce::AudioBuffer<float>&& response, double responseRate);

    // As handOverResponse, right before a prepare: the response is only kept,
    // and that prepare builds it, so it plays from the first sample, unfaded.
    void keepResponseForPrepare (juce::AudioBuffer<float>&& response, double responseRate)
    {
        convolution.keepImpulseResponse (std::move (response), responseRate);
    }

    // Any thread but the audio thread: frees the convolver the audio thread stopped playing.
    void collectSpentResponse() { convolution.collectSpent(); }

    // The convolution's latency: none.
    int getLatency() const { return CabinetConvolution::latency; }

    // Audio stopped: the smoothers start at their targets.
    void reset (const ChunkControls&) noexcept;

    // Audio thread: at most maxBlock samples of the mono chain signal, in place.
    void process (juce::dsp::AudioBlock<float> mono, const ChunkControls&) noexcept;

    // The Cab On mix, 0 (off) to 1.
    const Smoothed& getAmount() const noexcept { return amount; }

private:
    void setTargets (const ParameterSnapshot&) noexcept;
    void redesign (float micPosition, float lowCutHz, float highCutHz) noexcept;

    // Once per chunk, the filter controls move a quarter of the way to their targets.
    static constexpr float filterGlidePerChunk = 0.25f;

    double fs = 48000.0;
    CabinetConvolution convolution;
    juce::AudioBuffer<float> cabBuffer;
    Biquad micShelf, micPeak, lowCut1, lowCut2, highCut1, highCut2;
    float lastMicPosition = -1.0f, lastLowCutHz = -1.0f, lastHighCutHz = -1.0f;
    bool cabRedesign = true;
    Smoothed amount; // Cab On, 0/1: the chain's 15 ms one-pole per sample
    Smoothed micPosition, lowCutHz, highCutHz;
};
