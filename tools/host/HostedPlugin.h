#pragma once

#include "TempoPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace sumira::host
{
// Runs the message loop of the calling (message) thread for about this long, so
// that asynchronous notifications from a hosted plug-in, such as its latency
// report, and the host's own timers are delivered.
void pumpMessages (int milliseconds);

// One parameter as a host sees it.
struct ParameterInfo
{
    juce::AudioProcessorParameter* parameter = nullptr;
    juce::String id;    // the plug-in's own ID when known, else the VST3 parameter number
    juce::String vstId; // the VST3 parameter number, as text
    juce::String name;
    juce::String label;
    float defaultValue = 0.0f; // normalised
    juce::String defaultText;
};

// A VST3 plug-in loaded from its bundle, hosted as a DAW would host it: one
// instance, a play head with a tempo, audio rendered block by block.
// Every call is made from the message thread (the thread that owns the
// ScopedJuceInitialiser_GUI); the plug-in's audio callback runs on it too.
class HostedPlugin
{
public:
    // Loads the first plug-in class of a .vst3 bundle; `path` may also be the
    // shared object inside the bundle. Returns null with a reason on failure.
    static std::unique_ptr<HostedPlugin> load (const juce::String& path, juce::String& error);

    ~HostedPlugin();

    const juce::PluginDescription& getDescription() const noexcept { return description; }
    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }
    TempoPlayHead& getPlayHead() noexcept { return playHead; }

    //==========================================================================
    // Buses. The main input and output take these channel counts (0 means the
    // bus is disabled); false when the plug-in refuses the layout.
    bool setMainBusChannels (int inputChannels, int outputChannels);
    bool acceptsMainBusLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    //==========================================================================
    // Prepares for playback at this rate and largest block, then hands the
    // plug-in one block of silence so that pending parameter changes reach it,
    // and pumps the message loop until the latency it reports settles.
    void prepare (double sampleRate, int blockSize);
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return rate; }
    int getBlockSize() const noexcept { return block; }

    // The latency the host has been told about, in samples.
    int getLatency() const { return instance->getLatencySamples(); }

    // Pumps the message loop until the reported latency equals `expected` or
    // the time runs out; returns the latency then.
    int waitForLatency (int expected, int timeoutMilliseconds);

    // Pumps the message loop until the reported latency has not changed for a
    // while; returns it.
    int settleLatency();

    // Called before each block with the block's first sample in the buffer:
    // where a host's automation changes a parameter while audio plays.
    using BlockHook = std::function<void (int start)>;

    // Processes the buffer in place, block by block, advancing the play head.
    // The buffer needs as many channels as the larger side of the layout.
    void processInPlace (juce::AudioBuffer<float>& buffer, const BlockHook& beforeBlock = {});

    // Renders an input of any channel count through the plug-in: channels are
    // matched to the main input bus (a mono source feeds every input channel,
    // extra source channels are dropped) and the output has the main output
    // bus's channel count and the input's length.
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, int extraSamples = 0,
                                     const BlockHook& beforeBlock = {});

    //==========================================================================
    // Parameters in the order the plug-in publishes them (the VST3 bypass
    // parameter included).
    const std::vector<ParameterInfo>& getParameters() const noexcept { return parameters; }

    // By the plug-in's own ID, the VST3 parameter number or the name (any case).
    const ParameterInfo* findParameter (const juce::String& idOrName) const;

    // Sets a parameter from text in its own units, parsed by the plug-in as if
    // typed into a host ("-6" for a level in dB, "8x" for a choice, "on").
    bool setParameterFromText (const juce::String& idOrName, const juce::String& text, juce::String& error);
    // Sets a parameter from a normalised value in [0, 1].
    bool setParameterNormalised (const juce::String& idOrName, float value, juce::String& error);

    // The value of every parameter, normalised, in published order.
    std::vector<float> getParameterValues() const;

    //==========================================================================
    juce::MemoryBlock getState();
    void setState (const juce::MemoryBlock& state);

    // The plug-in's own part of its state (what a JUCE plug-in writes with
    // copyXmlToBinary), as XML; null when the state holds none.
    std::unique_ptr<juce::XmlElement> getPluginState();
    // Restores the plug-in from its own state, keeping the host's part.
    void setPluginState (const juce::XmlElement& pluginState);

private:
    HostedPlugin (juce::PluginDescription, std::unique_ptr<juce::AudioPluginInstance>);
    void collectParameters();

    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    TempoPlayHead playHead;
    std::vector<ParameterInfo> parameters;
    juce::AudioBuffer<float> workBuffer;
    juce::MidiBuffer midi;
    double rate = 48000.0;
    int block = 512;
    bool prepared = false;
};

// Channel sets by count for the main buses: 0 disabled, 1 mono, 2 stereo,
// 6 5.1, otherwise a discrete set.
juce::AudioChannelSet channelSetForCount (int channels);

// The parameter IDs a JUCE-built plug-in keeps in its state: the VST3 wrapper
// publishes each parameter under a hash of its ID, and the plug-in's saved
// state names them in clear. Maps the VST3 number (as text) to the ID.
std::map<juce::String, juce::String> parameterIdsFromState (const juce::MemoryBlock& hostState,
                                                            const juce::StringArray& vstIds);

// The VST3 number under which a JUCE-built plug-in publishes a parameter ID.
juce::String vstIdForParameterId (const juce::String& id);
} // namespace sumira::host
