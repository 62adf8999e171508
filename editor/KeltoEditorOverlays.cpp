// What the window paints over its controls (in its overlay layer, under the
// tuner and the tooltips): the amp's name and tagline or the capture's caption,
// a just-applied preset's description, the veil shown while a capture file is
// dragged over the window, and the bypass veil.

#include "editor/EditorSupport.h"
#include "editor/EditorTexts.h"
#include "editor/KeltoEditor.h"
#include "editor/Palette.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <algorithm>
#include <utility>

namespace
{
constexpr int captureAmp = 4;
// A preset's description shows fully for 5.4 s, then fades out over 0.6 s.
constexpr double presetMessageSeconds = 6.0, presetMessageFadeSeconds = 0.6;

juce::Font captureInfoFont()
{
    return makeFont (11.0f, juce::Font::plain);
}
} // namespace

void KeltoEditor::paintOverlays (juce::Graphics& g)
{
    if (tunerOverlay.isVisible())
        return;

    // The amp the window has applied everywhere else, not the live parameter,
    // so the caption never runs ahead of the accents, the capture row and the
    // caption's own reading of the capture slot.
    paintAmpCaption (g, std::clamp (lastAmp, 0, captureAmp), presetMessageFade());

    if (dragHover)
        paintDragVeil (g);
    // Last: while bypassed, the main area is dimmed, a drag veil included.
    if (parameterValue (processor, ParamID::bypass) > 0.5f)
        paintBypassVeil (g);
}

// 1 while the preset message shows fully, 0 once it has gone.
float KeltoEditor::presetMessageFade() const
{
    if (presetMessage.isEmpty())
        return 0.0f;
    return (float) std::clamp ((presetMessageSeconds - (now() - presetMessageTime)) / presetMessageFadeSeconds, 0.0, 1.0);
}

juce::Rectangle<int> KeltoEditor::ampKnobRow() const
{
    return gainKnob.getBounds().getUnion (masterKnob.getBounds());
}

// The CAPTURE information line: from the knob row's left edge (plus 10) to 12
// px short of the capture row's first button.
juce::Rectangle<int> KeltoEditor::captureInfoArea() const
{
    const auto row = ampKnobRow();
    const int columnX = row.getX() + 10;
    return { columnX, row.getY() - 28, std::max (0, capturePrevButton.getX() - 12 - columnX), 18 };
}

juce::String KeltoEditor::getTooltip()
{
    return tooltipAt (getMouseXYRelative());
}

juce::String KeltoEditor::tooltipAt (juce::Point<int> point) const
{
    if (tunerOverlay.isVisible())
        return {};
    const float fade = presetMessageFade();
    const auto caption = ampCaption (std::clamp (lastAmp, 0, captureAmp));
    // The text drawn on top decides: a preset's description while it shows,
    // then the line beneath it, then the name.
    const std::pair<const TextLine*, bool> shownTopFirst[] { { &caption.message, fade > 0.0f },
                                                             { &caption.line, fade < 1.0f },
                                                             { &caption.name, true } };
    for (const auto& [line, shown] : shownTopFirst)
        if (shown && line->area.contains (point))
            return line->tooltip();
    return {};
}

KeltoEditor::AmpCaption KeltoEditor::ampCaption (int amp) const
{
    const auto row = ampKnobRow();
    const auto messageFont = makeFont (12.0f, juce::Font::plain);

    if (amp < captureAmp)
    {
        // The tagline follows the name and gives way to a preset's description.
        const auto nameFont = makeFont (28.0f, juce::Font::bold).withExtraKerningFactor (0.16f);
        const auto name = EditorText::ampName (amp);
        const int nameWidth = (int) nameFont.getStringWidthFloat (name);
        const juce::Rectangle<int> taglineArea { row.getX() + 28 + nameWidth, row.getY() - 44,
                                                 std::max (0, row.getWidth() - 28 - nameWidth), 34 };
        return { { name, nameFont, { row.getX() + 10, row.getY() - 50, row.getWidth() - 10, 40 } },
                 { EditorText::ampTagline (amp), messageFont, taglineArea },
                 { presetMessage, messageFont, taglineArea } };
    }

    const auto infoArea = captureInfoArea();
    return { { captureCaptionKey.nameText(), makeFont (19.0f, juce::Font::bold),
               infoArea.withY (row.getY() - 50).withHeight (22) },
             { captureCaptionKey.infoText(), captureInfoFont(), infoArea },
             { presetMessage, messageFont, infoArea } };
}

void KeltoEditor::paintAmpCaption (juce::Graphics& g, int amp, float fade)
{
    const auto caption = ampCaption (amp);

    if (amp < captureAmp)
    {
        g.setColour (ampAccentColour (amp));
        caption.name.draw (g);
        if (fade < 1.0f)
        {
            g.setColour (withScaledAlpha (Palette::textDim, 1.0 - fade));
            caption.line.draw (g);
        }
    }
    else
    {
        g.setColour (withScaledAlpha (ampAccentColour (captureAmp), captureCaptionKey.nameAlpha()));
        caption.name.draw (g);
        // The information line is not cross-faded: it stays away while the
        // message shows fully and comes back under the fading message.
        if (fade < 1.0f)
        {
            g.setColour (captureCaptionKey.infoColour());
            caption.line.draw (g);
        }
    }

    if (fade > 0.0f)
    {
        g.setColour (withScaledAlpha (Palette::text, 0.85 * fade));
        caption.message.draw (g);
    }
}

void KeltoEditor::paintDragVeil (juce::Graphics& g)
{
    const auto accent = ampAccentColour (captureAmp);
    const auto veil = getLocalBounds().reduced (4).toFloat();
    g.setColour (withScaledAlpha (accent, 0.08));
    g.fillRoundedRectangle (veil, 12.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (veil, 12.0f, 3.0f);

    g.setFont (makeFont (22.0f, juce::Font::bold));
    g.drawText ("Drop to load the capture", getLocalBounds(), juce::Justification::centred, true);
}

void KeltoEditor::paintBypassVeil (juce::Graphics& g)
{
    g.setColour (withScaledAlpha (Palette::background, 0.6));
    g.fillRoundedRectangle (leftArea.getUnion (rightColumnArea).toFloat(), 10.0f);

    const auto panel = ampPanelArea.toFloat();
    const juce::Rectangle<float> box (panel.getX() + (panel.getWidth() - 340.0f) / 2.0f,
                                      panel.getY() + (panel.getHeight() - 76.0f) / 2.0f, 340.0f, 76.0f);
    g.setColour (withScaledAlpha (Palette::background, 0.92));
    g.fillRoundedRectangle (box, 10.0f);

    g.setColour (Palette::text);
    g.setFont (makeFont (22.0f, juce::Font::bold).withExtraKerningFactor (0.25f));
    g.drawText ("BYPASSED", box.withTrimmedTop (8.0f).withHeight (42.0f), juce::Justification::centred, true);

    g.setColour (Palette::textDim);
    g.setFont (makeFont (11.5f, juce::Font::plain));
    g.drawText ("You're hearing your dry guitar", box.withTrimmedTop (44.0f).withHeight (22.0f),
                juce::Justification::centred, true);
}
