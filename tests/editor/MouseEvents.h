#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace editortest
{
// A mouse event from the main mouse source on a component, for calling its
// mouse handlers directly (no display, no real pointer); a drag when pressed
// elsewhere.
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position = {},
                                      int numberOfClicks = 1, std::optional<juce::Point<float>> pressedAt = {})
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             {},
             juce::MouseInputSource::defaultPressure,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &component,
             &component,
             now,
             pressedAt.value_or (position),
             now,
             numberOfClicks,
             pressedAt.has_value() };
}
} // namespace editortest
