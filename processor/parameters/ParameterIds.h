#pragma once

#include "processor/parameters/ParameterTable.h"

#include <juce_core/juce_core.h>

// The parameter IDs, one object each, made from the parameter table. The
// layout, the chain, the presets and the editor all name parameters through
// these objects, never through string literals.
namespace ParamID
{
#define SUMIRA_PARAMETER_ID(identifier, group, description) inline const juce::String identifier { #identifier };
SUMIRA_PARAMETERS (SUMIRA_PARAMETER_ID)
#undef SUMIRA_PARAMETER_ID
} // namespace ParamID
