#include "processor/KeltoProcessor.h"

#include "capture/SettingsStore.h"
#include "editor/KeltoEditor.h"
#include "processor/parameters/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace
{
// The dry ring holds at least this many samples, more when the chain's latency
// can reach further at the prepared rate.
constexpr int minDryRingSize = 8192;
// Beyond the capture player's latency: the oversamplers' whole-sample latency and a margin.
constexpr int oversamplingLatencyBound = 16;

// A host sample enters the chain as a finite number of sane size: anything not
// finite is silence, and anything beyond +60 dBFS is held there, so no filter
// state can overflow.
inline float sanitise (float x) noexcept
{
    constexpr float limit = 1000.0f;
    return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f;
}

std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int quality)
{
    return std::make_unique<juce::dsp::Oversampling<float>> (
        1, (size_t) (quality + 1), juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
}

int qualityIndex (float raw) noexcept
{
    return juce::jlimit (0, 2, (int) raw);
}
} // namespace

KeltoProcessor::KeltoProcessor()
    // A guitar is one channel: a host that never asks for another layout (Ardour
    // 7.3 never widens a plug-in's input) feeds it the guitar alone, not the
    // guitar averaged with a silent second input.
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::mono(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "KELTO", createLayout()),
      params (apvts)
{
    bypassParameter = apvts.getParameter (ParamID::bypass);
    formatManager.registerBasicFormats();

    for (int k = 0; k < 3; ++k)
    {
        ampBank[(size_t) k] = makeOversampler (k);
        captureBank[(size_t) k] = makeOversampler (k);
    }

    captureSlot.onCaptureLoaded = [this] (const olnam::CaptureInfo& info) { handleCaptureLoaded (info); };
    startTimer (100);
}

KeltoProcessor::~KeltoProcessor()
{
    stopTimer();
}

juce::AudioProcessorEditor* KeltoProcessor::createEditor()
{
    return new KeltoEditor (*this);
}

bool KeltoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const auto input = layouts.getMainInputChannelSet(), output = layouts.getMainOutputChannelSet();

    // A mono input always plays into both outputs. Ardour 7.3 asks a mono
    // track's plug-in for mono in and mono out, yet passes it two channels,
    // which the framework's VST3 wrapper answers with silence; refused, the
    // host keeps mono in, stereo out, and passes what that layout holds.
    if (input == mono && output == mono)
        return false;
    return (input == mono || input == stereo) && (output == mono || output == stereo);
}

//==============================================================================
void KeltoProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (1, samplesPerBlock);

    for (auto* bank : { &ampBank, &captureBank })
        for (auto& oversampler : *bank)
        {
            oversampler->reset();
            oversampler->initProcessing ((size_t) maxBlock);
        }

    capturePlayer.prepare (sampleRate, maxBlock);
    captureSlot.setHostRate (sampleRate);

    // Every delay line that carries the capture player's latency is sized for
    // the most it can reach at this rate (a capture resampled from 8 kHz).
    const int largestPlayerLatency = CapturePlayer::largestLatency (sampleRate);

    captureBuffer.setSize (1, maxBlock);
    capturePath.prepare (sampleRate, (int) params[Parameter::amp] == 4, capturePlayer.hasCapture.load(),
                         capturePlayer.latency.load(), largestPlayerLatency);

    monoBuffer.setSize (1, maxBlock);

    inputStage.prepare (sampleRate, maxBlock);
    delay.prepare (sampleRate, maxBlock);
    reverb.prepare (sampleRate, maxBlock);
    outputStage.prepare (sampleRate, maxBlock);

    dryRingSize = (int) juce::nextPowerOfTwo (
        std::max (minDryRingSize, oversamplingLatencyBound + cabinet.getLatency() + largestPlayerLatency + 1));
    for (auto& ring : dryRings)
        ring.assign ((size_t) dryRingSize, 0.0f);
    dryWrite = 0;
    dryBuffer.setSize (2, maxBlock);

    tunerRing.prepare (sampleRate);
    waveFeed.prepare (sampleRate);

    {
        // The cabinet builds the responses it is handed for the prepared rate.
        const juce::ScopedLock handOver (cabinetHandOverLock);
        cabinet.prepare (sampleRate, maxBlock);
    }

    currentQuality = -1;
    setQuality (qualityIndex (params[Parameter::quality]), LatencyReport::now);
    // The dry rings restart empty: no fade from an old delay.
    dryDelay.reset (std::clamp (chainLatency(), 0, dryRingSize - 1), 1.0f / (0.03f * (float) sampleRate));

    builtInAmp.prepare ((int) params[Parameter::amp]); // CAPTURE starts on HERON

    // Every smoother starts at its target: nothing ramps after a prepare.
    readControls();
    inputStage.reset (controls);
    cabinet.reset (controls);
    delay.reset (controls);
    reverb.reset (controls);
    outputStage.reset (controls);
    const auto knobValues = controls.parameters.ampKnobs();
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].snapTo (knobValues[k] / 10.0f);
    boostAmount.snapTo (switchValue (controls.parameters.boostOn));

    cabinetLibrary.forgetHandOver();
    rebuildCabinet();
}

void KeltoProcessor::setQuality (int q, LatencyReport report)
{
    currentQuality = q;
    ampBank[(size_t) q]->reset();
    builtInAmp.setRate (sampleRate, 1 << (q + 1));
    boost.setRate ((double) (1 << (q + 1)) * sampleRate);
    captureBank[(size_t) q]->reset();
    updateLatency (report);
}

void KeltoProcessor::updateLatency (LatencyReport report)
{
    const auto oversampling = (int) std::lrint (ampBank[(size_t) currentQuality]->getLatencyInSamples());
    frameLatency = oversampling + cabinet.getLatency();
    if (report == LatencyReport::now)
        reportLatency();
}

void KeltoProcessor::reportLatency()
{
    const juce::ScopedLock lock (latencyReportLock);
    if (const int latency = chainLatency(); latency != getLatencySamples())
        setLatencySamples (latency);
}

//==============================================================================
void KeltoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (n == 0)
        return;

    const int q = qualityIndex (params[Parameter::quality]);
    if (q != currentQuality)
        setQuality (q, LatencyReport::fromTimer);

    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0)
                hostTempo.store (*bpm, std::memory_order_relaxed);

    for (int start = 0; start < n; start += maxBlock)
        processChunk (buffer, start, std::min (n - start, maxBlock));
}

void KeltoProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int n)
{
    readControls();
    runDryPath (buffer, start, n);
    sumToMono (buffer, start, n);

    juce::dsp::AudioBlock<float> mono (monoBuffer.getArrayOfWritePointers(), 1, (size_t) n);
    inputStage.process (mono, controls);
    runAmps (n);
    cabinet.process (mono, controls);

    spreadToOutputs (buffer, start, n);
    const auto channels = (size_t) std::min ({ 2, buffer.getNumChannels(), getTotalNumOutputChannels() });
    auto output = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, channels).getSubBlock ((size_t) start, (size_t) n);
    delay.process (output, controls);
    reverb.process (output, controls);
    outputStage.process (output, juce::dsp::AudioBlock<const float> (dryBuffer).getSubsetChannelBlock (0, channels).getSubBlock (0, (size_t) n), controls);
}

void KeltoProcessor::runAmps (int n)
{
    const auto& p = controls.parameters;
    const auto knobValues = p.ampKnobs();
    for (size_t k = 0; k < knobs.size(); ++k)
        knobs[k].target = knobValues[k] / 10.0f;
    boostAmount.target = switchValue (p.boostOn);

    const int ampIndex = juce::jlimit (0, 4, (int) p.amp);
    const bool captureChosen = ampIndex == 4;
    const bool captureActive = capturePath.isActive (captureChosen);
    const bool builtInActive = capturePath.builtInIsActive (captureChosen);

    auto& ampOversampler = *ampBank[(size_t) currentQuality];
    auto& captureOversampler = *captureBank[(size_t) currentQuality];
    juce::dsp::AudioBlock<float> monoBlock (monoBuffer.getArrayOfWritePointers(), 1, (size_t) n);

    auto ampBlock = ampOversampler.processSamplesUp (monoBlock);
    juce::dsp::AudioBlock<float> captureBlock;
    if (captureActive)
        captureBlock = captureOversampler.processSamplesUp (monoBlock);

    float* ampSamples = ampBlock.getChannelPointer (0);
    float* captureSamples = captureActive ? captureBlock.getChannelPointer (0) : nullptr;
    const int factor = 1 << (currentQuality + 1);
    const int oversampledCount = n * factor;
    const int subBlock = 16 * factor;
    // The boost switch moves by the chain's one-pole, spread over the oversampled samples.
    const float boostStep = controls.smoothingRate / (float) factor;

    // Coefficients hold for a whole sub-block, so each section runs over it in turn.
    for (int subStart = 0; subStart < oversampledCount; subStart += subBlock)
    {
        const int length = std::min (oversampledCount - subStart, subBlock);
        float* samples = ampSamples + subStart;
        builtInAmp.beginSubBlock (knobs);
        boost.updateCoefficients (p.boostDrive, p.boostTone, p.boostLevel);
        boost.process (samples, length, boostAmount, boostStep);
        if (captureSamples != nullptr)
            std::copy (samples, samples + length, captureSamples + subStart);
        builtInAmp.process (samples, length, ampIndex, builtInActive);
    }

    ampOversampler.processSamplesDown (monoBlock);

    capturePath.alignBuiltIn (monoBuffer.getWritePointer (0), n, capturePlayer.latency.load());

    if (captureActive)
        runCapturePath (n);
    else
        capturePath.rest();
}

void KeltoProcessor::spreadToOutputs (juce::AudioBuffer<float>& buffer, int start, int n)
{
    const float* mono = monoBuffer.getReadPointer (0);
    const int outputChannels = std::min (buffer.getNumChannels(), getTotalNumOutputChannels());
    for (int c = 0; c < outputChannels; ++c)
    {
        if (c < 2)
            buffer.copyFrom (c, start, mono, n);
        else
            buffer.clear (c, start, n);
    }
}

void KeltoProcessor::runDryPath (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    dryDelay.retarget (juce::jlimit (0, dryRingSize - 1, chainLatency()));
    const int inputChannels = getTotalNumInputChannels();
    const int mask = dryRingSize - 1;
    const auto input = [&] (int c, int offset) {
        return inputChannels == 0 ? nullptr : buffer.getReadPointer (std::min (c, inputChannels - 1), start + offset);
    };

    if (dryDelay.isFading())
    {
        // Both channels read the old and the new delay with the same weights.
        const float* in[2] = { input (0, 0), input (1, 0) };
        float* dry[2] = { dryBuffer.getWritePointer (0), dryBuffer.getWritePointer (1) };
        for (int i = 0; i < n; ++i)
        {
            const float g = dryDelay.nextWeight();
            const int oldSlot = (dryWrite - dryDelay.previousDelay()) & mask;
            const int newSlot = (dryWrite - dryDelay.delay()) & mask;
            for (int c = 0; c < 2; ++c)
            {
                float* ring = dryRings[(size_t) c].data();
                ring[dryWrite] = in[c] != nullptr ? sanitise (in[c][i]) : 0.0f;
                dry[c][i] = (1.0f - g) * ring[oldSlot] + g * ring[newSlot];
            }
            dryWrite = (dryWrite + 1) & mask;
        }
        return;
    }

    const int delay = dryDelay.delay();

    // Runs fn (ring index, offset, length) over the ring's contiguous pieces
    // of `count` slots from `from` on.
    const auto inPieces = [this] (int from, int count, auto&& fn) {
        const int first = std::min (count, dryRingSize - from);
        fn (from, 0, first);
        if (first < count)
            fn (0, first, count - first);
    };

    // Each part of the chunk is written whole before it is read; a part no
    // longer than the ring less the delay never overwrites a slot it still reads.
    for (int done = 0; done < n;)
    {
        const int count = std::min (n - done, dryRingSize - delay);
        const int readFrom = (dryWrite - delay) & mask;
        for (int c = 0; c < 2; ++c)
        {
            float* ring = dryRings[(size_t) c].data();
            float* dry = dryBuffer.getWritePointer (c, done);
            const float* in = input (c, done);

            inPieces (dryWrite, count, [&] (int slot, int offset, int length) {
                for (int i = 0; i < length; ++i)
                    ring[slot + i] = in != nullptr ? sanitise (in[offset + i]) : 0.0f;
            });
            inPieces (readFrom, count, [&] (int slot, int offset, int length) {
                std::copy (ring + slot, ring + slot + length, dry + offset);
            });
        }
        dryWrite = (dryWrite + count) & mask;
        done += count;
    }
}

void KeltoProcessor::readControls() noexcept
{
    controls.parameters = params.read();
    controls.smoothingRate = chainSmoothingRate (sampleRate);
    controls.hostTempo = getHostTempo();
    controls.tunerOpen = tunerOpen.load();
}

void KeltoProcessor::sumToMono (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    float* mono = monoBuffer.getWritePointer (0);
    const int inputChannels = getTotalNumInputChannels();

    if (inputChannels == 0)
    {
        std::fill (mono, mono + n, 0.0f);
        return;
    }

    const float* left = buffer.getReadPointer (0, start);
    if (inputChannels == 1)
    {
        for (int i = 0; i < n; ++i)
            mono[i] = sanitise (left[i]);
        return;
    }

    const float* right = buffer.getReadPointer (1, start);
    for (int i = 0; i < n; ++i)
        mono[i] = (sanitise (left[i]) + sanitise (right[i])) * 0.5f;
}

void KeltoProcessor::runCapturePath (int n)
{
    // The boosted signal back at the host rate, through the player, mixed in.
    juce::dsp::AudioBlock<float> captureOut (captureBuffer.getArrayOfWritePointers(), 1, (size_t) n);
    captureBank[(size_t) currentQuality]->processSamplesDown (captureOut);
    capturePath.process (monoBuffer.getWritePointer (0), captureBuffer.getWritePointer (0), n, capturePlayer, knobs,
                         juce::jlimit (0, 4, (int) controls.parameters.amp) == 4);
}

//==============================================================================

bool KeltoProcessor::loadUserIR (const juce::File& file)
{
    auto response = readImpulseResponseFile (file, formatManager);
    if (! response)
        return false;

    cabinetLibrary.installUserIR (std::move (*response), file.getFullPathName());
    for (const auto& [id, value] : { std::pair { ParamID::cab, 4.0f }, std::pair { ParamID::cabOn, 1.0f } })
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    rebuildCabinet();
    return true;
}

void KeltoProcessor::rebuildCabinet()
{
    const juce::ScopedLock handOver (cabinetHandOverLock);
    if (auto response = cabinetLibrary.takeChangedResponse ((int) params[Parameter::cab]))
        cabinet.handOverResponse (std::move (response->samples), response->rate);
    else
        cabinet.collectSpentResponse();
}

void KeltoProcessor::timerCallback()
{
    rebuildCabinet();
    captureSlot.pollLoader();
    // After the poll, so a capture installed in this tick is reported in it.
    reportLatency();

    // The per-user settings are re-read on the first tick and then once a second.
    if (--settingsCountdown <= 0)
    {
        SettingsStore::instance().reloadIfChanged();
        settingsCountdown = 10;
    }
}

void KeltoProcessor::handleCaptureLoaded (const olnam::CaptureInfo& info)
{
    // A capture the user loaded decides Cab On from its gear type: off when it
    // already contains a cabinet, on for any other named gear, unchanged when unnamed.
    if (info.gearType.isEmpty())
        return;

    auto* cabOnParameter = apvts.getParameter (ParamID::cabOn);
    cabOnParameter->beginChangeGesture();
    cabOnParameter->setValueNotifyingHost (olnam::captureIncludesCab (info) ? 0.0f : 1.0f);
    cabOnParameter->endChangeGesture();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KeltoProcessor();
}
