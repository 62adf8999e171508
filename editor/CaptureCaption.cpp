/*
 * Turns the capture slot's state into caption text. The name dims to 60% without a current
 * capture. In the information line, loading outranks an error, an error outranks the description,
 * and otherwise a hint shows.
 */
#include "editor/CaptureCaption.h"

#include "editor/EditorTexts.h"
#include "editor/Palette.h"

juce::String CaptureCaption::nameText() const
{
    return displayName.isNotEmpty() ? displayName : juce::String (EditorText::captureFallbackName);
}

float CaptureCaption::nameAlpha() const noexcept
{
    return hasCurrentCapture ? 1.0f : 0.6f;
}

juce::String CaptureCaption::infoText() const
{
    if (loading)
        return "Loading...";
    if (errorText.isNotEmpty())
        return errorText;
    if (hasCurrentCapture)
        return description;
    return EditorText::captureHint;
}

juce::Colour CaptureCaption::infoColour() const
{
    return ! loading && errorText.isNotEmpty() ? Palette::alert : Palette::textDim;
}
