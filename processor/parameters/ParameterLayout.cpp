#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/parameters/ParameterText.h"
#include "processor/parameters/SwitchParameter.h"

#include <cmath>

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using TextFromValue = std::function<juce::String (float, int)>;
using ValueFromText = std::function<float (const juce::String&)>;

juce::ParameterID idOf (const juce::String& id)
{
    return { id, 1 };
}

// A range whose centre value sits at the middle of the normalised range.
juce::NormalisableRange<float> centredRange (float start, float end, float step, float centre)
{
    juce::NormalisableRange<float> range (start, end, step);
    range.skew = (float) (std::log (0.5) / std::log ((centre - start) / (end - start)));
    return range;
}

void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               juce::NormalisableRange<float> range, float defaultValue, const juce::String& label,
               TextFromValue toText, ValueFromText fromText)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        idOf (id), name, range, defaultValue,
        juce::AudioParameterFloatAttributes()
            .withLabel (label)
            .withStringFromValueFunction (std::move (toText))
            .withValueFromStringFunction (std::move (fromText))));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<SwitchParameter> (idOf (id), name, defaultValue));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices,
                int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (idOf (id), name, choices, defaultIndex));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KeltoProcessor::createLayout()
{
    using namespace ParamText;
    Layout layout;

    const auto addKnob = [&layout] (const juce::String& id, const juce::String& name, float defaultValue) {
        addFloat (layout, id, name, { 0.0f, 10.0f, 0.01f }, defaultValue, {}, knobText, numberFromText);
    };
    const auto addDecibels = [&layout] (const juce::String& id, const juce::String& name, float start, float end,
                                        float step, float defaultValue) {
        addFloat (layout, id, name, { start, end, step }, defaultValue, "dB", decibelText, numberFromText);
    };
    const auto addPercent = [&layout] (const juce::String& id, const juce::String& name, float defaultValue) {
        addFloat (layout, id, name, { 0.0f, 100.0f, 0.1f }, defaultValue, "%", percentText, numberFromText);
    };

    addChoice (layout, ParamID::quality, "Quality", { "2x", "4x", "8x" }, 2);
    addBool (layout, ParamID::bypass, "Bypass", false);
    addDecibels (ParamID::inGain, "Input", -24.0f, 24.0f, 0.01f, 0.0f);
    addDecibels (ParamID::outGain, "Output", -24.0f, 24.0f, 0.01f, 0.0f);
    addChoice (layout, ParamID::amp, "Amp", { "PLOVER", "EGRET", "RAVEN", "HERON", "CAPTURE" }, 0);
    addKnob (ParamID::gain, "Gain", 6.0f);
    addKnob (ParamID::bass, "Bass", 5.0f);
    addKnob (ParamID::mid, "Mid", 5.0f);
    addKnob (ParamID::treble, "Treble", 5.5f);
    addKnob (ParamID::presence, "Presence", 5.0f);
    addKnob (ParamID::depth, "Depth", 4.0f);
    addKnob (ParamID::master, "Master", 5.0f);
    addBool (layout, ParamID::gateOn, "Gate On", true);
    addDecibels (ParamID::gateThresh, "Gate Threshold", -90.0f, -20.0f, 0.1f, -62.0f);
    addFloat (layout, ParamID::gateRelease, "Gate Release", centredRange (5.0f, 500.0f, 1.0f, 80.0f), 60.0f, "ms",
              millisecondText, numberFromText);
    addBool (layout, ParamID::boostOn, "Boost On", false);
    addKnob (ParamID::boostDrive, "Boost Drive", 1.0f);
    addKnob (ParamID::boostTone, "Boost Tone", 6.0f);
    addDecibels (ParamID::boostLevel, "Boost Level", -12.0f, 12.0f, 0.01f, 6.0f);
    addBool (layout, ParamID::cabOn, "Cab On", true);
    addChoice (layout, ParamID::cab, "Cabinet",
               { "4x12 Modern", "4x12 Vintage", "2x12 Open Back", "1x12 Combo", "Custom IR" }, 0);
    addFloat (layout, ParamID::micPos, "Mic Position", { 0.0f, 100.0f, 0.1f }, 25.0f, {}, micPositionText,
              micPositionFromText);
    addFloat (layout, ParamID::lowCut, "Low Cut", centredRange (20.0f, 300.0f, 1.0f, std::sqrt (20.0f * 300.0f)),
              60.0f, "Hz", frequencyText, frequencyFromText);
    addFloat (layout, ParamID::highCut, "High Cut",
              centredRange (2000.0f, 20000.0f, 1.0f, std::sqrt (2000.0f * 20000.0f)), 12000.0f, "Hz", frequencyText,
              frequencyFromText);
    addBool (layout, ParamID::delayOn, "Delay On", false);
    addFloat (layout, ParamID::delayTime, "Delay Time", centredRange (20.0f, 1500.0f, 1.0f, 350.0f), 380.0f, "ms",
              millisecondText, numberFromText);
    addBool (layout, ParamID::delaySync, "Delay Sync", false);
    addChoice (layout, ParamID::delayDivision, "Delay Division",
               { "1/2", "1/4 D", "1/4", "1/4 T", "1/8 D", "1/8", "1/8 T", "1/16" }, 4);
    addPercent (ParamID::delayFeedback, "Delay Feedback", 30.0f);
    addKnob (ParamID::delayTone, "Delay Tone", 5.0f);
    addPercent (ParamID::delayMix, "Delay Mix", 25.0f);
    addBool (layout, ParamID::delayPing, "Delay Ping-Pong", false);
    addBool (layout, ParamID::reverbOn, "Reverb On", false);
    addKnob (ParamID::reverbSize, "Reverb Size", 5.0f);
    addKnob (ParamID::reverbTone, "Reverb Tone", 5.0f);
    addPercent (ParamID::reverbMix, "Reverb Mix", 20.0f);

    return layout;
}
