/*
 * Reads the table-indexed atomics into a snapshot, one field per parameter, or fills a snapshot
 * from the table's defaults.
 */
#include "processor/parameters/ParameterSnapshot.h"

ParameterAtomics::ParameterAtomics (juce::AudioProcessorValueTreeState& state)
{
    const auto& table = parameterTable();
    // One atomic slot per table entry; indices follow the Parameter enum.
    jassert (table.size() == values.size());
    for (size_t i = 0; i < values.size(); ++i)
    {
        values[i] = state.getRawParameterValue (table[i].id);
        jassert (values[i] != nullptr);
    }
}

ParameterSnapshot ParameterSnapshot::defaults()
{
    const auto& table = parameterTable();
    ParameterSnapshot snapshot;
#define SUMIRA_PARAMETER_DEFAULT(identifier, group, description) \
    snapshot.identifier = table[(size_t) Parameter::identifier].defaultValue;
    SUMIRA_PARAMETERS (SUMIRA_PARAMETER_DEFAULT)
#undef SUMIRA_PARAMETER_DEFAULT
    return snapshot;
}

ParameterSnapshot ParameterAtomics::read() const noexcept
{
    ParameterSnapshot snapshot;
// Each field is its own relaxed load, so values within one snapshot are not ordered against each
// other.
#define SUMIRA_PARAMETER_READ(identifier, group, description) snapshot.identifier = (*this)[Parameter::identifier];
    SUMIRA_PARAMETERS (SUMIRA_PARAMETER_READ)
#undef SUMIRA_PARAMETER_READ
    return snapshot;
}
