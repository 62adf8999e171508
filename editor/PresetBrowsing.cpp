/*
 * Builds the preset box's grouped items from the factory table and works out the wrapped preset
 * index each arrow steps to.
 */
#include "editor/PresetBrowsing.h"

#include <algorithm>

namespace PresetBrowsing
{
void fillBox (juce::ComboBox& box, const std::vector<FactoryPreset>& presets)
{
    juce::String category = "-"; // no category is spelled like this, so the first preset starts one
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        if (preset.category != category)
        {
            if (i > 0)
                box.addSeparator();
            if (preset.category.isNotEmpty())
                box.addSectionHeading (preset.category);
            category = preset.category;
        }
        // Ids are the index plus one, since a ComboBox keeps id 0 for no selection.
        box.addItem (preset.name, (int) i + 1);
    }
}

int previous (int current, int count) noexcept
{
    if (count <= 0)
        return -1;
    // With 5 presets, -1 and 0 both give 4 and 3 gives 2.
    return (count + std::max (current, 0) - 1) % count;
}

int next (int current, int count) noexcept
{
    if (count <= 0)
        return -1;
    // With 5 presets, -1 gives 0 and 4 wraps to 0.
    return (std::max (current, -1) + 1) % count;
}
} // namespace PresetBrowsing
