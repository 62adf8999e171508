#include "processor/KeltoProcessor.h"

#include "capture/SettingsStore.h"
#include "editor/KeltoEditor.h"
#include "processor/parameters/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace
{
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

    capturePlayer.prepare (sampleRate, maxBlock);
    captureSlot.setHostRate (sampleRate);

    monoBuffer.setSize (1, maxBlock);

    inputStage.prepare (sampleRate, maxBlock);
    ampPaths.prepare (sampleRate, maxBlock);
    delay.prepare (sampleRate, maxBlock);
    reverb.prepare (sampleRate, maxBlock);
    outputStage.prepare (sampleRate, maxBlock);

    // The dry path reaches as far as the chain's latency can at this rate,
    // with a capture resampled from 8 kHz.
    dryPath.prepare (sampleRate, maxBlock,
                     AmpPaths::largestLatency + cabinet.getLatency() + CapturePlayer::largestLatency (sampleRate));

    tunerRing.prepare (sampleRate);
    waveFeed.prepare (sampleRate);

    {
        // The chosen response goes to the cabinet first and its prepare builds
        // it for this rate: the cabinet plays it from the first sample, never
        // fading in from the dry signal, whether or not a response reached it
        // before (a restore, the timer) and whatever rate it was built for.
        const juce::ScopedLock handOver (cabinetHandOverLock);
        cabinetLibrary.forgetHandOver();
        if (auto response = cabinetLibrary.takeChangedResponse ((int) params[Parameter::cab]))
            cabinet.keepResponseForPrepare (std::move (response->samples), response->rate);
        cabinet.prepare (sampleRate, maxBlock);
    }

    ampPaths.setQuality (qualityIndex (params[Parameter::quality]));
    updateLatency (LatencyReport::now);

    // Every smoother starts at its target: nothing ramps after a prepare.
    readControls();
    dryPath.reset (controls); // no fade from an old delay
    inputStage.reset (controls);
    ampPaths.reset (controls);
    cabinet.reset (controls);
    delay.reset (controls);
    reverb.reset (controls);
    outputStage.reset (controls);
}

void KeltoProcessor::updateLatency (LatencyReport report)
{
    frameLatency = ampPaths.getLatency() + cabinet.getLatency();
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

    // The amp paths crossfade to a new quality; its latency is the chain's
    // from the crossfade's start, and the dry path follows it by a crossfade too.
    if (ampPaths.changeQuality (qualityIndex (params[Parameter::quality])))
        updateLatency (LatencyReport::fromTimer);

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
    dryPath.process (juce::dsp::AudioBlock<const float> (buffer.getArrayOfReadPointers(),
                                                         (size_t) getTotalNumInputChannels(), (size_t) start, (size_t) n),
                     controls);
    sumToMono (buffer, start, n);

    juce::dsp::AudioBlock<float> mono (monoBuffer.getArrayOfWritePointers(), 1, (size_t) n);
    inputStage.process (mono, controls);
    ampPaths.process (mono, controls);
    cabinet.process (mono, controls);

    spreadToOutputs (buffer, start, n);
    const auto channels = (size_t) std::min ({ 2, buffer.getNumChannels(), getTotalNumOutputChannels() });
    auto output = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, channels).getSubBlock ((size_t) start, (size_t) n);
    delay.process (output, controls);
    reverb.process (output, controls);
    outputStage.process (output, dryPath.output (channels, (size_t) n), controls);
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

void KeltoProcessor::readControls() noexcept
{
    controls.parameters = params.read();
    controls.smoothingRate = chainSmoothingRate (sampleRate);
    controls.hostTempo = getHostTempo();
    controls.tunerOpen = tunerOpen.load();
    controls.latency = chainLatency();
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
            mono[i] = sanitiseHostSample (left[i]);
        return;
    }

    const float* right = buffer.getReadPointer (1, start);
    for (int i = 0; i < n; ++i)
        mono[i] = (sanitiseHostSample (left[i]) + sanitiseHostSample (right[i])) * 0.5f;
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
