#pragma once

#include "processor/presets/FactoryPresets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Browsing the factory presets: the preset box's items and the arrows' steps.
namespace PresetBrowsing
{
// One item per preset in table order (item id = index + 1). Each category
// begins with a separator (except at the top) and a heading (except an empty
// category), so the uncategorised default stands alone on top.
void fillBox (juce::ComboBox&, const std::vector<FactoryPreset>&);

// The preset the arrows go to from `current` (-1 for none) among `count`
// presets; both wrap around. Previous from none goes to the last, next from
// none to the first.
int previous (int current, int count) noexcept;
int next (int current, int count) noexcept;
} // namespace PresetBrowsing
