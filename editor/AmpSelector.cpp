/*
 * Shows the amp list and turns clicks on it into changes of the amp parameter. Rows are laid out
 * from the component's height, and rowAt maps a pointer position back to a row. paint highlights
 * selectedRow, which is the amp passed to showAmp or, failing that, the parameter's current value.
 * mouseMove and mouseExit keep hoverRow up to date, and mouseUp writes the clicked row as one
 * gesture before calling onChange.
 */
#include "editor/AmpSelector.h"

#include "editor/Palette.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <algorithm>
#include <array>

namespace
{
// The position in this list is the amp parameter's value, since mouseUp writes the row index and
// selectedRow reads it back as a row.
const std::array<const char*, AmpSelector::rowCount> rowNames { "PLOVER", "EGRET", "RAVEN", "HERON", "CAPTURE" };
}

AmpSelector::AmpSelector (KeltoProcessor& p) : processor (p)
{
}

juce::Rectangle<float> AmpSelector::rowBounds (int row) const
{
    const float g = rowHeight();
    // For example, a height of 124 gives rowHeight (124 - 24) / 5 = 20, so row 2 starts at (20 +
    // 6) * 2 = 52.
    return { 0.0f, (g + rowGap) * (float) row, (float) getWidth(), g };
}

int AmpSelector::rowAt (juce::Point<int> point) const
{
    const float x = (float) point.x, y = (float) point.y;
    const float g = rowHeight();
    if (x < 0.0f || x >= (float) getWidth())
        return -1;
    for (int row = 0; row < rowCount; ++row)
    {
        const float top = (g + rowGap) * (float) row;
        // A y inside the 6 px gap below a row matches no row, so with g = 20 a y of 21 returns -1.
        if (y >= top && y < top + g)
            return row;
    }
    return -1;
}

void AmpSelector::showAmp (int amp)
{
    if (amp != shownAmp)
    {
        shownAmp = amp;
        repaint();
    }
}

int AmpSelector::selectedRow() const
{
    // A negative shownAmp falls back to the parameter, and a value past the last row shows the
    // last row.
    if (shownAmp >= 0)
        return std::min (shownAmp, rowCount - 1);
    const auto* amp = processor.apvts.getRawParameterValue (ParamID::amp);
    // The raw value is truncated and clamped to a row. If the parameter is missing, row 0 is
    // highlighted.
    return amp != nullptr ? std::clamp ((int) amp->load(), 0, rowCount - 1) : 0;
}

void AmpSelector::mouseMove (const juce::MouseEvent& event)
{
    const int row = rowAt (event.getPosition());
    if (row != hoverRow)
    {
        hoverRow = row;
        repaint();
    }
    setMouseCursor (row >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void AmpSelector::mouseExit (const juce::MouseEvent&)
{
    hoverRow = -1;
    repaint();
}

void AmpSelector::mouseUp (const juce::MouseEvent& event)
{
    // The row under the pointer at release wins, wherever the press began.
    const int row = rowAt (event.getPosition());
    if (row < 0)
        return;

    if (auto* amp = processor.apvts.getParameter (ParamID::amp))
    {
        // The row is snapped to the parameter's range, then normalised, because
        // setValueNotifyingHost takes a value from 0 to 1.
        const float value = amp->convertTo0to1 (amp->getNormalisableRange().snapToLegalValue ((float) row));
        amp->beginChangeGesture();
        amp->setValueNotifyingHost (value);
        amp->endChangeGesture();
        repaint();
        if (onChange)
            onChange();
    }
}

void AmpSelector::paint (juce::Graphics& g)
{
    const int selected = selectedRow();
    const float w = (float) getWidth(), rowH = rowHeight();
    const auto font = juce::Font (14.0f, juce::Font::bold).withExtraKerningFactor (0.12f);
    if (rowH <= 0.0f) // under 24 px high there is no room for rows
        return;

    for (int row = 0; row < rowCount; ++row)
    {
        const auto accent = ampAccentColour (row);
        const auto bounds = rowBounds (row);
        const bool isSelected = row == selected, isHovered = row == hoverRow;

        g.setColour (isSelected ? accent.withAlpha ((juce::uint8) 0x29) : isHovered ? Palette::outline : Palette::surface);
        g.fillRoundedRectangle (bounds, 7.0f);

        if (isSelected)
        {
            g.setColour (accent);
            // The bar is inset 6 px top and bottom, and its height is kept from going negative on
            // very short rows.
            g.fillRoundedRectangle (6.0f, bounds.getY() + 6.0f, 4.0f, std::max (rowH - 12.0f, 0.0f), 2.0f);
        }
        else
        {
            g.setColour (accent.withAlpha ((juce::uint8) 0x8c));
            g.fillEllipse (12.0f, bounds.getY() + rowH / 2.0f - 3.0f, 6.0f, 6.0f);
        }

        g.setColour (isSelected ? accent : Palette::text.withAlpha (isHovered ? 0.9f : 0.6f));
        g.setFont (font);
        g.drawText (rowNames[(size_t) row], juce::Rectangle<float> (28.0f, bounds.getY(), std::max (w - 28.0f, 0.0f), rowH),
                    juce::Justification::centredLeft, true);
    }
}
