/*
 * Runs the cabinet section once per chunk. The input is copied and convolved with the current
 * response, filtered by the microphone shelf and peak, and crossfaded into the dry signal by the
 * smoothed Cab On amount. The whole signal then passes the fourth-order low and high cuts. Filter
 * controls glide once per chunk, and the biquads are redesigned only when a control has moved past
 * a threshold or prepare asked for it.
 */
#include "processor/cabinet/CabinetStage.h"

#include <cmath>

namespace
{
// The two sections of a fourth-order Butterworth.
constexpr double butterworthQ1 = 0.5412, butterworthQ2 = 1.3066;
} // namespace

void CabinetStage::prepare (double sampleRate, int maxBlock)
{
    fs = sampleRate;
    cabBuffer.setSize (1, maxBlock);
    convolution.prepare (sampleRate, maxBlock);
    // Cleared here and redesigned at the next chunk for the new rate.
    for (auto* bq : { &micShelf, &micPeak, &lowCut1, &lowCut2, &highCut1, &highCut2 })
        bq->clear();
    cabRedesign = true;
}

void CabinetStage::handOverResponse (juce::AudioBuffer<float>&& response, double responseRate)
{
    convolution.loadImpulseResponse (std::move (response), responseRate);
}

void CabinetStage::redesign (float micPosition, float lowCutHz, float highCutHz) noexcept
{
    // From +1.5 dB of air at the centre to -7 dB at the edge, with a little presence bump.
    const double p = micPosition * 0.01;
    // p runs 0..1 and sets the shelf gain to 1.5 − 8.5 p, so p = 0 gives +1.5 dB and p = 1 gives
    // −7 dB. Meanwhile the peak rises from 0 to +2 dB.
    designHighShelf (micShelf, fs, 3000.0, 0.7, 1.5 - 8.5 * p);
    designPeak (micPeak, fs, 1200.0, 0.8, 2.0 * p);
    // Two sections with Q 0.5412 and 1.3066 at the same frequency make a fourth-order Butterworth,
    // 24 dB per octave.
    designHighPass (lowCut1, fs, lowCutHz, butterworthQ1);
    designHighPass (lowCut2, fs, lowCutHz, butterworthQ2);
    designLowPass (highCut1, fs, highCutHz, butterworthQ1);
    designLowPass (highCut2, fs, highCutHz, butterworthQ2);
    // Remembered so process can tell how far the controls have moved since this design.
    lastMicPosition = micPosition;
    lastLowCutHz = lowCutHz;
    lastHighCutHz = highCutHz;
    cabRedesign = false;
}

void CabinetStage::setTargets (const ParameterSnapshot& p) noexcept
{
    amount.target = switchValue (p.cabOn);
    micPosition.target = p.micPos;
    lowCutHz.target = p.lowCut;
    highCutHz.target = p.highCut;
}

void CabinetStage::reset (const ChunkControls& controls) noexcept
{
    setTargets (controls.parameters);
    for (auto* smoother : { &amount, &micPosition, &lowCutHz, &highCutHz })
        smoother->snap();
}

void CabinetStage::process (juce::dsp::AudioBlock<float> block, const ChunkControls& controls) noexcept
{
    setTargets (controls.parameters);
    float* mono = block.getChannelPointer (0);
    const int n = (int) block.getNumSamples();

    micPosition.glide (filterGlidePerChunk);
    lowCutHz.glide (filterGlidePerChunk);
    highCutHz.glide (filterGlidePerChunk);

    // Redesigns only on real movement since the last design: more than 0.01 of mic position, 0.05
    // Hz of low cut or 1 Hz of high cut.
    if (cabRedesign || std::abs (micPosition.current - lastMicPosition) > 0.01f
        || std::abs (lowCutHz.current - lastLowCutHz) > 0.05f || std::abs (highCutHz.current - lastHighCutHz) > 1.0f)
        redesign (micPosition.current, lowCutHz.current, highCutHz.current);

    // The convolution runs while the mix is still audible or Cab On is on; once the mix is fully
    // off it is skipped.
    if (amount.current > 1.0e-4f || amount.target > 0.0f)
    {
        float* cab = cabBuffer.getWritePointer (0);
        // Convolved in a copy, so mono keeps the dry signal for the crossfade.
        std::copy (mono, mono + n, cab);
        convolution.process (cab, n);

        for (int i = 0; i < n; ++i)
        {
            const float mix = amount.step (controls.smoothingRate);
            const auto w = (float) micPeak.process (micShelf.process ((double) cab[i]));
            // Linear crossfade: dry 0.2, wet 0.6 and mix 0.5 give 0.4.
            mono[i] += (w - mono[i]) * mix;
        }
    }
    else
    {
        // Pinned to 0 so the skipped branch stays skipped until Cab On returns.
        amount.current = 0.0f;
    }

    // The cuts follow the crossfade, so they apply whether Cab On is on or off.
    for (int i = 0; i < n; ++i)
        mono[i] = (float) highCut2.process (highCut1.process (lowCut2.process (lowCut1.process ((double) mono[i]))));
}
