/*
 * Runs the boost and built-in amp at an oversampled rate and, beside them, the capture path, all
 * in place on one mono host-rate block. Each chunk is upsampled once per running quality, the
 * shared knob smoothers step once per 16 host samples while each lane processes its oversampled
 * sub-block, and the results are downsampled. The outgoing quality is then crossfaded into the
 * incoming one, the built-in path is aligned to the capture player's latency, and the capture path
 * is mixed in. The `played` flag is cleared by reset and latched once a non-silent sample leaves;
 * it decides whether control and quality changes land at once or by a fade.
 */
#include "processor/stages/AmpPaths.h"

#include "capture/CapturePlayer.h"

#include <algorithm>
#include <cmath>

namespace
{
std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int quality)
{
    // The factor argument is a power of two: quality 0 gives 2x, 1 gives 4x, 2 gives 8x. The last
    // flag asks for integer latency, which keeps getLatency exact. Both banks use identical
    // settings, so at any quality their latencies match.
    return std::make_unique<juce::dsp::Oversampling<float>> (
        1, (size_t) (quality + 1), juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
}

// The amp parameter as an index: 0..3 the built-in amps, 4 CAPTURE.
int ampIndexOf (const ChunkControls& controls) noexcept
{
    // The cast truncates, and the clamp keeps any stray value on a valid index; for example 7
    // becomes 4, CAPTURE.
    return std::clamp ((int) controls.parameters.amp, 0, 4);
}

// The knobs and the boost are stepped once per 16 host samples.
constexpr int subBlockHostSamples = 16;

// Below -100 dBFS a sample counts as silence: what a silent input leaves
// behind in the amp's filters and clippers.
bool carriesSound (const float* x, int n) noexcept
{
    // 1e-5 is -100 dBFS. One sample above it is enough for the block to count as sound.
    return std::any_of (x, x + n, [] (float v) { return std::abs (v) > 1.0e-5f; });
}
} // namespace

AmpPaths::AmpPaths (CapturePlayer& player) : capturePlayer (player)
{
    // Every quality's oversamplers exist from construction, so a quality change on the audio
    // thread never allocates.
    for (int k = 0; k < 3; ++k)
    {
        ampBank[(size_t) k] = makeOversampler (k);
        captureBank[(size_t) k] = makeOversampler (k);
    }
}

void AmpPaths::prepare (double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;
    // All six oversamplers are sized, not only the current quality's, so any quality can later be
    // switched to without initProcessing.
    for (auto* bank : { &ampBank, &captureBank })
        for (auto& oversampler : *bank)
        {
            oversampler->reset();
            oversampler->initProcessing ((size_t) maxBlock);
        }
    captureBuffer.setSize (1, maxBlock);
    outgoingBuffer.setSize (2, maxBlock);
    // At 48 kHz the fade lasts 0.01 × 48000 = 480 samples, so each sample adds 1/480 to the
    // weight.
    qualityFadeStep = 1.0f / (qualityFadeSeconds * (float) sampleRate);
}

void AmpPaths::setQuality (int quality) noexcept
{
    // Only the current lane takes the new quality. Its two oversamplers are cleared so it starts
    // from silence, and a weight of 1 ends any crossfade.
    lanes[(size_t) current].setQuality (quality, sampleRate);
    ampBank[(size_t) quality]->reset();
    captureBank[(size_t) quality]->reset();
    qualityFade = 1.0f;
}

bool AmpPaths::changeQuality (int quality) noexcept
{
    // A refused request returns false, so the caller can ask again after the fade ends.
    if (quality == getQuality() || qualityFading())
        return false;
    if (! played)
    {
        setQuality (quality);
        return true;
    }

    // The new quality starts from the old one's settings (its amp, its
    // switch fade, its boost switch) with cleared states, and fades in.
    const int incoming = 1 - current;
    // The incoming lane copies the current lane's settings, then becomes current. qualityFade must
    // be zeroed after setQuality, which sets it to 1.
    lanes[(size_t) incoming] = lanes[(size_t) current];
    current = incoming;
    setQuality (quality);
    qualityFade = 0.0f;
    return true;
}

int AmpPaths::getLatency() const noexcept
{
    return (int) std::lrint (ampBank[(size_t) getQuality()]->getLatencyInSamples());
}

void AmpPaths::reset (const ChunkControls& controls)
{
    const auto& p = controls.parameters;
    // The capture path starts fully in only when the amp is CAPTURE. Its make-up gain follows
    // whether the player holds a capture, and the alignment delay is taken from the player's
    // latency now.
    capturePath.prepare (sampleRate, ampIndexOf (controls) == 4, capturePlayer.hasCapture.load(),
                         capturePlayer.latency.load(), CapturePlayer::largestLatency (sampleRate));
    lanes[(size_t) current].startOn ((int) p.amp, switchValue (p.boostOn));

    const auto knobValues = p.ampKnobs();
    // The knobs are 0..10 and the smoothers 0..1, so a knob at 5 snaps to 0.5.
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].snapTo (knobValues[k] / 10.0f);
    played = false;
}

void AmpPaths::followControlsAtOnce (const ChunkControls& controls) noexcept
{
    auto& lane = lanes[(size_t) current];
    const int ampIndex = ampIndexOf (controls);
    bool knobsJumped = false;
    for (auto& knob : knobs)
    {
        // Any knob still moving before the snap is reported to settleOn.
        knobsJumped = knobsJumped || knob.current != knob.target;
        knob.snap();
    }
    // While CAPTURE is chosen, the lane keeps the built-in amp it already has.
    lane.settleOn (ampIndex < 4 ? ampIndex : lane.builtIn().index(), switchValue (controls.parameters.boostOn),
                   knobsJumped);
    capturePath.settleFade (ampIndex == 4);
}

void AmpPaths::process (juce::dsp::AudioBlock<float> mono, const ChunkControls& controls) noexcept
{
    const auto& p = controls.parameters;
    const auto knobValues = p.ampKnobs();
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].target = knobValues[k] / 10.0f;
    // Both lanes follow the boost switch, so the outgoing and incoming qualities agree during a
    // fade.
    for (auto& lane : lanes)
        lane.setBoostTarget (switchValue (p.boostOn));
    if (! played)
        followControlsAtOnce (controls);

    const int n = (int) mono.getNumSamples();
    const int ampIndex = ampIndexOf (controls);
    const bool captureChosen = ampIndex == 4;
    const bool captureActive = capturePath.isActive (captureChosen);
    const bool builtInActive = capturePath.builtInIsActive (captureChosen);
    const bool fading = qualityFading();

    // Each running quality takes the chunk up to its rate, for the built-in
    // amp and, while it is active, for the capture path.
    struct Running
    {
        OversampledAmp* lane = nullptr;
        float* amp = nullptr;
        float* capture = nullptr;
    };
    std::array<Running, 2> running;
    // Entry 0 is always the current (incoming) lane. Entry 1, the outgoing lane, exists only
    // during a fade.
    const int runningCount = fading ? 2 : 1;
    for (int r = 0; r < runningCount; ++r)
    {
        auto& lane = lanes[(size_t) (r == 0 ? current : 1 - current)];
        running[(size_t) r].lane = &lane;
        // Each oversampler upsamples the same dry mono block. The pointers stay valid until that
        // oversampler's processSamplesDown.
        running[(size_t) r].amp = ampBank[(size_t) lane.quality()]->processSamplesUp (mono).getChannelPointer (0);
        if (captureActive)
            running[(size_t) r].capture =
                captureBank[(size_t) lane.quality()]->processSamplesUp (mono).getChannelPointer (0);
    }

    // Coefficients hold for a sub-block of 16 host samples, so each section
    // runs over it in turn. The knobs take one step per sub-block, whatever
    // the number of qualities running.
    auto& knobGlide = lanes[(size_t) current].builtIn();
    // For example, n = 100 gives six 16-sample sub-blocks and one of 4. At 4x these become offsets
    // 0, 64, … 384 with lengths 64 and 16.
    for (int hostStart = 0; hostStart < n; hostStart += subBlockHostSamples)
    {
        const int hostLength = std::min (n - hostStart, subBlockHostSamples);
        // The knobs glide through the current lane only, so their speed does not double while two
        // lanes run.
        const bool knobsMoved = knobGlide.glideKnobs (knobs);
        for (int r = 0; r < runningCount; ++r)
        {
            auto& [lane, ampSamples, captureSamples] = running[(size_t) r];
            const int factor = lane->factor();
            const int offset = hostStart * factor;
            lane->processSubBlock (ampSamples + offset, captureSamples != nullptr ? captureSamples + offset : nullptr,
                                   hostLength * factor, knobs, knobsMoved, p, ampIndex, builtInActive,
                                   controls.smoothingRate);
        }
    }

    // Back at the host rate: the built-in path in mono, the capture path's input in its buffer.
    juce::dsp::AudioBlock<float> captureIn (captureBuffer.getArrayOfWritePointers(), 1, (size_t) n);
    if (fading)
    {
        const int outgoing = lanes[(size_t) (1 - current)].quality();
        juce::dsp::AudioBlock<float> outgoingBlock (outgoingBuffer.getArrayOfWritePointers(), 2, (size_t) n);
        auto outgoingAmp = outgoingBlock.getSingleChannelBlock (0);
        // The outgoing results go to outgoingBuffer, the amp on channel 0 and the capture on
        // channel 1, because mono receives the current quality's result.
        ampBank[(size_t) outgoing]->processSamplesDown (outgoingAmp);
        if (captureActive)
        {
            auto outgoingCapture = outgoingBlock.getSingleChannelBlock (1);
            captureBank[(size_t) outgoing]->processSamplesDown (outgoingCapture);
        }
    }
    ampBank[(size_t) getQuality()]->processSamplesDown (mono);
    if (captureActive)
        captureBank[(size_t) getQuality()]->processSamplesDown (captureIn);

    float* monoSamples = mono.getChannelPointer (0);
    if (fading)
        crossfadeQualities (monoSamples, captureActive ? captureBuffer.getWritePointer (0) : nullptr, n);

    // Alignment comes after the quality crossfade and before the capture mix, so the mix sees both
    // paths delayed alike.
    capturePath.alignBuiltIn (monoSamples, n, capturePlayer.latency.load());

    if (captureActive)
        capturePath.process (monoSamples, captureBuffer.getWritePointer (0), n, capturePlayer, knobs, captureChosen);
    else
        capturePath.rest();

    // Once set, played stays true until the next reset.
    played = played || carriesSound (monoSamples, n);
}

void AmpPaths::crossfadeQualities (float* builtIn, float* capture, int n) noexcept
{
    const float* outgoingAmp = outgoingBuffer.getReadPointer (0);
    const float* outgoingCapture = outgoingBuffer.getReadPointer (1);
    for (int i = 0; i < n; ++i)
    {
        // The weight is written back to qualityFade, so the fade carries across chunks and ends
        // once it reaches 1.
        const float g = qualityFade = std::min (1.0f, qualityFade + qualityFadeStep);
        // The mix is linear: g = 0 gives the outgoing sample only, and g = 1 gives the incoming
        // one.
        builtIn[i] = outgoingAmp[i] + g * (builtIn[i] - outgoingAmp[i]);
        if (capture != nullptr)
            capture[i] = outgoingCapture[i] + g * (capture[i] - outgoingCapture[i]);
    }
}
