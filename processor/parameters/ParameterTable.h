#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Every parameter of the plug-in, declared once, in the order the host sees
// them: its ID (the C++ name is the ID), its group, and its description
// (display name, range, default, unit, text conversion, choices). The IDs
// (ParameterIds.h), the layout, the atomics and the per-chunk snapshot
// (ParameterSnapshot.h) are all made from this list; a saved state names the
// parameters by these IDs, so an ID never changes once released.
//
// Each description is one of the makers below, which fix a kind's range,
// unit and texts: knob (0..10), decibels, percent, number (any range, with
// its own texts), toggle (a switch) and choice.
#define SUMIRA_PARAMETERS(X)                                                                                       \
    X (quality, setup, choice ("Quality", { "2x", "4x", "8x" }, 2))                                               \
    X (bypass, setup, toggle ("Bypass", false))                                                                    \
    X (inGain, setup, decibels ("Input", -24.0f, 24.0f, 0.01f, 0.0f))                                             \
    X (outGain, output, decibels ("Output", -24.0f, 24.0f, 0.01f, 0.0f))                                          \
    X (amp, amp, choice ("Amp", { "PLOVER", "EGRET", "RAVEN", "HERON", "CAPTURE" }, 0))                           \
    X (gain, amp, knob ("Gain", 6.0f))                                                                             \
    X (bass, amp, knob ("Bass", 5.0f))                                                                             \
    X (mid, amp, knob ("Mid", 5.0f))                                                                               \
    X (treble, amp, knob ("Treble", 5.5f))                                                                         \
    X (presence, amp, knob ("Presence", 5.0f))                                                                     \
    X (depth, amp, knob ("Depth", 4.0f))                                                                           \
    X (master, amp, knob ("Master", 5.0f))                                                                         \
    X (gateOn, gate, toggle ("Gate On", true))                                                                     \
    X (gateThresh, gate, decibels ("Gate Threshold", -90.0f, -20.0f, 0.1f, -62.0f))                               \
    X (gateRelease, gate,                                                                                          \
       number ("Gate Release", centredRange (5.0f, 500.0f, 1.0f, 80.0f), 60.0f, "ms", millisecondText,             \
               numberFromText))                                                                                    \
    X (boostOn, boost, toggle ("Boost On", false))                                                                 \
    X (boostDrive, boost, knob ("Boost Drive", 1.0f))                                                              \
    X (boostTone, boost, knob ("Boost Tone", 6.0f))                                                                \
    X (boostLevel, boost, decibels ("Boost Level", -12.0f, 12.0f, 0.01f, 6.0f))                                   \
    X (cabOn, cabinet, toggle ("Cab On", true))                                                                    \
    X (cab, cabinet,                                                                                               \
       choice ("Cabinet", { "4x12 Modern", "4x12 Vintage", "2x12 Open Back", "1x12 Combo", "Custom IR" }, 0))      \
    X (micPos, cabinet,                                                                                            \
       number ("Mic Position", { 0.0f, 100.0f, 0.1f }, 25.0f, {}, micPositionText, micPositionFromText))           \
    X (lowCut, cabinet,                                                                                            \
       number ("Low Cut", centredRange (20.0f, 300.0f, 1.0f, std::sqrt (20.0f * 300.0f)), 60.0f, "Hz",             \
               frequencyText, frequencyFromText))                                                                  \
    X (highCut, cabinet,                                                                                           \
       number ("High Cut", centredRange (2000.0f, 20000.0f, 1.0f, std::sqrt (2000.0f * 20000.0f)), 12000.0f,       \
               "Hz", frequencyText, frequencyFromText))                                                            \
    X (delayOn, delay, toggle ("Delay On", false))                                                                 \
    X (delayTime, delay,                                                                                           \
       number ("Delay Time", centredRange (20.0f, 1500.0f, 1.0f, 350.0f), 380.0f, "ms", millisecondText,           \
               numberFromText))                                                                                    \
    X (delaySync, delay, toggle ("Delay Sync", false))                                                             \
    X (delayDivision, delay,                                                                                       \
       choice ("Delay Division", { "1/2", "1/4 D", "1/4", "1/4 T", "1/8 D", "1/8", "1/8 T", "1/16" }, 4))          \
    X (delayFeedback, delay, percent ("Delay Feedback", 30.0f))                                                    \
    X (delayTone, delay, knob ("Delay Tone", 5.0f))                                                                \
    X (delayMix, delay, percent ("Delay Mix", 25.0f))                                                              \
    X (delayPing, delay, toggle ("Delay Ping-Pong", false))                                                        \
    X (reverbOn, reverb, toggle ("Reverb On", false))                                                              \
    X (reverbSize, reverb, knob ("Reverb Size", 5.0f))                                                             \
    X (reverbTone, reverb, knob ("Reverb Tone", 5.0f))                                                             \
    X (reverbMix, reverb, percent ("Reverb Mix", 20.0f))

// Each parameter's place in the list above.
enum class Parameter
{
#define SUMIRA_PARAMETER_ENUMERATOR(identifier, group, description) identifier,
    SUMIRA_PARAMETERS (SUMIRA_PARAMETER_ENUMERATOR)
#undef SUMIRA_PARAMETER_ENUMERATOR
};

inline constexpr int parameterCount = 0
#define SUMIRA_PARAMETER_ONE(identifier, group, description) +1
    SUMIRA_PARAMETERS (SUMIRA_PARAMETER_ONE)
#undef SUMIRA_PARAMETER_ONE
    ;

// The section of the plug-in a parameter belongs to. The setup (quality,
// bypass, input level) is the player's, not a sound's: presets leave it alone.
enum class ParameterGroup
{
    setup,
    output,
    amp,
    gate,
    boost,
    cabinet,
    delay,
    reverb
};

struct ParameterDescription
{
    enum class Kind
    {
        number,
        toggle,
        choice
    };
    using TextFromValue = juce::String (*) (float value, int maximumLength);
    using ValueFromText = float (*) (const juce::String& text);

    juce::String id;
    ParameterGroup group = ParameterGroup::setup;
    Kind kind = Kind::number;
    juce::String name;
    juce::NormalisableRange<float> range; // numbers only
    float defaultValue = 0.0f;            // in the range's units; 0/1 for a toggle; an index for a choice
    juce::String label;                   // numbers only: the unit the host shows
    TextFromValue toText = nullptr;       // numbers only
    ValueFromText fromText = nullptr;     // numbers only
    juce::StringArray choices;            // choices only
};

// The list above as data, in its order. Built on first use (any thread but
// the audio thread) and never changed.
const std::vector<ParameterDescription>& parameterTable();

// The description of the parameter with this ID; nullptr for none.
const ParameterDescription* findParameter (const juce::String& id);
