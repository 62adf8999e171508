/*
 * Builds the host-facing parameter layout from the parameter table, in table order. Each
 * description becomes a switch, a choice or a float parameter, according to its kind.
 */
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterTable.h"
#include "processor/parameters/SwitchParameter.h"

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterDescription& d)
{
    // Every parameter carries version hint 1 alongside its table ID.
    const juce::ParameterID id { d.id, 1 };
    switch (d.kind)
    {
        case ParameterDescription::Kind::toggle:
            // A toggle's stored default is 0 or 1, and 0.5 splits the two.
            return std::make_unique<SwitchParameter> (id, d.name, d.defaultValue > 0.5f);
        case ParameterDescription::Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (id, d.name, d.choices, (int) d.defaultValue);
        case ParameterDescription::Kind::number:
            // A number leaves the switch and falls through to the float parameter below.
            break;
    }
    // Only numbers use the range, unit label and text conversions.
    return std::make_unique<juce::AudioParameterFloat> (id, d.name, d.range, d.defaultValue,
                                                        juce::AudioParameterFloatAttributes()
                                                            .withLabel (d.label)
                                                            .withStringFromValueFunction (d.toText)
                                                            .withValueFromStringFunction (d.fromText));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout KeltoProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& description : parameterTable())
        layout.add (makeParameter (description));
    return layout;
}
