/*
 * Turns the parameter list into a lasting table of descriptions. Small makers fix each kind's
 * range, unit and text functions, and entry adds the ID and group. findParameter searches that
 * table by ID.
 */
#include "processor/parameters/ParameterTable.h"

#include "processor/parameters/ParameterText.h"

#include <cmath>

namespace
{
using Description = ParameterDescription;
using namespace ParamText;

// A range whose centre value sits at the middle of the normalised range.
juce::NormalisableRange<float> centredRange (float start, float end, float step, float centre)
{
    juce::NormalisableRange<float> range (start, end, step);
    // JUCE maps a proportion p to p^skew, so this skew sends the centre to 0.5. For 5..500 with
    // centre 80, p is about 0.1515 and skew about 0.367, and 0.1515^0.367 is about 0.5.
    range.skew = (float) (std::log (0.5) / std::log ((centre - start) / (end - start)));
    return range;
}

Description number (const juce::String& name, juce::NormalisableRange<float> range, float defaultValue,
                    const juce::String& label, Description::TextFromValue toText, Description::ValueFromText fromText)
{
    // Only the number kind fills range, label and text functions; the other makers leave them at
    // their defaults.
    Description d;
    d.kind = Description::Kind::number;
    d.name = name;
    d.range = range;
    d.defaultValue = defaultValue;
    d.label = label;
    d.toText = toText;
    d.fromText = fromText;
    return d;
}

// An amp-style knob: 0 to 10 in hundredths.
Description knob (const juce::String& name, float defaultValue)
{
    return number (name, { 0.0f, 10.0f, 0.01f }, defaultValue, {}, knobText, numberFromText);
}

Description decibels (const juce::String& name, float start, float end, float step, float defaultValue)
{
    return number (name, { start, end, step }, defaultValue, "dB", decibelText, numberFromText);
}

Description percent (const juce::String& name, float defaultValue)
{
    return number (name, { 0.0f, 100.0f, 0.1f }, defaultValue, "%", percentText, numberFromText);
}

Description toggle (const juce::String& name, bool defaultValue)
{
    Description d;
    d.kind = Description::Kind::toggle;
    d.name = name;
    // A switch's default is stored as 0 or 1, the same units the snapshot holds.
    d.defaultValue = defaultValue ? 1.0f : 0.0f;
    return d;
}

Description choice (const juce::String& name, const juce::StringArray& choices, int defaultIndex)
{
    Description d;
    d.kind = Description::Kind::choice;
    d.name = name;
    d.choices = choices;
    // A choice's default is its index, stored as a float.
    d.defaultValue = (float) defaultIndex;
    return d;
}

Description entry (Description description, const char* id, ParameterGroup group)
{
    // The ID and group come from the list entry, after the maker has built the rest of the
    // description.
    description.id = id;
    description.group = group;
    return description;
}
} // namespace

const std::vector<ParameterDescription>& parameterTable()
{
    // Built once, in list order, on first call. A function-local static is initialised exactly
    // once, even if several threads call at the same time.
    static const std::vector<ParameterDescription> table {
#define SUMIRA_PARAMETER_ENTRY(identifier, group, description) \
    entry (description, #identifier, ParameterGroup::group),
        SUMIRA_PARAMETERS (SUMIRA_PARAMETER_ENTRY)
#undef SUMIRA_PARAMETER_ENTRY
    };
    return table;
}

const ParameterDescription* findParameter (const juce::String& id)
{
    // A linear search returning the first description whose ID matches. It returns nullptr when
    // none matches.
    for (const auto& description : parameterTable())
        if (description.id == id)
            return &description;
    return nullptr;
}
