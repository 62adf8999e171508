/*
 * Stereo delay on the output channels in place. prepare allocates two lines of 2.6 s plus four
 * samples and must run first; process returns early while the lines are empty. Each chunk, process
 * glides the wet level, then configure turns the parameters into a target delay in samples,
 * feedback, filter cutoffs, the pattern and the wet gain. processSample then glides the read
 * position toward the target and reads both lines with linear interpolation. It band-passes and
 * saturates the reads as feedback and writes input plus feedback at writeIndex. clear resets the
 * lines and marks the delay unset, so the next configure starts at the target with no glide.
 */
#include "processor/stages/StereoDelay.h"

#include <algorithm>
#include <cmath>

namespace
{
// A glide this close to its target lands on it: the read is then exact.
constexpr double glideSnap = 1.0e-3;
} // namespace

float delayTimeMs (float freeTimeMs, bool sync, float division, double hostBpm) noexcept
{
    if (! sync)
        return freeTimeMs;
    // The division is truncated and clamped to 0..7, so an out-of-range choice takes the nearest
    // end.
    const int index = std::clamp ((int) division, 0, (int) delayDivisionBeats.size() - 1);
    // Example: at 120 BPM a beat is 500 ms, so the 1/4 D choice (index 1, 1.5 beats) gives 750 ms.
    // Tempos under 20 BPM are treated as 20.
    return (float) (60000.0 / std::max (hostBpm, 20.0) * delayDivisionBeats[(size_t) index]);
}

void StereoDelay::prepare (double sampleRate, int)
{
    rate = sampleRate;
    // At 48 kHz this is 124804 samples. The four extra samples keep the longest read apart from
    // the write.
    length = 4 + (int) (2.6 * sampleRate);
    for (auto& line : lines)
        line.assign ((size_t) length, 0.0f);
    // A one-pole glide with an 80 ms time constant, applied once per sample to the read delay.
    glide = onePoleSmoothing (0.08 * sampleRate);
    clear();
    active = false;
}

namespace
{
float wetTarget (const ParameterSnapshot& p) noexcept
{
    return p.delayOn > 0.5f ? p.delayMix * 0.01f : 0.0f;
}
} // namespace

void StereoDelay::reset (const ChunkControls& controls) noexcept
{
    clear();
    active = false;
    wet.snapTo (wetTarget (controls.parameters));
}

void StereoDelay::clear() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
    // −1 marks the delay unset, so the next configure jumps straight to its target.
    currentDelay = -1.0;
    for (auto* filter : { &toneLeft, &toneRight, &lowLeft, &lowRight })
        filter->reset();
}

void StereoDelay::configure (const DelayControls& controls, float wetGain) noexcept
{
    const auto fs = (float) rate;
    float samples = controls.timeMs * 0.001f * fs;
    // Example: 380 ms at 48 kHz is 18240 samples. Times under one sample read one sample back, and
    // the upper bound keeps the read within the line.
    samples = samples < 1.0f ? 1.0f : std::min (samples, (float) (length - 4));
    targetDelay = samples;
    if (currentDelay < 0.0)
        currentDelay = targetDelay;

    // 100 % feedback is 0.92, and the tanh keeps repeats bounded.
    feedback = controls.feedbackPercent * 0.01f * 0.92f;

    // Tone 0 gives 1.2 kHz, 5 gives about 3.8 kHz, and 10 gives 12 kHz.
    const double toneHz = 1200.0 * std::pow (10.0, (double) controls.tone / 10.0); // 1.2 to 12 kHz
    toneLeft.setCutoff (rate, toneHz);
    toneRight.setCutoff (rate, toneHz);
    lowLeft.setCutoff (rate, 90.0);
    lowRight.setCutoff (rate, 90.0);
    pingPong = controls.pingPong;
    mix = wetGain;
}

void StereoDelay::process (juce::dsp::AudioBlock<float> output, const ChunkControls& controls) noexcept
{
    const auto& p = controls.parameters;
    wet.target = wetTarget (p);
    if (lines[0].empty() || output.getNumChannels() == 0)
        return;

    if (restsWhileFadedOut (wet, active, [this] { clear(); }))
        return;

    // The wet gain moves once per chunk and stays fixed inside it, because configure copies it
    // into mix.
    wet.glide (wetGlidePerChunk);
    configure ({ delayTimeMs (p.delayTime, p.delaySync > 0.5f, p.delayDivision, controls.hostTempo), p.delayTone,
                 p.delayFeedback, p.delayPing > 0.5f },
               wet.current);

    float* left = output.getChannelPointer (0);
    float* right = output.getNumChannels() > 1 ? output.getChannelPointer (1) : nullptr;
    const int n = (int) output.getNumSamples();
    if (right != nullptr)
    {
        for (int i = 0; i < n; ++i)
            processSample (left[i], right[i]);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            // Mono output: r is a copy that is thrown away. The right line still fills, but only
            // the left read is heard.
            float r = left[i];
            processSample (left[i], r);
        }
    }
    active = true;
}

void StereoDelay::processSample (float& left, float& right) noexcept
{
    currentDelay += ((double) targetDelay - currentDelay) * glide;
    // The glide approaches its target only geometrically, so it is snapped once within 0.001
    // samples and the read becomes exact.
    if (std::abs ((double) targetDelay - currentDelay) < glideSnap)
        currentDelay = targetDelay;

    double p = (double) writeIndex - currentDelay;
    if (p < 0.0)
        p += length;
    const int i = std::clamp ((int) p, 0, length - 1);
    const float frac = (float) std::clamp (p - i, 0.0, 1.0);
    // Example: length 124804, writeIndex 10, delay 20.5: p = −10.5 + 124804 = 124793.5, so i =
    // 124793, frac 0.5 and j = 124794. The modulo wraps j at the line's end.
    const int j = (i + 1) % length;

    auto& lineL = lines[0];
    auto& lineR = lines[1];
    const float readL = lineL[(size_t) i] + (lineL[(size_t) j] - lineL[(size_t) i]) * frac;
    const float readR = lineR[(size_t) i] + (lineR[(size_t) j] - lineR[(size_t) i]) * frac;

    // The 90 Hz low-pass taken from the tone low-pass leaves a band-pass.
    const double tl = toneLeft.process (readL);
    const double ll = lowLeft.process (tl);
    const double tr = toneRight.process (readR);
    const double lr = lowRight.process (tr);
    // tanh keeps each fed-back sample within ±1, so repeats stay bounded even as the gain nears
    // 0.92.
    const float fbL = std::tanh ((float) (tl - ll) * feedback);
    const float fbR = std::tanh ((float) (tr - lr) * feedback);

    if (pingPong)
    {
        // The input enters on the left only and each repeat changes side.
        lineL[(size_t) writeIndex] = (left + right) * 0.5f + fbR;
        // Each line is fed from the other side's read, so a repeat alternates between left and
        // right.
        lineR[(size_t) writeIndex] = fbL;
    }
    else
    {
        lineL[(size_t) writeIndex] = left + fbL;
        lineR[(size_t) writeIndex] = right + fbR;
    }
    writeIndex = (writeIndex + 1) % length;

    // The reads came before this sample's write, so a delay of at least one sample always hears
    // the past.
    right += mix * readR;
    left += mix * readL;
}
