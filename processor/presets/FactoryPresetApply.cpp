#include "processor/presets/FactoryPresets.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterTable.h"

#include <cmath>

namespace
{
// Input level, oversampling and bypass belong to the player's setup, not to a sound.
bool keptOutOfPresets (const juce::String& id)
{
    const auto* description = findParameter (id);
    return description != nullptr && description->group == ParameterGroup::setup;
}
} // namespace

void KeltoProcessor::applyFactoryPreset (int index)
{
    const auto& presets = factoryPresets();
    if (index < 0 || index >= (int) presets.size())
        return;

    const auto& preset = presets[(size_t) index];

    // Every preset-controlled parameter is set, named or not, so the result never
    // depends on what was set before.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || keptOutOfPresets (ranged->getParameterID()))
            continue;

        float target = ranged->getDefaultValue();
        for (const auto& entry : preset.values) // a later entry for the same ID wins
            if (entry.parameterID == ranged->getParameterID())
                target = ranged->convertTo0to1 (entry.value);

        // The host hears only about parameters that actually move.
        if (std::abs (ranged->getValue() - target) > 1.0e-6f)
        {
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (target);
            ranged->endChangeGesture();
        }
    }

    currentPreset.store (index);
    presetChosen = true;

    // The preset's cabinet reaches the convolution now, not on the next timer tick.
    rebuildCabinet();
}
