/*
 * Hosts one VST3 plug-in for the command-line tools: load finds the bundle, creates the instance
 * and builds a HostedPlugin, whose constructor attaches the play head and lists the parameters.
 * The bus calls change the layout and deactivate the plug-in, so prepare must follow them before
 * any audio is processed. processInPlace and render cut audio into blocks of at most the prepared
 * size and advance the play head after each block. The parameter and state calls all go through
 * the plug-in's saved state: a binary XML wrapper whose IComponent child holds the plug-in's own
 * XML in base64, which also supplies the clear parameter IDs.
 */
#include "HostedPlugin.h"

#include <algorithm>

namespace sumira::host
{
namespace
{
// Parameters with at most this many steps are treated as named choices.
constexpr int maxNamedSteps = 64;

// The bundle folder for a path that names it or something inside it.
juce::File findBundle (const juce::String& path)
{
    // Walks up from the path until the parent is the path itself (the filesystem root), so a path
    // to the shared object deep inside a bundle still finds the bundle.
    for (auto file = juce::File (path); file != file.getParentDirectory(); file = file.getParentDirectory())
        if (file.hasFileExtension (".vst3") && file.isDirectory())
            return file;
    // No bundle above it: the path comes back unchanged, and load rejects it unless it is itself a
    // .vst3 folder.
    return juce::File (path);
}

std::unique_ptr<juce::XmlElement> xmlFromCopiedBinary (const void* data, size_t size)
{
    // AudioProcessor::copyXmlToBinary writes a "VC2!" tag, a 32-bit size and the text.
    static constexpr char magic[] = { 'V', 'C', '2', '!' };
    const auto* bytes = static_cast<const char*> (data);
    const auto* end = bytes + size;
    // Each occurrence of the tag is tried in turn, because the same four bytes can appear before
    // the real block; the length passed is what remains after the tag, capped to fit an int.
    for (auto* at = std::search (bytes, end, magic, magic + 4); at != end; at = std::search (at + 1, end, magic, magic + 4))
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (at, (int) std::min<size_t> ((size_t) (end - at), INT32_MAX)))
            return xml;
    return nullptr;
}
} // namespace

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::AudioChannelSet channelSetForCount (int channels)
{
    switch (channels)
    {
        case 0: return juce::AudioChannelSet::disabled();
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        case 6: return juce::AudioChannelSet::create5point1();
        default: return juce::AudioChannelSet::discreteChannels (channels);
    }
}

// Clearing bit 31 keeps the number non-negative, so the decimal text never starts with a minus
// sign and can be compared with the published parameter numbers.
juce::String vstIdForParameterId (const juce::String& id)
{
    // The wrapper's rule: the ID's 32-bit hash with the top bit cleared.
    const auto hash = static_cast<juce::uint32> (id.hashCode()) & 0x7fffffffu;
    return juce::String (hash);
}

std::map<juce::String, juce::String> parameterIdsFromState (const juce::MemoryBlock& hostState,
                                                            const juce::StringArray& vstIds)
{
    std::map<juce::String, juce::String> ids;

    // Any layer that fails to decode (outer XML, base64 IComponent text, inner tagged XML) returns
    // an empty map, so parameters then keep their VST3 numbers as IDs.
    const auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (outer == nullptr)
        return ids;

    auto* component = outer->getChildByName ("IComponent");
    juce::MemoryBlock componentState;
    if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText()))
        return ids;

    const auto inner = xmlFromCopiedBinary (componentState.getData(), componentState.getSize());
    if (inner == nullptr)
        return ids;

    // Depth-first walk with an explicit stack over every element; when two IDs hash to the same
    // number, the one visited last wins the map entry.
    std::vector<const juce::XmlElement*> pending { inner.get() };
    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        if (element->hasAttribute ("id"))
        {
            const auto id = element->getStringAttribute ("id");
            const auto vstId = vstIdForParameterId (id);
            // Only hashes the plug-in actually publishes are kept, so ordinary "id" attributes
            // that are not parameters are ignored.
            if (vstIds.contains (vstId))
                ids[vstId] = id;
        }
        for (auto* child : element->getChildIterator())
            pending.push_back (child);
    }
    return ids;
}

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::String& path, juce::String& error)
{
    const auto bundle = findBundle (path);
    if (! bundle.isDirectory() || ! bundle.hasFileExtension (".vst3"))
    {
        error = "not a VST3 bundle: " + path;
        return nullptr;
    }

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    // Index 0 is the VST3 format added on the line above, the only one registered.
    auto* format = formats.getFormat (0);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    juce::String message;
    // The rate and block size here only create the instance; prepare sets the ones used for
    // playback.
    auto instance = formats.createPluginInstance (*found[0], 48000.0, 512, message);
    if (instance == nullptr)
    {
        error = "could not create the plug-in from " + bundle.getFullPathName()
                + (message.isNotEmpty() ? ": " + message : juce::String());
        return nullptr;
    }

    std::unique_ptr<HostedPlugin> hosted (new HostedPlugin (*found[0], std::move (instance)));
    return hosted;
}

HostedPlugin::HostedPlugin (juce::PluginDescription desc, std::unique_ptr<juce::AudioPluginInstance> inst)
    : description (std::move (desc)), instance (std::move (inst))
{
    // The play head is attached before the parameters are collected, because collectParameters
    // asks the plug-in for its state.
    instance->setPlayHead (&playHead);
    collectParameters();
}

HostedPlugin::~HostedPlugin()
{
    // releaseResources is called only after a matching prepareToPlay; the instance is then
    // destroyed before the message loop is pumped.
    if (prepared)
        instance->releaseResources();
    instance.reset();
    // Let the plug-in's last asynchronous messages find the host gone quietly.
    pumpMessages (1);
}

void HostedPlugin::collectParameters()
{
    parameters.clear();
    juce::StringArray vstIds;
    for (auto* parameter : instance->getParameters())
    {
        ParameterInfo info;
        info.parameter = parameter;
        // Parameters that are not hosted VST3 parameters keep an empty vstId, and therefore an
        // empty id unless the state names one.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            info.vstId = hosted->getParameterID();
        info.id = info.vstId;
        info.name = parameter->getName (1024);
        info.label = parameter->getLabel();
        info.defaultValue = parameter->getDefaultValue();
        info.defaultText = parameter->getText (info.defaultValue, 1024);
        vstIds.add (info.vstId);
        parameters.push_back (info);
    }

    // The state lookup runs once all parameters are listed, since it needs every published number
    // to filter the IDs.
    const auto ids = parameterIdsFromState (getState(), vstIds);
    for (auto& info : parameters)
        if (const auto it = ids.find (info.vstId); it != ids.end())
            info.id = it->second;
}

//==============================================================================
bool HostedPlugin::acceptsMainBusLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    // Starts from the current layout so that any side-chain or extra buses stay as they are; only
    // bus 0 on each side is replaced.
    auto layout = instance->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;

    // The layout can only be probed while the plug-in is inactive.
    if (prepared)
    {
        // Probing leaves the plug-in deactivated, so prepare has to be called again before
        // processing.
        instance->releaseResources();
        prepared = false;
    }
    return instance->checkBusesLayoutSupported (layout);
}

bool HostedPlugin::setMainBusChannels (int inputChannels, int outputChannels)
{
    auto layout = instance->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = channelSetForCount (inputChannels);
    layout.outputBuses.getReference (0) = channelSetForCount (outputChannels);

    if (prepared)
    {
        instance->releaseResources();
        prepared = false;
    }
    // Checked first so that a refused layout is never applied; a false result still leaves the
    // plug-in unprepared.
    return instance->checkBusesLayoutSupported (layout) && instance->setBusesLayout (layout);
}

//==============================================================================
void HostedPlugin::prepare (double sampleRate, int blockSize)
{
    rate = sampleRate;
    // A block size of 0 or less becomes 1, so processInPlace's loop always advances.
    block = std::max (1, blockSize);

    // Always a fresh activation, even at the rate and block size of the last one.
    if (prepared)
        instance->releaseResources();

    playHead.setSampleRate (rate);
    // Rewinding here means the silent block below and the first real block both start at time
    // zero, since only processInPlace advances the play head.
    playHead.rewind();
    instance->setRateAndBufferSizeDetails (rate, block);
    instance->prepareToPlay (rate, block);
    prepared = true;

    // One buffer serves both directions, so it takes the larger channel count, and at least one
    // channel when both buses are disabled.
    const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    workBuffer.setSize (std::max (1, channels), block);
    // Reserves room in bytes for the MIDI buffer; no events are ever added, and it is cleared
    // after each block.
    midi.ensureSize (64);

    // Parameter changes made before now travel to the plug-in with its first block.
    workBuffer.clear();
    instance->processBlock (workBuffer, midi);
    midi.clear();
    settleLatency();
}

int HostedPlugin::waitForLatency (int expected, int timeoutMilliseconds)
{
    // A negative timeout counts as zero, so the latency is checked once and returned.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) std::max (0, timeoutMilliseconds);
    while (getLatency() != expected && juce::Time::getMillisecondCounter() < until)
        pumpMessages (5);
    return getLatency();
}

int HostedPlugin::settleLatency()
{
    // A report travels from the plug-in's message thread to ours; give it a
    // few rounds and stop once it has been quiet for a while.
    int latency = getLatency();
    // Stops after 10 unchanged rounds in a row or 200 rounds in all, so with 10 ms per round it
    // waits roughly 100 ms at least and about 2 s at most.
    for (int quietRounds = 0, total = 0; quietRounds < 10 && total < 200; ++total)
    {
        pumpMessages (10);
        const int now = getLatency();
        // Any change resets the quiet count, so a value must hold for ten consecutive rounds to
        // count as settled.
        quietRounds = now == latency ? quietRounds + 1 : 0;
        latency = now;
    }
    return latency;
}

void HostedPlugin::processInPlace (juce::AudioBuffer<float>& buffer, const BlockHook& beforeBlock)
{
    jassert (prepared);
    const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    const int total = buffer.getNumSamples();

    // The last block may be short: 1000 samples at a block of 512 go through as 512 and then 488.
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        // The hook runs before the samples are copied, so a parameter it sets applies to this
        // block.
        if (beforeBlock)
            beforeBlock (start);
        // Resized to the block's length without keeping its contents, and with avoidReallocating
        // set, so memory allocated in prepare is reused.
        workBuffer.setSize (std::max (1, channels), n, false, false, true);
        for (int c = 0; c < workBuffer.getNumChannels(); ++c)
        {
            // Channels the buffer lacks are fed silence; outputs beyond its channel count are
            // computed but not copied back.
            if (c < buffer.getNumChannels())
                workBuffer.copyFrom (c, 0, buffer, c, start, n);
            else
                workBuffer.clear (c, 0, n);
        }

        instance->processBlock (workBuffer, midi);
        midi.clear();
        playHead.advance (n);

        for (int c = 0; c < std::min (buffer.getNumChannels(), workBuffer.getNumChannels()); ++c)
            buffer.copyFrom (c, start, workBuffer, c, 0, n);
    }
}

juce::AudioBuffer<float> HostedPlugin::render (const juce::AudioBuffer<float>& input, int extraSamples,
                                               const BlockHook& beforeBlock)
{
    const int inputs = instance->getTotalNumInputChannels();
    const int outputs = instance->getTotalNumOutputChannels();
    // The output is longer than the input by extraSamples, which is where a latency tail or reverb
    // decay can be caught; a negative count adds nothing.
    const int length = input.getNumSamples() + std::max (0, extraSamples);

    juce::AudioBuffer<float> buffer (std::max ({ 1, inputs, outputs }), length);
    buffer.clear();
    if (input.getNumChannels() > 0)
        for (int c = 0; c < inputs; ++c)
            buffer.copyFrom (c, 0, input, std::min (c, input.getNumChannels() - 1), 0, input.getNumSamples());

    processInPlace (buffer, beforeBlock);
    // Shrinks or grows to the output count while keeping the processed samples of the channels
    // that remain.
    buffer.setSize (std::max (1, outputs), length, true, false, false);
    if (outputs == 0)
        buffer.clear();
    return buffer;
}

//==============================================================================
const ParameterInfo* HostedPlugin::findParameter (const juce::String& idOrName) const
{
    // Exact IDs and numbers come first, then the number the given text would hash to, then a
    // case-insensitive name, so an ID always wins over a parameter that happens to carry that
    // name.
    for (const auto& info : parameters)
        if (info.id == idOrName || info.vstId == idOrName)
            return &info;
    // A JUCE-built plug-in's ID that its state did not name.
    for (const auto& info : parameters)
        if (info.vstId == vstIdForParameterId (idOrName))
            return &info;
    for (const auto& info : parameters)
        if (info.name.equalsIgnoreCase (idOrName))
            return &info;
    return nullptr;
}

bool HostedPlugin::setParameterFromText (const juce::String& idOrName, const juce::String& text, juce::String& error)
{
    const auto* info = findParameter (idOrName);
    if (info == nullptr)
    {
        error = "no parameter \"" + idOrName + "\"";
        return false;
    }
    auto& parameter = *info->parameter;
    const auto typed = text.trim();

    // Choices and switches: the text must name one of the values, since a
    // plug-in's own parser may quietly read anything else as the first one.
    const int steps = parameter.getNumSteps();
    // Only discrete parameters with 2 to 64 steps are matched by their shown text; others fall
    // through to the numeric parser below.
    if (parameter.isDiscrete() && steps >= 2 && steps <= maxNamedSteps)
    {
        juce::StringArray shown;
        for (int i = 0; i < steps; ++i)
        {
            // Steps are spread evenly over [0, 1]: with 3 steps the values tried are 0, 0.5 and 1.
            const float value = (float) i / (float) (steps - 1);
            shown.add (parameter.getText (value, 1024));
            if (shown[i].equalsIgnoreCase (typed))
            {
                parameter.setValueNotifyingHost (value);
                return true;
            }
        }
        // A two-step switch also accepts the usual on and off words in any case, even when its own
        // texts are different.
        if (steps == 2)
        {
            const juce::StringArray on { "on", "yes", "true", "1" }, off { "off", "no", "false", "0" };
            if (on.contains (typed, true) || off.contains (typed, true))
            {
                parameter.setValueNotifyingHost (on.contains (typed, true) ? 1.0f : 0.0f);
                return true;
            }
        }
        // The error lists every shown value, so the user sees what would have been accepted.
        error = "\"" + typed + "\" is not a value of " + info->id + " (" + shown.joinIntoString (", ") + ")";
        return false;
    }

    // Numbers in the parameter's own unit; a unit after the number is allowed.
    if (typed.isEmpty() || ! juce::String ("+-.0123456789").containsChar (typed[0]))
    {
        error = "\"" + typed + "\" is not a number for " + info->id;
        return false;
    }
    // The plug-in parses the text in its own units; the result is then clamped to [0, 1] below, so
    // an out-of-range level sets the nearest end.
    const float value = parameter.getValueForText (typed);
    if (! std::isfinite (value))
    {
        error = "\"" + typed + "\" is not a value of " + info->id;
        return false;
    }
    parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
    return true;
}

bool HostedPlugin::setParameterNormalised (const juce::String& idOrName, float value, juce::String& error)
{
    const auto* info = findParameter (idOrName);
    if (info == nullptr)
    {
        error = "no parameter \"" + idOrName + "\"";
        return false;
    }
    // Out-of-range and NaN values are rejected here rather than clamped, unlike the text path.
    if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
    {
        error = "a normalised value lies between 0 and 1";
        return false;
    }
    info->parameter->setValueNotifyingHost (value);
    return true;
}

std::vector<float> HostedPlugin::getParameterValues() const
{
    std::vector<float> values;
    values.reserve (parameters.size());
    for (const auto& info : parameters)
        values.push_back (info.parameter->getValue());
    return values;
}

//==============================================================================
juce::MemoryBlock HostedPlugin::getState()
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

void HostedPlugin::setState (const juce::MemoryBlock& state)
{
    // The size is capped because setStateInformation takes an int.
    instance->setStateInformation (state.getData(), (int) std::min<size_t> (state.getSize(), INT32_MAX));
}

std::unique_ptr<juce::XmlElement> HostedPlugin::getPluginState()
{
    const auto hostState = getState();
    const auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (outer == nullptr)
        return nullptr;
    // Both a missing IComponent child and bad base64 mean the plug-in's own part cannot be
    // reached.
    if (auto* child = outer->getChildByName ("IComponent"); child == nullptr || ! component.fromBase64Encoding (child->getAllSubText()))
        return nullptr;
    return xmlFromCopiedBinary (component.getData(), component.getSize());
}

void HostedPlugin::setPluginState (const juce::XmlElement& pluginState)
{
    const auto hostState = getState();
    // When the current host state cannot be read, a bare wrapper is built, holding only the new
    // component part.
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (outer == nullptr)
        outer = std::make_unique<juce::XmlElement> ("VST3PluginState");

    // The component's state is the plug-in's own binary XML; the wrapper hands all of it to the plug-in.
    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary (pluginState, component);
    // Any old IComponent child is removed first so the wrapper holds exactly one; the wrapper's
    // other children are kept.
    if (auto* child = outer->getChildByName ("IComponent"))
        outer->removeChildElement (child, true);
    outer->createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*outer, state);
    // The whole wrapper goes back through setStateInformation, as a host restoring a saved session
    // would.
    setState (state);
}
} // namespace sumira::host
